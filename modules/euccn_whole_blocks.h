/*
 * Long words and runs four blocks at a time, for the AVX-512 builds of the
 * EUC-CN loops (hz_euccn_blocks.h, euccn_hz_blocks.h). Between the two
 * encodings a block of one word is a copy and one of one run a copy with
 * bit 7 set or cleared: the step tests 256 bytes with one branch on the OR
 * of their masks and stores them whole, without the bookkeeping of a block
 * that has shifts or stops in it.
 */
#ifndef EUCCN_WHOLE_BLOCKS_H
#define EUCCN_WHOLE_BLOCKS_H

#if HZ_FWD_AVX512

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "modules/hz_block_masks.h"

namespace hz_blocks {
inline namespace HZ_FWD_ISA {

constexpr size_t WHOLE_STEP = 4 * BLOCK;

/* The bytes in front of the first four blocks at p that are not all of
 * Kind (Kind::odd of a block is 0), each written as Kind::put turns it;
 * reads one byte behind the blocks, as a block does. */
template <class Kind>
[[gnu::always_inline]] HZ_FWD_BLOCKS inline size_t whole_blocks(const unsigned char *p, const unsigned char *end,
                                                                unsigned char *o, size_t room)
{
    size_t n = 0;
    while (static_cast<size_t>(end - p) - n >= WHOLE_STEP + 1 && room - n >= WHOLE_STEP) {
        const __m512i x0 = _mm512_loadu_si512(p + n);
        const __m512i x1 = _mm512_loadu_si512(p + n + BLOCK);
        const __m512i x2 = _mm512_loadu_si512(p + n + 2 * BLOCK);
        const __m512i x3 = _mm512_loadu_si512(p + n + 3 * BLOCK);
        if ((Kind::odd(x0) | Kind::odd(x1) | Kind::odd(x2) | Kind::odd(x3)) != 0)
            break;
        _mm512_storeu_si512(o + n, Kind::put(x0));
        _mm512_storeu_si512(o + n + BLOCK, Kind::put(x1));
        _mm512_storeu_si512(o + n + 2 * BLOCK, Kind::put(x2));
        _mm512_storeu_si512(o + n + 3 * BLOCK, Kind::put(x3));
        n += WHOLE_STEP;
    }
    return n;
}

} // namespace HZ_FWD_ISA
} // namespace hz_blocks

#endif
#endif
