/*
 * The UCS-4LE output of the forward kernel (hz_forward_kernel.h): how the
 * HZ-GB2312 to UCS-4LE loop writes ASCII and GB2312 characters. Plain ASCII
 * is checked and widened sixteen bytes at a time (thirty-two with AVX2),
 * GB2312 pairs are range-checked and indexed eight at a time with one load
 * each from the 16-bit table, and the short runs of mixed text end in
 * overlapping stores instead of loops whose exits the processor cannot
 * predict. Included after the kernel, by each unit that builds the loop for
 * one instruction set (hz_forward_isa.h), in that set's namespace.
 */
#ifndef HZ_UCS4LE_OUTPUT_H
#define HZ_UCS4LE_OUTPUT_H

#include <string.h>

#include <bit>
#include <cstdint>
#include <utility>

#include "encodings/UCS-4.h"
#include "encodings/gb2312_tables.h"
#include "modules/hz_forward_cycle.h"
#include "modules/hz_pair_unicode16_table.h"
#include "modules/hz_ucs4le_blocks.h"
#include "modules/hz_ucs4le_sse2_tilde_blocks.h"

namespace hz_ucs4le {
inline namespace HZ_FWD_ISA {

using hz_fwd::pairs_done;

inline void put_le32(unsigned char *o, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(o, &v, 4);
    } else {
        o[0] = static_cast<unsigned char>(v);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v >> 16);
        o[3] = static_cast<unsigned char>(v >> 24);
    }
}

#if defined(__SSE2__)
/* Widens the four bytes at p into four UCS-4LE characters at o. */
inline void put_widened4(const unsigned char *p, unsigned char *o)
{
    const __m128i zero = _mm_setzero_si128();
    uint32_t w;
    memcpy(&w, p, 4);
    const __m128i v = _mm_cvtsi32_si128(static_cast<int>(w));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero));
}
#endif

/* The GB2312 code point of a pair in range, or GB2312_UNMAPPED16 (0). The
 * 16-bit table leaves more of the nearest cache to the text. */
inline uint32_t lookup(const unsigned char *pair)
{
    return gb2312_unicode16_tab[hz_fwd::pair_index(pair)];
}

#if HZ_FWD_AVX2 && !HZ_FWD_AVX512
/* For each mask of eight bytes, the shuffle that moves the bytes whose bits
 * are set to the front, in order. */
constexpr auto FRONT_SHUFFLES = [] {
    struct table {
        uint64_t at[256];
    } t{};
    for (unsigned m = 0; m < 256; m++) {
        uint64_t s = 0;
        unsigned k = 0;
        for (unsigned i = 0; i < 8; i++)
            if ((m >> i) & 1)
                s |= static_cast<uint64_t>(i) << (8 * k++);
        t.at[m] = s;
    }
    return t;
}();

/* The AVX2 build's blocks of ASCII that doubles its tildes
 * (ascii_tilde_blocks of hz_ucs4le_blocks.h, whose rules they follow),
 * thirty-two bytes a step: the kept bytes of each eight moved to the front
 * by a shuffle from a table, widened and stored eight characters whole,
 * into a stage on the stack copied out exactly. */
template <bool NulIsPlain>
[[gnu::noinline]] HZ_FWD_WIDE inline hz_fwd::tilde_blocks_done ascii_tilde_blocks(const unsigned char *p, size_t avail,
                                                                                  unsigned char *o, size_t room)
{
    constexpr size_t STAGE_FLUSH = 4096;
    alignas(32) unsigned char stage[STAGE_FLUSH + 4 * 32 + 32];
    const __m256i tilde = _mm256_set1_epi8(static_cast<char>(hz_fwd::TILDE_BYTE));
    /* Kept in registers: the output's stores could alias a struct. */
    size_t in = 0, chars = 0;
    bool last_doubled = false, any_doubled = false;
    size_t staged = 0;  /* bytes of the stage not yet copied out, from o + 4 * chars - staged */
    uint32_t carry = 0; /* 1: the block's first byte is the second tilde of the last block's last "~~" */
    while (avail - in >= 33 && room - 4 * chars >= 128) {
        const unsigned char *const q = p + in;
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
        const uint32_t t = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, tilde)));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 1));
        const uint32_t t1 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(next, tilde)));
        const uint32_t firsts = t & t1 & ~((t << 1) | carry);
        const uint32_t seconds = (firsts << 1) | carry;
        uint32_t bad = static_cast<uint32_t>(_mm256_movemask_epi8(x)) | (t & ~(firsts | seconds));
        if constexpr (!NulIsPlain)
            bad |= static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())));
        const unsigned good = static_cast<unsigned>(std::countr_zero(bad));
        const uint32_t keep = (good >= 32 ? ~uint32_t{0} : (uint32_t{1} << good) - 1) & ~seconds;
        if (keep == 0)
            break;
        unsigned char *s = stage + staged;
