/*
 * Helpers every encoding shares: packing a character's bytes into an
 * internal code.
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

#endif
