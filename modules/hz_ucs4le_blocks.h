/*
 * Mixed text sixty-four bytes a step, for the AVX-512 build of the HZ-GB2312
 * to UCS-4LE loop (hz_ucs4le_fast_path_avx512.cpp). The step finds, from
 * masks of the block alone, each byte's mode (the parity of the shift
 * sequences in front of it), where each run's pairs start, and the first
 * byte that is not a plain character or a shift sequence; then it looks up
 * every pair of the block at once, places pairs and ASCII characters side
 * by side in output order, and writes them with masked stores, so that
 * nothing beyond the characters converted is written. No branch depends on
 * how long a word or a run is: the word-and-run steps of the other builds
 * ended every step in such a branch and looked up twelve pairs one by one.
 *
 * Called at a cycle boundary in either mode. Stops in front of the first
 * thing a block does not hold as plain (a doubled tilde, a line
 * continuation, a byte from 80 up, an unmapped pair, an escape, ...), near
 * the end of the input or the room, and at a block without shift sequences
 * (a long word or run has faster loops of its own); leaves r as the usual
 * loops leave it behind the last character it wrote. The build's wide
 * steps of long ASCII runs under the restoring bits are here too.
 */
#ifndef HZ_UCS4LE_BLOCKS_H
#define HZ_UCS4LE_BLOCKS_H

#if HZ_FWD_AVX512

#include <immintrin.h>
#include <string.h>

#include <bit>
#include <cstdint>

#include "encodings/gb2312_tables.h"
#include "modules/hz_block_masks.h"
#include "modules/hz_escape_lookahead.h"
#include "modules/hz_forward_cycle.h"

namespace hz_ucs4le {
inline namespace HZ_FWD_ISA {

using namespace hz_blocks;

/* A block reads the byte behind it; it writes at most one character a byte. */
constexpr size_t BLOCK_INPUT = BLOCK + 1;
constexpr size_t BLOCK_ROOM = 4 * BLOCK;
constexpr int MAX_SHIFTS = 10;

/* The codes of the eight cells whose indexes are the lanes of cells. */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline __m128i looked_up8(__m128i cells)
{
    const uint16_t *const tab = gb2312_unicode16_tab;
    __m128i v = _mm_cvtsi32_si128(tab[_mm_extract_epi16(cells, 0)]);
    v = _mm_insert_epi16(v, tab[_mm_extract_epi16(cells, 1)], 1);
    v = _mm_insert_epi16(v, tab[_mm_extract_epi16(cells, 2)], 2);
    v = _mm_insert_epi16(v, tab[_mm_extract_epi16(cells, 3)], 3);
    v = _mm_insert_epi16(v, tab[_mm_extract_epi16(cells, 4)], 4);
    v = _mm_insert_epi16(v, tab[_mm_extract_epi16(cells, 5)], 5);
    v = _mm_insert_epi16(v, tab[_mm_extract_epi16(cells, 6)], 6);
    return _mm_insert_epi16(v, tab[_mm_extract_epi16(cells, 7)], 7);
}

/* Sixteen places of a step's characters, from their sixteen-bit codes:
 * those whose bit of places is set. */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline void put_chars16(unsigned char *o, __m256i codes, uint64_t places)
{
    _mm512_mask_storeu_epi32(o, static_cast<__mmask16>(places & 0xFFFF), _mm512_maskz_cvtepu16_epi32(0xFFFF, codes));
}

/* Under the restoring bits: the last prefix's first byte of the units, when
 * its look-ahead goes through a shift, needs the pair behind it among them;
 * else the step ends in front of it. Returns whether it cut. */
[[gnu::always_inline]] HZ_FWD_BLOCKS inline bool through_shift_cut(uint64_t prefix_starts, uint64_t simple_starts,
                                                                   uint64_t &pairs, uint64_t &units)
{
    const uint64_t in_units = prefix_starts & units;
    if (in_units == 0)
        return false;
    const size_t s = highest_bit(in_units);
    if (((simple_starts >> s) & 1) || (s + 3 < BLOCK && ((pairs >> (s + 3)) & 1)))
        return false;
    pairs &= bits_below(s);
    units &= bits_below(s);
    return true;
}

/* The bytes of v that are the first of an enabled escape prefix, and of
 * those the ones whose next byte (the same lane of next) is its second. */
struct prefix_bytes {
    uint64_t firsts, seconds_behind;
};

template <unsigned Stops>
[[gnu::always_inline]] HZ_FWD_BLOCKS inline prefix_bytes prefix_firsts(__m512i v, __m512i next)
{
    constexpr hz_fwd::escape_stops prefixes = hz_fwd::stops_of(Stops);
    uint64_t firsts = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(prefixes.stop)));
    uint64_t seconds = firsts & _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(static_cast<char>(prefixes.second)));
    if constexpr (prefixes.other_stop != prefixes.stop) {
        const uint64_t firsts_b = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(prefixes.other_stop)));
        seconds |= firsts_b & _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(static_cast<char>(prefixes.other_second)));
        firsts |= firsts_b;
    }
    return {firsts, seconds};
}

