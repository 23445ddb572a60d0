/*
 * The HZ-GB2312 scanning shared by the forward specialised loops (to
 * UCS-4LE, to UTF-8): modes, shift sequences, line continuations, the
 * per-cycle bookkeeping of the generic loop, the reader's byte record and
 * the escape look-ahead of the behaviour bits, and the hand-over to the
 * generic loop at the start of any cycle it would treat otherwise. How
 * characters are written is the output's (a class given as template
 * argument), so each module's loop file instantiates the kernel with its
 * own output and links nothing of the other's.
 *
 * An output Out provides:
 *   MAX_CHAR      the longest character it writes, in bytes
 *   GB_BYTES      the bytes of every GB2312 character, 0 when they vary
 *   ASCII_BYTES   the bytes of one ASCII character
 *   MIN_ROOM      output room below which a cycle is left to the generic loop
 *   ascii_run(p, avail, o, max, nul_is_plain)  plain ASCII, at most max characters
 *   put_ascii16(v, o), put_ascii_prefix(p, o, k)  sixteen / k < 16 ASCII bytes, exactly
 *   put_code(o, c)  one character below 80; returns its bytes
 *   gb_entry(pair)  what it writes for a pair in range, 0 when unmapped
 *   put_gb(o, e)    writes an entry exactly; returns its bytes
 *   gb_run(p, avail, o, room)  mapped pairs that fit the room
 *   chars_written(st)  after a turn that wrote a character through the writer
 *   BLOCKS        whether it has blocks<Record, Stops>(r, nul_is_plain), which
 *                 converts mixed text from a cycle boundary in either mode,
 *                 given BLOCK_INPUT bytes and BLOCK_ROOM of room, and
 *                 ascii_hex_blocks<Stops, NulIsPlain>(p, o, n, limit, hex_buf),
 *                 the steps of ascii_run_hex_blocks sixty-four bytes at a time
 *   MIXED_STEPS   whether it has the two calls below, for mixed_steps
 *   put_ascii16(v, o)  as above, into a stage with room to spare
 *   stage_pairs8(v, o), stage_pairs4(v, o)  eight (four) characters for the
 *                 pairs v, whatever they are (a pair out of range is read
 *                 as some cell); returns the byte mask of those unmapped
 */
#ifndef HZ_FORWARD_KERNEL_H
#define HZ_FORWARD_KERNEL_H

#include <errno.h>
#include <string.h>

#include <bit>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/HZ-GB2312.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_forward_isa.h"

/* The unit's instruction set (hz_forward_isa.h) names the namespace. The
 * AVX-512 build has the AVX2 steps too. */
#ifndef HZ_FWD_AVX512
#define HZ_FWD_AVX512 0
#endif
#if HZ_FWD_AVX512
#undef HZ_FWD_AVX2
#define HZ_FWD_AVX2 1
#endif
#ifndef HZ_FWD_AVX2
#define HZ_FWD_AVX2 0
#endif
#if HZ_FWD_AVX512
#define HZ_FWD_ISA avx512
#define HZ_FWD_WIDE __attribute__((target("avx2")))
#elif HZ_FWD_AVX2
#define HZ_FWD_ISA avx2
#define HZ_FWD_WIDE __attribute__((target("avx2")))
#else
#define HZ_FWD_ISA sse2
#define HZ_FWD_WIDE
#endif

namespace hz_fwd {
inline namespace HZ_FWD_ISA {

constexpr unsigned char TILDE_BYTE = 0x7E;

/* A byte that is a whole character in ASCII mode: below 0x80, not the
 * tilde, and not a NUL when a NUL ends a one-shot conversion. */
inline bool plain_ascii(unsigned char b, bool nul_is_plain)
{
    return b < 0x80 && b != TILDE_BYTE && (b != 0 || nul_is_plain);
}

#if defined(__SSE2__)
/* Bit i set: byte i of v is not plain ASCII (at or above 0x80, a tilde, or
 * a NUL that is not plain). */
inline unsigned not_plain_mask(__m128i v, bool nul_is_plain)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i tilde = _mm_set1_epi8(static_cast<char>(TILDE_BYTE));
    const __m128i nul_mask = nul_is_plain ? zero : _mm_set1_epi8(-1);
    const __m128i bad =
        _mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(v, tilde), _mm_and_si128(_mm_cmpeq_epi8(v, zero), nul_mask)));
    return static_cast<unsigned>(_mm_movemask_epi8(bad));
}

/* For sixteen bytes taken as eight pairs: the mask of bytes in range (row
 * byte 21..77, column byte 21..7E; signed compares, bytes from 80 up count
 * as below 21), and each pair's index in the GB2312 tables. */
inline unsigned pairs_in_range_mask(__m128i v)
{
    const __m128i above = _mm_set1_epi8(0x20);
    const __m128i below = _mm_set1_epi16(0x7F78); /* row byte below 78, column byte below 7F */
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, above), _mm_cmplt_epi8(v, below))));
}

inline __m128i pair_indexes(__m128i v)
{
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const __m128i cols = _mm_set1_epi16(GB2312_COLS);
    const __m128i bias = _mm_set1_epi16(0x21 * GB2312_COLS + 0x21);
    return _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, low_byte), cols), _mm_srli_epi16(v, 8)), bias);
}
#endif

/* The index of a pair in the GB2312 tables: the row byte runs 21..77 and
 * the column byte 21..7E, and the tables start at row 21, column 21. */
inline unsigned pair_index(const unsigned char *pair)
{
    return (pair[0] - 0x21u) * GB2312_COLS + (pair[1] - 0x21u);
}

/* The code the escape look-ahead stores for the pair at pair: its bytes
 * with the high bit set, as the GB2312 code. */
inline uint32_t pair_code(const unsigned char *pair)
{
    return ((static_cast<uint32_t>(pair[0]) << 8) | pair[1]) | 0x8080u;
}

/* Both bytes of the pair are in range. */
inline bool in_range(const unsigned char *pair)
{
    return pair[0] - 0x21u <= 0x77u - 0x21u && pair[1] - 0x21u <= 0x7Eu - 0x21u;
}

/* What a run of pairs wrote. */
struct pairs_done {
    size_t pairs;
    size_t bytes;
};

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
 * is the first byte of an enabled prefix: 6 for a whole escape, else the
 * position j (1..5) of the first code that does not fit, which it reads
 * and stores too (code). Each code it reads is a single byte, or, at j,
 * with through_shifts, a doubled tilde (a tilde) or a shift into GB2312
 * mode and a mapped pair (the pair's code; the reader's mode is restored
 * behind it), as in mixed text a word ends in a prefix's first letter in
 * front of a run. Not while the reader records bytes: its record of what
 * the look-ahead read through a shift is not the one a plain read leaves.
 * NO_DECISION when it would read anything else first: another tilde
 * sequence, a byte from 80 up, or past the end of the input. */
constexpr size_t NO_DECISION = SIZE_MAX;
constexpr size_t ESCAPE_CODES = 6;

