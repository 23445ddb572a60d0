/*
 * What every fuzz target whose opens load the transliteration plug-in
 * shares: the plug-in, held for the whole run.
 */
#ifndef FUZZ_HELD_PLUGIN_H
#define FUZZ_HELD_PLUGIN_H

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

/* The transliteration plug-in every open loads, held by the harness for the
 * whole run. Under AddressSanitizer each load of a library after its unload
 * costs memory that is never given back, which over millions of opens runs
 * the fuzzer out of memory; held, a module's load and close only count
 * references. Each target takes it before its first input, through
 * FUZZ_HOLD_PLUGIN_FROM_THE_START. */
inline void *held_plugin()
{
    static void *const handle = dlopen(ICV_FUZZ_PLUGIN, RTLD_LAZY);
    if (handle == nullptr) {
        fprintf(stderr, "FINDING: cannot load %s\n", ICV_FUZZ_PLUGIN);
        abort();
    }
    return handle;
}

/* A target's LLVMFuzzerInitialize: the plug-in, held from the start. */
#define FUZZ_HOLD_PLUGIN_FROM_THE_START()                                                                              \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                                               \
    {                                                                                                                  \
        ::fuzz::held_plugin();                                                                                         \
        return 0;                                                                                                      \
    }

} // namespace fuzz

#endif