/* The wide steps of an ASCII run under the restoring bits
 * (hz_fwd::ascii_run_hex_blocks), sixty-four bytes a step: from p[n] on,
 * while a block holds plain bytes and stops whose look-ahead ends at the
 * byte behind (a plain byte, not the prefix's second) or at the one behind
 * that (the prefix's second, then a plain byte, not "-"), with the byte
 * behind each block below limit. The look-ahead of the last stop of the
 * second kind stores its third code here; the last stop's second code is
 * the caller's, as for its own wide steps. Returns where it stopped. */
template <unsigned Stops, bool NulIsPlain>
[[gnu::noinline]] HZ_FWD_BLOCKS size_t ascii_hex_blocks(const unsigned char *p, unsigned char *o, size_t n,
                                                        size_t limit, uint32_t *hex_buf)
{
    constexpr uint64_t LAST = uint64_t{1} << 63;
    while (n + BLOCK <= limit) {
        const __m512i v = _mm512_loadu_si512(p + n);
        const __m512i next = _mm512_loadu_si512(p + n + 1);
        /* Two bytes on: the last lane's is past limit, and not needed. */
        const __m512i after_next = _mm512_maskz_loadu_epi8(~LAST, p + n + 2);
        uint64_t bad = tilde_or_high(v);
        if constexpr (!NulIsPlain)
            bad |= _mm512_testn_epi8_mask(v, v);
        const auto [stops, second] = prefix_firsts<Stops>(v, next);
        /* Not plain behind a stop: the last lane's byte behind is the
         * next block's, the others are tested in bad. */
        const uint64_t odd_next = LAST & tilde_or_high(next);
        const uint64_t odd_third =
            tilde_or_high(after_next) | _mm512_cmpeq_epi8_mask(after_next, _mm512_set1_epi8('-'));
        if ((bad | (stops & odd_next) | (second & (odd_third | LAST))) != 0)
            break;
        if (second != 0) {
            const size_t i = n + highest_bit(second);
            hex_buf[2] = p[i + 2];
        }
        unsigned char *const out = o + 4 * n;
        const __m128i *const in = reinterpret_cast<const __m128i *>(p + n);
        _mm512_storeu_si512(out, _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(in)));
        _mm512_storeu_si512(out + 64, _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(in + 1)));
        _mm512_storeu_si512(out + 128, _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(in + 2)));
        _mm512_storeu_si512(out + 192, _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(in + 3)));
        n += BLOCK;
    }
    return n;
}

/* ASCII text that doubles a tilde every few characters, sixty-four bytes a
 * step from a cycle boundary in ASCII mode: a block's bytes up to the first
 * that is not plain nor a tilde of a "~~", the second tildes compressed
 * away, widened, stored with whole masks. The usual loop took a character
 * or two and a "~~" a turn. Reads the byte behind each block. */
