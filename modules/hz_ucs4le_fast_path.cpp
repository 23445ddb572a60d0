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

/* Widens the sixteen bytes of v into sixteen UCS-4LE characters at o. */
inline void put_widened16(__m128i v, unsigned char *o)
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
#endif

inline int hex_digit(unsigned char c)
{
    if (static_cast<unsigned>(c - '0') <= 9u)
        return c - '0';
    if (static_cast<unsigned>(c - 'A') <= 5u)
        return c - 'A' + 10;
    if (static_cast<unsigned>(c - 'a') <= 5u)
        return c - 'a' + 10;
    return -1;
}

/* The prefixes the reader's descriptor gives the escape-restoring step. */
constexpr unsigned char ILLEGAL_PREFIX[4] = {'I', 'L', '-', '-'};
constexpr unsigned char NON_ID_PREFIX[4] = {'N', 'I', '-', '-'};

/* How far the escape look-ahead of the generic loop gets from q, where q[0]
 * is the first byte of an enabled prefix and every code it reads is a
 * single byte: 6 for a whole escape, else the position 1..5 of the first
 * code that does not fit (it reads and stores that one too). NO_DECISION
 * when it would read anything else first: a tilde (a shift or an escape of
 * the reader), a byte from 80 up, or past the end of the input. */
constexpr size_t NO_DECISION = SIZE_MAX;
constexpr size_t ESCAPE_CODES = 6;

inline size_t prefix_match(const unsigned char *q, size_t avail)
{
    const unsigned char *prefix = q[0] == ILLEGAL_PREFIX[0] ? ILLEGAL_PREFIX : NON_ID_PREFIX;
    for (size_t j = 1; j < ESCAPE_CODES; j++) {
        if (j >= avail)
            return NO_DECISION;
        const unsigned char c = q[j];
        if (c >= MSB || c == TILDE_BYTE)
            return NO_DECISION;
        if (j < 4 ? c != prefix[j] : hex_digit(c) < 0)
            return j;
    }
    return ESCAPE_CODES;
}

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
        put_widened16(v, o + 4 * n);
        n += 16;
    }
#endif
    while (n < limit && plain_ascii(p[n], nul_is_plain)) {
        put_le32(o + 4 * n, p[n]);
        n++;
    }
    return n;
}

/* The first bytes of the enabled escape prefixes (the same byte twice when
 * one is enabled), and the second byte of each. */
struct escape_stops {
    unsigned char a, b, a2, b2;
    bool is_stop(unsigned char c) const { return c == a || c == b; }
};

/* The last position in p[from..to) that holds a stop byte, or NO_DECISION. */
inline size_t last_stop_in(const unsigned char *p, size_t from, size_t to, const escape_stops es)
{
    size_t e = to;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(es.a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(es.b));
    while (e >= from + 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + e - 16));
        const unsigned m =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
        if (m != 0)
            return e - 16 + static_cast<size_t>(31 - std::countl_zero(m));
        e -= 16;
    }
    if (e > from && e >= 16) {
        /* The rest in one load that starts in front of from. */
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + e - 16));
        const unsigned m =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)))) &
            (0xFFFFu << (16 - (e - from)));
        return m != 0 ? e - 16 + static_cast<size_t>(31 - std::countl_zero(m)) : NO_DECISION;
    }
#endif
    while (e > from) {
        e--;
        if (es.is_stop(p[e]))
            return e;
    }
    return NO_DECISION;
}

/* ascii_run while an escape-restoring bit is set. A stop byte (the first of
 * an enabled prefix) stays in the run when the look-ahead from it ends in a
 * mismatch; the codes that look-ahead stores go to hex_buf, all but the
 * first, which the run's last character sets. Nearly every stop is followed
 * by a character that is not the prefix's second: its look-ahead stores
 * that character alone, and only the last such stop of the run counts, so
 * it is found once at the end. A block with anything else near a stop (the
 * prefix's first two bytes, a stop next to the block's end or to the byte
 * that ends the run) has its stops looked at one by one; an escape, or a
 * look-ahead without decision, ends the run in front of its stop. */