#pragma GCC unroll 4
        for (unsigned g = 0; g < 4; g++) {
            const unsigned m = (keep >> (8 * g)) & 0xFF;
            const __m128i bytes = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q + 8 * g)),
                                                   _mm_cvtsi64_si128(static_cast<long long>(FRONT_SHUFFLES.at[m])));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(s), _mm256_cvtepu8_epi32(bytes));
            s += 4 * static_cast<size_t>(std::popcount(m));
        }
        const size_t count = static_cast<size_t>(std::popcount(keep));
        chars += count;
        staged += 4 * count;
        const unsigned last = 31 - static_cast<unsigned>(std::countl_zero(keep));
        last_doubled = (firsts >> last) & 1;
        any_doubled |= (firsts & keep) != 0;
        if (staged >= STAGE_FLUSH) {
            memcpy(o + 4 * chars - staged, stage, staged);
            staged = 0;
        }
        if (bad != 0) {
            in += last + (last_doubled ? 2 : 1);
            carry = 0;
            break;
        }
        /* The next block thirty-two bytes on, whatever this one holds: its
         * loads do not wait for this block's masks. */
        in += 32;
        carry = firsts >> 31;
    }
    in += carry;
    if (staged != 0)
        memcpy(o + 4 * chars - staged, stage, staged);
    return {in, chars, last_doubled, any_doubled};
}
#endif

struct ucs4le_output {
    static constexpr size_t MAX_CHAR = 4;
    static constexpr size_t GB_BYTES = 4;
    static constexpr size_t ASCII_BYTES = 4;
    static constexpr size_t MIN_ROOM = 4; /* one character */

    static size_t put_code(unsigned char *o, uint32_t c)
    {
        put_le32(o, c);
        return 4;
    }

#if defined(__SSE2__)
    /* Widens the sixteen bytes of v into sixteen characters at o. */
    static void put_ascii16(__m128i v, unsigned char *o)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = _mm_unpacklo_epi8(v, zero);
        const __m128i hi = _mm_unpackhi_epi8(v, zero);
        __m128i *out = reinterpret_cast<__m128i *>(o);
        _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi, zero));
    }

#if HZ_FWD_AVX2
    /* Widens the thirty-two bytes at p into thirty-two characters at o. */
    HZ_FWD_WIDE static void put_ascii32(const unsigned char *p, unsigned char *o)
    {
        const __m128i *in = reinterpret_cast<const __m128i *>(p);
        __m256i *out = reinterpret_cast<__m256i *>(o);
        _mm256_storeu_si256(out + 0, _mm256_cvtepu8_epi32(_mm_loadl_epi64(in)));
        _mm256_storeu_si256(out + 1, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 8))));
        _mm256_storeu_si256(out + 2, _mm256_cvtepu8_epi32(_mm_loadl_epi64(in + 1)));
        _mm256_storeu_si256(out + 3, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 24))));
    }
#endif

    /* Widens the k bytes at p, k below 16, with stores that overlap rather
     * than a loop per byte: the end of a short run is not predictable, a
     * loop's exit would be mispredicted every time. Nothing beyond the k
     * characters is written. */
    static void put_ascii_prefix(const unsigned char *p, unsigned char *o, size_t k)
    {
        if (k >= 4) {
            const size_t last = k - 4;
            put_widened4(p, o);
            put_widened4(p + (last < 4 ? last : 4), o + 4 * (last < 4 ? last : 4));
            put_widened4(p + (last < 8 ? last : 8), o + 4 * (last < 8 ? last : 8));
            put_widened4(p + last, o + 4 * last);
        } else if (k > 0) {
            put_le32(o, p[0]);
            put_le32(o + 4 * (k / 2), p[k / 2]);
            put_le32(o + 4 * (k - 1), p[k - 1]);
        }
    }
#endif