template <bool NulIsPlain>
[[gnu::noinline]] HZ_FWD_BLOCKS hz_fwd::tilde_blocks_done ascii_tilde_blocks(const unsigned char *p, size_t avail,
                                                                             unsigned char *o, size_t room)
{
    const __m512i tilde = _mm512_set1_epi8(static_cast<char>(hz_fwd::TILDE_BYTE));
    /* Kept in registers: the output's stores could alias a struct. */
    size_t in = 0, chars = 0;
    bool last_doubled = false, any_doubled = false;
    uint64_t carry = 0; /* 1: the block's first byte is the second tilde of the last block's last "~~" */
    while (avail - in >= BLOCK_INPUT && room - 4 * chars >= BLOCK_ROOM) {
        const unsigned char *const q = p + in;
        const __m512i x = _mm512_loadu_si512(q);
        const uint64_t t = _mm512_cmpeq_epi8_mask(x, tilde);
        /* Each tilde's next byte; the last one's is the next block's first. */
        const uint64_t t1 = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(q + 1), tilde);
        /* A "~~" begins at a tilde behind none (or at the block's start,
         * but for the second of one begun in the block before): a third
         * tilde is then not one of the pair, and stops the block as a tilde
         * before something else would. */
        const uint64_t firsts = t & t1 & ~((t << 1) | carry);
        const uint64_t seconds = (firsts << 1) | carry;
        uint64_t bad = _mm512_movepi8_mask(x) | (t & ~(firsts | seconds));
        if constexpr (!NulIsPlain)
            bad |= _mm512_testn_epi8_mask(x, x);
        const uint64_t keep = bits_below(static_cast<size_t>(std::countr_zero(bad))) & ~seconds;
        if (keep == 0)
            break;
        const __m512i c = _mm512_maskz_compress_epi8(keep, x);
        const size_t count = static_cast<size_t>(std::popcount(keep));
        const uint64_t places = bits_below(count);
        unsigned char *const out = o + 4 * chars;
        _mm512_mask_storeu_epi32(out, static_cast<__mmask16>(places), _mm512_maskz_cvtepu8_epi32(0xFFFF, low128(c)));
        _mm512_mask_storeu_epi32(out + 64, static_cast<__mmask16>(places >> 16),
                                 _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xF, c, 1)));
        _mm512_mask_storeu_epi32(out + 128, static_cast<__mmask16>(places >> 32),
                                 _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xF, c, 2)));
        _mm512_mask_storeu_epi32(out + 192, static_cast<__mmask16>(places >> 48),
                                 _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xF, c, 3)));
        chars += count;
        const size_t last = highest_bit(keep);
        last_doubled = (firsts >> last) & 1;
        any_doubled |= (firsts & keep) != 0;
        if (bad != 0) {
            in += last + (last_doubled ? 2 : 1);
            carry = 0;
            break;
        }
        /* The next block sixty-four bytes on, whatever this one holds: its
         * loads do not wait for this block's masks. */
        in += BLOCK;
        carry = firsts >> 63;
    }
    in += carry;
    return {in, chars, last_doubled, any_doubled};
}

/* What a block's masks say (bit i: byte i of the block): the masks its
 * characters need, and what the next block, if it starts a whole block
 * on, carries from this one. */
struct block_scan {
    bool takes;     /* the step takes the block: shifts in it, not too many, no "~~" */
    uint64_t gb_at; /* in GB2312 mode */
    uint64_t stop;  /* what the usual loops take */
    uint64_t pairs, units;
    uint64_t prefix_starts, simple_starts;
    bool cut; /* the look-ahead of a prefix cut the units short */
    bool next_gb;
    uint64_t next_carry;
};

/* The masks of the block x (xn: each byte's next), which starts in GB2312
 * mode or not (gb) and whose first byte is the second of a pair or shift
 * where carry is 1 (text_of), and what the step takes of it. */