inline size_t ascii_run_hex(const unsigned char *p, size_t avail, unsigned char *o, size_t max, bool nul_is_plain,
                            const escape_stops es, uint32_t *hex_buf)
{
    const size_t limit = avail < max ? avail : max;
    size_t n = 0;
    size_t simple_from = 0; /* stops from here on store their second code alone */
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i tilde = _mm_set1_epi8(static_cast<char>(TILDE_BYTE));
    const __m128i nul_mask = nul_is_plain ? zero : _mm_set1_epi8(-1);
    const __m128i va = _mm_set1_epi8(static_cast<char>(es.a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(es.b));
    const __m128i pair_a = _mm_set1_epi16(static_cast<short>(es.a | (es.a2 << 8)));
    const __m128i pair_b = _mm_set1_epi16(static_cast<short>(es.b | (es.b2 << 8)));
    /* Each block looks at the byte behind it too. */
    const size_t block_limit = limit < avail ? limit : avail - 1;
    while (n + 16 <= block_limit) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n));
        const __m128i bad = _mm_or_si128(
            v, _mm_or_si128(_mm_cmpeq_epi8(v, tilde), _mm_and_si128(_mm_cmpeq_epi8(v, zero), nul_mask)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
        size_t end = 16; /* plain bytes in this block */
        bool look = true; /* its stops need looking at one by one */
        if (mask == 0) {
            /* A whole block: only the prefixes' first two bytes (at even and
             * at odd positions) and a stop at its end need a closer look. */
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n + 1));
            const __m128i pairs =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, pair_a), _mm_cmpeq_epi16(v, pair_b)),
                             _mm_or_si128(_mm_cmpeq_epi16(next, pair_a), _mm_cmpeq_epi16(next, pair_b)));
            look = _mm_movemask_epi8(pairs) != 0 || es.is_stop(p[n + 15]);
        } else {
            end = static_cast<size_t>(std::countr_zero(mask));
        }
        if (look) {
            /* The end of the run, or a block that needs it: each stop in turn. */
            unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(
                                 _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)))) &
                             ((1u << end) - 1);
            if (stops != 0) {
                if (simple_from < n) {
                    const size_t last = last_stop_in(p, simple_from, n, es);
                    if (last != NO_DECISION)
                        hex_buf[1] = p[last + 1];
                }
                do {
                    const size_t i = n + static_cast<size_t>(std::countr_zero(stops));
                    const size_t j = prefix_match(p + i, avail - i);
                    if (j == ESCAPE_CODES || j == NO_DECISION) {
                        end = i - n;
                        break;
                    }
                    for (size_t k = 1; k <= j; k++)
                        hex_buf[k] = p[i + k];
                    stops &= stops - 1;
                } while (stops != 0);
                simple_from = n + end;
            }
        }
        if (end < 16) {
            /* The run ends here; this block's stops, if any, were looked at. */
            put_widened_prefix(p + n, o + 4 * n, end);
            if (simple_from < n) {
                const size_t last = last_stop_in(p, simple_from, n, es);
                if (last != NO_DECISION)
                    hex_buf[1] = p[last + 1];
            }
            return n + end;
        }
        put_widened16(v, o + 4 * n);
        n += 16;
    }
#endif
    while (n < limit && plain_ascii(p[n], nul_is_plain) && !es.is_stop(p[n])) {
        put_le32(o + 4 * n, p[n]);
        n++;
    }
    if (simple_from < n) {
        const size_t last = last_stop_in(p, simple_from, n, es);
        if (last != NO_DECISION)
            hex_buf[1] = p[last + 1];
    }
    return n;
}

/* The index of a pair in the GB2312 tables: the row byte runs 21..77 and
 * the column byte 21..7E, and the table starts at row 21, column 21. */
inline unsigned pair_index(const unsigned char *pair)
{
    return (pair[0] - 0x21u) * GB2312_COLS + (pair[1] - 0x21u);
}

