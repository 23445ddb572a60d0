/*
 * The HZ-GB2312 to UCS-4LE module: the one place that knows which two
 * encodings this module converts between.
 */
#include "generic_iconv/generic_iconv.h"
#include "modules/open_pairing.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(void)
{
    return open_pairing(&hzgb2312_desc, &ucs4le_desc);
}
