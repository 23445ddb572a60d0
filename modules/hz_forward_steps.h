/*
 * The steps of the forward loops and the mode machine that runs them:
 * short units of text that shifts every character or two, the SSE2 word
 * and run steps of mixed text (mixed_steps), the output's block steps, and
 * convert_plain, which takes plain cycles in ASCII mode and GB2312 mode
 * until the input is used up or a cycle needs the generic loop. The words
 * are those of hz_forward_kernel.h's glossary.
 *
 * The cases, in the order the mode machine tries them:
 *   mixed text from a cycle boundary   the output's blocks, then mixed_steps
 *   one or two characters in front of a tilde, and units   alternating_units
 *   a long word or run                 the output's ascii_run and gb_run, or
 *                                      ascii_run_hex under the restoring bits
 *   a stop                             escape_or_character
 *   doubled tildes (the output's tilde_blocks first), line continuations, newlines
 *   anything else                      the hand-back
 */
#ifndef HZ_FORWARD_STEPS_H
#define HZ_FORWARD_STEPS_H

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

/* Text that shifts at every character or two: one or two ASCII characters
 * and as many pairs between shifts, again and again, here without the
 * checks at the top of either mode's loop. Called just behind a "~}" whose
 * pair was completed, with r.gb still set; leaves r so behind each unit it
 * takes. Returns whether it took one. */