/* Both bytes of the pair are in range. */
inline bool in_range(const unsigned char *pair)
{
    return pair[0] - 0x21u <= 0x77u - 0x21u && pair[1] - 0x21u <= 0x7Eu - 0x21u;
}

/* The code point of a pair in range, or GB2312_UNMAPPED16. The 16-bit
 * table leaves more of the nearest cache to the text. */
inline uint32_t lookup(const unsigned char *pair)
{
    return gb2312_unicode16_tab[pair_index(pair)];
}

/* Converts the first of count pairs whose bytes are known to be in range,
 * up to the first unmapped one, and returns how many. */
inline size_t mapped_pairs(const unsigned char *p, unsigned char *o, size_t count)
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
    const __m128i zero = _mm_setzero_si128(); /* GB2312_UNMAPPED16 */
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
        const uint16_t *tab = gb2312_unicode16_tab;
        __m128i u = _mm_cvtsi32_si128(tab[_mm_extract_epi16(index, 0)]);
        u = _mm_insert_epi16(u, tab[_mm_extract_epi16(index, 1)], 1);
        u = _mm_insert_epi16(u, tab[_mm_extract_epi16(index, 2)], 2);
        u = _mm_insert_epi16(u, tab[_mm_extract_epi16(index, 3)], 3);
        u = _mm_insert_epi16(u, tab[_mm_extract_epi16(index, 4)], 4);
        u = _mm_insert_epi16(u, tab[_mm_extract_epi16(index, 5)], 5);
        u = _mm_insert_epi16(u, tab[_mm_extract_epi16(index, 6)], 6);
        u = _mm_insert_epi16(u, tab[_mm_extract_epi16(index, 7)], 7);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(u, zero)) != 0)
            return n + mapped_pairs(p + 2 * n, o + 4 * n, 8);
        const __m128i u0 = _mm_unpacklo_epi16(u, zero);
        const __m128i u1 = _mm_unpackhi_epi16(u, zero);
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
        const uint32_t u = lookup(pair);
        if (u == GB2312_UNMAPPED16)
            break;
        put_le32(o + 4 * n, u);
    }
    return n;
}

/* What the behaviour bits of a call make the generic loop do to plain
 * characters; the specialised loop does the same to them. */
struct policy_view {
    bool record;          /* a hex replacement bit: the reader records each character's bytes */
    bool hex;             /* a hex restoring bit: every cycle first looks for an escape */
    escape_stops stops;   /* of the enabled prefixes */
};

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
    iconv_state *st;
    bool shift_record_at_start;        /* the reader's record before this run begins with a shift */
    bool any_cycle = false;            /* a cycle was completed */
    bool last_cycle_gb = false;
    bool any_char = false;             /* a character went through the writer (a restored byte does not) */
    bool trailing_shift = false;       /* the input ended after shift sequences alone */
    bool trailing_shift_due = false;   /* and the reader recorded one for them */
};

/* Whether the reader, reading the cycle now ending, puts the shift sequence
 * into the current mode in front of the character's bytes in its record. */
inline bool shift_due(const run_state &r)
{
    return r.cycle_gb != r.gb || (!r.any_cycle && r.shift_record_at_start);
}

/* The reader's record of one character's bytes, as it writes it. */
inline void note_record(run_state &r, bool shift, const unsigned char *bytes, size_t len)
{
    unsigned char *rec = r.st->bad_bytes;
    if (shift) {
        rec[0] = TILDE_BYTE;
        rec[1] = r.gb ? '{' : '}';
        rec += 2;
    }
    memcpy(rec, bytes, len);
}

/* The cycles ending at r.p, which wrote out_bytes, were completed; chars is
 * their number. */
inline void complete_cycles(run_state &r, size_t chars, size_t out_bytes)
{
    r.o += out_bytes;
    r.room -= out_bytes;
    r.any_cycle = true;
    /* Only the first character's cycle may have begun with shift sequences
     * in the other mode. */
    r.last_cycle_gb = chars == 1 ? r.cycle_gb : r.gb;
    r.cycle_start = r.p;
    r.cycle_gb = r.gb;
}