template <bool Record, unsigned Stops, bool NulIsPlain>
[[gnu::always_inline]] HZ_FWD_BLOCKS inline block_scan scan_block(const block_bytes &c, __m512i x, __m512i xn, bool gb,
                                                                  uint64_t carry)
{
    constexpr bool Hex = Stops != 0;
    const text_masks t = text_of(c, x, xn, gb, carry);
    block_scan b{};
    /* Text that shifts every character or two, or doubles its tildes,
     * has tighter loops of its own; a long word or run too. Mixed text
     * has at most ten shifts in nearly every block. */
    b.takes = !(t.shifts == 0 || std::popcount(t.shifts) > MAX_SHIFTS || std::popcount(t.tildes & (t.tildes >> 1)) > 1);
    uint64_t stop = t.stop;
    if constexpr (!NulIsPlain)
        stop |= t.ascii & _mm512_testn_epi8_mask(x, x);

    /* Under the restoring bits, an ASCII byte that starts an enabled
     * prefix: its look-ahead is decided here when the byte behind is a
     * plain one that does not go on with the prefix, or, through the
     * shifts, a shift into a mapped pair. Others stop the step. */
    if constexpr (Hex) {
        const auto [firsts_a, goes_on] = prefix_firsts<Stops>(x, xn);
        b.prefix_starts = t.ascii & firsts_a;
        const uint64_t plain_next = ~tilde_or_high(xn);
        b.simple_starts = b.prefix_starts & plain_next & ~goes_on;
        const uint64_t through_shift = Record ? 0 : b.prefix_starts & (t.opens >> 1) & ~goes_on;
        stop |= b.prefix_starts & ~b.simple_starts & ~through_shift;
    }

    /* The characters in front of the first stop. */
    const size_t end = static_cast<size_t>(std::countr_zero(stop));
    b.pairs = t.firsts & (end < BLOCK ? bits_below(end) >> 1 : ~uint64_t{0});
    b.units = (t.ascii & bits_below(end)) | b.pairs;
    if constexpr (Hex)
        b.cut = through_shift_cut(b.prefix_starts, b.simple_starts, b.pairs, b.units);
    b.takes = b.takes && b.units != 0;
    b.gb_at = t.gb_at;
    b.stop = stop;
    b.next_carry = (t.firsts | t.shifts) >> 63;
    b.next_gb = ((t.gb_at ^ t.shifts) >> 63) & 1;
    return b;
}

/* Mixed text from a cycle boundary in either mode, a block a step. On the
 * block drawn by hand in hz_block_masks.h nothing stops the step: its units
 * (ascii | firsts) are 7 ASCII characters and 3 pairs, compressed into input order, the pairs' codes
 * expanded into their places, sixteen characters a masked store. */