#if HZ_FWD_AVX2
    /* The rest of a run whose first sixteen bytes were plain: thirty-two
     * bytes a step while they are plain, then as ascii_run. Out of line and
     * alone built for AVX2: the short runs of mixed text never get here. */
    [[gnu::noinline]] HZ_FWD_WIDE static size_t ascii_run_wide(const unsigned char *p, size_t limit, unsigned char *o,
                                                               size_t n, bool nul_is_plain)
    {
        const __m256i tilde = _mm256_set1_epi8(static_cast<char>(hz_fwd::TILDE_BYTE));
        const __m256i nul_mask = nul_is_plain ? _mm256_setzero_si256() : _mm256_set1_epi8(-1);
        while (n + 32 <= limit) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + n));
            const __m256i bad = _mm256_or_si256(
                w, _mm256_or_si256(_mm256_cmpeq_epi8(w, tilde),
                                   _mm256_and_si256(_mm256_cmpeq_epi8(w, _mm256_setzero_si256()), nul_mask)));
            if (_mm256_movemask_epi8(bad) != 0)
                break;
            put_ascii32(p + n, o + 4 * n);
            n += 32;
        }
        return ascii_run_from(p, limit, o, n, nul_is_plain);
    }
#endif

    /* The plain ASCII characters from p[n] on, at most limit - n of them;
     * returns where they end. */
    [[gnu::always_inline]] static size_t ascii_run_from(const unsigned char *p, size_t limit, unsigned char *o,
                                                        size_t n, bool nul_is_plain)
    {
#if defined(__SSE2__)
        while (n + 16 <= limit) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n));
            const unsigned mask = hz_fwd::not_plain_mask(v, nul_is_plain);
            if (mask != 0) {
                const size_t k = static_cast<size_t>(std::countr_zero(mask));
                put_ascii_prefix(p + n, o + 4 * n, k);
                return n + k;
            }
            put_ascii16(v, o + 4 * n);
            n += 16;
        }
#endif
        while (n < limit && hz_fwd::plain_ascii(p[n], nul_is_plain)) {
            put_le32(o + 4 * n, p[n]);
            n++;
        }
        return n;
    }

    /* Converts the plain ASCII characters at the start of p[0..avail), at
     * most max of them, and returns how many. */
    [[gnu::always_inline]] static size_t ascii_run(const unsigned char *p, size_t avail, unsigned char *o, size_t max,
                                                   bool nul_is_plain)
    {
        const size_t limit = avail < max ? avail : max;
#if HZ_FWD_AVX2
        /* The first sixteen bytes here, where the short runs of mixed text
         * end; a longer run goes on thirty-two bytes a step. */
        if (limit >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const unsigned mask = hz_fwd::not_plain_mask(v, nul_is_plain);
            if (mask != 0) {
                const size_t k = static_cast<size_t>(std::countr_zero(mask));
                put_ascii_prefix(p, o, k);
                return k;
            }
            put_ascii16(v, o);
            return ascii_run_wide(p, limit, o, 16, nul_is_plain);
        }
#endif
        return ascii_run_from(p, limit, o, 0, nul_is_plain);
    }

    static uint32_t gb_entry(const unsigned char *pair)
    {
        return lookup(pair);
    }
    static size_t put_gb(unsigned char *o, uint32_t e)
    {
        return put_code(o, e);
    }

    /* Converts the first of count pairs whose bytes are known to be in
     * range, up to the first unmapped one, and returns how many. */
    static size_t mapped_pairs(const unsigned char *p, unsigned char *o, size_t count)
    {
        size_t n = 0;
        for (; n < count; n++) {
            const uint32_t u = lookup(p + 2 * n);
            if (u == GB2312_UNMAPPED16)
                break;
            put_le32(o + 4 * n, u);
        }
        return n;
    }

