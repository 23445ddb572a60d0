/*
 * The steps of the forward loops and the mode machine that runs them:
 * short units of text that shifts every character or two, the output's
 * block steps, and convert_plain, which takes plain cycles in ASCII mode
 * and GB2312 mode until the input is used up or a cycle needs the generic
 * loop (the word and run steps of mixed text are hz_word_run_steps.h's).
 * The words are those of hz_forward_kernel.h's glossary.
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

#include <cstdint>

#include "modules/hz_escape_lookahead.h"
#include "modules/hz_forward_cycle.h"
#include "modules/hz_word_run_steps.h"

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
        /* Whole blocks of such text where the output has them, all in ASCII
         * mode: as one cycle, its last. Not where a shift follows (a word
         * with a "~~" in front of a run, say): no block would begin. */
        if constexpr (Out::TILDE_BLOCKS && !Hex) {
            if (!(r.p + 1 < r.end && r.p[0] == TILDE_BYTE && r.p[1] != TILDE_BYTE)) {
                const auto d = Out::tilde_blocks(r.p, static_cast<size_t>(r.end - r.p), r.o, r.room, nul_is_plain);
                r.p += d.in;
                if (Record && d.any_doubled && !d.last_doubled) /* the record keeps a "~~"'s second byte */
                    note_record(r, false, reinterpret_cast<const unsigned char *>("~~"), 2);
                if (d.last_doubled)
                    complete_pair_sequence<Record, false>(r, TILDE_BYTE, Out::ASCII_BYTES * d.chars);
                else if (d.chars > 0)
                    complete_run<Record, false>(r, 1, 1, Out::ASCII_BYTES * d.chars);
            }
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