template <bool Record, unsigned Stops, bool NulIsPlain>
[[gnu::noinline]] HZ_FWD_BLOCKS void mixed_blocks(hz_fwd::run_state &r)
{
    using hz_fwd::TILDE_BYTE;
    constexpr bool Hex = Stops != 0;
    constexpr uint64_t LAST = uint64_t{1} << 63;
    const block_bytes bytes = make_block_bytes();
    const __m512i cell_bias = bytes.cell_bias;
    const __m512i lanes16 = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                             12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const auto fits = [&r](const unsigned char *at) { return r.end - at >= static_cast<ptrdiff_t>(BLOCK_INPUT); };

    /* Where the block starts, and its masks. A block that went to its end
     * without a stop has the next one start a whole block on, in the mode
     * and with the pair or shift it carries over (a chain from one block to
     * the next through its masks alone, not its characters); that block's
     * masks are found before this one's characters are looked up, so that
     * the processor, which holds about one block's instructions in flight,
     * works on both at once. */
    const unsigned char *p = r.p;
    if (!fits(p) || r.room < BLOCK_ROOM)
        return;
    __m512i x = _mm512_loadu_si512(p);
    __m512i xn = _mm512_loadu_si512(p + 1); /* each byte's next */
    block_scan m = scan_block<Record, Stops, NulIsPlain>(bytes, x, xn, r.gb, 0);
    /* The cycles of the block at p (units, pairs, gb_at as in block_scan),
     * the one before it having ended in GB2312 mode or not (cycle_gb). */
    const auto settle = [&r](const unsigned char *at, uint64_t units, uint64_t pairs, uint64_t gb_at, bool cycle_gb) {
        const size_t last = highest_bit(units);
        const bool last_gb = (pairs >> last) & 1;
        const uint64_t before_last = units & ~(uint64_t{1} << last);
        r.p = at + last + (last_gb ? 2 : 1);
        r.any_cycle = true;
        r.any_char = true;
        r.last_cycle_gb = before_last != 0 ? (gb_at >> highest_bit(before_last)) & 1 : cycle_gb;
        r.cycle_start = r.p;
        r.gb = r.cycle_gb = last_gb;
    };
    bool cycle_gb = r.cycle_gb;
    struct {
        const unsigned char *p;
        uint64_t units, pairs, gb_at;
        bool cycle_gb, due;
    } pending{};
    for (;;) {
        if (!m.takes)
            break;
        uint64_t pairs = m.pairs, units = m.units;
        bool cut = m.cut;
        const uint64_t stop = m.stop, gb_at = m.gb_at;
        const uint64_t prefix_starts = m.prefix_starts, simple_starts = m.simple_starts;

        /* The next block's masks, where it starts a whole block on (under
         * the restoring bits, whose masks hold more registers, behind this
         * block's characters). */
        const bool next_whole = stop == 0 && fits(p + BLOCK);
        __m512i x_next = x, xn_next = xn;
        if (!Hex && next_whole) {
            x_next = _mm512_loadu_si512(p + BLOCK);
            xn_next = _mm512_loadu_si512(p + BLOCK + 1);
            m = scan_block<Record, Stops, NulIsPlain>(bytes, x_next, xn_next, m.next_gb, m.next_carry);
        }

        /* Every pair's code, in order, looked up (sixteen a step, eight
         * more each where the count goes past 16 and 24: a branch the
         * processor mostly foresees costs less than the lookups it saves)
         * and put together in registers (codes put together in memory are
         * loaded only once the stores are done: the processor forwards no
         * load from several stores). An empty cell reads as 0, which no
         * mapped one is: the first stops the step too, before anything is
         * written. */
        const __m512i rows = _mm512_maskz_compress_epi8(pairs, _mm512_sub_epi8(x, cell_bias));
        const __m512i cols = _mm512_maskz_compress_epi8(pairs, _mm512_sub_epi8(xn, cell_bias));
        /* Each pair's cell index, row times 94 plus column, by one multiply
         * and add of each row and column byte side by side; the interleave
         * works within each sixteen bytes, so the low half holds pairs 0..7
         * and 16..23, the high half pairs 8..15 and 24..31. */
        const __m512i cols_rows = _mm512_set1_epi16(static_cast<short>(1 << 8 | GB2312_COLS));
        const __m512i cells_lo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(rows, cols), cols_rows);
        const __m512i cells_hi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(rows, cols), cols_rows);
        const size_t pair_count = static_cast<size_t>(std::popcount(pairs));
        __m512i codes =
            _mm512_inserti32x4(_mm512_castsi128_si512(looked_up8(low128(cells_lo))), looked_up8(low128(cells_hi)), 1);
        if (pair_count > 16)
            codes = _mm512_inserti32x4(codes, looked_up8(_mm512_maskz_extracti32x4_epi32(0xF, cells_lo, 1)), 2);
        if (pair_count > 24)
            codes = _mm512_inserti32x4(codes, looked_up8(_mm512_maskz_extracti32x4_epi32(0xF, cells_hi, 1)), 3);
        if (const uint64_t unmapped_pairs = _mm512_testn_epi16_mask(codes, codes) & bits_below(pair_count);
            unmapped_pairs != 0) {
            const size_t end =
                static_cast<size_t>(std::countr_zero(_pdep_u64(unmapped_pairs & -unmapped_pairs, pairs)));
            pairs &= bits_below(end);
            units &= bits_below(end);
            if constexpr (Hex)
                through_shift_cut(prefix_starts, simple_starts, pairs, units);
            cut = true;
            if (units == 0) {
                if (pending.due)
                    settle(pending.p, pending.units, pending.pairs, pending.gb_at, pending.cycle_gb);
                break;
            }
        }

        /* Then the characters, sixteen bits each: the ASCII bytes widened,
         * the codes expanded into the pairs' places; written widened again,
         * sixteen a store, with masks without gaps (a mask with gaps makes a
         * slow store). */
        const size_t count = static_cast<size_t>(std::popcount(units));
        const uint64_t pair_units = _pext_u64(pairs, units);
        const uint64_t places = bits_below(count);
        const __m512i unit_bytes = _mm512_maskz_compress_epi8(units, x);
        const __m512i chars_lo = _mm512_mask_expand_epi16(_mm512_cvtepu8_epi16(low256(unit_bytes)),
                                                          static_cast<__mmask32>(pair_units), codes);
        /* The codes of the second half's pairs, from the first's count on. */
        const __m512i codes_hi = _mm512_permutexvar_epi16(
            _mm512_add_epi16(lanes16,
                             _mm512_set1_epi16(static_cast<short>(std::popcount(static_cast<uint32_t>(pair_units))))),
            codes);
        const __m512i chars_hi =
            _mm512_mask_expand_epi16(_mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xF, unit_bytes, 1)),
                                     static_cast<__mmask32>(pair_units >> 32), codes_hi);
        unsigned char *const o = r.o;
        put_chars16(o, low256(chars_lo), places);
        put_chars16(o + 64, _mm512_maskz_extracti64x4_epi64(0xF, chars_lo, 1), places >> 16);
        put_chars16(o + 128, low256(chars_hi), places >> 32);
        put_chars16(o + 192, _mm512_maskz_extracti64x4_epi64(0xF, chars_hi, 1), places >> 48);

        r.o += 4 * count;
        r.room -= 4 * count;
        /* A whole block with a whole block behind it that the step takes:
         * its cycles' bookkeeping is left to the last block's (or, where the
         * next one converts nothing, done for it then), but for the mode of
         * its last character, which the next block's first cycle begins in.
         * Not where the bits have the reader record or look ahead. */
        if (!Record && !Hex && !cut && stop == 0 && next_whole && r.room >= BLOCK_ROOM && m.takes) {
            pending = {p, units, pairs, gb_at, cycle_gb, true};
            cycle_gb = (pairs >> highest_bit(units)) & 1;
            p += BLOCK;
            x = x_next;
            xn = xn_next;
            continue;
        }
        pending.due = false;

        /* The bookkeeping of the cycles, as the usual loops leave it. */
        const size_t last = highest_bit(units);
        const bool last_gb = (pairs >> last) & 1;
        const bool cycle_gb_before = cycle_gb;
        settle(p, units, pairs, gb_at, cycle_gb);
        cycle_gb = last_gb;
        if constexpr (Record) {
            /* The reader's record: each character's bytes, behind the shift
             * into its mode where the character before it was in the other. A record
             * leaves the longer ones' bytes behind it in place. */
            const bool first_due = hz_record_shift_due(pair_units & 1, cycle_gb_before);
            const uint64_t due =
                _pdep_u64(((pair_units ^ (pair_units << 1)) & ~uint64_t{1}) | (first_due ? 1 : 0), units);
            /* Byte j of the record is then the last one's with more than j
             * bytes: any character's first (a tilde behind a shift), the
             * second of a pair's or a shift's, the third and fourth of a
             * character behind a shift (a pair's for the fourth). */
            unsigned char *const rec = r.st->bad_bytes;
            rec[0] = ((due >> last) & 1) ? TILDE_BYTE : p[last];
            if (const uint64_t mk = units & (pairs | due); mk != 0) {
                const size_t i = highest_bit(mk);
                rec[1] = ((due >> i) & 1) ? (((pairs >> i) & 1) ? '{' : '}') : p[i + 1];
            }
            if (const uint64_t mk = units & due; mk != 0)
                rec[2] = p[highest_bit(mk)];
            if (const uint64_t mk = units & due & pairs; mk != 0)
                rec[3] = p[highest_bit(mk) + 1];
        }
        if constexpr (Hex) {
            r.st->hex_buf[0] = last_gb ? hz_fwd::pair_code(p + last) : p[last];
            const uint64_t in_units = prefix_starts & units;
            if (in_units != 0) {
                const size_t sb = highest_bit(in_units);
                r.st->hex_buf[1] = ((simple_starts >> sb) & 1) ? p[sb + 1] : hz_fwd::pair_code(p + sb + 3);
            }
        }
        if (cut || (stop & ~LAST) != 0 || r.room < BLOCK_ROOM)
            break;
        if (stop == 0) {
            if (!next_whole)
                break;
            p += BLOCK;
            if constexpr (Hex) {
                x = _mm512_loadu_si512(p);
                xn = _mm512_loadu_si512(p + 1);
                m = scan_block<Record, Stops, NulIsPlain>(bytes, x, xn, m.next_gb, m.next_carry);
            } else {
                x = x_next;
                xn = xn_next;
            }
        } else {
            /* In front of the last byte: from there. */
            p = r.p;
            if (!fits(p))
                break;
            x = _mm512_loadu_si512(p);
            xn = _mm512_loadu_si512(p + 1);
            m = scan_block<Record, Stops, NulIsPlain>(bytes, x, xn, last_gb, 0);
        }
    }
}

} // namespace HZ_FWD_ISA
} // namespace hz_ucs4le

#endif
#endif
