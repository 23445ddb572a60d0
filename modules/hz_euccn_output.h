/*
 * The EUC-CN output of the forward kernel (hz_forward_kernel.h): how the
 * HZ-GB2312 to EUC-CN loop writes ASCII and GB2312 characters. Both
 * encodings hold the same codes, so a character is its own bytes turned
 * over: ASCII as it stands, a pair with the high bit of both bytes set.
 * Plain ASCII is checked and copied sixteen bytes at a time; GB2312 pairs
 * are checked sixteen bytes at a time (both bytes in range, every row one
 * that the table fills) and written with one store, and the other rows
 * cell by cell against the table. The AVX-512 build has mixed text sixty-
 * four bytes a step besides (hz_euccn_blocks.h). Included after the kernel,
 * by each unit that builds the loop for one instruction set
 * (hz_forward_isa.h), in that set's namespace.
 */
#ifndef HZ_EUCCN_OUTPUT_H
#define HZ_EUCCN_OUTPUT_H

#include <bit>
#include <cstdint>

#include "encodings/gb2312_tables.h"
#include "modules/byte_runs.h"
#include "modules/hz_euccn_blocks.h"
#include "modules/hz_forward_cycle.h"

namespace hz_euccn {
inline namespace HZ_FWD_ISA {

using hz_fwd::pairs_done;

/* Whether the cell of the HZ pair at p (both bytes in range) holds a
 * character. */
inline bool mapped(const unsigned char *pair)
{
    return gb2312_unicode16_tab[hz_fwd::pair_index(pair)] != GB2312_UNMAPPED16;
}

struct euccn_output : byte_runs::ascii_as_bytes {
    /* A pair, or "?" and the ASCII characters, one byte. */
    static constexpr size_t MAX_CHAR = 2;

    /* The pair's EUC-CN bytes, row byte in bits 8..15, or 0 for an empty
     * cell. */
    static uint32_t gb_entry(const unsigned char *pair) { return mapped(pair) ? hz_fwd::pair_code(pair) : 0; }

    static size_t put_gb(unsigned char *o, uint32_t e)
    {
        o[0] = static_cast<unsigned char>(e >> 8);
        o[1] = static_cast<unsigned char>(e);
        return 2;
    }

    /* Converts the mapped GB2312 pairs at the start of p[0..avail) that fit
     * the room. */
    [[gnu::always_inline]] static pairs_done gb_run(const unsigned char *p, size_t avail, unsigned char *o, size_t room)
    {
        size_t n = 0;
        for (;;) {
#if defined(__SSE2__)
            /* Eight pairs a step, those in front of the first other one
             * taken: both bytes in range and the row byte one of a full row
             * (21, 23, 30..77), so the cell holds a character; the pairs
             * taken are stored with put16_first. */
            const __m128i high = _mm_set1_epi8(static_cast<char>(0x80));
            while (2 * n + 16 <= avail && room - 2 * n >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * n));
                const unsigned in_range = hz_fwd::pairs_in_range_mask(v);
                const __m128i full = _mm_or_si128(
                    _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x2F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x78))),
                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x21)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x23))));
                /* bit 2j: pair j is taken */
                const unsigned taken =
                    in_range & (in_range >> 1) & static_cast<unsigned>(_mm_movemask_epi8(full)) & 0x5555u;
                const __m128i pairs = _mm_or_si128(v, high);
                if (taken == 0x5555u) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * n), pairs);
                    n += 8;
                    continue;
                }
                const size_t k = static_cast<size_t>(std::countr_zero(~taken & 0x5555u)) / 2;
                if (room - 2 * n >= 2 * k + 16) {
                    byte_runs::put16_first(o + 2 * n, pairs, 2 * k);
                    n += k;
                }
                break;
            }
#endif
            /* One pair the step left: of a row not full, or near the end of
             * the input or the room. */
            const unsigned char *pair = p + 2 * n;
            if (2 * n + 2 > avail || 2 * n + 2 > room || !hz_fwd::in_range(pair) || !mapped(pair))
                return {n, 2 * n};
            o[2 * n] = pair[0] | 0x80;
            o[2 * n + 1] = pair[1] | 0x80;
            n++;
        }
    }

#if HZ_FWD_AVX512
    /* Mixed text sixty-four bytes a step (hz_euccn_blocks.h), where no
     * record is kept and no escape restored. */
    static constexpr bool BLOCKS = true;
    static constexpr size_t BLOCK_INPUT = hz_euccn::BLOCK_INPUT, BLOCK_ROOM = hz_euccn::BLOCK_ROOM;
    template <bool Record, unsigned Stops>
    static void blocks(hz_fwd::run_state &r, bool nul_is_plain)
    {
        if constexpr (!Record && Stops == 0) {
            if (nul_is_plain)
                mixed_blocks<true>(r);
            else
                mixed_blocks<false>(r);
        }
    }
    /* The restoring bits' ASCII runs take the kernel's own wide steps. */
    HZ_FWD_WIDE static void put_ascii32(const unsigned char *p, unsigned char *o)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
    }
    template <unsigned Stops, bool NulIsPlain>
    static size_t ascii_hex_blocks(const unsigned char *, unsigned char *, size_t n, size_t, uint32_t *)
    {
        return n;
    }
#endif
};

} // namespace HZ_FWD_ISA
} // namespace hz_euccn

#endif