#if defined(__SSE2__)
    /* Looks up the four pairs at p, known to be in range, into four
     * characters; false when one is unmapped. */
    static bool lookup4(const unsigned char *p, __m128i &u)
    {
        const __m128i index = hz_fwd::pair_indexes(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
        u = _mm_unpacklo_epi16(looked_up(index, std::make_index_sequence<4>()), _mm_setzero_si128());
        return (_mm_movemask_epi8(_mm_cmpeq_epi32(u, _mm_setzero_si128())) & 0xFFFF) == 0;
    }

    static constexpr bool MIXED_STEPS = true;

#if HZ_FWD_AVX512
    /* Mixed text sixty-four bytes a step (hz_ucs4le_blocks.h). */
    static constexpr bool BLOCKS = true;
    static constexpr size_t BLOCK_INPUT = hz_ucs4le::BLOCK_INPUT, BLOCK_ROOM = hz_ucs4le::BLOCK_ROOM;
    template <bool Record, unsigned Stops>
    static void blocks(hz_fwd::run_state &r, bool nul_is_plain)
    {
        if (nul_is_plain)
            mixed_blocks<Record, Stops, true>(r);
        else
            mixed_blocks<Record, Stops, false>(r);
    }
    template <unsigned Stops, bool NulIsPlain>
    static size_t ascii_hex_blocks(const unsigned char *p, unsigned char *o, size_t n, size_t limit, uint32_t *hex_buf)
    {
        return hz_ucs4le::ascii_hex_blocks<Stops, NulIsPlain>(p, o, n, limit, hex_buf);
    }
#else
    static constexpr bool BLOCKS = false;
#endif
#else
    /* No vector steps without SSE2: the kernel's scalar loops alone. */
    static constexpr bool MIXED_STEPS = false;
    static constexpr bool BLOCKS = false;
#endif
#if HZ_FWD_AVX2 || HZ_UCS4LE_SSE2_TILDE_BLOCKS
    /* "~~" every few characters sixty-four bytes a step in the AVX-512
     * build (hz_ucs4le_blocks.h), thirty-two in the AVX2 build (above),
     * sixteen in the SSE2 build on x86-64 (hz_ucs4le_sse2_tilde_blocks.h). */
    static constexpr bool TILDE_BLOCKS = true;
    static hz_fwd::tilde_blocks_done tilde_blocks(const unsigned char *p, size_t avail, unsigned char *o, size_t room,
                                                  bool nul_is_plain)
    {
        return nul_is_plain ? ascii_tilde_blocks<true>(p, avail, o, room)
                            : ascii_tilde_blocks<false>(p, avail, o, room);
    }
#else
    static constexpr bool TILDE_BLOCKS = false;
#endif
#if defined(__SSE2__)
    /* The code points of the cells whose indexes are lanes I... (from 0 on)
     * of index; the other lanes 0. */
    template <size_t... I>
    [[gnu::always_inline]] static __m128i looked_up(__m128i index, std::index_sequence<I...>)
    {
        const uint16_t *tab = gb2312_unicode16_tab;
        __m128i u = _mm_cvtsi32_si128(tab[_mm_extract_epi16(index, 0)]);
        ((u = I == 0 ? u : _mm_insert_epi16(u, tab[_mm_extract_epi16(index, I)], I)), ...);
        return u;
    }

    /* The same for the pairs of v in lanes I..., a pair out of range read
     * as a cell at the table's nearer end. */
    template <size_t... I>
    [[gnu::always_inline]] static __m128i clamped_lookups(__m128i v, std::index_sequence<I...> lanes)
    {
        /* Any two bytes give an index in -3135..21090: no 16-bit overflow. */
        return looked_up(_mm_min_epi16(_mm_max_epi16(hz_fwd::pair_indexes(v), _mm_setzero_si128()),
                                       _mm_set1_epi16(GB2312_CELLS - 1)),
                         lanes);
    }

    /* Eight characters for the eight pairs of v, whatever their bytes;
     * returns the byte mask of the unmapped ones (a pair out of range may
     * come out as any cell). */
    [[gnu::always_inline]] static unsigned stage_pairs8(__m128i v, unsigned char *o)
    {
        const __m128i u = clamped_lookups(v, std::make_index_sequence<8>());
        const __m128i zero = _mm_setzero_si128(); /* GB2312_UNMAPPED16 */
        __m128i *out = reinterpret_cast<__m128i *>(o);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(u, zero));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(u, zero));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(u, zero)));
    }

    /* The same for the four pairs in the low half of v. */
    [[gnu::always_inline]] static unsigned stage_pairs4(__m128i v, unsigned char *o)
    {
        const __m128i u = clamped_lookups(v, std::make_index_sequence<4>());
        const __m128i zero = _mm_setzero_si128(); /* GB2312_UNMAPPED16 */
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi16(u, zero));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(u, zero))) & 0xFF;
    }

    /* The end of a run: count (below 8) pairs known to be in range, up to
     * the first unmapped one, as overlapping groups of four (or three
     * single stores) rather than a loop per pair, whose exit would be
     * mispredicted at nearly every run. Nothing beyond them is written. */
    static size_t short_pairs(const unsigned char *p, unsigned char *o, size_t count)
    {
        if (count >= 4) {
            const size_t last = count - 4;
            __m128i a, b;
            // Both groups are looked up whatever the first gives: no branch between.
            const bool first = lookup4(p, a);
            const bool second = lookup4(p + 2 * last, b);
            if (!(first & second))
                return mapped_pairs(p, o, count);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), a);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 4 * last), b);
        } else if (count > 0) {
            const size_t mid = count / 2;
            const uint32_t a = lookup(p), b = lookup(p + 2 * mid), c = lookup(p + 2 * (count - 1));
            if ((a == GB2312_UNMAPPED16) | (b == GB2312_UNMAPPED16) | (c == GB2312_UNMAPPED16))
                return mapped_pairs(p, o, count);
            put_le32(o, a);
            put_le32(o + 4 * mid, b);
            put_le32(o + 4 * (count - 1), c);
        }
        return count;
    }
