/*
 * What every encoding shares: packing a character's bytes into an internal
 * code, and the replacements and hex escapes of its descriptor.
 */
#ifndef ENCODING_COMMON_H
#define ENCODING_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/icv_assert.h"

/* Packs mb[0..len-1] big-endian: the first byte ends up most significant. */
static inline void mb_to_inc(const unsigned char *mb, size_t len, uint32_t *inc)
{
    assert(len <= 4);
    uint32_t v = 0;
    for (size_t i = 0; i < len; i++)
        v = (v << 8) | mb[i];
    *inc = v;
}

/* The descriptor slots every encoding here fills alike: "?" for a
 * character the target lacks, and the prefixes of the hex escapes of
 * unconvertible ("NI--") and invalid ("IL--") input. */
#ifdef __cplusplus
#define ICV_CODES constexpr /* so that a loop may read them while it is compiled */
#else
#define ICV_CODES const
#endif
static ICV_CODES uint32_t GENERIC_UCS4_NON_ID_CHARS[1] = {0x3F};
static ICV_CODES uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[4] = {0x4E, 0x49, 0x2D, 0x2D};
static ICV_CODES uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[4] = {0x49, 0x4C, 0x2D, 0x2D};
#undef ICV_CODES

/* The value of an ASCII hex digit (either case), or -1. */
static inline int ascii_hex_to_int(uint32_t code)
{
    if (code - 0x30u <= 9)
        return (int)(code - 0x30u);
    if (code - 0x41u <= 5)
        return (int)(code - 0x37u);
    if (code - 0x61u <= 5)
        return (int)(code - 0x57u);
    return -1;
}

/* The descriptor slots above, as each encoding's descriptor starts. */
#define ICV_ASCII_REPLACEMENT_SLOTS                                                                                    \
    .non_id_chars = GENERIC_UCS4_NON_ID_CHARS, .non_id_chars_len = sizeof GENERIC_UCS4_NON_ID_CHARS,                   \
    .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,                                                               \
    .non_id_prefix_len = sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,                                                    \
    .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,                                                             \
    .illegal_prefix_len = sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX, .hex_digit_value = ascii_hex_to_int

#endif
