/*
 * The HZ-GB2312 to UCS-4LE specialised loop, bound to the engine's hook by
 * the module source HZ-GB2312%UCS-4LE.cpp (and by the gconv adapter). Not
 * exported from any module.
 */
#ifndef HZ_UCS4LE_FAST_PATH_H
#define HZ_UCS4LE_FAST_PATH_H

#include <stddef.h>

#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"

/* hz_ucs4le_fast_iconv when the state qualifies for it (the pairing
 * hzgb2312_desc to ucs4le_desc, settled reader and writer, no behaviour bit
 * that acts on every character), else null. */
fast_iconv_fn hz_ucs4le_fast_path_for(const iconv_state *st);

/* The loop itself: only to be called on a state for which
 * hz_ucs4le_fast_path_for returns it. */
size_t hz_ucs4le_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft,
                            char **outbuf, size_t *outbytesleft);

#endif