struct prefix_look {
    size_t j;
    uint32_t code; /* the code at j, when j < ESCAPE_CODES */
};

inline prefix_look prefix_match(const unsigned char *q, size_t avail, bool through_shifts)
{
    const unsigned char *prefix = q[0] == ILLEGAL_PREFIX[0] ? ILLEGAL_PREFIX : NON_ID_PREFIX;
    for (size_t j = 1; j < ESCAPE_CODES; j++) {
        if (j >= avail)
            return {NO_DECISION, 0};
        const unsigned char c = q[j];
        if (c == TILDE_BYTE) {
            if (!through_shifts)
                return {NO_DECISION, 0};
            if (j + 1 < avail && q[j + 1] == TILDE_BYTE)
                return {j, TILDE_BYTE}; /* a tilde fits no prefix */
            if (j + 3 < avail && q[j + 1] == '{' && in_range(q + j + 2) &&
                gb2312_unicode_tab[pair_index(q + j + 2)] != GB2312_UNMAPPED)
                return {j, pair_code(q + j + 2)};
            return {NO_DECISION, 0};
        }
        if (c >= MSB)
            return {NO_DECISION, 0};
        if (j < 4 ? c != prefix[j] : hex_digit(c) < 0)
            return {j, c};
    }
    return {ESCAPE_CODES, 0};
}

/* The first bytes of the enabled escape prefixes (the same byte twice when
 * one is enabled), and the second byte of each. */
struct escape_stops {
    unsigned char a, b, a2, b2;
    constexpr bool is_stop(unsigned char c) const { return c == a || c == b; }
};

/* Which prefixes a restoring bit enables, as a template argument: the
 * stops are then constants, one compare when only one prefix is on. */
constexpr unsigned STOPS_ILLEGAL = 1, STOPS_NON_ID = 2;

constexpr escape_stops stops_of(unsigned stops)
{
    const unsigned char *a = (stops & STOPS_ILLEGAL) ? ILLEGAL_PREFIX : NON_ID_PREFIX;
    const unsigned char *b = (stops & STOPS_NON_ID) ? NON_ID_PREFIX : a;
    return stops ? escape_stops{a[0], b[0], a[1], b[1]} : escape_stops{TILDE_BYTE, TILDE_BYTE, TILDE_BYTE, TILDE_BYTE};
}

/* The stops of a block (bit i: at p[n + i]) one by one, in front of its
 * end-th byte: the look-ahead of each is stored, and an escape, or a
 * look-ahead without decision, ends the run in front of its stop. Returns
 * where the run ends in the block. Out of line: rare, and the widening
 * loop keeps its registers. */
[[gnu::noinline]] inline size_t stops_one_by_one(const unsigned char *p, size_t n, size_t avail, unsigned stops,
                                                 size_t end, uint32_t *hex_buf, bool through_shifts)
{
    do {
        const size_t i = n + static_cast<size_t>(std::countr_zero(stops));
        const prefix_look m = prefix_match(p + i, avail - i, through_shifts);
        if (m.j == ESCAPE_CODES || m.j == NO_DECISION)
            return i - n;
        for (size_t k = 1; k < m.j; k++)
            hex_buf[k] = p[i + k];
        hex_buf[m.j] = m.code;
        stops &= stops - 1;
    } while (stops != 0);
    return end;
}

#if defined(__SSE2__)
/* The stops of the sixteen bytes v at q (bit i: q[i]), and those of them
 * whose look-ahead needs looking at: the byte behind (q[16] for the last)
 * is a prefix's second, a tilde, or from 80 up. */
struct block_stops {
    unsigned stops, care;
};

/* The bytes of v that are stops (the first byte of an enabled prefix). */
template <unsigned Stops>
inline __m128i stop_bytes(__m128i v)
{
    constexpr escape_stops es = stops_of(Stops);
    __m128i stops_v = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(es.a)));
    if constexpr (es.b != es.a)
        stops_v = _mm_or_si128(stops_v, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(es.b))));
    return stops_v;
}

/* The stops of v (next: the same block one byte further on) whose
 * look-ahead needs looking at: the byte behind is a prefix's second, a
 * tilde, or from 80 up. */
template <unsigned Stops>
inline __m128i stops_that_care(__m128i stops_v, __m128i next)
{
    constexpr escape_stops es = stops_of(Stops);
    __m128i near = _mm_or_si128(_mm_or_si128(next, _mm_cmpeq_epi8(next, _mm_set1_epi8(static_cast<char>(TILDE_BYTE)))),
                                _mm_cmpeq_epi8(next, _mm_set1_epi8(static_cast<char>(es.a2))));
    if constexpr (es.b2 != es.a2)
        near = _mm_or_si128(near, _mm_cmpeq_epi8(next, _mm_set1_epi8(static_cast<char>(es.b2))));
    return _mm_and_si128(stops_v, near);
}

template <unsigned Stops>
inline block_stops stops_in_block(__m128i v, const unsigned char *q)
{
    const __m128i stops_v = stop_bytes<Stops>(v);
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 1));
    return {static_cast<unsigned>(_mm_movemask_epi8(stops_v)),
            static_cast<unsigned>(_mm_movemask_epi8(stops_that_care<Stops>(stops_v, next)))};
}
#endif

/* The output's ascii_run while an escape-restoring bit is set, out of line (see
 * ascii_run_hex). A stop byte (the first of
 * an enabled prefix) stays in the run when the look-ahead from it ends in a
 * mismatch; the codes that look-ahead stores go to hex_buf, all but the
 * first, which the run's last character sets. Nearly every stop is followed
 * by a plain character that is not the prefix's second: its look-ahead
 * stores that character alone, and only the last such stop of the run
 * counts, so the widening loop only checks that its blocks hold nothing
 * else, and the last stop is searched for backwards once, where the run
 * ends. The check reads the block again one byte further, so that a stop's
 * next byte is in the same lane even at the block's end; a block with
 * anything else (a byte that ends the run, a stop in front of a prefix's
 * second byte, of either prefix, to be quick, or of a byte that is not
 * plain) has its stops looked at one by one. */
template <class Out, unsigned Stops, bool NulIsPlain>
[[gnu::noinline]] HZ_FWD_WIDE size_t ascii_run_hex_blocks(const unsigned char *p, size_t avail, unsigned char *o, size_t max,
                                              uint32_t *hex_buf, [[maybe_unused]] bool through_shifts)
{
    constexpr escape_stops es = stops_of(Stops);
    constexpr bool nul_is_plain = NulIsPlain;
    const size_t limit = avail < max ? avail : max;
    size_t n = 0;
    size_t simple_from = 0; /* stops from here on store their second code alone */
    /* The look-ahead from the last stop in [simple_from, to). */
    const auto note_last_simple = [&](size_t to) {
        if (to <= simple_from)
            return;
        size_t i = to;
#if defined(__SSE2__)
        const __m128i sa = _mm_set1_epi8(static_cast<char>(es.a));
        const __m128i sb = _mm_set1_epi8(static_cast<char>(es.b));
        for (; i - simple_from >= 16; i -= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i - 16));
            const unsigned m =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, sa), _mm_cmpeq_epi8(v, sb))));
            if (m != 0) {
                hex_buf[1] = p[i - 16 + static_cast<size_t>(32 - std::countl_zero(m))];
                simple_from = to;
                return;
            }
        }
