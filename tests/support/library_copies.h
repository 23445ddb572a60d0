/*
 * How many copies of a library are loaded, in all of the process's link-map
 * namespaces: the modules may load the transliteration plug-in into a
 * namespace of its own, where a load from here (RTLD_NOLOAD) does not see
 * it. Reads the loader's lists as a debugger does: not while another thread
 * loads or unloads a library.
 */
#ifndef ICV_TESTS_SUPPORT_LIBRARY_COPIES_H
#define ICV_TESTS_SUPPORT_LIBRARY_COPIES_H

#include <link.h>

#include <cstring>

#include "generic_iconv/engine_internal.h"
#include "support/elf_file.h"

inline int library_copies(const char *path)
{
    /* The loader's record of the first namespace, which starts a list of
     * all, is where the program's DT_DEBUG points (its _r_debug may be a
     * copy of the record's first fields alone). */
    const r_debug_extended *first = nullptr;
    for (const ElfW(Dyn) *d = _DYNAMIC; d->d_tag != DT_NULL; d++)
        if (d->d_tag == DT_DEBUG)
            first = reinterpret_cast<const r_debug_extended *>(d->d_un.d_ptr);
    int n = 0;
    for (const r_debug_extended *ns = first; ns != nullptr; ns = ns->base.r_version >= 2 ? ns->r_next : nullptr)
        for (const link_map *l = ns->base.r_map; l != nullptr; l = l->l_next)
            if (l->l_name != nullptr && strcmp(l->l_name, path) == 0)
                n++;
    return n;
}

/* Whether the modules of this build put a plug-in that needs no other
 * library into a namespace of its own, and then stay loaded. */
constexpr bool PLUGIN_NAMESPACE_OF_ITS_OWN = ICV_PLUGIN_NAMESPACE != 0;

/* Whether the modules put the plug-in at path there: where it needs no
 * other library, as its file says (linked by clang, it needs the C
 * library). */
inline bool plugin_alone(const char *path)
{
    icv_test::elf_file plugin(path);
    return PLUGIN_NAMESPACE_OF_ITS_OWN && plugin.ok() && plugin.needed().empty();
}

#endif