/* n characters of unit bytes each, ending at r.p, were written. Under the
 * bits, the reader's record and the escape look-ahead leave what the last
 * of them leaves: the record of the first (possibly behind a shift), then
 * the last one's over it; the look-ahead's first code. */
template <bool Record, bool Hex>
inline void complete_run(run_state &r, size_t n, size_t unit)
{
    const unsigned char *last = r.p - unit;
    if constexpr (Record) {
        note_record(r, shift_due(r), r.p - n * unit, unit);
        if (n > 1)
            note_record(r, false, last, unit);
    }
    if constexpr (Hex) {
        r.st->hex_buf[0] = unit == 1 ? last[0] : ((static_cast<uint32_t>(last[0]) << 8) | last[1]) | 0x8080u;
    }
    r.any_char = true;
    complete_cycles(r, n, CHAR_BYTES * n);
}

/* One two-byte sequence standing for one character ("~~", or "~" LF in
 * GB2312 mode), ending at r.p, was written as code. */
template <bool Record, bool Hex>
inline void complete_pair_sequence(run_state &r, uint32_t code)
{
    if constexpr (Record)
        note_record(r, shift_due(r), r.p - 2, 2);
    if constexpr (Hex)
        r.st->hex_buf[0] = code;
    (void)code;
    r.any_char = true;
    complete_cycles(r, 1, CHAR_BYTES);
}

/* At r.p, in ASCII mode, the first byte of an enabled escape prefix. The
 * generic loop's look-ahead reads codes while they fit the prefix and two
 * hex digits, storing each in hex_buf, the first that does not fit too.
 * When all it would read are single-byte characters here, its outcome is
 * done here: the restored byte, or the character at r.p as usual. Returns
 * false, touching nothing, when the look-ahead would meet anything else
 * (a tilde, a byte from 80 up, the end of the input). */
inline bool escape_or_character(run_state &r, const policy_view &pv)
{
    const size_t j = prefix_match(r.p, static_cast<size_t>(r.end - r.p));
    if (j == NO_DECISION)
        return false;
    const size_t codes = j < ESCAPE_CODES ? j + 1 : ESCAPE_CODES;
    for (size_t k = 0; k < codes; k++)
        r.st->hex_buf[k] = r.p[k];
    if (j < ESCAPE_CODES) {
        put_le32(r.o, r.p[0]);
        r.p += 1;
        if (pv.record)
            complete_run<true, true>(r, 1, 1);
        else
            complete_run<false, true>(r, 1, 1);
        return true;
    }
    /* The escape: one byte, straight into the output. */
    r.o[0] = static_cast<unsigned char>(hex_digit(r.p[4]) * 16 + hex_digit(r.p[5]));
    r.p += ESCAPE_CODES;
    if (pv.record)
        note_record(r, shift_due(r), r.p - 1, 1);
    complete_cycles(r, 1, 1);
    return true;
}

/* Converts plain cycles until the input is used up or the next cycle needs
 * the generic loop; then r.p stands at the start of that cycle. Each mode
 * has its own loop, and a shift sequence jumps straight into the other. */
