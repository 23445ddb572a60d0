/*
 * The UTF-8 to HZ-GB2312 specialised loop, bound to the engine's hook by
 * the module source UTF-8%HZ-GB2312.cpp. Not exported from any module.
 */
#ifndef UTF8_HZ_FAST_PATH_H
#define UTF8_HZ_FAST_PATH_H

#include <stddef.h>

#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"

/* utf8_hz_fast_iconv when the state qualifies for it (the pairing
 * utf8_desc to hzgb2312_desc, no escape-restoring bit, nothing held, a
 * writer in one of its modes), else null. */
fast_iconv_fn utf8_hz_fast_path_for(const iconv_state *st);

/* The loop itself: only to be called on a state for which
 * utf8_hz_fast_path_for returns it. */
size_t utf8_hz_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft,
                          char **outbuf, size_t *outbytesleft);

#endif
