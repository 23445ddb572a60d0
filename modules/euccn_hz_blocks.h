/*
 * Mixed text sixty-four bytes a step, for the AVX-512 build of the EUC-CN
 * to HZ-GB2312 loop (euccn_hz_fast_path_avx512.cpp). Both encodings hold
 * the same codes, so a block is its own bytes with bit 7 cleared, "~{" in
 * front of the first pair of each run, "~}" in front of the first ASCII
 * character behind one, and every tilde doubled. The step finds from the
 * block's masks where its pairs start and which bytes are not plain, gives
 * every byte four places (the two of a shift, the second tilde, the byte),
 * keeps the places each byte needs and compresses them into output order,
 * sixteen bytes of input a masked store:
 *
 *   input     a   ~   B0  A1  B0  A2  b     (a block's first 7 bytes)
 *   hi        .   .   1   1   1   1   .     bytes from 80 up
 *   firsts    .   .   1   .   1   .   .     a pair's row bytes: every other one
 *   opens     .   .   1   .   .   .   .     a pair behind ASCII (or the writer's mode)
 *   closes    .   .   .   .   .   .   1     ASCII behind a pair
 *   output    a   ~~  ~{0 !   0   "   ~}b   each byte's places kept
 *
 * Called with the writer in either mode, at a character. Stops in front of
 * the first byte that is not a plain character (an empty cell, a byte from
 * 80 up that is no pair's, a pair cut short, a NUL that ends a one-shot
 * conversion) and near the end of the input or the room; leaves r as the
 * usual runs leave it behind the last character it wrote.
 */
#ifndef EUCCN_HZ_BLOCKS_H
#define EUCCN_HZ_BLOCKS_H

#if HZ_FWD_AVX512

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "modules/euccn_whole_blocks.h"
#include "modules/hz_block_masks.h"
#include "modules/hz_encoder_loop.h"

namespace euccn_hz {
inline namespace HZ_FWD_ISA {

using namespace hz_blocks;

/* A block reads the byte behind it; it writes at most four bytes a byte,
 * and the second byte of a pair at its last. */
constexpr size_t BLOCK_INPUT = BLOCK + 1;
constexpr size_t BLOCK_ROOM = 4 * BLOCK + 1;

/* Lane l: byte l / 4 of sixteen, each byte's four places. */
alignas(64) constexpr uint8_t FOUR_PLACES[64] = {
    0,  0,  0,  0,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  4,  5,  5,
    5,  5,  6,  6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10,
    11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15,
};

/* What each byte needs, the bits of a byte of flags: */
constexpr char NEEDS_SHIFT = 1, NEEDS_TILDE = 4, TAKEN = 8, OPENS = 16;

/* The output of bytes j..j+15 of v (bit 7 cleared) by their flags: each
 * byte's four places "~" "}" "~" byte, "{" where a run begins, compressed
 * to those its flags keep and stored at o. Returns the bytes written.
 *
 *   flags   1+8+16   4+8                     a pair's row byte, a tilde
 *   places  ~ { . b  . . ~ ~                 b for the byte
 *   kept    1 1 0 1  0 0 1 1                 places tested against 1 1 4 8
 */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline size_t put16(unsigned char *o, __m512i v, __m512i flags, int j)
{
    const __m512i index = _mm512_add_epi8(_mm512_load_si512(FOUR_PLACES), _mm512_set1_epi8(static_cast<char>(16 * j)));
    const __m512i needs = _mm512_maskz_permutexvar_epi8(~uint64_t{0}, index, flags);
    const uint64_t keep = _mm512_test_epi8_mask(needs, _mm512_set1_epi32(TAKEN << 24 | NEEDS_TILDE << 16 | 0x0101));
    __m512i places = _mm512_mask_blend_epi8(0x8888888888888888u, _mm512_set1_epi32(0x007E7D7E),
                                            _mm512_maskz_permutexvar_epi8(~uint64_t{0}, index, v));
    places = _mm512_mask_sub_epi8(places, _mm512_test_epi8_mask(needs, _mm512_set1_epi32(OPENS << 8)), places,
                                  _mm512_set1_epi8('}' - '{'));
    const size_t count = static_cast<size_t>(std::popcount(keep));
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(count)),
                            _mm512_maskz_compress_epi8(keep, places));
    return count;
}

