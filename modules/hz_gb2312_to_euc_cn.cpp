/*
 * The HZ-GB2312 to EUC-CN module: HZ text to GB2312 in its 8-bit form,
 * byte for byte the same characters. The one place that knows which two
 * encodings this module converts between, and which specialised loop the
 * engine may hand its calls to.
 */
#include "encodings/EUC-CN.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_euccn_fast_path.h"
#include "modules/open_pairing.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(void)
{
    return open_pairing(&hzgb2312_desc, &euccn_desc);
}

fast_iconv_fn icv_module_fast_path(const iconv_state *st)
{
    return hz_euccn_fast_path_for(st);
}

fast_iconv_fn icv_module_build_below(fast_iconv_fn loop)
{
    return hz_euccn_fast_build_below(loop);
}