#endif
        while (i > simple_from) {
            i--;
            if (es.is_stop(p[i])) {
                hex_buf[1] = p[i + 1];
                break;
            }
        }
        simple_from = to;
    };
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i tilde = _mm_set1_epi8(static_cast<char>(TILDE_BYTE));
    /* Each block looks at the byte behind it too. */
    const size_t block_limit = limit < avail ? limit : avail - 1;
#if HZ_FWD_AVX2
    const __m256i tilde32 = _mm256_set1_epi8(static_cast<char>(TILDE_BYTE));
#endif
    while (n + 16 <= block_limit) {
#if HZ_FWD_AVX2
        if constexpr (Out::BLOCKS) {
            /* Sixty-four bytes a step first, where the output has them. */
            if (n + 64 <= block_limit)
                n = Out::template ascii_hex_blocks<Stops, NulIsPlain>(p, o, n, block_limit, hex_buf);
        }
        /* Thirty-two bytes a step while the blocks hold plain bytes and
         * simple stops alone; a block with anything else is taken sixteen
         * bytes at a time below, and then the wide steps go on. */
        while (n + 32 <= block_limit) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + n));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + n + 1));
            __m256i bad = _mm256_or_si256(v, _mm256_cmpeq_epi8(v, tilde32));
            if constexpr (!NulIsPlain)
                bad = _mm256_or_si256(bad, _mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
            __m256i stops_v = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(es.a)));
            if constexpr (es.b != es.a)
                stops_v = _mm256_or_si256(stops_v, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(es.b))));
            /* Behind a stop, a prefix's second, a tilde or a byte from 80
             * up. In a block with nothing but plain bytes the last two can
             * only be behind the last byte, so a stop there is taken as one
             * that needs its look-ahead, which the block steps below decide. */
            const __m256i last_lane = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
            __m256i second =
                _mm256_or_si256(last_lane, _mm256_cmpeq_epi8(next, _mm256_set1_epi8(static_cast<char>(es.a2))));
            if constexpr (es.b2 != es.a2)
                second = _mm256_or_si256(second, _mm256_cmpeq_epi8(next, _mm256_set1_epi8(static_cast<char>(es.b2))));
            const unsigned wide_bad = static_cast<unsigned>(
                _mm256_movemask_epi8(_mm256_or_si256(bad, _mm256_and_si256(stops_v, second))));
            if (wide_bad != 0)
                break;
            Out::put_ascii32(p + n, o + Out::ASCII_BYTES * n);
            n += 32;
        }
        if (n + 16 > block_limit)
            break;
#else
        /* Two blocks a step, one test for both, while they hold plain
         * bytes and simple stops alone. */
        while (n + 32 <= block_limit) {
            const auto simple = [&](const unsigned char *q) {
                const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
                const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 1));
                __m128i not_simple = _mm_or_si128(w, _mm_cmpeq_epi8(w, tilde));
                if constexpr (!NulIsPlain)
                    not_simple = _mm_or_si128(not_simple, _mm_cmpeq_epi8(w, zero));
                return std::pair{w, _mm_or_si128(not_simple, stops_that_care<Stops>(stop_bytes<Stops>(w), after))};
            };
            const auto [w0, bad0] = simple(p + n);
            const auto [w1, bad1] = simple(p + n + 16);
            if (_mm_movemask_epi8(_mm_or_si128(bad0, bad1)) != 0)
                break;
            Out::put_ascii16(w0, o + Out::ASCII_BYTES * n);
            Out::put_ascii16(w1, o + Out::ASCII_BYTES * (n + 16));
            n += 32;
        }
        if (n + 16 > block_limit)
            break;
#endif
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n));
        __m128i bad = _mm_or_si128(v, _mm_cmpeq_epi8(v, tilde));
        if constexpr (!NulIsPlain)
            bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, zero));
        /* As in the wide steps: in a block of plain bytes, only a prefix's
         * second behind a stop, or a byte that is not plain behind the last,
         * makes a look-ahead worth looking at. */
        const __m128i stops_v = stop_bytes<Stops>(v);
        const __m128i care_v =
            stops_that_care<Stops>(stops_v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n + 1)));
        if (_mm_movemask_epi8(_mm_or_si128(bad, care_v)) == 0) {
            Out::put_ascii16(v, o + Out::ASCII_BYTES * n);
            n += 16;
            continue;
        }
        const block_stops bs{static_cast<unsigned>(_mm_movemask_epi8(stops_v)),
                             static_cast<unsigned>(_mm_movemask_epi8(care_v))};
        /* The end of the run, or stops that need their look-ahead. */
        const unsigned bad_mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
        size_t end = bad_mask != 0 ? static_cast<size_t>(std::countr_zero(bad_mask)) : 16;
        const unsigned in_run = bs.stops & ((1u << end) - 1);
        if (in_run != 0) {
            if ((bs.care & in_run) == 0) {
                /* Simple stops alone: the last one's look-ahead stands. */
                hex_buf[1] = p[n + static_cast<size_t>(32 - std::countl_zero(in_run))];
            } else {
                note_last_simple(n);
                end = stops_one_by_one(p, n, avail, in_run, end, hex_buf, through_shifts);
            }
            simple_from = n + end;
        }
        if (end < 16) {
            Out::put_ascii_prefix(p + n, o + Out::ASCII_BYTES * n, end);
            note_last_simple(n); /* none in front of end that was not looked at */
            return n + end;
        }
        Out::put_ascii16(v, o + Out::ASCII_BYTES * n);
        n += 16;
    }
#endif
    note_last_simple(n); /* the bytes behind hold no stop */
    while (n < limit && plain_ascii(p[n], nul_is_plain) && !es.is_stop(p[n])) {
        Out::put_code(o + Out::ASCII_BYTES * n, p[n]);
        n++;
    }
    return n;
}

/* ascii_run_hex_blocks, with a short run whose stops, if any, are simple,
 * the usual in mixed text, done in line: the loop and its registers are
 * set up only for longer runs. */