/* A block of one word: copied. */
template <bool NulIsPlain>
struct word_block {
    [[gnu::always_inline]] HZ_FWD_BLOCKS static uint64_t odd(__m512i x)
    {
        const uint64_t odd =
            _mm512_movepi8_mask(x) | _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(hz_enc::TILDE)));
        if constexpr (NulIsPlain)
            return odd;
        else
            return odd | _mm512_testn_epi8_mask(x, x);
    }
    [[gnu::always_inline]] HZ_FWD_BLOCKS static __m512i put(__m512i x) { return x; }
};

/* A block of one run of full rows: every byte's high bit cleared. */
struct run_block {
    [[gnu::always_inline]] HZ_FWD_BLOCKS static uint64_t odd(__m512i x)
    {
        constexpr uint64_t EVEN = 0x5555555555555555u;
        const uint64_t col_ok = _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8(static_cast<char>(0xA1))),
                                                       _mm512_set1_epi8(0xFE - 0xA1));
        return (EVEN & rows_not_full(x, 0xA1)) | (~EVEN & ~col_ok);
    }
    [[gnu::always_inline]] HZ_FWD_BLOCKS static __m512i put(__m512i x)
    {
        return _mm512_and_si512(x, _mm512_set1_epi8(0x7F));
    }
};

