/*
 * The HZ-GB2312 to UTF-8 conversion loop, specialised at compile time for
 * hzgb2312_desc and utf8_desc. Reading, the table lookup and writing are
 * fused into runs: plain ASCII is checked and copied sixteen bytes at a
 * time; GB2312 pairs are range-checked sixteen bytes at a time and looked
 * up, eight at a time, in a table of the cells' UTF-8 bytes made at build
 * time from gb2312_unicode_tab by the UTF-8 writer itself
 * (scripts/gen_hz_utf8_table.cpp), so a character is one load and one
 * store. Every GB2312 character is two or three bytes of UTF-8.
 *
 * It converts only plain characters (ASCII, "~~", "~" LF in GB2312 mode,
 * mapped pairs) and the shift sequences and line continuations ("~" LF in
 * ASCII mode) in front of them. At the start of any cycle that the generic
 * loop would treat otherwise (invalid or unmapped input, a sequence cut off
 * by the end of the input, too little output room for the character, a NUL
 * in a one-shot conversion) it stops, leaves the state as the generic loop
 * would have left it there, and lets the generic loop go on from exactly
 * that point, with the output limited to the longest character so that
 * control comes back here soon after the unusual part.
 *
 * No byte past the characters written is left changed (where a wide store
 * reaches past them, the caller's bytes there are read first and put
 * back): a call leaves what the generic loop leaves, the same bytes at the
 * same positions, the slack behind them as it was, the same result, errno
 * and _errno, the reader's live state and snapshot, bad_bytes_len. The
 * differential test and fuzz target hold it to that.
 *
 * The HZ scanning (modes, shift sequences, cycle bookkeeping) follows the
 * HZ-GB2312 to UCS-4LE loop's; only the writing differs.
 */
#include <errno.h>
#include <string.h>

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/HZ-GB2312.h"
#include "encodings/UTF-8.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_utf8_fast_path.h"

namespace {

constexpr unsigned char TILDE_BYTE = 0x7E;
/* The longest character this pairing writes: every GB2312 cell is in the
 * BMP; "?" and the ASCII characters are one byte. */
constexpr size_t MAX_CHAR_BYTES = 3;

/* Policies that act on every character, not only on unusual ones: the
 * reader's byte record and the escape-restoring step. */
constexpr uint32_t GENERIC_ONLY_BITS =
    ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX | ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE;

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

/* A byte that is a whole character in ASCII mode: below 0x80, not the
 * tilde, and not a NUL when a NUL ends a one-shot conversion. */
inline bool plain_ascii(unsigned char b, bool nul_is_plain)
{
    return b < 0x80 && b != TILDE_BYTE && (b != 0 || nul_is_plain);
}

/* Copies k bytes, k below 16, from p (at least 16 readable bytes) with
 * stores that overlap rather than a loop per byte: the end of a short run
 * is not predictable, a loop's exit would be mispredicted every time. */
inline void copy_short(unsigned char *o, const unsigned char *p, size_t k)
{
    if (k >= 8) {
        uint64_t a, b;
        memcpy(&a, p, 8);
        memcpy(&b, p + k - 8, 8);
        memcpy(o, &a, 8);
        memcpy(o + k - 8, &b, 8);
    } else if (k >= 4) {
        uint32_t a, b;
        memcpy(&a, p, 4);
        memcpy(&b, p + k - 4, 4);
        memcpy(o, &a, 4);
        memcpy(o + k - 4, &b, 4);
    } else if (k >= 2) {
        uint16_t a, b;
        memcpy(&a, p, 2);
        memcpy(&b, p + k - 2, 2);
        memcpy(o, &a, 2);
        memcpy(o + k - 2, &b, 2);
    } else if (k == 1) {
        o[0] = p[0];
    }
}

/* Copies the plain ASCII characters at the start of p[0..avail), at most
 * room of them, and returns how many. */
inline size_t ascii_run(const unsigned char *p, size_t avail, unsigned char *o, size_t room, bool nul_is_plain)
{
    const size_t limit = avail < room ? avail : room;
    size_t n = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i tilde = _mm_set1_epi8(static_cast<char>(TILDE_BYTE));
    const __m128i nul_mask = nul_is_plain ? zero : _mm_set1_epi8(-1);
    while (n + 16 <= avail) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n));
        /* Bit 7 of each byte of bad: the byte is at or above 0x80, a tilde,
         * or a NUL that is not plain. */
        const __m128i bad = _mm_or_si128(
            v, _mm_or_si128(_mm_cmpeq_epi8(v, tilde), _mm_and_si128(_mm_cmpeq_epi8(v, zero), nul_mask)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
        if (limit - n < 16)
            mask |= 1u << (limit - n); /* the room ends inside these sixteen */
        if (mask != 0) {
            const size_t k = static_cast<size_t>(std::countr_zero(mask));
            if (room - n >= k + 16) {
                /* All sixteen bytes, then the caller's own bytes back over
                 * the ones past the run: no branch on the run's length. */
                const __m128i behind = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o + n + k));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + n), v);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + n + k), behind);
            } else {
                copy_short(o + n, p + n, k);
            }
            return n + k;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + n), v);
        n += 16;
    }
