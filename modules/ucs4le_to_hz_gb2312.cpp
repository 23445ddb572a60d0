/*
 * The UCS-4LE to HZ-GB2312 module: encodes text to HZ. The pairing in which
 * a character can be non-identical, since GB2312 lacks most code points.
 * It names its two encodings and the specialised loop the engine may hand
 * its calls to.
 */
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/open_pairing.h"
#include "modules/ucs4le_hz_fast_path.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(void)
{
    return open_pairing(&ucs4le_desc, &hzgb2312_desc);
}

fast_iconv_fn icv_module_fast_path(const iconv_state *st)
{
    return ucs4le_hz_fast_path_for(st);
}

fast_iconv_fn icv_module_build_below(fast_iconv_fn loop)
{
    return ucs4le_hz_build_below(loop);
}
