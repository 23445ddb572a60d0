/*
 * The runs of the EUC-CN to HZ-GB2312 loop (euccn_hz_fast_path.cpp): plain
 * ASCII checked and copied sixteen bytes at a time, pairs checked sixteen
 * bytes at a time (both bytes in A1..FE, every row one that the table
 * fills) and written with one store, the other rows cell by cell against
 * the table; and the reader's side of the loop hz_encoder_loop.h runs,
 * which in the AVX-512 build (euccn_hz_fast_path_avx512.cpp) takes mixed
 * text sixty-four bytes a step first (euccn_hz_blocks.h). Included by each
 * unit that builds the loop, in its instruction set's namespace.
 */
#ifndef EUCCN_HZ_RUNS_H
#define EUCCN_HZ_RUNS_H

#include <bit>
#include <cstdint>

#include "encodings/EUC-CN.h"
#include "encodings/gb2312_tables.h"
#include "modules/byte_runs.h"
#include "modules/euccn_hz_blocks.h"
#include "modules/hz_encoder_loop.h"
#include "modules/hz_forward_cycle.h"

namespace euccn_hz {
inline namespace HZ_FWD_ISA {

using byte_runs::TILDE_BYTE;

/* The EUC-CN pair at p (two bytes there) is a character: both bytes in
 * A1..FE, in a cell of the table that holds one. */
inline bool mapped_pair(const unsigned char *p)
{
    if (!euccn_pair_byte(p[0]) || !euccn_pair_byte(p[1]))
        return false;
    const unsigned cell = (p[0] - 0xA1u) * GB2312_COLS + (p[1] - 0xA1u);
    return cell < GB2312_CELLS && gb2312_unicode16_tab[cell] != GB2312_UNMAPPED16;
}

/* Converts the mapped pairs at the start of p[0..avail), at most max of
 * them, to HZ pairs at o, and returns how many. */
inline size_t gb_run(const unsigned char *p, size_t avail, unsigned char *o, size_t max)
{
    const size_t limit = avail / 2 < max ? avail / 2 : max;
    size_t n = 0;
    for (;;) {
#if defined(__SSE2__)
        /* Eight pairs a step, those in front of the first other one taken:
         * both bytes in A1..FE (as signed bytes, A0 < x < FF) and the row
         * byte one of a full row (A1, A3, B0..F7), so the cell holds a
         * character; the pairs taken are stored with put16_first. */
        const __m128i low7 = _mm_set1_epi8(0x7F);
        while (2 * n + 16 <= avail && max - n >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * n));
            const __m128i in_range = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xA0))),
                                                   _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xFF))));
            const __m128i full = _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xAF))),
                                                            _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xF8)))),
                                              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xA1))),
                                                           _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xA3)))));
            const unsigned bytes_ok = static_cast<unsigned>(_mm_movemask_epi8(in_range));
            const unsigned rows_ok = static_cast<unsigned>(_mm_movemask_epi8(full));
            /* bit 2j: pair j is taken */
            const unsigned taken = bytes_ok & (bytes_ok >> 1) & rows_ok & 0x5555u;
            const __m128i pairs = _mm_and_si128(v, low7);
            if (taken == 0x5555u) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * n), pairs);
                n += 8;
                continue;
            }
            const size_t k = static_cast<size_t>(std::countr_zero(~taken & 0x5555u)) / 2;
            if (2 * (max - n) >= 2 * k + 16) {
                byte_runs::put16_first(o + 2 * n, pairs, 2 * k);
                n += k;
            }
            break;
        }
#endif
        /* One pair the step left: of a row not full, or near the end of
         * the input or the room. */
        if (n >= limit || !mapped_pair(p + 2 * n))
            return n;
        o[2 * n] = p[2 * n] & 0x7F;
        o[2 * n + 1] = p[2 * n + 1] & 0x7F;
        n++;
    }
}

using hz_enc::run_state;
using hz_enc::wrote;

/* The EUC-CN side of hz_enc::convert_runs. */
struct euccn_runs {
    static constexpr size_t ASCII_BYTES = 1;
    static uint32_t code_at(const unsigned char *p) { return p[0]; }
    static void write_ascii(run_state &r, bool nul_is_plain)
    {
        const size_t n = byte_runs::ascii_run(r.p, static_cast<size_t>(r.end - r.p), r.o, r.room, nul_is_plain);
        if (n > 0)
            wrote(r, n, n, false);
    }
    static void write_gb(run_state &r)
    {
        const size_t n = gb_run(r.p, static_cast<size_t>(r.end - r.p), r.o, r.room / 2);
        if (n > 0)
            wrote(r, 2 * n, 2 * n, true);
    }
    static const unsigned char *pair_here(const run_state &r, unsigned char *buf, size_t *len)
    {
        if (r.end - r.p < 2 || !mapped_pair(r.p))
            return nullptr;
        buf[0] = static_cast<unsigned char>(r.p[0] & 0x7F);
        buf[1] = static_cast<unsigned char>(r.p[1] & 0x7F);
        *len = 2;
        return buf;
    }
};

/* The reader's side of the loop hz_encoder_loop.h runs: the EUC-CN bytes. */
struct euccn_reader {
    static constexpr size_t MIN_BYTES = 1;
    static const unsigned char *end_of(const unsigned char *in, size_t n) { return in + n; }
    static void convert_plain(run_state &r, bool nul_is_plain)
    {
#if HZ_FWD_AVX512
        /* Blocks first; the runs take what is left in front of a character
         * the generic loop reads, or near the end of the input or room. */
        if (nul_is_plain)
            mixed_blocks<true>(r);
        else
            mixed_blocks<false>(r);
#endif
        hz_enc::convert_runs<euccn_runs>(r, nul_is_plain);
    }
    static void read_some(iconv_state *, const unsigned char *) {} /* EUC-CN keeps no record */
    static size_t one_cycle(const unsigned char *in, size_t n)
    {
        return euccn_bytes_looked_at(in, n);
    }
};

} // namespace HZ_FWD_ISA
} // namespace euccn_hz

#endif