template <bool Record, bool Hex>
[[gnu::noinline]] run_state convert_plain(run_state r, const policy_view pv, bool nul_is_plain)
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
        const size_t avail = static_cast<size_t>(r.end - r.p);
        size_t n;
        const unsigned char b0 = r.p[0];
        if (avail >= 3 && plain_ascii(b0, nul_is_plain) && !(Hex && pv.stops.is_stop(b0)) &&
            (r.p[1] == TILDE_BYTE ||
             (r.p[2] == TILDE_BYTE && r.room >= 2 * CHAR_BYTES && plain_ascii(r.p[1], nul_is_plain) &&
              !(Hex && pv.stops.is_stop(r.p[1]))))) {
            /* One or two characters in front of a tilde, as in text that
             * shifts every character or two: without the block set-up. */
            put_le32(r.o, b0);
            n = 1;
            if (r.p[1] != TILDE_BYTE) {
                put_le32(r.o + CHAR_BYTES, r.p[1]);
                n = 2;
            }
        } else {
            n = Hex ? ascii_run_hex(r.p, avail, r.o, r.room / CHAR_BYTES, nul_is_plain, pv.stops, r.st->hex_buf)
                    : ascii_run(r.p, avail, r.o, r.room / CHAR_BYTES, nul_is_plain);
        }
        if (n > 0) {
            r.p += n;
            complete_run<Record, Hex>(r, n, 1);
            /* Stopped by the end, by the room, or at a byte that is not a
             * character by itself. */
            if (r.p == r.end)
                goto input_used_up;
            if (r.room < CHAR_BYTES)
                goto unusual;
        }
        if constexpr (Hex) {
            const unsigned char b = r.p[0];
            if (pv.stops.is_stop(b)) {
                if (!escape_or_character(r, pv))
                    goto unusual;
                continue;
            }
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
        complete_pair_sequence<Record, Hex>(r, TILDE_BYTE);
    }

gb_mode:
    r.gb = true;
    for (;;) {
        if (r.p == r.end)
            goto input_used_up;
        if (r.room < CHAR_BYTES)
            goto unusual;
        const size_t avail = static_cast<size_t>(r.end - r.p);
        size_t n;
        uint32_t u0, u1;
        if (avail >= 5 && r.p[2] == TILDE_BYTE && in_range(r.p) && (u0 = lookup(r.p)) != GB2312_UNMAPPED16) {
            /* One or two pairs in front of a tilde: without the block set-up. */
            put_le32(r.o, u0);
            n = 1;
        } else if (avail >= 5 && r.p[4] == TILDE_BYTE && r.room >= 2 * CHAR_BYTES && in_range(r.p) &&
                   in_range(r.p + 2) && (u0 = lookup(r.p)) != GB2312_UNMAPPED16 &&
                   (u1 = lookup(r.p + 2)) != GB2312_UNMAPPED16) {
            put_le32(r.o, u0);
            put_le32(r.o + CHAR_BYTES, u1);
            n = 2;
        } else {
            n = gb_run(r.p, avail, r.o, r.room / CHAR_BYTES);
        }
        if (n > 0) {
            r.p += 2 * n;
            complete_run<Record, Hex>(r, n, 2);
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
        complete_pair_sequence<Record, Hex>(r, '\n');
    }

input_used_up:
    /* Shift sequences alone up to the end: a cycle without a character. */
    if (r.p != r.cycle_start) {
        r.trailing_shift = true;
        r.trailing_shift_due = shift_due(r);
        r.any_cycle = true;
        r.last_cycle_gb = r.cycle_gb;
        r.cycle_start = r.p;
        r.cycle_gb = r.gb;
    }
    return r;

unusual:
    /* The unfinished cycle is read again, from its start, by the generic loop. */
    r.p = r.cycle_start;
    r.gb = r.cycle_gb;
    return r;
}

policy_view policies_of(const iconv_state *st)
{
    const uint32_t flags = st->conv_flags;
    policy_view pv;
    pv.record = (flags & (ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX)) != 0;
    pv.hex = (flags & (ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE)) != 0;
    /* With no restoring bit the stops are never asked for; a tilde never
     * stands where one is. */
    const unsigned char *a = (flags & ILLEGAL_HEX_TO_BYTE) ? ILLEGAL_PREFIX : NON_ID_PREFIX;
    const unsigned char *b = (flags & NON_ID_HEX_TO_BYTE) ? NON_ID_PREFIX : a;
    pv.stops = pv.hex ? escape_stops{a[0], b[0], a[1], b[1]} : escape_stops{TILDE_BYTE, TILDE_BYTE, TILDE_BYTE, TILDE_BYTE};
    return pv;
}

bool prefix_is(const uint32_t *codes, const unsigned char *expected)
{
    for (int i = 0; i < 4; i++)
        if (codes[i] != expected[i])
            return false;
    return true;
}

/* The largest group the generic loop writes for one cycle of this pairing:
 * its work buffer, which the hex escapes of a rejected sequence may fill. */
