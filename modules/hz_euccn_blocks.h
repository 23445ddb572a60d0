/*
 * Mixed text sixty-four bytes a step, for the AVX-512 build of the
 * HZ-GB2312 to EUC-CN loop (hz_euccn_fast_path_avx512.cpp). Both encodings
 * hold the same codes, so a block is its own bytes with the shift sequences
 * dropped and bit 7 set on every byte of a pair: from the block's masks
 * (text_of in hz_block_masks.h: each byte's mode, where the pairs start,
 * what no block converts) the step checks every pair's cell at once, sets
 * the pairs' high bits, compresses the shifts away and writes the rest with
 * one masked store, so that nothing beyond the characters converted is
 * written. No branch depends on how long a word or a run is; a block of
 * one word or one run is copied whole.
 *
 *   input     ab~{0!0"~}cd         (a block's first 12 bytes)
 *   keep      11..1111..11         ascii | firsts | seconds
 *   high      ....1111....         firsts | seconds: bit 7 set
 *   output    a b B0 A1 B0 A2 c d  compressed in order
 *
 * Called at a cycle boundary in either mode, without the behaviour bits
 * that keep a record or restore escapes (their cycles stay the usual
 * loops'). Stops in front of the first thing a block does not hold as
 * plain (a doubled tilde, a line continuation, a byte from 80 up, an
 * unmapped pair, a NUL that ends a one-shot conversion, ...) and near the
 * end of the input or the room; leaves r as the usual loops leave it behind
 * the last character it wrote.
 */
#ifndef HZ_EUCCN_BLOCKS_H
#define HZ_EUCCN_BLOCKS_H

#if HZ_FWD_AVX512

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "modules/euccn_whole_blocks.h"
#include "modules/hz_block_masks.h"
#include "modules/hz_forward_cycle.h"

namespace hz_euccn {
inline namespace HZ_FWD_ISA {

using namespace hz_blocks;

/* A block reads the byte behind it, and may write it as the second byte
 * of its last pair. */
constexpr size_t BLOCK_INPUT = BLOCK + 1;
constexpr size_t BLOCK_ROOM = BLOCK + 1;

constexpr uint64_t ODD = 0xAAAAAAAAAAAAAAAAu;

/* The bytes of x in 21..7E. */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline uint64_t column_bytes(__m512i x)
{
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8(0x21)), _mm512_set1_epi8(0x7E - 0x21));
}

/* A block of one word: copied. */
template <bool NulIsPlain>
struct word_block {
    [[gnu::always_inline]] HZ_FWD_BLOCKS static uint64_t odd(__m512i x)
    {
        if constexpr (NulIsPlain)
            return tilde_or_high(x);
        else
            return tilde_or_high(x) | _mm512_testn_epi8_mask(x, x);
    }
    [[gnu::always_inline]] HZ_FWD_BLOCKS static __m512i put(__m512i x) { return x; }
};

/* A block of one run of full rows: every byte's high bit set. */
struct run_block {
    [[gnu::always_inline]] HZ_FWD_BLOCKS static uint64_t odd(__m512i x)
    {
        return (~ODD & rows_not_full(x, 0x21)) | (ODD & ~column_bytes(x));
    }
    [[gnu::always_inline]] HZ_FWD_BLOCKS static __m512i put(__m512i x)
    {
        return _mm512_or_si512(x, _mm512_set1_epi8(static_cast<char>(0x80)));
    }
};

/* The characters a block wrote, for the bookkeeping of its cycles once
 * the steps end (a block that has more behind it needs none). */
struct written {
    uint64_t units = 0, pairs = 0, gb_at = 0; /* as in mixed_blocks */
    const unsigned char *p = nullptr;         /* the block */
};

/* Whether the last character of b is a pair. */
[[gnu::always_inline]] inline bool ends_in_pair(const written &b)
{
    return (b.pairs >> highest_bit(b.units)) & 1;
}