#endif
    while (n < limit && plain_ascii(p[n], nul_is_plain)) {
        o[n] = p[n];
        n++;
    }
    return n;
}

/* The index of a pair in the cell tables: the row byte runs 21..77 and the
 * column byte 21..7E, and the tables start at row 21, column 21. */
inline unsigned pair_index(const unsigned char *pair)
{
    return (pair[0] - 0x21u) * GB2312_COLS + (pair[1] - 0x21u);
}

/* What a run of pairs wrote. */
struct pairs_done {
    size_t pairs;
    size_t bytes;
};

/* Converts, one at a time, the first of at most count pairs at p that are
 * in range and mapped and whose bytes fit the room. */
inline pairs_done pairs_one_by_one(const unsigned char *p, size_t count, unsigned char *o, size_t room)
{
    size_t n = 0, w = 0;
    for (; n < count; n++) {
        const unsigned char *pair = p + 2 * n;
        if (pair[0] - 0x21u > 0x77u - 0x21u || pair[1] - 0x21u > 0x7Eu - 0x21u)
            break;
        const uint32_t e = CELL_UTF8[pair_index(pair)];
        const unsigned len = entry_bytes(e);
        if (len == 0 || len > room - w)
            break;
        put_exact(o + w, e);
        w += len;
    }
    return {n, w};
}

/* The same for count pairs known to be in range. */
inline pairs_done pairs_in_range(const unsigned char *p, size_t count, unsigned char *o, size_t room)
{
    if (MAX_CHAR_BYTES * count > room)
        return pairs_one_by_one(p, count, o, room);
    size_t n = 0, w = 0;
    for (; n < count; n++) {
        const uint32_t e = CELL_UTF8[pair_index(p + 2 * n)];
        if (e == 0)
            break;
        put_exact(o + w, e);
        w += entry_bytes(e);
    }
    return {n, w};
}

/* Converts the mapped GB2312 pairs at the start of p[0..avail) whose bytes
 * fit the room. */
