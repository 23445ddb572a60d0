/*
 * The HZ-GB2312 to EUC-CN conversion loop: the forward kernel
 * (hz_forward_kernel.h) with EUC-CN output. Both encodings hold the same
 * codes, so a character is its own bytes turned over: ASCII as it stands,
 * a pair with the high bit of both bytes set. Plain ASCII is checked and
 * copied sixteen bytes at a time; GB2312 pairs are checked sixteen bytes
 * at a time (both bytes in range, every row one that the table fills) and
 * written with one store, and the other rows cell by cell against the
 * table.
 *
 * It converts only plain characters and the shift sequences and line
 * continuations in front of them, under every behaviour bit, and leaves
 * what the generic loop leaves: the same bytes at the same positions, the
 * slack behind them as it was, the same result, errno and _errno, the
 * reader's live state and snapshot, its byte record and escape look-ahead.
 * The differential test and fuzz target hold it to that.
 */
#include <bit>
#include <cstdint>

#include "encodings/EUC-CN.h"
#include "encodings/gb2312_tables.h"
#include "modules/byte_runs.h"
#include "modules/hz_euccn_fast_path.h"
#include "modules/hz_forward_kernel.h"

namespace {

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
};

} // namespace

fast_iconv_fn hz_euccn_fast_path_for(const iconv_state *st)
{
    if (st->to_enc != &euccn_desc || !hz_fwd::takes_reader_state(st))
        return nullptr;
    /* The generic loop runs unusual cycles with room for the longest
     * character, which holds a replacement only while it is one character. */
    if (euccn_desc.non_id_chars_len > sizeof(uint32_t))
        return nullptr;
    return hz_euccn_fast_iconv;
}

size_t hz_euccn_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    return hz_fwd::forward_iconv<euccn_output>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}