#endif

    /* Converts the mapped GB2312 pairs at the start of p[0..avail) that fit
     * the room. */
    [[gnu::always_inline]] static pairs_done gb_run(const unsigned char *p, size_t avail, unsigned char *o, size_t room)
    {
        const size_t max = room / 4;
        const size_t limit = avail / 2 < max ? avail / 2 : max;
        size_t n = 0;
#if defined(__SSE2__)
        /* Eight pairs a step, each looked up by its bytes as they stand:
         * no index arithmetic, no extraction of lanes to index with, and no
         * range check, as the table holds 0 for pairs out of range as for
         * empty cells. The run ends at the first 0. (Sixteen pairs a step
         * gave nothing more.) */
        const __m128i zero = _mm_setzero_si128(); /* GB2312_UNMAPPED16 */
        while (2 * n + 16 <= avail && limit - n >= 8) {
            const unsigned char *q = p + 2 * n;
            __m128i u = _mm_cvtsi32_si128(hz_pair_unicode16(q));
            u = _mm_insert_epi16(u, hz_pair_unicode16(q + 2), 1);
            u = _mm_insert_epi16(u, hz_pair_unicode16(q + 4), 2);
            u = _mm_insert_epi16(u, hz_pair_unicode16(q + 6), 3);
            u = _mm_insert_epi16(u, hz_pair_unicode16(q + 8), 4);
            u = _mm_insert_epi16(u, hz_pair_unicode16(q + 10), 5);
            u = _mm_insert_epi16(u, hz_pair_unicode16(q + 12), 6);
            u = _mm_insert_epi16(u, hz_pair_unicode16(q + 14), 7);
            const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(u, zero)));
            if (ends != 0) {
                /* The pairs in front of it are mapped, so in range. */
                n += short_pairs(q, o + 4 * n, static_cast<size_t>(std::countr_zero(ends)) / 2);
                return {n, 4 * n};
            }
            __m128i *out = reinterpret_cast<__m128i *>(o + 4 * n);
            _mm_storeu_si128(out, _mm_unpacklo_epi16(u, zero));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(u, zero));
            n += 8;
        }
        /* Fewer than eight pairs of input or room left: in range first. */
        if (2 * n + 16 <= avail && n < limit) {
            const unsigned in_range =
                hz_fwd::pairs_in_range_mask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * n)));
            size_t pairs = static_cast<size_t>(std::countr_zero(~in_range)) / 2;
            if (pairs > limit - n)
                pairs = limit - n;
            n += short_pairs(p + 2 * n, o + 4 * n, pairs);
            return {n, 4 * n};
        }
#endif
        for (; n < limit; n++) {
            const unsigned char *pair = p + 2 * n;
            if (!hz_fwd::in_range(pair))
                break;
            const uint32_t u = lookup(pair);
            if (u == GB2312_UNMAPPED16)
                break;
            put_le32(o + 4 * n, u);
        }
        return {n, 4 * n};
    }

    /* The writer fixes little-endian without a byte-order mark on its first
     * character. */
    static void chars_written(iconv_state *st)
    {
        unicode_udata *uu = static_cast<unicode_udata *>(st->to_enc_udata);
        if (!uu->endianness_set)
            assign_endianness(uu);
    }
};

} // namespace HZ_FWD_ISA
} // namespace hz_ucs4le

#endif
