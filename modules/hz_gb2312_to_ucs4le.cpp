/*
 * The HZ-GB2312 to UCS-4LE module: the one place that knows which two
 * encodings this module converts between, and which specialised loop the
 * engine may hand its calls to.
 */
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_ucs4le_fast_path.h"
#include "modules/open_pairing.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(void)
{
    return open_pairing(&hzgb2312_desc, &ucs4le_desc);
}

fast_iconv_fn icv_module_fast_path(const iconv_state *st)
{
    return hz_ucs4le_fast_path_for(st);
}

fast_iconv_fn icv_module_build_below(fast_iconv_fn loop)
{
    return icv_fast_path_baseline_kernel(loop);
}