template <bool NulIsPlain>
[[gnu::noinline]] HZ_FWD_BLOCKS void mixed_blocks(hz_enc::run_state &r)
{
    constexpr uint64_t EVEN = 0x5555555555555555u;
    constexpr uint64_t LAST = uint64_t{1} << 63;
    const __m512i low7 = _mm512_set1_epi8(0x7F);
    const __m512i cell_bias = _mm512_set1_epi8(static_cast<char>(0xA1));

    /* Kept in registers, and r set once at the end: the output's stores
     * could alias it. carry: the block's first byte is the second of a
     * pair the block before ended in. */
    const unsigned char *p = r.p;
    unsigned char *o = r.o;
    size_t room = r.room;
    bool gb = r.gb, last_gb = r.last_gb;
    uint64_t carry = 0;
    bool one_mode = true; /* the block before had no shift */
    while (r.end - p >= static_cast<ptrdiff_t>(BLOCK_INPUT) && room >= BLOCK_ROOM) {
        const __m512i x = _mm512_loadu_si512(p);
        const uint64_t hi = _mm512_movepi8_mask(x);
        const __m512i xc = _mm512_sub_epi8(x, cell_bias);
        /* A whole block of one word or one run of full rows, as long words
         * and runs are made of: copied, or every byte's high bit cleared.
         * Looked for behind a block without shifts only (see the forward
         * blocks). */
        if (carry == 0 && one_mode) {
            /* Four blocks a step while they hold nothing else, then one. */
            const size_t n = whole_blocks_in_mode<run_block, word_block<NulIsPlain>>(gb, x, p, r.end, o, room);
            if (n != 0) {
                o += n;
                room -= n;
                p += n;
                last_gb = gb;
                continue;
            }
        }
        const __m512i xn = _mm512_loadu_si512(p + 1); /* each byte's next */

        /* The pairs' first bytes: from each run of bytes from 80 up, every
         * other one; a run that starts at an odd position takes the odd
         * ones (the carry of adding its first bit runs through it to the
         * bit behind). Behind a carried byte the run the block begins with
         * is the other way round. */
        const uint64_t odd_starts = hi & ~(hi << 1) & ~EVEN;
        const uint64_t firsts0 = hi & (EVEN ^ prefix_xor(odd_starts | ((hi + odd_starts) & ~hi)));
        const uint64_t firsts = firsts0 ^ (carry ? hi & ~(hi + 1) : 0);
        const uint64_t seconds = hi & ~firsts & ~carry;
        const uint64_t ascii = ~hi;

        /* Row byte A1..F7, column byte A1..FE; a pair at the last byte has
         * its column byte in the next block. */
        const uint64_t row_ok = _mm512_cmple_epu8_mask(xc, _mm512_set1_epi8(0xF7 - 0xA1));
        const uint64_t col_ok = _mm512_cmple_epu8_mask(xc, _mm512_set1_epi8(0xFE - 0xA1));
        const uint64_t last_pair_ok =
            LAST & _mm512_cmple_epu8_mask(_mm512_sub_epi8(xn, cell_bias), _mm512_set1_epi8(0xFE - 0xA1));
        uint64_t stop = (firsts & ~row_ok) | (seconds & ~col_ok) | (firsts & ~((hi >> 1) | last_pair_ok));
        if constexpr (!NulIsPlain)
            stop |= ascii & _mm512_testn_epi8_mask(x, x);

        /* The characters in front of the first stop, and of those the ones
         * in front of the first empty cell: nearly every pair is of a full
         * row (A1, A3, B0..F7), the others go by the cell map. */
        const size_t end = static_cast<size_t>(std::countr_zero(stop));
        uint64_t pairs = firsts & (end < BLOCK ? bits_below(end) >> 1 : ~uint64_t{0});
        uint64_t units = (ascii & bits_below(end)) | pairs;
        const bool cut = (rows_not_full(x, 0xA1) & pairs) != 0 &&
                         cut_before(unmapped_cells(xc, _mm512_sub_epi8(xn, cell_bias)) & pairs, pairs, units);
        if (units == 0)
            break;

        /* Each unit's mode is that of its first byte; the one before the
         * first is the writer's. A shift goes in front of each unit in the
         * other mode than the one before it. */
        const uint64_t before = (hi << 1) | carry | (gb ? 1 : 0);
        const uint64_t opens = pairs & ~before;
        const uint64_t shifts = opens | (units & ~pairs & before);
        const uint64_t tildes =
            units & ~pairs & _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(hz_enc::TILDE)));
        const uint64_t taken = units | (pairs << 1);
        const __m512i v = _mm512_and_si512(x, low7);
        __m512i flags = _mm512_maskz_mov_epi8(shifts, _mm512_set1_epi8(NEEDS_SHIFT));
        flags = _mm512_or_si512(flags, _mm512_maskz_mov_epi8(tildes, _mm512_set1_epi8(NEEDS_TILDE)));
        flags = _mm512_or_si512(flags, _mm512_maskz_mov_epi8(taken, _mm512_set1_epi8(TAKEN)));
        flags = _mm512_or_si512(flags, _mm512_maskz_mov_epi8(opens, _mm512_set1_epi8(OPENS)));
        size_t w = put16(o, v, flags, 0);
        w += put16(o + w, v, flags, 1);
        w += put16(o + w, v, flags, 2);
        w += put16(o + w, v, flags, 3);
        /* The column byte of a pair at the last byte. */
        _mm512_mask_storeu_epi8(o + w, pairs >> 63, _mm512_set1_epi8(static_cast<char>(p[BLOCK] & 0x7F)));
        w += pairs >> 63;
        o += w;
        room -= w;

        /* The writer's mode behind the last unit, and the one its group
         * began in. */
        const size_t last = highest_bit(units);
        gb = (pairs >> last) & 1;
        last_gb = (before >> last) & 1;
        one_mode = shifts == 0;
        const unsigned char *const next = p + last + (gb ? 2 : 1);
        if (cut || (stop & ~LAST) != 0) {
            p = next;
            carry = 0;
            break;
        }
        if (stop == 0) {
            carry = pairs >> 63;
            p += BLOCK;
        } else {
            carry = 0;
            p = next;
        }
    }
    /* A carried byte was written with its pair. */
    p += carry;
    if (p != r.p) {
        r.p = p;
        r.o = o;
        r.room = room;
        r.gb = gb;
        r.last_gb = last_gb;
    }
}

} // namespace HZ_FWD_ISA
} // namespace euccn_hz

#endif
#endif