template <bool NulIsPlain>
[[gnu::noinline]] HZ_FWD_BLOCKS void mixed_blocks(hz_fwd::run_state &r)
{
    constexpr uint64_t EVEN = 0x5555555555555555u;
    constexpr uint64_t LAST = uint64_t{1} << 63;
    const __m512i high = _mm512_set1_epi8(static_cast<char>(0x80));

    /* Where the block starts, in which mode, and whether its first byte is
     * the second of a pair or shift the block before ended in. A block
     * that went to its end without a stop has the next one start a whole
     * block on, so that its loads do not wait for the masks of this one. */
    const unsigned char *p = r.p;
    bool gb = r.gb;
    uint64_t carry = 0;
    /* Kept in registers, and r set once at the end: the output's stores
     * could alias it. */
    unsigned char *o = r.o;
    size_t room = r.room;
    written last{};
    bool gb_before = r.cycle_gb; /* the mode of the character in front of last's */
    bool one_mode = true;        /* the block before had no shift */
    while (r.end - p >= static_cast<ptrdiff_t>(BLOCK_INPUT) && room >= BLOCK_ROOM) {
        const __m512i x = _mm512_loadu_si512(p);
        /* A whole block of one word or one run, as long words and runs
         * are made of: copied, or every byte's high bit set. Looked for
         * behind a block without shifts only: in mixed text the test would
         * fail at random, a branch the processor could not predict. */
        if (carry == 0 && one_mode) {
            /* Four blocks a step while they hold nothing else, then one. */
            const size_t n = whole_blocks_in_mode<run_block, word_block<NulIsPlain>>(gb, x, p, r.end, o, room);
            if (n != 0) {
                last =
                    gb ? written{EVEN, EVEN, ~uint64_t{0}, p + n - BLOCK} : written{~uint64_t{0}, 0, 0, p + n - BLOCK};
                o += n;
                room -= n;
                p += n;
                continue;
            }
        }
        const __m512i xn = _mm512_loadu_si512(p + 1); /* each byte's next */
        const text_masks m = text_of(x, xn, gb, carry);
        uint64_t stop = m.stop;
        if constexpr (!NulIsPlain)
            stop |= m.ascii & _mm512_testn_epi8_mask(x, x);
        one_mode = m.shifts == 0;

        /* The characters in front of the first stop, and of those the
         * ones in front of the first empty cell. */
        const size_t end = static_cast<size_t>(std::countr_zero(stop));
        uint64_t pairs = m.firsts & (end < BLOCK ? bits_below(end) >> 1 : ~uint64_t{0});
        uint64_t units = (m.ascii & bits_below(end)) | pairs;
        /* Nearly every pair is of a full row; the others by the cell map. */
        const bool cut =
            (rows_not_full(x, 0x21) & pairs) != 0 && cut_before(unmapped_pairs_at(x, xn, pairs), pairs, units);
        if (units == 0)
            break;

        /* The pairs' bytes with bit 7 set, the shifts compressed away; the
         * column byte of a pair at the last byte is the next block's first. */
        const uint64_t keep = units | (pairs << 1);
        const __m512i bytes = _mm512_mask_blend_epi8(pairs | (pairs << 1), x, _mm512_or_si512(x, high));
        /* Without branches on counts that mixed text makes random. */
        const size_t count = static_cast<size_t>(std::popcount(keep));
        _mm512_mask_storeu_epi8(o, _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(count)),
                                _mm512_maskz_compress_epi8(keep, bytes));
        _mm512_mask_storeu_epi8(o + count, pairs >> 63, _mm512_set1_epi8(static_cast<char>(p[BLOCK] | 0x80)));
        o += count + (pairs >> 63);
        room -= count + (pairs >> 63);

        /* A block of one character (nearly all shifts) has the one in
         * front of it in the block before. */
        if ((units & (units - 1)) == 0 && last.units != 0)
            gb_before = ends_in_pair(last);
        last = {units, pairs, m.gb_at, p};
        if (cut || (stop & ~LAST) != 0)
            break;
        if (stop == 0) {
            carry = (m.firsts | m.shifts) >> 63;
            gb = ((m.gb_at ^ m.shifts) >> 63) & 1;
            p += BLOCK;
        } else {
            /* In front of the last byte: from there. */
            carry = 0;
            gb = ends_in_pair(last);
            p = last.p + highest_bit(units) + (gb ? 2 : 1);
        }
    }

    /* The bookkeeping of the cycles, as the usual loops leave it. */
    if (last.units != 0) {
        const size_t end = highest_bit(last.units);
        const bool last_gb = ends_in_pair(last);
        const uint64_t before = last.units & ~(uint64_t{1} << end);
        r.p = r.cycle_start = last.p + end + (last_gb ? 2 : 1);
        r.o = o;
        r.room = room;
        r.any_cycle = true;
        r.any_char = true;
        r.last_cycle_gb = before != 0 ? (last.gb_at >> highest_bit(before)) & 1 : gb_before;
        r.gb = r.cycle_gb = last_gb;
    }
}

} // namespace HZ_FWD_ISA
} // namespace hz_euccn

#endif
#endif
