/*
 * The HZ-GB2312 to UTF-8 conversion loop: the forward kernel
 * (hz_forward_kernel.h) with UTF-8 output. Plain ASCII is checked and
 * copied sixteen bytes at a time; GB2312 pairs are range-checked sixteen
 * bytes at a time and looked up, eight at a time, in a table of the cells'
 * UTF-8 bytes made at build time from gb2312_unicode_tab by the UTF-8
 * writer itself (scripts/gen_hz_utf8_table.cpp), so a character is one
 * load and one store. Every GB2312 character is two or three bytes of
 * UTF-8.
 *
 * It converts only plain characters and the shift sequences and line
 * continuations in front of them, under every behaviour bit. No byte past
 * the characters written is left changed (where a wide store reaches past
 * them, the caller's bytes there are read first and put back): a call
 * leaves what the generic loop leaves, the same bytes at the same
 * positions, the slack behind them as it was, the same result, errno and
 * _errno, the reader's live state and snapshot, its byte record and escape
 * look-ahead. The differential test and fuzz target hold it to that.
 */
#include <string.h>

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/UTF-8.h"
#include "modules/byte_runs.h"
#include "modules/hz_forward_kernel.h"
#include "modules/hz_utf8_fast_path.h"

namespace {

using hz_fwd::pairs_done;

/* Indexed like gb2312_unicode_tab: byte i of the cell's UTF-8 in bits
 * 8i..8i+7, the last byte in bits 16..23 also when there are two, the byte
 * count in bits 24..31, 0 for an empty cell. */
alignas(64) constexpr uint32_t CELL_UTF8[GB2312_CELLS] = {
#include "hz_utf8_table.inc"
};

inline unsigned entry_bytes(uint32_t e)
{
    return e >> 24;
}

/* Stores the entry's bytes exactly. */
inline void put_exact(unsigned char *o, uint32_t e)
{
    const unsigned n = entry_bytes(e);
    if constexpr (std::endian::native == std::endian::little) {
        /* The first two bytes, then the last (for two bytes the second
         * again), which always stands in bits 16..23. */
        memcpy(o, &e, 2);
        o[n - 1] = static_cast<unsigned char>(e >> 16);
    } else {
        for (unsigned k = 0; k < n; k++)
            o[k] = static_cast<unsigned char>(e >> (8 * k));
    }
}

/* Stores four bytes: the entry's, then its last byte again or the count,
 * which the next character of the same run overwrites (every entry is at
 * least two bytes, so the next one covers them). */
inline void put_wide(unsigned char *o, uint32_t e)
{
    if constexpr (std::endian::native == std::endian::little)
        memcpy(o, &e, 4);
    else
        put_exact(o, e);
}

struct utf8_output : byte_runs::ascii_as_bytes {
    /* The longest character this pairing writes: every GB2312 cell is in
     * the BMP; "?" and the ASCII characters are one byte. */
    static constexpr size_t MAX_CHAR = 3;

    static uint32_t gb_entry(const unsigned char *pair) { return CELL_UTF8[hz_fwd::pair_index(pair)]; }

    static size_t put_gb(unsigned char *o, uint32_t e)
    {
        put_exact(o, e);
        return entry_bytes(e);
    }

    /* Converts, one at a time, the first of at most count pairs at p that are
     * in range and mapped and whose bytes fit the room. */
    static pairs_done pairs_one_by_one(const unsigned char *p, size_t count, unsigned char *o, size_t room)
    {
        size_t n = 0, w = 0;
        for (; n < count; n++) {
            const unsigned char *pair = p + 2 * n;
            if (!hz_fwd::in_range(pair))
                break;
            const uint32_t e = CELL_UTF8[hz_fwd::pair_index(pair)];
            const unsigned len = entry_bytes(e);
            if (len == 0 || len > room - w)
                break;
            put_exact(o + w, e);
            w += len;
        }
        return {n, w};
    }

    /* The same for count pairs known to be in range. */
    static pairs_done pairs_in_range(const unsigned char *p, size_t count, unsigned char *o, size_t room)
    {
        if (MAX_CHAR * count > room)
            return pairs_one_by_one(p, count, o, room);
        size_t n = 0, w = 0;
        for (; n < count; n++) {
            const uint32_t e = CELL_UTF8[hz_fwd::pair_index(p + 2 * n)];
            if (e == 0)
                break;
            put_exact(o + w, e);
            w += entry_bytes(e);
        }
        return {n, w};
    }

