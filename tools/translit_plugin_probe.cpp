/*
 * Looks for the transliteration plug-in among the libraries already loaded:
 * the module loads it at every open, so once a conversion is open it is
 * there unless the module could not load it.
 */
#include "tools/translit_plugin_probe.h"

#include <dlfcn.h>

#ifndef ICV_TRANSLIT_PLUGIN_PATH
#define ICV_TRANSLIT_PLUGIN_PATH "/usr/lib/iconv/glyphshift.so.1"
#endif

const char *translit_plugin_path()
{
    return ICV_TRANSLIT_PLUGIN_PATH;
}

bool translit_plugin_loaded()
{
    void *handle = dlopen(ICV_TRANSLIT_PLUGIN_PATH, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    const bool has_entry = dlsym(handle, "transliterate") != nullptr;
    dlclose(handle); // gives back only the reference RTLD_NOLOAD took
    return has_entry;
}
