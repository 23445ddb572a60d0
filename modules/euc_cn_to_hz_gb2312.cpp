/*
 * The EUC-CN to HZ-GB2312 module: GB2312 in its 8-bit form to HZ text,
 * byte for byte the same characters. The one place that knows which two
 * encodings this module converts between, and which specialised loop the
 * engine may hand its calls to.
 */
#include "encodings/EUC-CN.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/euccn_hz_fast_path.h"
#include "modules/open_pairing.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(void)
{
    return open_pairing(&euccn_desc, &hzgb2312_desc);
}

fast_iconv_fn icv_module_fast_path(const iconv_state *st)
{
    return euccn_hz_fast_path_for(st);
}

fast_iconv_fn icv_module_build_below(fast_iconv_fn loop)
{
    return euccn_hz_fast_build_below(loop);
}
