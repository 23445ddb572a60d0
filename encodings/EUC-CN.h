/*
 * EUC-CN, GB2312 in its 8-bit form: the codec behind euccn_desc. EUC-CN
 * has no shift state and no private record. Only euccn_desc is exported
 * from a module; the functions are declared for the descriptor, the
 * specialised loops and the tests.
 *
 * Valid C, like the engine's header.
 */
#ifndef EUC_CN_H
#define EUC_CN_H

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/generic_iconv.h"

#if defined(__GNUC__)
#define EUCCN_INTERNAL __attribute__((visibility("hidden")))
#else
#define EUCCN_INTERNAL
#endif

/* Both bytes of a pair lie in A1..FE (EUC's code set 1, 94 x 94 cells);
 * the table fills rows A1..F7 of it. */
#define EUCCN_BYTE_FIRST 0xA1u
#define EUCCN_BYTE_LAST 0xFEu

static inline int euccn_pair_byte(unsigned char b)
{
    return (unsigned)(b - EUCCN_BYTE_FIRST) <= EUCCN_BYTE_LAST - EUCCN_BYTE_FIRST;
}

/* The bytes a read of the reader looks at, at p (left > 0 bytes there):
 * two when the first may begin a pair and a second is there, else one.
 * What it makes of them depends on nothing beyond them, so a loop that
 * hands one cycle to the generic loop hands it these. */
static inline size_t euccn_bytes_looked_at(const unsigned char *p, size_t left)
{
    return left >= 2 && euccn_pair_byte(p[0]) ? 2 : 1;
}

#ifdef __cplusplus
extern "C" {
#endif

/* One character: 1 or 2 bytes consumed; EILSEQ with 1 for a byte that
 * starts no character there; EINVAL and 0 for a first byte of a pair that
 * ends the input. */
EUCCN_INTERNAL size_t read_euccn_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                                      uint32_t *inc_out);
/* The code's one or two bytes; 0 with E2BIG when they do not fit. */
EUCCN_INTERNAL int output_euccn_char(iconv_state *st, uint32_t inc, unsigned char *outp, size_t out_left);

extern const encoding_desc euccn_desc;

#ifdef __cplusplus
}
#endif

#endif /* EUC_CN_H */
