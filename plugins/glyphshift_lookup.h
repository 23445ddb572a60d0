/*
 * The glyphshift table's lookup, with the plug-in entry's signature. The
 * plug-in exports it as "transliterate"; the glibc gconv adapter links it
 * in, so that both give the same stand-ins.
 */
#ifndef GLYPHSHIFT_LOOKUP_H
#define GLYPHSHIFT_LOOKUP_H

#include <cstddef>
#include <cstdint>

/* One code point of UCS-4 text (ucs4_len 4) that the table lists: its stand-in
 * in result (at most ICV_TRANSLIT_CAPACITY code points), the length in bytes
 * in *result_len, and 1. Anything else: 0. */
int glyphshift_transliterate(uint32_t *result, size_t *result_len, const uint32_t *ucs4, size_t ucs4_len);

#endif
