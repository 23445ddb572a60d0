/*
 * The masks of sixty-four bytes of HZ-GB2312 that the AVX-512 builds of the
 * forward loops read a block by (hz_ucs4le_blocks.h, hz_euccn_blocks.h):
 * each byte's mode from the parity of the shift sequences in front of it,
 * where each run's pairs start, and what no block converts; with the bit
 * helpers and the cell rule (hz_gb2312_cell_map.h) they share. Only for a
 * unit that builds the AVX-512 steps (HZ_FWD_AVX512), and only called where
 * the processor has what processor_has_blocks() (loop_isa.h) asks.
 */
#ifndef HZ_BLOCK_MASKS_H
#define HZ_BLOCK_MASKS_H

#if HZ_FWD_AVX512

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "modules/hz_forward_cycle.h"
#include "modules/hz_gb2312_cell_map.h"
#include "modules/loop_isa.h"

#define HZ_FWD_BLOCKS                                                                                                  \
    __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt,pclmul")))

namespace hz_blocks {
inline namespace HZ_FWD_ISA {

/* What the processor must have for the steps here. */
inline bool processor_has_blocks()
{
    return loop_isa_processor_has_avx512();
}

constexpr size_t BLOCK = 64;

/* Bit i: the parity of bits 0..i of m. */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline uint64_t prefix_xor(uint64_t m)
{
    const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(m));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(v, _mm_set1_epi8(-1), 0)));
}

/* The low lanes of v. (The casts and plain extracts of g++ 12 start from an
 * undefined value that -Wmaybe-uninitialized takes for a real one.) */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline __m256i low256(__m512i v)
{
    return _mm512_maskz_extracti64x4_epi64(0xF, v, 0);
}

[[gnu::always_inline]] HZ_FWD_BLOCKS inline __m128i low128(__m512i v)
{
    return _mm512_maskz_extracti32x4_epi32(0xF, v, 0);
}

/* The bytes of v that are a tilde or from 80 up: what no look-ahead reads
 * as a plain code. */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline uint64_t tilde_or_high(__m512i v)
{
    return _mm512_movepi8_mask(v) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(hz_fwd::TILDE_BYTE)));
}

