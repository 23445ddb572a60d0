/*
 * The word and run steps of mixed text for the forward loops (mixed_steps):
 * a short ASCII word and a short GB2312 run between shifts a step, from
 * masks of one window, in SSE2. Called by the mode machine of
 * hz_forward_steps.h; the words are those of hz_forward_kernel.h's
 * glossary.
 */
#ifndef HZ_WORD_RUN_STEPS_H
#define HZ_WORD_RUN_STEPS_H

#include <string.h>

#include <bit>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/hz_escape_lookahead.h"
#include "modules/hz_forward_cycle.h"

namespace hz_fwd {
inline namespace HZ_FWD_ISA {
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
 * it stopped in GB2312 mode.
 *
 * A step by hand, bit i under byte i, from a cycle boundary in ASCII mode:
 *
 *   input     ab ~{0!0"~}cd ~{0#~}e
 *   not plain ...1.....1....1...1..   the word is the 3 bytes in front of it
 *   rows      11...1111..11...11..1   21..77, a pair's row byte
 *   cols      11.1111111111.1111111   21..7E, a pair's column byte
 *   row_at    .1.1.1.1.1.1.1.1.1.1.   the run begins at 5: row bytes at odd i
 *   fits      11..11111.111.1.111.1   rows at row_at, cols elsewhere
 *
 * From byte 5 on, fits holds 4 bytes before its first 0: two pairs, "0!"
 * and "0\"", which stage_pairs8 writes with the six after them; the step
 * keeps the word's 3 characters and the 2 pairs, checks the "~}" at 9, and
 * the next step starts at "cd". */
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
        const size_t word = static_cast<size_t>(std::countr_zero(not_plain_mask(x0, nul_is_plain) | 0x10000u));
        if (word >= 16)
            break;
        if constexpr (Hex) {
            const unsigned before_end = (1u << word) - 1;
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
                    if (Record || care != 1u << (word - 1))
                        break;
                    const prefix_look m =
                        prefix_match(win + word - 1, static_cast<size_t>(r.end - win) - (word - 1), true);
                    if (m.j != 1)
                        break; /* no decision (the only other outcome here) */
                    r.st->hex_buf[1] = m.code;
                }
            }
        }
        Out::put_ascii16(x0, stage_at());
        if (word > 0) {
            r.p += word;
            complete_run<Record, false>(r, word, 1, word * Out::ASCII_BYTES);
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
        const size_t from = word + 2;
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
                const uint64_t in_range =
                    pairs_in_range_mask(w0) | (static_cast<uint64_t>(pairs_in_range_mask(w1)) << 16);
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
        if (word <= 2 && pairs <= 2)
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

} // namespace HZ_FWD_ISA
} // namespace hz_fwd

#endif
