/*
 * The UTF-8 to HZ-GB2312 module: encodes UTF-8 text to HZ. Characters
 * GB2312 lacks are non-identical and get the chosen policy. It names its
 * two encodings and the specialised loop the engine may hand its calls to.
 */
#include "encodings/UTF-8.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/open_pairing.h"
#include "modules/utf8_hz_fast_path.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(void)
{
    return open_pairing(&utf8_desc, &hzgb2312_desc);
}

fast_iconv_fn icv_module_fast_path(const iconv_state *st)
{
    return utf8_hz_fast_path_for(st);
}

fast_iconv_fn icv_module_build_below(fast_iconv_fn loop)
{
    return utf8_hz_build_below(loop);
}
