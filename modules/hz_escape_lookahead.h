/*
 * The escape look-ahead of the forward loops, which only the hex restoring
 * bits (ILLEGAL_HEX_TO_BYTE, NON_ID_HEX_TO_BYTE) need: where the generic
 * loop would read an escape ("IL--" or "NI--" and two hex digits) or store
 * the codes of one that does not fit, and the ASCII runs that carry stops.
 * The words are those of hz_forward_kernel.h's glossary.
 */
#ifndef HZ_ESCAPE_LOOKAHEAD_H
#define HZ_ESCAPE_LOOKAHEAD_H

#include <stddef.h>

#include <bit>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/HZ-GB2312.h"
#include "encodings/encoding_common.h"
#include "encodings/gb2312_tables.h"
#include "modules/hz_forward_cycle.h"

namespace hz_fwd {
inline namespace HZ_FWD_ISA {

/* The prefixes the reader's descriptor gives the escape-restoring step. */
constexpr const uint32_t *ILLEGAL_PREFIX = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX;
constexpr const uint32_t *NON_ID_PREFIX = GENERIC_NON_ID_UCS4_REPLACE_PREFIX;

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
    const uint32_t *prefix = q[0] == ILLEGAL_PREFIX[0] ? ILLEGAL_PREFIX : NON_ID_PREFIX;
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
        if (j < 4 ? c != prefix[j] : ascii_hex_to_int(c) < 0)
            return {j, c};
    }
    return {ESCAPE_CODES, 0};
}

/* The stops of the enabled escape prefixes (the same byte twice when one
 * is enabled), and the second byte of each prefix. */
struct escape_stops {
    unsigned char stop, other_stop, second, other_second;
    constexpr bool is_stop(unsigned char c) const { return c == stop || c == other_stop; }
};

/* Which prefixes a restoring bit enables, as a template argument: the
 * stops are then constants, one compare when only one prefix is on. */
constexpr unsigned STOPS_ILLEGAL = 1, STOPS_NON_ID = 2;

constexpr escape_stops stops_of(unsigned stops)
{
    const uint32_t *a = (stops & STOPS_ILLEGAL) ? ILLEGAL_PREFIX : NON_ID_PREFIX;
    const uint32_t *b = (stops & STOPS_NON_ID) ? NON_ID_PREFIX : a;
    const auto byte = [](uint32_t c) { return static_cast<unsigned char>(c); };
    return stops ? escape_stops{byte(a[0]), byte(b[0]), byte(a[1]), byte(b[1])}
                 : escape_stops{TILDE_BYTE, TILDE_BYTE, TILDE_BYTE, TILDE_BYTE};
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
    constexpr escape_stops prefixes = stops_of(Stops);
    __m128i stops_v = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(prefixes.stop)));
    if constexpr (prefixes.other_stop != prefixes.stop)
        stops_v = _mm_or_si128(stops_v, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(prefixes.other_stop))));
    return stops_v;
}

/* The stops of v (next: the same block one byte further on) whose
 * look-ahead needs looking at: the byte behind is a prefix's second, a
 * tilde, or from 80 up. */
template <unsigned Stops>
inline __m128i stops_that_care(__m128i stops_v, __m128i next)
{
    constexpr escape_stops prefixes = stops_of(Stops);
    __m128i near = _mm_or_si128(_mm_or_si128(next, _mm_cmpeq_epi8(next, _mm_set1_epi8(static_cast<char>(TILDE_BYTE)))),
                                _mm_cmpeq_epi8(next, _mm_set1_epi8(static_cast<char>(prefixes.second))));
    if constexpr (prefixes.other_second != prefixes.second)
        near = _mm_or_si128(near, _mm_cmpeq_epi8(next, _mm_set1_epi8(static_cast<char>(prefixes.other_second))));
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
[[gnu::noinline]] HZ_FWD_WIDE size_t ascii_run_hex_blocks(const unsigned char *p, size_t avail, unsigned char *o,
                                                          size_t max, uint32_t *hex_buf,
                                                          [[maybe_unused]] bool through_shifts)
{
    constexpr escape_stops prefixes = stops_of(Stops);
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
        const __m128i sa = _mm_set1_epi8(static_cast<char>(prefixes.stop));
        const __m128i sb = _mm_set1_epi8(static_cast<char>(prefixes.other_stop));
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
            if (prefixes.is_stop(p[i])) {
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
            __m256i stops_v = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(prefixes.stop)));
            if constexpr (prefixes.other_stop != prefixes.stop)
                stops_v = _mm256_or_si256(
                    stops_v, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(prefixes.other_stop))));
            /* Behind a stop, a prefix's second, a tilde or a byte from 80
             * up. In a block with nothing but plain bytes the last two can
             * only be behind the last byte, so a stop there is taken as one
             * that needs its look-ahead, which the block steps below decide. */
            const __m256i last_lane = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
            __m256i second = _mm256_or_si256(
                last_lane, _mm256_cmpeq_epi8(next, _mm256_set1_epi8(static_cast<char>(prefixes.second))));
            if constexpr (prefixes.other_second != prefixes.second)
                second = _mm256_or_si256(
                    second, _mm256_cmpeq_epi8(next, _mm256_set1_epi8(static_cast<char>(prefixes.other_second))));
            const unsigned wide_bad =
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(bad, _mm256_and_si256(stops_v, second))));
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
    while (n < limit && plain_ascii(p[n], nul_is_plain) && !prefixes.is_stop(p[n])) {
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

/* At r.p, in ASCII mode, the first byte of an enabled escape prefix. The
 * generic loop's look-ahead reads codes while they fit the prefix and two
 * hex digits, storing each in hex_buf, the first that does not fit too.
 * When all it would read are single-byte characters here, its outcome is
 * done here: the restored byte, or the character at r.p as usual. Returns
 * false, touching nothing, when the look-ahead would meet anything else
 * (a tilde, a byte from 80 up, the end of the input). */
template <class Out>
inline bool escape_or_character(run_state &r, const policy_view &policies)
{
    const prefix_look m = prefix_match(r.p, static_cast<size_t>(r.end - r.p), !policies.record);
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
        if (policies.record)
            complete_run<true, true>(r, 1, 1, w);
        else
            complete_run<false, true>(r, 1, 1, w);
        return true;
    }
    /* The escape: one byte, straight into the output. */
    r.o[0] = static_cast<unsigned char>(ascii_hex_to_int(r.p[4]) * 16 + ascii_hex_to_int(r.p[5]));
    r.p += ESCAPE_CODES;
    if (policies.record) {
        /* Six reads, each recorded over the one before: the first behind
         * the shift it may carry, the last alone. */
        note_record(r, shift_due(r), r.p - ESCAPE_CODES, 1);
        note_record(r, false, r.p - 1, 1);
    }
    complete_cycles(r, 1, 1);
    return true;
}

} // namespace HZ_FWD_ISA
} // namespace hz_fwd

#endif
