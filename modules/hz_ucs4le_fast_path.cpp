/*
 * The HZ-GB2312 to UCS-4LE conversion loop, specialised at compile time for
 * hzgb2312_desc and ucs4le_desc. Reading, the table lookup and writing are
 * fused into runs: plain ASCII is checked and widened sixteen bytes at a
 * time, GB2312 pairs are range-checked and indexed eight at a time with one
 * table load each, and the short runs of mixed text end in overlapping
 * stores instead of loops whose exits the processor cannot predict.
 *
 * It converts only plain characters (ASCII, "~~", "~" LF in GB2312 mode,
 * mapped pairs) and the shift sequences and line continuations ("~" LF in
 * ASCII mode) in front of them. At the start of any cycle that
 * the generic loop would treat otherwise (invalid or unmapped input, a
 * sequence cut off by the end of the input, output room below one
 * character, a NUL in a one-shot conversion) it stops, leaves the state as
 * the generic loop would have left it there, and lets the generic loop go on
 * from exactly that point, with the output limited to one character so that
 * control comes back here right after the unusual part.
 *
 * A call therefore leaves what the generic loop leaves: the same bytes at
 * the same positions, the same result, errno and _errno, the reader's live
 * state and snapshot, bad_bytes_len and the UCS-4 writer's record. The
 * differential test and fuzz target hold it to that.
 */
#include <errno.h>
#include <string.h>

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_ucs4le_fast_path.h"

namespace {

constexpr unsigned char TILDE_BYTE = 0x7E;
constexpr size_t CHAR_BYTES = 4; /* one UCS-4LE character */

/* Policies that act on every character, not only on unusual ones: the
 * reader's byte record and the escape-restoring step. */
constexpr uint32_t GENERIC_ONLY_BITS =
    ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX | ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE;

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

/* A byte that is a whole character in ASCII mode: below 0x80, not the
 * tilde, and not a NUL when a NUL ends a one-shot conversion. */
inline bool plain_ascii(unsigned char b, bool nul_is_plain)
{
    return b < 0x80 && b != TILDE_BYTE && (b != 0 || nul_is_plain);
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

/* Widens the k bytes at p, k below 16, with stores that overlap rather than
 * a loop per byte: the end of a short run is not predictable, a loop's exit
 * would be mispredicted every time. Nothing beyond the k characters is
 * written. */
inline void put_widened_prefix(const unsigned char *p, unsigned char *o, size_t k)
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

/* Converts the plain ASCII characters at the start of p[0..avail), at most
 * max of them, and returns how many. */
inline size_t ascii_run(const unsigned char *p, size_t avail, unsigned char *o, size_t max, bool nul_is_plain)
{
    const size_t limit = avail < max ? avail : max;
    size_t n = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i tilde = _mm_set1_epi8(static_cast<char>(TILDE_BYTE));
    const __m128i nul_mask = nul_is_plain ? zero : _mm_set1_epi8(-1);
    while (n + 16 <= limit) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n));
        /* Bit 7 of each byte of bad: the byte is at or above 0x80, a tilde,
         * or a NUL that is not plain. */
        const __m128i bad = _mm_or_si128(
            v, _mm_or_si128(_mm_cmpeq_epi8(v, tilde), _mm_and_si128(_mm_cmpeq_epi8(v, zero), nul_mask)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
        if (mask != 0) {
            const size_t k = static_cast<size_t>(std::countr_zero(mask));
            put_widened_prefix(p + n, o + 4 * n, k);
            return n + k;
        }
        const __m128i lo = _mm_unpacklo_epi8(v, zero);
        const __m128i hi = _mm_unpackhi_epi8(v, zero);
        __m128i *out = reinterpret_cast<__m128i *>(o + 4 * n);
        _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi, zero));
        n += 16;
    }
#endif
    while (n < limit && plain_ascii(p[n], nul_is_plain)) {
        put_le32(o + 4 * n, p[n]);
        n++;
    }
    return n;
}

/* The index of a pair in gb2312_unicode_tab: the row byte runs 21..77 and
 * the column byte 21..7E, and the table starts at row 21, column 21. */
inline unsigned pair_index(const unsigned char *pair)
{
    return (pair[0] - 0x21u) * GB2312_COLS + (pair[1] - 0x21u);
}

/* Converts the first of count pairs whose bytes are known to be in range,
 * up to the first unmapped one, and returns how many. */