template <class Out, bool Record, unsigned Stops>
[[gnu::always_inline]] inline bool alternating_units(run_state &r, size_t per_side, bool nul_is_plain)
{
    constexpr bool Hex = Stops != 0;
    constexpr escape_stops prefixes = stops_of(Stops);
    const unsigned char *const from = r.p;
    uint32_t first_entry, second_entry;
    while (per_side == 1 && r.end - r.p >= 7 && r.room >= Out::ASCII_BYTES + Out::MAX_CHAR + Out::MIN_ROOM &&
           r.p[1] == TILDE_BYTE && r.p[2] == '{' && r.p[5] == TILDE_BYTE && r.p[6] == '}' &&
           plain_ascii(r.p[0], nul_is_plain) && !(Hex && prefixes.is_stop(r.p[0])) && in_range(r.p + 3) &&
           (first_entry = Out::gb_entry(r.p + 3)) != 0) {
        r.gb = false;
        Out::put_code(r.o, r.p[0]);
        r.p += 1;
        complete_run<Record, Hex>(r, 1, 1, Out::ASCII_BYTES);
        r.gb = true;
        r.p += 4;
        complete_run<Record, Hex>(r, 1, 2, Out::put_gb(r.o, first_entry));
        r.p += 2;
    }
    /* The same two and two. */
    while (per_side == 2 && r.end - r.p >= 10 && r.room >= 2 * Out::ASCII_BYTES + 2 * Out::MAX_CHAR + Out::MIN_ROOM &&
           r.p[2] == TILDE_BYTE && r.p[3] == '{' && r.p[8] == TILDE_BYTE && r.p[9] == '}' &&
           plain_ascii(r.p[0], nul_is_plain) && !(Hex && prefixes.is_stop(r.p[0])) &&
           plain_ascii(r.p[1], nul_is_plain) && !(Hex && prefixes.is_stop(r.p[1])) && in_range(r.p + 4) &&
           in_range(r.p + 6) && (first_entry = Out::gb_entry(r.p + 4)) != 0 &&
           (second_entry = Out::gb_entry(r.p + 6)) != 0) {
        r.gb = false;
        Out::put_code(r.o, r.p[0]);
        Out::put_code(r.o + Out::ASCII_BYTES, r.p[1]);
        r.p += 2;
        complete_run<Record, Hex>(r, 2, 1, 2 * Out::ASCII_BYTES);
        r.gb = true;
        r.p += 6;
        size_t w = Out::put_gb(r.o, first_entry);
        w += Out::put_gb(r.o + w, second_entry);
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
 * has its own loop, and a shift sequence jumps straight into the other's
 * (a goto: the same machine as one function per mode, each returning where
 * to go on, ran text that shifts every character or two 14-16% slower, as
 * the compiler kept the dispatch between them; as one loop that tests the
 * mode, 14-15%, and doubled tildes 28%). A cycle is begun only with
 * MIN_ROOM left, as the generic loop would write nothing in less. */
template <class Out, bool Record, unsigned Stops>
[[gnu::noinline]] void convert_plain(run_state &io, bool nul_is_plain)
{
    /* Worked on in registers: the output's byte stores could alias io. */
    run_state r;
    copy_run_state(r, io);
    constexpr bool Hex = Stops != 0;
    constexpr escape_stops prefixes = stops_of(Stops);
    constexpr policy_view policies{Record, Stops};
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
        if (avail >= 3 && plain_ascii(b0, nul_is_plain) && !(Hex && prefixes.is_stop(b0)) &&
            (r.p[1] == TILDE_BYTE || (r.p[2] == TILDE_BYTE && r.room >= 2 * Out::ASCII_BYTES &&
                                      plain_ascii(r.p[1], nul_is_plain) && !(Hex && prefixes.is_stop(r.p[1]))))) {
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
                n = ascii_run_hex<Out, Stops>(r.p, avail, r.o, r.room / Out::ASCII_BYTES, nul_is_plain, r.st->hex_buf,
                                              !Record);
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
            if (prefixes.is_stop(b)) {
                if (!escape_or_character<Out>(r, policies))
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
            size_t pairs = 0;
            if (left >= 6 && r.p[4] == TILDE_BYTE && r.p[5] == '}' &&
                (Out::MIN_ROOM >= Out::MAX_CHAR || r.room >= Out::MAX_CHAR))
                pairs = 1;
            else if (left >= 8 && r.p[6] == TILDE_BYTE && r.p[7] == '}' && r.room >= 2 * Out::MAX_CHAR)
                pairs = 2;
            uint32_t first_entry, second_entry = 0;
            if (pairs != 0 && in_range(r.p + 2) && (first_entry = Out::gb_entry(r.p + 2)) != 0 &&
                (pairs == 1 || (in_range(r.p + 4) && (second_entry = Out::gb_entry(r.p + 4)) != 0))) {
                r.gb = true;
                r.p += 2 + 2 * pairs;
                size_t w = Out::put_gb(r.o, first_entry);
                if (pairs == 2)
                    w += Out::put_gb(r.o + w, second_entry);
                complete_run<Record, Hex>(r, pairs, 2, w);
                if (r.room < Out::MIN_ROOM)
                    goto unusual; /* the shift behind them is the next cycle's */
                r.p += 2;
                alternating_units<Out, Record, Stops>(r, pairs, nul_is_plain);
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
        if constexpr (Out::TILDE_BLOCKS && !Hex) {
            /* Whole blocks of such text where the output has them, all in ASCII mode: as one cycle, its last. */
            const auto d = Out::tilde_blocks(r.p, static_cast<size_t>(r.end - r.p), r.o, r.room, nul_is_plain);
            r.p += d.in;
            if (Record && d.any_doubled && !d.last_doubled) /* the record keeps a "~~"'s second byte */
                note_record(r, false, reinterpret_cast<const unsigned char *>("~~"), 2);
            if (d.last_doubled)
                complete_pair_sequence<Record, false>(r, TILDE_BYTE, Out::ASCII_BYTES * d.chars);
            else if (d.chars > 0)
                complete_run<Record, false>(r, 1, 1, Out::ASCII_BYTES * d.chars);
        }
        /* Text with a doubled tilde every character or two: the characters
         * and the "~~" behind them, again and again, here without the checks
         * at the top of the loop. */
        while (r.end - r.p >= 4 && r.room >= 2 * Out::ASCII_BYTES + Out::MIN_ROOM) {
            const unsigned char c0 = r.p[0];
            const unsigned char c1 = r.p[1];
            if (!plain_ascii(c0, nul_is_plain) || (Hex && prefixes.is_stop(c0)))
                break;
            size_t chars;
            if (c1 == TILDE_BYTE && r.p[2] == TILDE_BYTE)
                chars = 1;
            else if (r.p[2] == TILDE_BYTE && r.p[3] == TILDE_BYTE && plain_ascii(c1, nul_is_plain) &&
                     !(Hex && prefixes.is_stop(c1)))
                chars = 2;
            else
                break;
            Out::put_code(r.o, c0);
            if (chars == 2)
                Out::put_code(r.o + Out::ASCII_BYTES, c1);
            r.p += chars;
            complete_run<Record, Hex>(r, chars, 1, chars * Out::ASCII_BYTES);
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
        uint32_t first_entry, second_entry;
        if (avail >= 5 && r.p[2] == TILDE_BYTE && (Out::MIN_ROOM >= Out::MAX_CHAR || r.room >= Out::MAX_CHAR) &&
            in_range(r.p) && (first_entry = Out::gb_entry(r.p)) != 0) {
            /* One or two pairs in front of a tilde: without the block set-up. */
            d = {1, Out::put_gb(r.o, first_entry)};
        } else if (avail >= 5 && r.p[4] == TILDE_BYTE && r.room >= 2 * Out::MAX_CHAR && in_range(r.p) &&
                   in_range(r.p + 2) && (first_entry = Out::gb_entry(r.p)) != 0 &&
                   (second_entry = Out::gb_entry(r.p + 2)) != 0) {
            const size_t w = Out::put_gb(r.o, first_entry);
            d = {2, w + Out::put_gb(r.o + w, second_entry)};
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
            size_t chars = 0;
            if (left >= 5 && r.p[3] == TILDE_BYTE && r.p[4] == '{')
                chars = 1;
            else if (left >= 6 && r.p[4] == TILDE_BYTE && r.p[5] == '{' && r.room >= 2 * Out::ASCII_BYTES &&
                     plain_ascii(r.p[3], nul_is_plain) && !(Hex && prefixes.is_stop(r.p[3])))
                chars = 2;
            if (chars != 0 && plain_ascii(r.p[2], nul_is_plain) && !(Hex && prefixes.is_stop(r.p[2]))) {
                /* Text that shifts at every character or two, from here on. */
                r.p += 2;
                if (alternating_units<Out, Record, Stops>(r, chars, nul_is_plain))
                    goto ascii_mode;
                r.p -= 2;
                r.gb = false;
                Out::put_code(r.o, r.p[2]);
                if (chars == 2)
                    Out::put_code(r.o + Out::ASCII_BYTES, r.p[3]);
                r.p += 2 + chars;
                complete_run<Record, Hex>(r, chars, 1, chars * Out::ASCII_BYTES);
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
        if constexpr (Record) /* only a recording reader asks */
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

} // namespace HZ_FWD_ISA
} // namespace hz_fwd

#endif