template <class Out, unsigned Stops>
[[gnu::always_inline]] inline size_t ascii_run_hex(const unsigned char *p, size_t avail, unsigned char *o, size_t max,
                                                   bool nul_is_plain, uint32_t *hex_buf, bool through_shifts)
{
#if defined(__SSE2__)
    const size_t limit = avail < max ? avail : max;
    const size_t block_limit = limit < avail ? limit : avail - 1;
    if (block_limit >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned bad_mask = not_plain_mask(v, nul_is_plain);
        if (bad_mask != 0) {
            const size_t end = static_cast<size_t>(std::countr_zero(bad_mask));
            const unsigned before_end = (1u << end) - 1;
            const block_stops bs = stops_in_block<Stops>(v, p);
            if ((bs.care & before_end) == 0) {
                const unsigned in_run = bs.stops & before_end;
                /* The last stop's look-ahead stands (branch-free: a stop
                 * is as likely as not). */
                const uint32_t next = p[static_cast<size_t>(32 - std::countl_zero(in_run))];
                uint32_t h = hex_buf[1];
                if (in_run != 0)
                    h = next;
                hex_buf[1] = h;
                Out::put_ascii_prefix(p, o, end);
                return end;
            }
        }
    }
#endif
    /* The NUL compare is left out of the loop where a NUL is plain. */
    return nul_is_plain ? ascii_run_hex_blocks<Out, Stops, true>(p, avail, o, max, hex_buf, through_shifts)
                        : ascii_run_hex_blocks<Out, Stops, false>(p, avail, o, max, hex_buf, through_shifts);
}

/* What the behaviour bits of a call make the generic loop do to plain
 * characters; the specialised loop does the same to them. */
