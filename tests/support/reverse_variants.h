/*
 * The module variants of the reverse-module tests, built with other plug-in
 * paths in REVERSE_VARIANT_DIR, and what the tests of the reverse module,
 * of the plug-in's life with the states and of glyphshift's table share.
 */
#ifndef REVERSE_VARIANTS_H
#define REVERSE_VARIANTS_H

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/module_loader.h"

namespace reverse_variants {

const size_t FAIL = (size_t)-1;

inline std::string variant_path(const char *dir, const char *name)
{
    return std::string(REVERSE_VARIANT_DIR) + "/" + dir + "/" + name + ".so";
}

inline const loaded_module &reverse_with_glyphshift()
{
    return module_at(variant_path("glyphshift", "UCS-4LE%HZ-GB2312"));
}

inline const loaded_module &forward_with_glyphshift()
{
    return module_at(variant_path("glyphshift", "HZ-GB2312%UCS-4LE"));
}

inline const loaded_module &reverse_without_entry()
{
    return module_at(variant_path("without-entry", "UCS-4LE%HZ-GB2312"));
}

inline const loaded_module &reverse_with_probe()
{
    return module_at(variant_path("probe", "UCS-4LE%HZ-GB2312"));
}

inline const loaded_module &reverse_without_plugin()
{
    return module_at(variant_path("missing", "UCS-4LE%HZ-GB2312"));
}

/* Input and output of one conversion and its end-of-input reset. */
inline std::string one_call(const loaded_module &m, const std::string &in)
{
    conversion c(m);
    const step s = c(in, 8 * in.size() + 16);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.consumed, in.size());
    return s.out + c.end().out;
}

/* Feeds the input cut at the given offsets, with room bytes of output per
 * call, going on after E2BIG and carrying a cut-off character over to the
 * next part; then the reset. "stuck" when a call makes no progress. */
inline std::string chunked(const loaded_module &m, const std::string &in, const std::vector<size_t> &cuts, size_t room)
{
    return convert_in_pieces(conversion(m), in, cuts, room);
}

inline Lmid_t namespace_of(void *handle)
{
    Lmid_t lmid = -1;
    EXPECT_EQ(dlinfo(handle, RTLD_DI_LMID, &lmid), 0) << dlerror();
    return lmid;
}

/* Loaded in this program's namespace. */
inline bool plugin_loaded(const char *path)
{
    void *h = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

const uint32_t AH = 0x554A;   /* GB2312 B0A1, "0!" in HZ */
const uint32_t EURO = 0x20AC; /* GB2312 lacks it */
const std::string EURO_HEX = "NI--ACNI--20NI--00NI--00";

} // namespace reverse_variants

#endif