constexpr size_t LARGEST_GROUP = 512;

} // namespace

fast_iconv_fn hz_ucs4le_fast_path_for(const iconv_state *st)
{
    if (st->from_enc != &hzgb2312_desc || st->to_enc != &ucs4le_desc)
        return nullptr;
    if (st->from_wchar || st->to_wchar || st->inc_converter != nullptr || st->compose_tab != nullptr ||
        st->hex_buf_len != 0 || st->compose_buf_len != 0)
        return nullptr;
    /* The escape look-ahead is done here with the reader's own prefixes. */
    if ((st->conv_flags & (ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE)) &&
        !(prefix_is(hzgb2312_desc.illegal_prefix, ILLEGAL_PREFIX) &&
          prefix_is(hzgb2312_desc.non_id_prefix, NON_ID_PREFIX)))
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
    const policy_view pv = policies_of(st);

    for (;;) {
        if (*inbytesleft > 0) {
            const unsigned char *const in = reinterpret_cast<const unsigned char *>(*inbuf);
            unsigned char *const out = reinterpret_cast<unsigned char *>(*outbuf);
            const bool gb = hz_in_gb_mode(&hz->curr_states);
            run_state r{in, in + *inbytesleft, out, *outbytesleft, gb, in, gb, st, false};
            r.shift_record_at_start = st->bad_bytes_len >= 2 && st->bad_bytes[0] == TILDE_BYTE &&
                                      (st->bad_bytes[1] == '{' || st->bad_bytes[1] == '}');
            if (pv.hex)
                r = pv.record ? convert_plain<true, true>(r, pv, nul_is_plain) : convert_plain<false, true>(r, pv, nul_is_plain);
            else
                r = pv.record ? convert_plain<true, false>(r, pv, nul_is_plain) : convert_plain<false, false>(r, pv, nul_is_plain);

            const size_t used_in = static_cast<size_t>(r.p - in);
            const size_t used_out = static_cast<size_t>(r.o - out);
            *inbuf += used_in;
            *inbytesleft -= used_in;
            *outbuf += used_out;
            *outbytesleft -= used_out;
            hz->curr_states = hz_between_characters(r.gb);
            if (r.any_cycle)
                hz->saved_states = hz_between_characters(r.last_cycle_gb);
            if (used_out > 0) /* a character or a restored byte was written */
                st->bad_bytes_len = 0;
            if (pv.record && r.trailing_shift) {
                if (r.trailing_shift_due) {
                    st->bad_bytes[0] = TILDE_BYTE;
                    st->bad_bytes[1] = r.gb ? '{' : '}';
                    st->bad_bytes_len = 2;
                } else {
                    st->bad_bytes_len = 0;
                }
            }
            if (r.any_char && !uu->endianness_set)
                assign_endianness(uu);
        }
        if (*inbytesleft == 0)
            return st->non_id_count;

        /* The generic loop takes the next cycle, with the output limited so
         * that it hands back soon after: first to one character. Stopped by
         * the limit alone, it either filled it exactly or rolled back a
         * cycle whose group did not fit; a rolled-back cycle left nothing
         * that reading it again does not leave the same, so it is read
         * again, here if it turns out plain, else by the generic loop with
         * more room when it was the first. */
        const size_t room = *outbytesleft;
        size_t want = CHAR_BYTES;
        for (;;) {
            const size_t limit = room < want ? room : want;
            size_t left = limit;
            const char *const in_before = *inbuf;
            const size_t result = generic_iconv_loop(st, inbuf, inbytesleft, outbuf, &left);
            *outbytesleft = room - (limit - left);
            if (result != static_cast<size_t>(-1) || st->_errno != E2BIG || limit == room)
                return result;
            st->_errno = 0;
            errno = 0;
            if (left < limit || *inbuf != in_before)
                break;
            want = want < 12 * CHAR_BYTES ? 12 * CHAR_BYTES : want < LARGEST_GROUP ? LARGEST_GROUP : room;
        }
    }
}
