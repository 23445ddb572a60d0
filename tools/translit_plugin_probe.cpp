/*
 * Whether the transliteration plug-in can be loaded, with its entry, as the
 * module loads it at every open. Loaded here rather than looked for among
 * the libraries loaded: the module may keep it in a namespace of its own.
 */
#include <dlfcn.h>

#include "tools/translit_plugin_probe.h"

#ifndef ICV_TRANSLIT_PLUGIN_PATH
#define ICV_TRANSLIT_PLUGIN_PATH "/usr/lib/iconv/glyphshift.so.1"
#endif

const char *translit_plugin_path()
{
    return ICV_TRANSLIT_PLUGIN_PATH;
}

bool translit_plugin_loaded()
{
    void *handle = dlopen(ICV_TRANSLIT_PLUGIN_PATH, RTLD_LAZY);
    if (handle == nullptr) {
        (void)dlerror();
        return false;
    }
    const bool has_entry = dlsym(handle, "transliterate") != nullptr;
    dlclose(handle);
    return has_entry;
}