struct policy_view {
    bool record;          /* a hex replacement bit: the reader records each character's bytes */
    unsigned stops;       /* the prefixes the hex restoring bits enable (STOPS_...); with any, every
                           * cycle first looks for an escape */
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

/* A run's record field by field: copied whole, g++ builds it on the stack
 * from its fields and moves it in sixteen-byte pieces, loads the processor
 * cannot forward from the narrower stores before them. */
inline void copy_run_state(run_state &to, const run_state &from)
{
    to.p = from.p;
    to.end = from.end;
    to.o = from.o;
    to.room = from.room;
    to.gb = from.gb;
    to.cycle_start = from.cycle_start;
    to.cycle_gb = from.cycle_gb;
    to.st = from.st;
    to.shift_record_at_start = from.shift_record_at_start;
    to.any_cycle = from.any_cycle;
    to.last_cycle_gb = from.last_cycle_gb;
    to.any_char = from.any_char;
    to.trailing_shift = from.trailing_shift;
    to.trailing_shift_due = from.trailing_shift_due;
}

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

/* n characters of unit input bytes each, ending at r.p, were written as
 * out_bytes. Under the bits, the reader's record and the escape look-ahead
 * leave what the last of them leaves: the record of the first (possibly
 * behind a shift), then the last one's over it; the look-ahead's first
 * code. */
template <bool Record, bool Hex>
inline void complete_run(run_state &r, size_t n, size_t unit, size_t out_bytes)
{
    const unsigned char *last = r.p - unit;
    if constexpr (Record) {
        note_record(r, shift_due(r), r.p - n * unit, unit);
        if (n > 1)
            note_record(r, false, last, unit);
    }
    if constexpr (Hex) {
        r.st->hex_buf[0] = unit == 1 ? last[0] : pair_code(last);
    }
    r.any_char = true;
    complete_cycles(r, n, out_bytes);
}

/* One two-byte sequence standing for one character ("~~", or "~" LF in
 * GB2312 mode), ending at r.p, was written as code in out_bytes. */
template <bool Record, bool Hex>
inline void complete_pair_sequence(run_state &r, uint32_t code, size_t out_bytes)
{
    if constexpr (Record)
        note_record(r, shift_due(r), r.p - 2, 2);
    if constexpr (Hex)
        r.st->hex_buf[0] = code;
    (void)code;
    r.any_char = true;
    complete_cycles(r, 1, out_bytes);
}

/* At r.p, in ASCII mode, the first byte of an enabled escape prefix. The
 * generic loop's look-ahead reads codes while they fit the prefix and two
 * hex digits, storing each in hex_buf, the first that does not fit too.
 * When all it would read are single-byte characters here, its outcome is
 * done here: the restored byte, or the character at r.p as usual. Returns
 * false, touching nothing, when the look-ahead would meet anything else
 * (a tilde, a byte from 80 up, the end of the input). */
template <class Out>
inline bool escape_or_character(run_state &r, const policy_view &pv)
{
    const prefix_look m = prefix_match(r.p, static_cast<size_t>(r.end - r.p), !pv.record);
    const size_t j = m.j;
    if (j == NO_DECISION)
        return false;
    const size_t codes = j < ESCAPE_CODES ? j : ESCAPE_CODES;
    for (size_t k = 0; k < codes; k++)
        r.st->hex_buf[k] = r.p[k];
    if (j < ESCAPE_CODES) {
        r.st->hex_buf[j] = m.code;
        const size_t w = Out::put_code(r.o, r.p[0]);
        r.p += 1;
        if (pv.record)
            complete_run<true, true>(r, 1, 1, w);
        else
            complete_run<false, true>(r, 1, 1, w);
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

/* Text that shifts at every character or two: one or two ASCII characters
 * and as many pairs between shifts, again and again, here without the
 * checks at the top of either mode's loop. Called just behind a "~}" whose
 * pair was completed, with r.gb still set; leaves r so behind each unit it
 * takes. Returns whether it took one. */
template <class Out, bool Record, unsigned Stops>
[[gnu::always_inline]] inline bool alternating_units(run_state &r, size_t k, bool nul_is_plain)
{
    constexpr bool Hex = Stops != 0;
    constexpr escape_stops ES = stops_of(Stops);
    const unsigned char *const from = r.p;
    uint32_t e0, e1;
    while (k == 1 && r.end - r.p >= 7 && r.room >= Out::ASCII_BYTES + Out::MAX_CHAR + Out::MIN_ROOM &&
           r.p[1] == TILDE_BYTE && r.p[2] == '{' && r.p[5] == TILDE_BYTE && r.p[6] == '}' &&
           plain_ascii(r.p[0], nul_is_plain) && !(Hex && ES.is_stop(r.p[0])) &&
           in_range(r.p + 3) && (e0 = Out::gb_entry(r.p + 3)) != 0) {
        r.gb = false;
        Out::put_code(r.o, r.p[0]);
        r.p += 1;
        complete_run<Record, Hex>(r, 1, 1, Out::ASCII_BYTES);
        r.gb = true;
        r.p += 4;
        complete_run<Record, Hex>(r, 1, 2, Out::put_gb(r.o, e0));
        r.p += 2;
    }
    /* The same two and two. */
    while (k == 2 && r.end - r.p >= 10 &&
           r.room >= 2 * Out::ASCII_BYTES + 2 * Out::MAX_CHAR + Out::MIN_ROOM && r.p[2] == TILDE_BYTE &&
           r.p[3] == '{' && r.p[8] == TILDE_BYTE && r.p[9] == '}' && plain_ascii(r.p[0], nul_is_plain) &&
           !(Hex && ES.is_stop(r.p[0])) && plain_ascii(r.p[1], nul_is_plain) &&
           !(Hex && ES.is_stop(r.p[1])) && in_range(r.p + 4) && in_range(r.p + 6) &&
           (e0 = Out::gb_entry(r.p + 4)) != 0 && (e1 = Out::gb_entry(r.p + 6)) != 0) {
        r.gb = false;
        Out::put_code(r.o, r.p[0]);
        Out::put_code(r.o + Out::ASCII_BYTES, r.p[1]);
        r.p += 2;
        complete_run<Record, Hex>(r, 2, 1, 2 * Out::ASCII_BYTES);
        r.gb = true;
        r.p += 6;
        size_t w = Out::put_gb(r.o, e0);
        w += Out::put_gb(r.o + w, e1);
        complete_run<Record, Hex>(r, 2, 2, w);
        r.p += 2;
    }
    return r.p != from;
}

#if defined(__SSE2__)
/* Mixed text as HZ encoders write it: a short ASCII word, a short GB2312
 * run in its own shifts, again and again. A step reads 48 bytes from the
 * word's start and finds, from masks of them, where the word ends and
 * where the run behind it ends; then it writes a block of sixteen ASCII
 * characters and one of twelve pairs whole, whatever the lengths (a longer
 * run goes on sixteen pairs a step). So no branch depends on how long a
 * word or run is, and the next step's start
 * depends on this one's bytes only through the masks, not through the
 * table lookups. The usual loops ended each word and run in a branch the
 * processor could not predict. The blocks go to a stage on the stack and
 * from there, exactly, to the output, so nothing beyond what is converted
 * is written. Called at a cycle boundary in ASCII mode; stops at the first
 * thing that is not such a word or run, or near the end of the input or
 * the room, and leaves r as the usual loops leave it there. Returns whether
 * it stopped in GB2312 mode. */
template <class Out, bool Record, unsigned Stops, bool NulIsPlain>
[[gnu::always_inline]] inline bool mixed_steps(run_state &r)
{
    constexpr bool nul_is_plain = NulIsPlain;
    constexpr bool Hex = Stops != 0;
    constexpr size_t STAGE_FLUSH = 4096;
    /* 4 KiB: the copy out waits on the stage's latest stores, once a flush. */
    alignas(64) unsigned char stage[STAGE_FLUSH + 16 * Out::ASCII_BYTES];
    unsigned char *flushed = r.o; /* where stage[0] goes */
    const auto stage_at = [&]() {
        if (static_cast<size_t>(r.o - flushed) > STAGE_FLUSH) {
            memcpy(flushed, stage, static_cast<size_t>(r.o - flushed));
            flushed = r.o;
        }
        return stage + (r.o - flushed);
    };
    constexpr uint16_t OPEN = TILDE_BYTE | ('{' << 8), CLOSE = TILDE_BYTE | ('}' << 8);
    const auto sequence_at = [](const unsigned char *q) {
        uint16_t w;
        memcpy(&w, q, 2);
        return w;
    };
    constexpr size_t WINDOW = 48;
    /* Bit i of a mask of the window: whether byte i is what it asks. */
    const auto mask_of = [](__m128i m0, __m128i m1, __m128i m2) {
        return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m0))) |
               (static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m1))) << 16) |
               (static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m2))) << 32);
    };
    const __m128i above = _mm_set1_epi8(0x20);
    const __m128i row_below = _mm_set1_epi8(0x78), col_below = _mm_set1_epi8(0x7F);
    /* Which bytes can stand in a pair that starts at an even position of
     * the window, and at an odd one: a row byte is 21..77, a column 21..7E. */
    const auto pair_bytes = [&](__m128i x) {
        const __m128i from = _mm_cmpgt_epi8(x, above);
        return std::pair{_mm_and_si128(from, _mm_cmplt_epi8(x, row_below)),
                         _mm_and_si128(from, _mm_cmplt_epi8(x, col_below))};
    };
    constexpr uint64_t EVEN = 0x5555555555555555u;
    bool gb = false;
    /* The last character written: its bytes' end, and 1 for ASCII, 2 for a pair. */
    const unsigned char *last_end = nullptr;
    unsigned last_unit = 0;
    /* The window (48 bytes, whose first block holds the word and the three
     * the run), with the byte behind its first block (for the stops), is
     * read whole. Reading the input's last bytes from a padded copy did not
     * pay: the copy's stores cannot be forwarded to the window's loads. */
    while (r.end - r.p >= static_cast<ptrdiff_t>(WINDOW + 1) && r.room >= 32 * Out::ASCII_BYTES) {
        const unsigned char *const win = r.p;
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(win));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(win + 16));
        const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(win + 32));
        /* The word ends in the first block, or it is long and has wider
         * steps of its own. */
        const size_t k = static_cast<size_t>(std::countr_zero(not_plain_mask(x0, nul_is_plain) | 0x10000u));
        if (k >= 16)
            break;
        if constexpr (Hex) {
            const unsigned before_end = (1u << k) - 1;
            /* Most words hold no stop: what follows them is looked at only
             * for those that do. */
            if ((static_cast<unsigned>(_mm_movemask_epi8(stop_bytes<Stops>(x0))) & before_end) != 0) {
                const block_stops bs = stops_in_block<Stops>(x0, win);
                const unsigned care = bs.care & before_end;
                if (care == 0) {
                    /* The last stop's look-ahead stands, as in ascii_run_hex. */
                    const unsigned in_run = bs.stops & before_end;
                    r.st->hex_buf[1] = win[static_cast<size_t>(32 - std::countl_zero(in_run))];
                } else {
                    /* The word's last letter a stop in front of what ends
                     * it, a run's shift say: decided here if it can be. */
                    if (Record || care != 1u << (k - 1))
                        break;
                    const prefix_look m = prefix_match(win + k - 1, static_cast<size_t>(r.end - win) - (k - 1), true);
                    if (m.j != 1)
                        break; /* no decision (the only other outcome here) */
                    r.st->hex_buf[1] = m.code;
                }
            }
        }
        Out::put_ascii16(x0, stage_at());
        if (k > 0) {
            r.p += k;
            complete_run<Record, false>(r, k, 1, k * Out::ASCII_BYTES);
            last_end = r.p;
            last_unit = 1;
        }
        if (sequence_at(r.p) != OPEN)
            break;
        r.p += 2;
        r.gb = gb = true;
        /* Where the run ends, from the window's bytes. */
        const auto [row0, col0] = pair_bytes(x0);
        const auto [row1, col1] = pair_bytes(x1);
        const auto [row2, col2] = pair_bytes(x2);
        const uint64_t rows = mask_of(row0, row1, row2), cols = mask_of(col0, col1, col2);
        const size_t from = k + 2;
        /* The row bytes' positions for a run from there (arithmetic: a
         * branch on the parity would go either way). */
        const uint64_t row_at = EVEN ^ (uint64_t{0} - (from & 1));
        const uint64_t fits = (rows & row_at) | (cols & ~row_at);
        const size_t run_bytes = static_cast<size_t>(std::countr_zero(~(fits >> from)));
        size_t pairs;
        if (from + run_bytes >= WINDOW - 1 || run_bytes > 24) {
            /* It may go on behind the window, or it is longer than a block:
             * sixteen pairs a step. */
            pairs = 0;
            for (;;) {
                if (r.end - r.p < 34 || r.room < 16 * Out::GB_BYTES)
                    goto done;
                const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r.p));
                const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r.p + 16));
                unsigned char *const s = stage_at();
                const uint64_t unmapped = Out::stage_pairs8(w0, s) |
                                          (static_cast<uint64_t>(Out::stage_pairs8(w1, s + 8 * Out::GB_BYTES)) << 16);
                const uint64_t in_range = pairs_in_range_mask(w0) | (static_cast<uint64_t>(pairs_in_range_mask(w1)) << 16);
                const size_t c = static_cast<size_t>(std::countr_zero(~in_range)) / 2;
                if ((unmapped & ((uint64_t{1} << 2 * c) - 1)) != 0)
                    goto done; /* the usual loop takes the pairs up to the unmapped one */
                if (c > 0) {
                    r.p += 2 * c;
                    complete_run<Record, false>(r, c, 2, c * Out::GB_BYTES);
                    last_end = r.p;
                    last_unit = 2;
                }
                pairs += c;
                if (c < 16)
                    break;
            }
        } else {
            pairs = run_bytes / 2;
            /* Twelve pairs at most here: longer runs took the loop above. */
            const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r.p));
            const __m128i y1 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r.p + 16));
            unsigned char *const s = stage_at();
            const uint64_t unmapped =
                Out::stage_pairs8(y0, s) | (static_cast<uint64_t>(Out::stage_pairs4(y1, s + 8 * Out::GB_BYTES)) << 16);
            if ((unmapped & ((uint64_t{1} << 2 * pairs) - 1)) != 0)
                goto done; /* the usual loop takes the pairs up to the unmapped one */
            if (pairs > 0) {
                r.p += 2 * pairs;
                complete_run<Record, false>(r, pairs, 2, pairs * Out::GB_BYTES);
                last_end = r.p;
                last_unit = 2;
            }
        }
        if (sequence_at(r.p) != CLOSE)
            goto done;
        r.p += 2;
        r.gb = gb = false;
        if (k <= 2 && pairs <= 2)
            break; /* text that shifts every character or two has tighter loops */
    }