/* Bits 0..n-1, n up to 64. */
[[gnu::always_inline]] inline uint64_t bits_below(size_t n)
{
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

[[gnu::always_inline]] inline size_t highest_bit(uint64_t m)
{
    return static_cast<size_t>(std::countl_zero(m) ^ 63); /* one bsr */
}

/* Of the cells (row, column, from 0; in range) of the bytes of rows and
 * cols, those that are empty (bit i: byte i). */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline uint64_t unmapped_cells(__m512i rows, __m512i cols)
{
    using namespace hz_cells;
    const uint64_t partly = _mm512_cmplt_epu8_mask(rows, _mm512_set1_epi8(PARTLY_FILLED_ROWS));
    const uint64_t empty = _mm512_cmplt_epu8_mask(rows, _mm512_set1_epi8(FIRST_FULL_ROW)) & ~partly;
    /* 12 r + c / 8 (no byte overflows where r is below 9) and bit c % 8. */
    const __m512i r4 = _mm512_add_epi8(_mm512_add_epi8(rows, rows), _mm512_add_epi8(rows, rows));
    const __m512i byte_at = _mm512_add_epi8(_mm512_add_epi8(_mm512_add_epi8(r4, r4), r4),
                                            _mm512_and_si512(_mm512_srli_epi16(cols, 3), _mm512_set1_epi8(0x1F)));
    const __m512i map_lo = _mm512_load_si512(PARTLY_FILLED_BITMAP);
    const __m512i map_hi = _mm512_load_si512(PARTLY_FILLED_BITMAP + 64);
    const __m512i bytes = _mm512_permutex2var_epi8(map_lo, byte_at, map_hi);
    const __m512i bit = _mm512_shuffle_epi8(
        _mm512_set4_epi32(static_cast<int>(0x80402010), 0x08040201, static_cast<int>(0x80402010), 0x08040201),
        _mm512_and_si512(cols, _mm512_set1_epi8(7)));
    return empty | (partly & _mm512_testn_epi8_mask(bytes, bit));
}

/* The bytes of x that are not the row byte of a row the table fills (rows
 * 1, 3 and 16..87, the first row's byte being first: 21 in HZ, A1 in
 * EUC-CN): a pair there may be in an empty cell. */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline uint64_t rows_not_full(__m512i x, unsigned char first)
{
    const __m512i row = _mm512_sub_epi8(x, _mm512_set1_epi8(static_cast<char>(first)));
    return ~(_mm512_cmple_epu8_mask(_mm512_sub_epi8(row, _mm512_set1_epi8(hz_cells::FIRST_FULL_ROW)),
                                    _mm512_set1_epi8(0x77 - 0x21 - hz_cells::FIRST_FULL_ROW)) |
             _mm512_cmpeq_epi8_mask(row, _mm512_setzero_si512()) | _mm512_cmpeq_epi8_mask(row, _mm512_set1_epi8(2)));
}

/* Drops the units and pairs from the first bit of stops on, if any;
 * returns whether it did. */
[[gnu::always_inline]] inline bool cut_before(uint64_t stops, uint64_t &pairs, uint64_t &units)
{
    if (stops == 0)
        return false;
    const uint64_t before = bits_below(static_cast<size_t>(std::countr_zero(stops)));
    pairs &= before;
    units &= before;
    return true;
}

/* A block by hand, bit i under byte i (its first 21 of 64 bytes), from a
 * cycle boundary in ASCII mode:
 *
 *   input     ab ~{0!0"~}cd ~{0#~}e
 *   opens     ...1..........1......   "~{"
 *   closes    .........1........1..   "~}"
 *   gb_at     ....111111.....1111..   flipped behind each shift
 *   gb_text   .....1111.......11...   in GB2312 mode, not a shift
 *   ascii     111........111......1   in ASCII mode, not a shift
 *   firsts    .....1.1........1....   row bytes: every other one of a run
 *   seconds   ......1.1........1...   column bytes
 */
struct text_masks {
    uint64_t tildes, opens, closes, shifts;
    uint64_t gb_at;           /* the mode each byte is read in */
    uint64_t gb_text, ascii;  /* not a shift, in each mode */
    uint64_t firsts, seconds; /* a pair's row and column bytes */
    /* What the block leaves to the usual loops: a tilde that is not a
     * shift (a column byte 7E is one of a pair), a shift into the mode it
     * is in, a pair out of range or cut short (by a shift, or by the
     * block's end), a byte that is not plain in ASCII mode (a NUL is the
     * caller's). */
    uint64_t stop;
};

/* The bytes the masks compare with. A loop that keeps them across its
 * blocks makes them once (make_block_bytes): g++ otherwise makes each
 * again at every block, from a general register. */
struct block_bytes {
    __m512i tilde, open, close, cell_bias, row_max, col_max, last_col_max;
};

[[gnu::always_inline]] HZ_FWD_BLOCKS inline block_bytes block_bytes_of()
{
    return {_mm512_set1_epi8(static_cast<char>(hz_fwd::TILDE_BYTE)),
            _mm512_set1_epi8('{'),
            _mm512_set1_epi8('}'),
            _mm512_set1_epi8(0x21),
            _mm512_set1_epi8(0x77 - 0x21),
            _mm512_set1_epi8(0x7E - 0x21),
            _mm512_set1_epi8(0x7D - 0x21)};
}

[[gnu::always_inline]] HZ_FWD_BLOCKS inline block_bytes make_block_bytes()
{
    block_bytes c = block_bytes_of();
    asm(""
        : "+v"(c.tilde), "+v"(c.open), "+v"(c.close), "+v"(c.cell_bias), "+v"(c.row_max), "+v"(c.col_max),
          "+v"(c.last_col_max));
    return c;
}

/* The masks of the block x, whose bytes' next ones are xn, beginning in
 * mode gb; carry: its first byte is the second of a pair or shift the
 * block before ended in. */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline text_masks text_of(const block_bytes &c, __m512i x, __m512i xn, bool gb,
                                                               uint64_t carry)
{
    constexpr uint64_t EVEN = 0x5555555555555555u;
    constexpr uint64_t LAST = uint64_t{1} << 63;
    text_masks m;
    m.tildes = _mm512_cmpeq_epi8_mask(x, c.tilde);
    m.opens = _mm512_mask_cmpeq_epi8_mask(m.tildes, xn, c.open);
    m.closes = _mm512_mask_cmpeq_epi8_mask(m.tildes, xn, c.close);
    m.shifts = m.opens | m.closes;
    m.gb_at = (gb ? ~uint64_t{0} : 0) ^ (prefix_xor(m.shifts) << 1);
    const uint64_t text = ~(m.shifts | (m.shifts << 1) | carry);
    m.gb_text = text & m.gb_at;
    m.ascii = text & ~m.gb_at;

    /* The pairs' first bytes: from each run's first byte on, every other
     * one. A run that starts at an odd position takes the odd ones. Such a
     * run begins behind a shift at an odd position and, of even length,
     * ends at one: the parity of the shifts at odd positions up to a byte
     * says whether its run is one, found from the block alone, so that it
     * does not wait for the mode and carry of the block before. A run the
     * block begins in starts at an odd position behind a carried byte. A
     * run of odd length stops the block at its end, before it would put
     * the runs behind it out of step. */
    const uint64_t odd_runs = prefix_xor(m.shifts & ~EVEN) ^ (gb && carry ? ~uint64_t{0} : 0);
    m.firsts = m.gb_text & (EVEN ^ odd_runs);
    m.seconds = m.gb_text & ~m.firsts;

    /* Row byte 21..77, column byte 21..7E; a pair at the last byte has its
     * column byte (not a tilde) in the next block. */
    const __m512i xc = _mm512_sub_epi8(x, c.cell_bias);
    const uint64_t row_ok = _mm512_cmple_epu8_mask(xc, c.row_max);
    const uint64_t col_ok = _mm512_cmple_epu8_mask(xc, c.col_max);
    const uint64_t high = _mm512_movepi8_mask(x);
    const uint64_t last_pair_ok = LAST & _mm512_cmple_epu8_mask(_mm512_sub_epi8(xn, c.cell_bias), c.last_col_max);
    m.stop = (m.tildes & ~m.shifts & ~m.seconds) | (m.opens & m.gb_at) | (m.closes & ~m.gb_at) | (m.firsts & ~row_ok) |
             (m.seconds & ~col_ok) | (m.firsts & ~((m.gb_text >> 1) | last_pair_ok)) | (m.ascii & high);
    return m;
}

[[gnu::always_inline]] HZ_FWD_BLOCKS inline text_masks text_of(__m512i x, __m512i xn, bool gb, uint64_t carry)
{
    return text_of(block_bytes_of(), x, xn, gb, carry);
}

/* The masks of a block for each way it may begin (text_of): in ASCII mode,
 * in GB2312 mode, and in GB2312 mode behind the first byte of a pair or
 * shift the block before ended in. Each is found from the block alone, so
 * that the next block's masks do not wait for the choice among this one's:
 * the chain through the carry-less multiplies bound a step to it. */
struct text_starts {
    text_masks ascii, gb, gb_carried;
};

[[gnu::always_inline]] HZ_FWD_BLOCKS inline text_starts text_starts_of(__m512i x, __m512i xn)
{
    return {text_of(x, xn, false, 0), text_of(x, xn, true, 0), text_of(x, xn, true, 1)};
}

/* The masks of the block as it begins: in ASCII mode the carried byte is a
 * shift's brace, which no mask of text_of but ascii holds. */
[[gnu::always_inline]] inline text_masks text_as_begun(const text_starts &t, bool gb, uint64_t carry)
{
    if (gb)
        return carry ? t.gb_carried : t.gb;
    text_masks m = t.ascii;
    m.ascii &= ~carry;
    return m;
}

/* Of the pairs whose row bytes are the bits of firsts in x (the column
 * bytes the same lanes of xn), those in empty cells. */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline uint64_t unmapped_pairs_at(__m512i x, __m512i xn, uint64_t firsts)
{
    const __m512i cell_bias = _mm512_set1_epi8(0x21);
    return unmapped_cells(_mm512_sub_epi8(x, cell_bias), _mm512_sub_epi8(xn, cell_bias)) & firsts;
}

} // namespace HZ_FWD_ISA
} // namespace hz_blocks

#endif
#endif
