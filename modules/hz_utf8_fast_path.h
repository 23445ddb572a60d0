/*
 * The HZ-GB2312 to UTF-8 specialised loop, bound to the engine's hook by
 * the module source hz_gb2312_to_utf8.cpp. Not exported from any module.
 */
#ifndef HZ_UTF8_FAST_PATH_H
#define HZ_UTF8_FAST_PATH_H

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"

/* hz_utf8_fast_iconv when the state qualifies for it (the pairing
 * hzgb2312_desc to utf8_desc, a settled reader, nothing the generic loop
 * does around every character), else null. */
fast_iconv_fn hz_utf8_fast_path_for(const iconv_state *st);

/* The loop itself: only to be called on a state for which
 * hz_utf8_fast_path_for returns it. */
size_t hz_utf8_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

/* The loop's table entry for a GB2312 cell (index as in
 * gb2312_unicode_tab): the cell's UTF-8 bytes, byte i in bits 8i..8i+7,
 * the last byte in bits 16..23 also when there are two, and their count in
 * bits 24..31; 0 for a cell without a character. */
uint32_t hz_utf8_cell_entry(unsigned cell);

#endif
