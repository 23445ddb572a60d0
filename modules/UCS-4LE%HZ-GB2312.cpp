/*
 * The UCS-4LE to HZ-GB2312 module: encodes text to HZ. The pairing in which
 * a character can be non-identical, since GB2312 lacks most code points.
 */
#include "generic_iconv/generic_iconv.h"
#include "modules/open_pairing.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(void)
{
    return open_pairing(&ucs4le_desc, &hzgb2312_desc);
}
