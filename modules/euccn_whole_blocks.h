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

/* In the writer's or reader's mode gb, whole blocks of Run or of Word at p
 * (x: the first), four at a time while they last, else the first alone;
 * returns the bytes written, 0 if the first block is not whole. */
template <class Run, class Word>
[[gnu::always_inline]] HZ_FWD_BLOCKS inline size_t whole_blocks_in_mode(bool gb, __m512i x, const unsigned char *p,
                                                                        const unsigned char *end, unsigned char *o,
                                                                        size_t room)
{
    const size_t n = gb ? whole_blocks<Run>(p, end, o, room) : whole_blocks<Word>(p, end, o, room);
    if (n != 0 || (gb ? Run::odd(x) : Word::odd(x)) != 0)
        return n;
    _mm512_storeu_si512(o, gb ? Run::put(x) : Word::put(x));
    return BLOCK;
}

} // namespace HZ_FWD_ISA
} // namespace hz_blocks

#endif
#endif
