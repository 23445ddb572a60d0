/*
 * The HZ-GB2312 to UTF-8 module: decodes HZ text to UTF-8.
 */
#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/open_pairing.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(void)
{
    return open_pairing(&hzgb2312_desc, &utf8_desc);
}