done:
    if (r.o != flushed) /* not so where no step fitted: a short string, say */
        memcpy(flushed, stage, static_cast<size_t>(r.o - flushed));
    /* The escape look-ahead's first code is the last character's, set once
     * here rather than by every word and run. */
    if constexpr (Hex) {
        if (last_unit == 1)
            r.st->hex_buf[0] = last_end[-1];
        else if (last_unit == 2)
            r.st->hex_buf[0] = pair_code(last_end - 2);
    }
    return gb;
}
#endif

/* The output's block steps (BLOCKS) from a cycle boundary at r.p, where
 * they may take more than a few bytes: not where a tilde stands one to
 * four bytes ahead (text that shifts every character or two, or doubles
 * its tildes, has tighter loops), and only from blocks_from bytes behind
 * run_from on, which each try sets (a stretch that stopped them early is
 * the usual loops' for a while). Returns whether they converted anything. */
template <class Out, bool Record, unsigned Stops>
[[gnu::always_inline]] inline bool try_blocks(run_state &r, bool nul_is_plain, const unsigned char *run_from,
                                              size_t &blocks_from)
{
    if constexpr (Out::BLOCKS) {
        if (static_cast<size_t>(r.p - run_from) < blocks_from ||
            r.end - r.p < static_cast<ptrdiff_t>(Out::BLOCK_INPUT) || r.room < Out::BLOCK_ROOM ||
            r.p[1] == TILDE_BYTE || r.p[2] == TILDE_BYTE || r.p[3] == TILDE_BYTE || r.p[4] == TILDE_BYTE)
            return false;
        run_state b;
        copy_run_state(b, r);
        Out::template blocks<Record, Stops>(b, nul_is_plain);
        if (b.p == r.p) {
            blocks_from = static_cast<size_t>(r.p - run_from) + 4 * Out::BLOCK_INPUT;
            return false;
        }
        /* Soon again behind what stopped a long stretch of blocks; later
         * behind what stopped them early. */
        const size_t taken = static_cast<size_t>(b.p - r.p);
        blocks_from = static_cast<size_t>(b.p - run_from) + (taken >= Out::BLOCK_INPUT ? 8 : 2 * Out::BLOCK_INPUT);
        copy_run_state(r, b);
        return true;
    } else {
        (void)r, (void)nul_is_plain, (void)run_from, (void)blocks_from;
        return false;
    }
}

/* Converts plain cycles until the input is used up or the next cycle needs
 * the generic loop; then r.p stands at the start of that cycle. Each mode
 * has its own loop, and a shift sequence jumps straight into the other. A
 * cycle is begun only with MIN_ROOM left, as the generic loop would write
 * nothing in less. */
