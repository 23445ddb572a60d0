/*
 * The UTF-8 to HZ-GB2312 module: encodes UTF-8 text to HZ. Characters
 * GB2312 lacks are non-identical and get the chosen policy.
 */
#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/open_pairing.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(void)
{
    return open_pairing(&utf8_desc, &hzgb2312_desc);
}
