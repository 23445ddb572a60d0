/*
 * UTF-8: the codec behind utf8_desc. UTF-8 has no shift state and no
 * private record. Only utf8_desc is exported from a module; the functions
 * are declared for the descriptor and the tests.
 *
 * Valid C, like the engine's header.
 */
#ifndef UTF_8_H
#define UTF_8_H

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/generic_iconv.h"

#if defined(__GNUC__)
#define UTF8_INTERNAL __attribute__((visibility("hidden")))
#else
#define UTF8_INTERNAL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Longest character, in bytes. */
#define UTF8_MAX_BYTES 4

/* One character: its bytes consumed (1..4); on an ill-formed sequence
 * EILSEQ and the length of its maximal subpart; on a well-formed beginning
 * cut by the end of the input EINVAL and 0. */
UTF8_INTERNAL size_t read_utf8_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft, uint32_t *inc_out);
/* The code point's bytes; 0 with E2BIG when they do not fit. */
UTF8_INTERNAL int output_utf8_char(iconv_state *st, uint32_t inc, unsigned char *outp, size_t out_left);
/* 4 with the code point as the internal code; 0 for a surrogate or a value
 * above U+10FFFF, which UTF-8 cannot carry. */
UTF8_INTERNAL int ucs4_to_utf8_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);

extern const encoding_desc utf8_desc;

#ifdef __cplusplus
}
#endif

#endif /* UTF_8_H */