    /* Converts the mapped GB2312 pairs at the start of p[0..avail) whose bytes
     * fit the room. */
    [[gnu::always_inline]] static pairs_done gb_run(const unsigned char *p, size_t avail, unsigned char *o, size_t room)
    {
        size_t n = 0, w = 0;
#if defined(__SSE2__)
        /* Sixteen bytes at a time: which pairs have both bytes in range, then,
         * for eight such pairs, eight table loads and one test that all are
         * mapped; with room for eight of the longest, they fit. */
        while (2 * n + 16 <= avail) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * n));
            const unsigned in_range = hz_fwd::pairs_in_range_mask(v);
            if (in_range != 0xFFFF) {
                const size_t pairs = static_cast<size_t>(std::countr_zero(~in_range)) / 2;
                const pairs_done d = pairs_in_range(p + 2 * n, pairs, o + w, room - w);
                return {n + d.pairs, w + d.bytes};
            }
            const __m128i index = hz_fwd::pair_indexes(v);
            const uint32_t e0 = CELL_UTF8[_mm_extract_epi16(index, 0)];
            const uint32_t e1 = CELL_UTF8[_mm_extract_epi16(index, 1)];
            const uint32_t e2 = CELL_UTF8[_mm_extract_epi16(index, 2)];
            const uint32_t e3 = CELL_UTF8[_mm_extract_epi16(index, 3)];
            const uint32_t e4 = CELL_UTF8[_mm_extract_epi16(index, 4)];
            const uint32_t e5 = CELL_UTF8[_mm_extract_epi16(index, 5)];
            const uint32_t e6 = CELL_UTF8[_mm_extract_epi16(index, 6)];
            const uint32_t e7 = CELL_UTF8[_mm_extract_epi16(index, 7)];
            /* An empty cell is 0, so e - 1 has bit 31 set; a mapped one is at
             * least 2 << 24. */
            const uint32_t empty =
                (e0 - 1) | (e1 - 1) | (e2 - 1) | (e3 - 1) | (e4 - 1) | (e5 - 1) | (e6 - 1) | (e7 - 1);
            if ((empty >> 31) != 0 || room - w < 8 * MAX_CHAR) {
                const pairs_done d = pairs_in_range(p + 2 * n, 8, o + w, room - w);
                return {n + d.pairs, w + d.bytes};
            }
            /* Four-byte stores, each overwritten past its own bytes by the
             * next; the last one exact, so nothing lands past the run. */
            unsigned char *q = o + w;
            put_wide(q, e0);
            q += entry_bytes(e0);
            put_wide(q, e1);
            q += entry_bytes(e1);
            put_wide(q, e2);
            q += entry_bytes(e2);
            put_wide(q, e3);
            q += entry_bytes(e3);
            put_wide(q, e4);
            q += entry_bytes(e4);
            put_wide(q, e5);
            q += entry_bytes(e5);
            put_wide(q, e6);
            q += entry_bytes(e6);
            put_exact(q, e7);
            q += entry_bytes(e7);
            const size_t total = static_cast<size_t>(q - (o + w));
            n += 8;
            w += total;
        }
#endif
        const pairs_done d = pairs_one_by_one(p + 2 * n, avail / 2 - n, o + w, room - w);
        return {n + d.pairs, w + d.bytes};
    }
};

} // namespace

uint32_t hz_utf8_cell_entry(unsigned cell)
{
    return cell < GB2312_CELLS ? CELL_UTF8[cell] : 0;
}

fast_iconv_fn hz_utf8_fast_path_for(const iconv_state *st)
{
    if (st->to_enc != &utf8_desc || !hz_fwd::takes_reader_state(st))
        return nullptr;
    /* The generic loop runs unusual cycles with room for the longest
     * character, which holds a replacement only while it is one character. */
    if (utf8_desc.non_id_chars_len > sizeof(uint32_t))
        return nullptr;
    return hz_utf8_fast_iconv;
}

size_t hz_utf8_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    return hz_fwd::forward_iconv<utf8_output>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}
