/*
 * Loads the host library by the name given (relative names included, as a
 * relative LD_LIBRARY_PATH entry would give it) and prints the module
 * directory it searches by default.
 */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    void *h = dlopen(argv[1], RTLD_NOW);
    if (!h) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const char *(*default_path)(void) = (const char *(*)(void))dlsym(h, "icv_default_module_path");
    if (!default_path)
        return 2;
    puts(default_path());
    return 0;
}