inline size_t mapped_pairs(const unsigned char *p, unsigned char *o, size_t count)
{
    size_t n = 0;
    for (; n < count; n++) {
        const uint32_t u = gb2312_unicode_tab[pair_index(p + 2 * n)];
        if (u == GB2312_UNMAPPED)
            break;
        put_le32(o + 4 * n, u);
    }
    return n;
}

/* Converts the mapped GB2312 pairs at the start of p[0..avail), at most max
 * of them, and returns how many. */
inline size_t gb_run(const unsigned char *p, size_t avail, unsigned char *o, size_t max)
{
    const size_t limit = avail / 2 < max ? avail / 2 : max;
    size_t n = 0;
#if defined(__SSE2__)
    /* Sixteen bytes at a time: which pairs have both bytes in range, then,
     * for eight such pairs, eight table loads and one test that all are
     * mapped. Signed compares: bytes from 80 up count as below 21. */
    const __m128i above = _mm_set1_epi8(0x20);
    const __m128i below = _mm_set1_epi16(0x7F78); /* row byte below 78, column byte below 7F */
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const __m128i cols = _mm_set1_epi16(GB2312_COLS);
    const __m128i bias = _mm_set1_epi16(0x21 * GB2312_COLS + 0x21);
    const __m128i unmapped = _mm_set1_epi32(-1);
    while (2 * n + 16 <= avail && n < limit) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * n));
        const unsigned in_range =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, above), _mm_cmplt_epi8(v, below))));
        if (in_range != 0xFFFF || limit - n < 8) {
            size_t pairs = static_cast<size_t>(std::countr_zero(~in_range)) / 2;
            if (pairs > limit - n)
                pairs = limit - n;
            return n + mapped_pairs(p + 2 * n, o + 4 * n, pairs);
        }
        const __m128i index = _mm_sub_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, low_byte), cols), _mm_srli_epi16(v, 8)), bias);
        const uint32_t *tab = gb2312_unicode_tab;
        const __m128i u0 = _mm_set_epi32(static_cast<int>(tab[_mm_extract_epi16(index, 3)]),
                                         static_cast<int>(tab[_mm_extract_epi16(index, 2)]),
                                         static_cast<int>(tab[_mm_extract_epi16(index, 1)]),
                                         static_cast<int>(tab[_mm_extract_epi16(index, 0)]));
        const __m128i u1 = _mm_set_epi32(static_cast<int>(tab[_mm_extract_epi16(index, 7)]),
                                         static_cast<int>(tab[_mm_extract_epi16(index, 6)]),
                                         static_cast<int>(tab[_mm_extract_epi16(index, 5)]),
                                         static_cast<int>(tab[_mm_extract_epi16(index, 4)]));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(u0, unmapped), _mm_cmpeq_epi32(u1, unmapped))) != 0)
            return n + mapped_pairs(p + 2 * n, o + 4 * n, 8);
        __m128i *out = reinterpret_cast<__m128i *>(o + 4 * n);
        _mm_storeu_si128(out, u0);
        _mm_storeu_si128(out + 1, u1);
        n += 8;
    }
#endif
    for (; n < limit; n++) {
        const unsigned char *pair = p + 2 * n;
        if (pair[0] - 0x21u > 0x77u - 0x21u || pair[1] - 0x21u > 0x7Eu - 0x21u)
            break;
        const uint32_t u = gb2312_unicode_tab[pair_index(pair)];
        if (u == GB2312_UNMAPPED)
            break;
        put_le32(o + 4 * n, u);
    }
    return n;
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

/* chars characters, the last one ending at r.p, were written. */
inline void complete_cycles(run_state &r, size_t chars)
{
    r.o += CHAR_BYTES * chars;
    r.room -= CHAR_BYTES * chars;
    r.any_cycle = true;
    /* Only the first character's cycle may have begun with shift sequences
     * in the other mode. */
    r.last_cycle_gb = chars == 1 ? r.cycle_gb : r.gb;
    r.cycle_start = r.p;
    r.cycle_gb = r.gb;
}

/* Converts plain cycles until the input is used up or the next cycle needs
 * the generic loop; then r.p stands at the start of that cycle. Each mode
 * has its own loop, and a shift sequence jumps straight into the other. */
