/*
 * The adapter's direct steps, HZ-GB2312// to and from EUC-CN// and
 * ISO-10646/UTF8/ (glibc's name for UTF-8, with one slash), and to
 * UCS-4LE//: declared in hzgb2312-iconv.conf at a cost below the route
 * through INTERNAL (our step and glibc's, one each), so glibc takes them,
 * from GCONV_PATH and from the cache iconvconfig writes alike. Each runs
 * the pairing of one of our modules with that module's specialised loop,
 * so the system iconv converts HZ and GB2312 into each other byte for
 * byte, and HZ to UTF-8 and UCS-4LE without a step of glibc's behind ours.
 */
#include <bit>
#include <cstring>

#include "encodings/EUC-CN.h"
#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "encodings/UTF-8.h"
#include "gconv/step_directions.h"
#include "modules/euccn_hz_fast_path.h"
#include "modules/hz_euccn_fast_path.h"
#include "modules/hz_ucs4le_fast_path.h"
#include "modules/hz_utf8_fast_path.h"
#include "modules/ucs4le_hz_fast_path.h"
#include "modules/utf8_hz_fast_path.h"

namespace {

struct direct_step {
    const char *other_name;
    direction from_hz, to_hz;
};

/* Byte counts of one character, for glibc's buffer sizes. HZ: "~{" and a
 * pair, or "~}~~"; shift sequences in front of a character are not bound. */
const direct_step DIRECT_STEPS[] = {
    {"EUC-CN//", {&hzgb2312_desc, &euccn_desc, 1, 4, 1, 2, false}, {&euccn_desc, &hzgb2312_desc, 1, 2, 1, 4, false}},
    {"UCS-4LE//", {&hzgb2312_desc, &ucs4le_desc, 1, 4, 4, 4, false}, {}},
    {"ISO-10646/UTF8/",
     {&hzgb2312_desc, &utf8_desc, 1, 4, 1, 3, false},
     {&utf8_desc, &hzgb2312_desc, 1, UTF8_MAX_BYTES, 1, 4, true}},
};

} // namespace

const direction *direct_step_direction(const char *other_name, bool from_hz)
{
    for (const direct_step &d : DIRECT_STEPS)
        if (std::strcmp(other_name, d.other_name) == 0)
            return from_hz ? &d.from_hz : d.to_hz.from != nullptr ? &d.to_hz : nullptr;
    return nullptr;
}

namespace {

/* st as the module that pairs its encodings opens it: the strict mapping
 * taken away, and the adapter's reader of INTERNAL, where it is UCS-4LE,
 * as the UCS-4LE reader it wraps. */
iconv_state as_module(const iconv_state *st, inc_converter_fn strict_mapping, const encoding_desc *internal)
{
    iconv_state m = *st;
    if (m.inc_converter == strict_mapping)
        m.inc_converter = nullptr;
    if (m.from_enc == internal)
        m.from_enc = &ucs4le_desc;
    return m;
}

} // namespace

fast_iconv_fn adapter_fast_path(const iconv_state *st, inc_converter_fn strict_mapping, const encoding_desc *internal)
{
    if (st->from_enc == &hzgb2312_desc) {
        if (fast_iconv_fn f = hz_ucs4le_fast_path_for(st))
            return f;
        if (fast_iconv_fn f = hz_utf8_fast_path_for(st))
            return f;
        return hz_euccn_fast_path_for(st);
    }
    if (st->to_enc != &hzgb2312_desc)
        return nullptr;
    if (st->from_enc == &euccn_desc)
        return euccn_hz_fast_path_for(st);
    const iconv_state m = as_module(st, strict_mapping, internal);
    if (m.from_enc == &ucs4le_desc && std::endian::native == std::endian::little)
        return ucs4le_hz_fast_path_for(&m);
    if (m.from_enc == &utf8_desc)
        return utf8_hz_fast_path_for(&m);
    return nullptr;
}
