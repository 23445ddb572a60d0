/*
 * UCS-4: the codec behind ucs4le_desc, four bytes per character, and its
 * private record. Only ucs4le_desc is exported from a module; these
 * declarations are for the descriptor and the tests.
 *
 * Valid C, like the engine's header.
 */
#ifndef UCS_4_H
#define UCS_4_H

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/generic_iconv.h"

/* Per direction. Only these three fields of the first word are used. */
typedef struct unicode_udata {
    uint32_t endianness_set : 4; /* 0: the two fields below are not fixed yet */
    uint32_t little_endian : 4;  /* nonzero: least significant byte first */
    uint32_t bom_done : 4;       /* 0: a byte-order mark goes before the next character */
} unicode_udata;

#if defined(__GNUC__)
#define UCS4_INTERNAL __attribute__((visibility("hidden")))
#else
#define UCS4_INTERNAL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates into *udata_field if it is null, then clears the three fields.
 * 1, or -1 with errno ENOMEM. */
UCS4_INTERNAL int init_unicode_udata(void **udata_field);

UCS4_INTERNAL size_t read_ucs4_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft, uint32_t *inc_out);
UCS4_INTERNAL int output_ucs4_char(iconv_state *st, uint32_t inc, unsigned char *outp, size_t out_left);

/* Fixes the byte order: little-endian, no byte-order mark. */
UCS4_INTERNAL void assign_endianness(unicode_udata *uu);
/* Would take the byte order from a mark in the input; the order is fixed,
 * so it leaves the record alone. */
UCS4_INTERNAL void detect_endianness(unicode_udata *uu, const unsigned char *inbuf);
UCS4_INTERNAL void set_endianness(unicode_udata *uu, const unsigned char *inbuf);

#ifdef __cplusplus
}
#endif

#endif /* UCS_4_H */
