/*
 * The identity converters of encodings whose internal code is the Unicode
 * code point itself.
 */
#ifndef UCS_COMMON_H
#define UCS_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

static inline int dummy_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc)
{
    if (inc == ICV_NO_CHAR)
        return -1;
    *ucs4 = inc;
    *ucs4_len = sizeof(uint32_t);
    return 4;
}

static inline int dummy_ucs4_to_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len)
{
    assert(ucs4_len == sizeof(unsigned));
    *inc = *ucs4;
    return 4;
}

#endif