inline pairs_done gb_run(const unsigned char *p, size_t avail, unsigned char *o, size_t room)
{
    size_t n = 0, w = 0;
#if defined(__SSE2__)
    /* Sixteen bytes at a time: which pairs have both bytes in range, then,
     * for eight such pairs, eight table loads and one test that all are
     * mapped; with room for eight of the longest, they fit. Signed
     * compares: bytes from 80 up count as below 21. */
    const __m128i above = _mm_set1_epi8(0x20);
    const __m128i below = _mm_set1_epi16(0x7F78); /* row byte below 78, column byte below 7F */
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const __m128i cols = _mm_set1_epi16(GB2312_COLS);
    const __m128i bias = _mm_set1_epi16(0x21 * GB2312_COLS + 0x21);
    while (2 * n + 16 <= avail) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * n));
        const unsigned in_range =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, above), _mm_cmplt_epi8(v, below))));
        if (in_range != 0xFFFF) {
            const size_t pairs = static_cast<size_t>(std::countr_zero(~in_range)) / 2;
            const pairs_done d = pairs_in_range(p + 2 * n, pairs, o + w, room - w);
            return {n + d.pairs, w + d.bytes};
        }
        const __m128i index = _mm_sub_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, low_byte), cols), _mm_srli_epi16(v, 8)), bias);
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
        const uint32_t empty = (e0 - 1) | (e1 - 1) | (e2 - 1) | (e3 - 1) | (e4 - 1) | (e5 - 1) | (e6 - 1) | (e7 - 1);
        if ((empty >> 31) != 0 || room - w < 8 * MAX_CHAR_BYTES) {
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

/* The run over the input, and the bookkeeping the generic loop would have
 * done per cycle: where the cycle now being read began and in which mode,
 * and the mode the last completed cycle began in (the reader's snapshot). */
struct run_state {
    const unsigned char *p;
    const unsigned char *end;
    unsigned char *o;
    size_t room;
    bool gb;                           /* GB2312 mode now */
    const unsigned char *cycle_start;
    bool cycle_gb;
    bool any_cycle = false;            /* a cycle was completed */
    bool last_cycle_gb = false;
};

/* chars characters of bytes bytes in all, the last one ending at r.p, were
 * written. */
inline void complete_cycles(run_state &r, size_t chars, size_t bytes)
{
    r.o += bytes;
    r.room -= bytes;
    r.any_cycle = true;
    /* Only the first character's cycle may have begun with shift sequences
     * in the other mode. */
    r.last_cycle_gb = chars == 1 ? r.cycle_gb : r.gb;
    r.cycle_start = r.p;
    r.cycle_gb = r.gb;
}

/* Converts plain cycles until the input is used up or the next cycle needs
 * the generic loop; then r.p stands at the start of that cycle. Each mode
 * has its own loop, and a shift sequence jumps straight into the other.
 * A shift sequence is taken only with some room left, as the generic loop
 * starts a cycle only then. */
void convert_plain(run_state &r, bool nul_is_plain)
{
    if (r.gb)
        goto gb_mode;

ascii_mode:
    r.gb = false;
    for (;;) {
        if (r.p == r.end)
            goto input_used_up;
        if (r.room == 0)
            goto unusual;
        const size_t n = ascii_run(r.p, static_cast<size_t>(r.end - r.p), r.o, r.room, nul_is_plain);
        if (n > 0) {
            r.p += n;
            complete_cycles(r, n, n);
            /* Stopped by the end, by the room, or at a byte that is not a
             * character by itself. */
            if (r.p == r.end)
                goto input_used_up;
            if (r.room == 0)
                goto unusual;
        }
        if (r.p[0] != TILDE_BYTE || r.end - r.p < 2)
            goto unusual;
        if (r.p[1] == '{') {
            r.p += 2;
            goto gb_mode;
        }
        if (r.p[1] == '\n') { /* a line continuation: part of the next cycle, like a shift */
            r.p += 2;
            continue;
        }
        if (r.p[1] != TILDE_BYTE)
            goto unusual;
        r.o[0] = TILDE_BYTE;
        r.p += 2;
        complete_cycles(r, 1, 1);
    }

gb_mode:
    r.gb = true;
    for (;;) {
        if (r.p == r.end)
            goto input_used_up;
        if (r.room == 0)
            goto unusual;
        const pairs_done d = gb_run(r.p, static_cast<size_t>(r.end - r.p), r.o, r.room);
        if (d.pairs > 0) {
            r.p += 2 * d.pairs;
            complete_cycles(r, d.pairs, d.bytes);
            if (r.p == r.end)
                goto input_used_up;
            if (r.room == 0)
                goto unusual;
        }
        /* Stopped at a tilde, or at a pair that is not plain or does not
         * fit (a pair never starts with a tilde). */
        if (r.p[0] != TILDE_BYTE || r.end - r.p < 2)
            goto unusual;
        if (r.p[1] == '}') {
            r.p += 2;
            goto ascii_mode;
        }
        if (r.p[1] != '\n')
            goto unusual;
        r.o[0] = '\n';
        r.p += 2;
        complete_cycles(r, 1, 1);
    }

input_used_up:
    /* Shift sequences alone up to the end: a cycle without a character. */
    if (r.p != r.cycle_start) {
        r.any_cycle = true;
        r.last_cycle_gb = r.cycle_gb;
        r.cycle_start = r.p;
        r.cycle_gb = r.gb;
    }
    return;

unusual:
    /* The unfinished cycle is read again, from its start, by the generic loop. */
    r.p = r.cycle_start;
    r.gb = r.cycle_gb;
}

} // namespace