void convert_plain(run_state &r, bool nul_is_plain)
{
    if (r.gb)
        goto gb_mode;

ascii_mode:
    r.gb = false;
    for (;;) {
        if (r.p == r.end)
            goto input_used_up;
        if (r.room < CHAR_BYTES)
            goto unusual;
        const size_t n = ascii_run(r.p, static_cast<size_t>(r.end - r.p), r.o, r.room / CHAR_BYTES, nul_is_plain);
        if (n > 0) {
            r.p += n;
            complete_cycles(r, n);
            /* Stopped by the end, by the room, or at a byte that is not a
             * character by itself. */
            if (r.p == r.end)
                goto input_used_up;
            if (r.room < CHAR_BYTES)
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
        put_le32(r.o, TILDE_BYTE);
        r.p += 2;
        complete_cycles(r, 1);
    }

gb_mode:
    r.gb = true;
    for (;;) {
        if (r.p == r.end)
            goto input_used_up;
        if (r.room < CHAR_BYTES)
            goto unusual;
        const size_t n = gb_run(r.p, static_cast<size_t>(r.end - r.p), r.o, r.room / CHAR_BYTES);
        if (n > 0) {
            r.p += 2 * n;
            complete_cycles(r, n);
            if (r.p == r.end)
                goto input_used_up;
            if (r.room < CHAR_BYTES)
                goto unusual;
        }
        if (r.p[0] != TILDE_BYTE || r.end - r.p < 2)
            goto unusual;
        if (r.p[1] == '}') {
            r.p += 2;
            goto ascii_mode;
        }
        if (r.p[1] != '\n')
            goto unusual;
        put_le32(r.o, '\n');
        r.p += 2;
        complete_cycles(r, 1);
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

fast_iconv_fn hz_ucs4le_fast_path_for(const iconv_state *st)
{
    if (st->from_enc != &hzgb2312_desc || st->to_enc != &ucs4le_desc)
        return nullptr;
    if ((st->conv_flags & GENERIC_ONLY_BITS) != 0 || st->from_wchar || st->to_wchar ||
        st->inc_converter != nullptr || st->compose_tab != nullptr || st->hex_buf_len != 0 ||
        st->compose_buf_len != 0)
        return nullptr;
    const hz_udata *hz = static_cast<const hz_udata *>(st->from_enc_udata);
    const unicode_udata *uu = static_cast<const unicode_udata *>(st->to_enc_udata);
    if (hz == nullptr || uu == nullptr)
        return nullptr;
    if (!hz_is_between_characters(&hz->curr_states))
        return nullptr;
    /* The writer fixes little-endian without a byte-order mark on its first
     * character; a record fixed otherwise is left to it. */
    if (uu->endianness_set && !(uu->little_endian && uu->bom_done))
        return nullptr;
    /* The generic loop runs unusual cycles with room for one character, which
     * holds only while a replacement is one character too. */
    if (ucs4le_desc.non_id_chars_len > CHAR_BYTES)
        return nullptr;
    return hz_ucs4le_fast_iconv;
}

size_t hz_ucs4le_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                            size_t *outbytesleft)
{
    st->non_id_count = 0;
    st->_errno = 0;
    errno = 0;

    hz_udata *hz = static_cast<hz_udata *>(st->from_enc_udata);
    unicode_udata *uu = static_cast<unicode_udata *>(st->to_enc_udata);
    const bool nul_is_plain = !st->via_iconvstr;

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
            if (used_out > 0) { /* a character was written */
                st->bad_bytes_len = 0;
                if (!uu->endianness_set)
                    assign_endianness(uu);
            }
        }
        if (*inbytesleft == 0)
            return st->non_id_count;

        /* The generic loop takes the next cycle. With room for one
         * character only, it hands back once it has written one; every
         * group it writes for this pair is at most one character, so the
         * limit changes nothing else. */
        const size_t room = *outbytesleft;
        const size_t limit = room < CHAR_BYTES ? room : CHAR_BYTES;
        size_t left = limit;
        const size_t result = generic_iconv_loop(st, inbuf, inbytesleft, outbuf, &left);
        *outbytesleft = room - (limit - left);
        /* Stopped by the limit alone: the output is exactly full, so the
         * last cycle completed and nothing was rolled back. */
        if (result == static_cast<size_t>(-1) && st->_errno == E2BIG && left == 0 && room > limit) {
            st->_errno = 0;
            errno = 0;
            continue;
        }
        return result;
    }
}