template <class Out, bool Record, unsigned Stops>
[[gnu::noinline]] void convert_plain(run_state &io, bool nul_is_plain)
{
    /* Worked on in registers: the output's byte stores could alias io. */
    run_state r;
    copy_run_state(r, io);
    constexpr bool Hex = Stops != 0;
    constexpr escape_stops ES = stops_of(Stops);
    constexpr policy_view pv{Record, Stops};
    /* Where the block steps may be tried next (an offset from here). */
    const unsigned char *const run_from = r.p;
    size_t blocks_from = 0;
    if (r.gb)
        goto gb_mode;

ascii_mode:
    r.gb = false;
    for (;;) {
        if (try_blocks<Out, Record, Stops>(r, nul_is_plain, run_from, blocks_from)) {
            if (r.gb)
                goto gb_mode;
            continue;
        }
#if defined(__SSE2__)
        if constexpr (Out::MIXED_STEPS) {
            /* Not where a tilde is one to three bytes ahead: text that
             * shifts every character or two (behind a newline, say) has
             * tighter loops below. */
            if (r.end - r.p >= 4 && r.p[1] != TILDE_BYTE && r.p[2] != TILDE_BYTE && r.p[3] != TILDE_BYTE &&
                (nul_is_plain ? mixed_steps<Out, Record, Stops, true>(r) : mixed_steps<Out, Record, Stops, false>(r)))
                goto gb_mode;
        }
#endif
        if (r.p == r.end)
            goto input_used_up;
        if (r.room < Out::MIN_ROOM)
            goto unusual;
        const size_t avail = static_cast<size_t>(r.end - r.p);
        size_t n;
        const unsigned char b0 = r.p[0];
        static_assert(Out::MIN_ROOM >= Out::ASCII_BYTES);
        if (avail >= 3 && plain_ascii(b0, nul_is_plain) && !(Hex && ES.is_stop(b0)) &&
            (r.p[1] == TILDE_BYTE ||
             (r.p[2] == TILDE_BYTE && r.room >= 2 * Out::ASCII_BYTES && plain_ascii(r.p[1], nul_is_plain) &&
              !(Hex && ES.is_stop(r.p[1]))))) {
            /* One or two characters in front of a tilde, as in text that
             * shifts every character or two: without the block set-up. */
            Out::put_code(r.o, b0);
            n = 1;
            if (r.p[1] != TILDE_BYTE) {
                Out::put_code(r.o + Out::ASCII_BYTES, r.p[1]);
                n = 2;
            }
        } else {
            if constexpr (Hex)
                n = ascii_run_hex<Out, Stops>(r.p, avail, r.o, r.room / Out::ASCII_BYTES, nul_is_plain,
                                              r.st->hex_buf, !Record);
            else
                n = Out::ascii_run(r.p, avail, r.o, r.room / Out::ASCII_BYTES, nul_is_plain);
        }
        if (n > 0) {
            r.p += n;
            complete_run<Record, Hex>(r, n, 1, n * Out::ASCII_BYTES);
            /* Stopped by the end, by the room, or at a byte that is not a
             * character by itself. */
            if (r.p == r.end)
                goto input_used_up;
            if (r.room < Out::MIN_ROOM)
                goto unusual;
        }
        if constexpr (Hex) {
            const unsigned char b = r.p[0];
            if (ES.is_stop(b)) {
                if (!escape_or_character<Out>(r, pv))
                    goto unusual;
                continue;
            }
        }
        if (r.p[0] != TILDE_BYTE || r.end - r.p < 2)
            goto unusual;
        if (r.p[1] == '{') {
            /* One or two pairs between shifts, as in text that shifts every
             * character or two: written here, straight back to this mode. */
            const size_t left = static_cast<size_t>(r.end - r.p);
            size_t k = 0;
            if (left >= 6 && r.p[4] == TILDE_BYTE && r.p[5] == '}' &&
                (Out::MIN_ROOM >= Out::MAX_CHAR || r.room >= Out::MAX_CHAR))
                k = 1;
            else if (left >= 8 && r.p[6] == TILDE_BYTE && r.p[7] == '}' && r.room >= 2 * Out::MAX_CHAR)
                k = 2;
            uint32_t e0, e1 = 0;
            if (k != 0 && in_range(r.p + 2) && (e0 = Out::gb_entry(r.p + 2)) != 0 &&
                (k == 1 || (in_range(r.p + 4) && (e1 = Out::gb_entry(r.p + 4)) != 0))) {
                r.gb = true;
                r.p += 2 + 2 * k;
                size_t w = Out::put_gb(r.o, e0);
                if (k == 2)
                    w += Out::put_gb(r.o + w, e1);
                complete_run<Record, Hex>(r, k, 2, w);
                if (r.room < Out::MIN_ROOM)
                    goto unusual; /* the shift behind them is the next cycle's */
                r.p += 2;
                alternating_units<Out, Record, Stops>(r, k, nul_is_plain);
                goto ascii_mode;
            }
            r.p += 2;
            goto gb_mode;
        }
        if (r.p[1] == '\n') { /* a line continuation: part of the next cycle, like a shift */
            r.p += 2;
            continue;
        }
        if (r.p[1] != TILDE_BYTE)
            goto unusual;
        {
            const size_t w = Out::put_code(r.o, TILDE_BYTE);
            r.p += 2;
            complete_pair_sequence<Record, Hex>(r, TILDE_BYTE, w);
        }
        /* Text with a doubled tilde every character or two: the characters
         * and the "~~" behind them, again and again, here without the checks
         * at the top of the loop. */
        while (r.end - r.p >= 4 && r.room >= 2 * Out::ASCII_BYTES + Out::MIN_ROOM) {
            const unsigned char c0 = r.p[0];
            const unsigned char c1 = r.p[1];
            if (!plain_ascii(c0, nul_is_plain) || (Hex && ES.is_stop(c0)))
                break;
            size_t k;
            if (c1 == TILDE_BYTE && r.p[2] == TILDE_BYTE)
                k = 1;
            else if (r.p[2] == TILDE_BYTE && r.p[3] == TILDE_BYTE && plain_ascii(c1, nul_is_plain) &&
                     !(Hex && ES.is_stop(c1)))
                k = 2;
            else
                break;
            Out::put_code(r.o, c0);
            if (k == 2)
                Out::put_code(r.o + Out::ASCII_BYTES, c1);
            r.p += k;
            complete_run<Record, Hex>(r, k, 1, k * Out::ASCII_BYTES);
            const size_t w = Out::put_code(r.o, TILDE_BYTE);
            r.p += 2;
            complete_pair_sequence<Record, Hex>(r, TILDE_BYTE, w);
        }
    }

gb_mode:
    r.gb = true;
    for (;;) {
        if (try_blocks<Out, Record, Stops>(r, nul_is_plain, run_from, blocks_from)) {
            if (!r.gb)
                goto ascii_mode;
            continue;
        }
        if (r.p == r.end)
            goto input_used_up;
        if (r.room < Out::MIN_ROOM)
            goto unusual;
        const size_t avail = static_cast<size_t>(r.end - r.p);
        pairs_done d;
        uint32_t e0, e1;
        if (avail >= 5 && r.p[2] == TILDE_BYTE && (Out::MIN_ROOM >= Out::MAX_CHAR || r.room >= Out::MAX_CHAR) &&
            in_range(r.p) &&
            (e0 = Out::gb_entry(r.p)) != 0) {
            /* One or two pairs in front of a tilde: without the block set-up. */
            d = {1, Out::put_gb(r.o, e0)};
        } else if (avail >= 5 && r.p[4] == TILDE_BYTE && r.room >= 2 * Out::MAX_CHAR && in_range(r.p) &&
                   in_range(r.p + 2) && (e0 = Out::gb_entry(r.p)) != 0 && (e1 = Out::gb_entry(r.p + 2)) != 0) {
            const size_t w = Out::put_gb(r.o, e0);
            d = {2, w + Out::put_gb(r.o + w, e1)};
        } else {
            d = Out::gb_run(r.p, avail, r.o, r.room);
        }
        if (d.pairs > 0) {
            r.p += 2 * d.pairs;
            complete_run<Record, Hex>(r, d.pairs, 2, Out::GB_BYTES ? Out::GB_BYTES * d.pairs : d.bytes);
            if (r.p == r.end)
                goto input_used_up;
            if (r.room < Out::MIN_ROOM)
                goto unusual;
        }
        /* Stopped at a tilde, or at a pair that is not plain or does not
         * fit (a pair never starts with a tilde). */
        if (r.p[0] != TILDE_BYTE || r.end - r.p < 2)
            goto unusual;
        if (r.p[1] == '}') {
            /* One or two ASCII characters between shifts: the same. */
            const size_t left = static_cast<size_t>(r.end - r.p);
            size_t k = 0;
            if (left >= 5 && r.p[3] == TILDE_BYTE && r.p[4] == '{')
                k = 1;
            else if (left >= 6 && r.p[4] == TILDE_BYTE && r.p[5] == '{' && r.room >= 2 * Out::ASCII_BYTES &&
                     plain_ascii(r.p[3], nul_is_plain) && !(Hex && ES.is_stop(r.p[3])))
                k = 2;
            if (k != 0 && plain_ascii(r.p[2], nul_is_plain) && !(Hex && ES.is_stop(r.p[2]))) {
                /* Text that shifts at every character or two, from here on. */
                r.p += 2;
                if (alternating_units<Out, Record, Stops>(r, k, nul_is_plain))
                    goto ascii_mode;
                r.p -= 2;
                r.gb = false;
                Out::put_code(r.o, r.p[2]);
                if (k == 2)
                    Out::put_code(r.o + Out::ASCII_BYTES, r.p[3]);
                r.p += 2 + k;
                complete_run<Record, Hex>(r, k, 1, k * Out::ASCII_BYTES);
                if (r.room < Out::MIN_ROOM)
                    goto unusual;
                r.p += 2;
                goto gb_mode;
            }
            r.p += 2;
            goto ascii_mode;
        }
        if (r.p[1] != '\n')
            goto unusual;
        {
            const size_t w = Out::put_code(r.o, '\n');
            r.p += 2;
            complete_pair_sequence<Record, Hex>(r, '\n', w);
        }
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
    copy_run_state(io, r);
    return;

unusual:
    /* The unfinished cycle is read again, from its start, by the generic loop. */
    r.p = r.cycle_start;
    r.gb = r.cycle_gb;
    copy_run_state(io, r);
}

/* The loop for the prefixes the restoring bits enable. */
template <class Out, bool Record>
inline void convert_with_stops(run_state &r, unsigned stops, bool nul_is_plain)
{
    switch (stops) {
    case 0:
        return convert_plain<Out, Record, 0>(r, nul_is_plain);
    case STOPS_ILLEGAL:
        return convert_plain<Out, Record, STOPS_ILLEGAL>(r, nul_is_plain);
    case STOPS_NON_ID:
        return convert_plain<Out, Record, STOPS_NON_ID>(r, nul_is_plain);
    default:
        return convert_plain<Out, Record, STOPS_ILLEGAL | STOPS_NON_ID>(r, nul_is_plain);
    }
}

inline policy_view policies_of(const iconv_state *st)
{
    const uint32_t flags = st->conv_flags;
    policy_view pv;
    pv.record = (flags & (ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX)) != 0;
    pv.stops = ((flags & ILLEGAL_HEX_TO_BYTE) ? STOPS_ILLEGAL : 0) | ((flags & NON_ID_HEX_TO_BYTE) ? STOPS_NON_ID : 0);
    return pv;
}

inline bool prefix_is(const uint32_t *codes, const unsigned char *expected)
{
    for (int i = 0; i < 4; i++)
        if (codes[i] != expected[i])
            return false;
    return true;
}

/* What every forward loop asks of a state before it takes it, whatever its
 * writer: nothing the generic loop does around each character (wide
 * characters, an incremental converter, composition, a pending look-ahead),
 * the reader's own escape prefixes, and a settled reader. */
inline bool takes_reader_state(const iconv_state *st)
{
    if (st->from_enc != &hzgb2312_desc)
        return false;
    if (st->from_wchar || st->to_wchar || st->inc_converter != nullptr || st->compose_tab != nullptr ||
        st->hex_buf_len != 0 || st->compose_buf_len != 0)
        return false;
    if ((st->conv_flags & (ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE)) &&
        !(prefix_is(hzgb2312_desc.illegal_prefix, ILLEGAL_PREFIX) &&
          prefix_is(hzgb2312_desc.non_id_prefix, NON_ID_PREFIX)))
        return false;
    const hz_udata *hz = static_cast<const hz_udata *>(st->from_enc_udata);
    return hz != nullptr && hz_is_between_characters(&hz->curr_states);
}

/* The largest group the generic loop writes for one cycle of these
 * pairings: its work buffer, which the hex escapes of a rejected sequence
 * may fill. */
constexpr size_t LARGEST_GROUP = 512;

/* The loop: plain cycles here, each other cycle by the generic loop. */
template <class Out>
size_t forward_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    st->non_id_count = 0;
    st->_errno = 0;
    errno = 0;

    hz_udata *hz = static_cast<hz_udata *>(st->from_enc_udata);
    const bool nul_is_plain = !st->via_iconvstr;
    const policy_view pv = policies_of(st);
    size_t non_id = 0; /* counted by the generic loop's earlier turns */

    for (;;) {
        if (*inbytesleft > 0) {
            const unsigned char *const in = reinterpret_cast<const unsigned char *>(*inbuf);
            unsigned char *const out = reinterpret_cast<unsigned char *>(*outbuf);
            const bool gb = hz_in_gb_mode(&hz->curr_states);
            run_state r{in, in + *inbytesleft, out, *outbytesleft, gb, in, gb, st, false};
            r.shift_record_at_start = st->bad_bytes_len >= 2 && st->bad_bytes[0] == TILDE_BYTE &&
                                      (st->bad_bytes[1] == '{' || st->bad_bytes[1] == '}');
            if (pv.record)
                convert_with_stops<Out, true>(r, pv.stops, nul_is_plain);
            else
                convert_with_stops<Out, false>(r, pv.stops, nul_is_plain);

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
            if (r.any_char)
                Out::chars_written(st);
        }
        if (*inbytesleft == 0) {
            st->non_id_count = non_id;
            return non_id;
        }

        /* The generic loop takes the next cycle, with the output limited so
         * that it hands back soon after: first to the longest character.
         * Stopped by the limit alone, it either filled it or rolled back a
         * cycle whose group did not fit; a rolled-back cycle left nothing
         * that reading it again does not leave the same, so it is read
         * again, here if it turns out plain, else by the generic loop with
         * more room when it was the first. */
        const size_t room = *outbytesleft;
        size_t want = Out::MAX_CHAR;
        for (;;) {
            const size_t limit = room < want ? room : want;
            size_t left = limit;
            const char *const in_before = *inbuf;
            const size_t result = generic_iconv_loop(st, inbuf, inbytesleft, outbuf, &left);
            *outbytesleft = room - (limit - left);
            non_id += st->non_id_count;
            st->non_id_count = non_id;
            if (result != static_cast<size_t>(-1))
                return non_id;
            if (st->_errno != E2BIG || limit == room)
                return result;
            st->_errno = 0;
            errno = 0;
            if (left < limit || *inbuf != in_before)
                break;
            want = want < 12 * Out::MAX_CHAR ? 12 * Out::MAX_CHAR : want < LARGEST_GROUP ? LARGEST_GROUP : room;
        }
    }
}

} // namespace HZ_FWD_ISA
} // namespace hz_fwd

#endif