uint32_t hz_utf8_cell_entry(unsigned cell)
{
    return cell < GB2312_CELLS ? CELL_UTF8[cell] : 0;
}

fast_iconv_fn hz_utf8_fast_path_for(const iconv_state *st)
{
    if (st->from_enc != &hzgb2312_desc || st->to_enc != &utf8_desc)
        return nullptr;
    if ((st->conv_flags & GENERIC_ONLY_BITS) != 0 || st->from_wchar || st->to_wchar ||
        st->inc_converter != nullptr || st->compose_tab != nullptr || st->hex_buf_len != 0 ||
        st->compose_buf_len != 0)
        return nullptr;
    const hz_udata *hz = static_cast<const hz_udata *>(st->from_enc_udata);
    if (hz == nullptr || !hz_is_between_characters(&hz->curr_states))
        return nullptr;
    /* The generic loop runs unusual cycles with room for the longest
     * character, which holds a replacement only while it is one character. */
    if (utf8_desc.non_id_chars_len > sizeof(uint32_t))
        return nullptr;
    return hz_utf8_fast_iconv;
}

size_t hz_utf8_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                          size_t *outbytesleft)
{
    st->non_id_count = 0;
    st->_errno = 0;
    errno = 0;

    hz_udata *hz = static_cast<hz_udata *>(st->from_enc_udata);
    const bool nul_is_plain = !st->via_iconvstr;
    size_t non_id = 0; /* counted by the generic loop's earlier turns */

    for (;;) {
        if (*inbytesleft > 0) {
            const unsigned char *const in = reinterpret_cast<const unsigned char *>(*inbuf);
            unsigned char *const out = reinterpret_cast<unsigned char *>(*outbuf);
            const bool gb = hz_in_gb_mode(&hz->curr_states);
            run_state r{in, in + *inbytesleft, out, *outbytesleft, gb, in, gb};
            convert_plain(r, nul_is_plain);

            const size_t used_in = static_cast<size_t>(r.p - in);
            const size_t used_out = static_cast<size_t>(r.o - out);
            *inbuf += used_in;
            *inbytesleft -= used_in;
            *outbuf += used_out;
            *outbytesleft -= used_out;
            hz->curr_states = hz_between_characters(r.gb);
            if (r.any_cycle)
                hz->saved_states = hz_between_characters(r.last_cycle_gb);
            if (used_out > 0) /* a character was written */
                st->bad_bytes_len = 0;
        }
        if (*inbytesleft == 0) {
            st->non_id_count = non_id;
            return non_id;
        }

        /* The generic loop takes the next cycle, with room for the longest
         * character. It may go on past it, to where that room is full, or
         * stop in front of a character that did not fit the limit but
         * fits the real room; either way it leaves the state of a completed
         * cycle's end (a character that does not fit is rolled back whole),
         * so this loop goes on from there. */
        const size_t room = *outbytesleft;
        const size_t limit = room < MAX_CHAR_BYTES ? room : MAX_CHAR_BYTES;
        size_t left = limit;
        const size_t result = generic_iconv_loop(st, inbuf, inbytesleft, outbuf, &left);
        *outbytesleft = room - (limit - left);
        non_id += st->non_id_count;
        st->non_id_count = non_id;
        if (result == static_cast<size_t>(-1) && st->_errno == E2BIG && room > limit) {
            if (left == limit) {
                /* Not even one character fitted the limit: a longer group,
                 * which this pairing does not write. The generic loop gets
                 * the real room and the rest of the call. */
                const size_t rest = generic_iconv_loop(st, inbuf, inbytesleft, outbuf, outbytesleft);
                non_id += st->non_id_count;
                st->non_id_count = non_id;
                return rest == static_cast<size_t>(-1) ? rest : non_id;
            }
            st->_errno = 0;
            errno = 0;
            continue;
        }
        return result == static_cast<size_t>(-1) ? result : non_id;
    }
}
