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
 * The kernel is five files: this one, the loop and its hand-back;
 * hz_forward_cycle.h, a cycle's bytes and bookkeeping; hz_escape_lookahead.h,
 * the look-ahead of the restoring bits; hz_forward_steps.h, the steps and
 * the mode machine that runs them; hz_word_run_steps.h, the word and run
 * steps of mixed text. Their words:
 *
 *   cycle        what the generic loop does for one character: read the shift
 *                sequences and line continuations in front of it and the
 *                character, convert, write, commit. Shift sequences alone up
 *                to the end of the input are a cycle without a character.
 *   plain        a cycle the kernel converts itself: a character that is not
 *                a tilde (nor a NUL that ends a one-shot conversion), a mapped
 *                pair, "~~", or "~" LF in GB2312 mode. Every other cycle is
 *                unusual: invalid or cut input, an unmapped pair, too little
 *                room, an escape it cannot decide.
 *   hand-back    an unusual cycle is read again from its start by the generic
 *                loop, its output room cut so that it hands back soon after;
 *                the kernel goes on behind it.
 *   record       the reader's record of a character's bytes (bad_bytes),
 *                kept under the hex replacement bits: the shift into the mode
 *                first when the character before was in the other mode
 *                (HZ-GB2312.h's rules).
 *   restoring bits  ILLEGAL_HEX_TO_BYTE, NON_ID_HEX_TO_BYTE: an escape ("IL--"
 *                or "NI--" and two hex digits) is read as the byte it spells;
 *                the generic loop looks ahead from every prefix's first letter
 *                and stores the codes it read in hex_buf (the look-ahead).
 *   stop         a byte where that look-ahead starts: the first letter of an
 *                enabled prefix.
 *   simple stop  a stop whose next byte is plain and not a prefix's second
 *                letter: its look-ahead stores that byte alone and decides at
 *                once, so only the last simple stop of a run counts.
 *   word, run    mixed text as encoders write it: a word of ASCII characters,
 *                a run of GB2312 pairs between "~{" and "~}".
 *   unit         the one or two characters on each side of a shift in text
 *                that shifts every character or two.
 *   step         code that takes sixteen, thirty-two or sixty-four bytes at
 *                once; a mask has bit i for byte i of the bytes it looks at.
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
 *   TILDE_BLOCKS  whether it has tilde_blocks(p, avail, o, room, nul_is_plain),
 *                 which converts ASCII with lone "~~" from a cycle boundary
 *                 in ASCII mode, whole blocks (tilde_blocks_done)
 *   MIXED_STEPS   whether it has the two calls below, for mixed_steps
 *   put_ascii16(v, o)  as above, into a stage with room to spare
 *   stage_pairs8(v, o), stage_pairs4(v, o)  eight (four) characters for the
 *                 pairs v, whatever they are (a pair out of range is read
 *                 as some cell); returns the byte mask of those unmapped
 */
#ifndef HZ_FORWARD_KERNEL_H
#define HZ_FORWARD_KERNEL_H

#include <errno.h>

#include <cstdint>

#include "encodings/HZ-GB2312.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_escape_lookahead.h"
#include "modules/hz_forward_cycle.h"
#include "modules/hz_forward_steps.h"

namespace hz_fwd {
inline namespace HZ_FWD_ISA {

inline policy_view policies_of(const iconv_state *st)
{
    const uint32_t flags = st->conv_flags;
    policy_view policies;
    policies.record = (flags & (ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX)) != 0;
    policies.stops =
        ((flags & ILLEGAL_HEX_TO_BYTE) ? STOPS_ILLEGAL : 0) | ((flags & NON_ID_HEX_TO_BYTE) ? STOPS_NON_ID : 0);
    return policies;
}

inline bool prefix_is(const uint32_t *codes, const uint32_t *expected)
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
    if (!icv_state_without_extras(st))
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
    const policy_view policies = policies_of(st);
    size_t non_id = 0; /* counted by the generic loop's earlier turns */

    for (;;) {
        /* A call that ended behind shift sequences that changed the mode
         * leaves the next character's record a shift the cycles here do not
         * see: the generic loop reads that character. */
        const bool gb = hz_in_gb_mode(&hz->curr_states);
        if (*inbytesleft > 0 && gb == static_cast<bool>(hz_last_char_in_gb_mode(&hz->curr_states))) {
            const unsigned char *const in = reinterpret_cast<const unsigned char *>(*inbuf);
            unsigned char *const out = reinterpret_cast<unsigned char *>(*outbuf);
            run_state r{in, in + *inbytesleft, out, *outbytesleft, gb, in, gb, st, false};
            if (policies.record)
                convert_with_stops<Out, true>(r, policies.stops, nul_is_plain);
            else
                convert_with_stops<Out, false>(r, policies.stops, nul_is_plain);

            const size_t used_in = static_cast<size_t>(r.p - in);
            const size_t used_out = static_cast<size_t>(r.o - out);
            *inbuf += used_in;
            *inbytesleft -= used_in;
            *outbuf += used_out;
            *outbytesleft -= used_out;
            /* Shift sequences alone up to the end leave the mode of the
             * character before them (the cycle's) as the record's. */
            hz->curr_states = hz_between_characters_since(r.gb, r.trailing_shift ? r.last_cycle_gb : r.gb);
            if (r.any_cycle)
                hz->saved_states = hz_between_characters(r.last_cycle_gb);
            if (used_out > 0) /* a character or a restored byte was written */
                st->bad_bytes_len = 0;
            if (policies.record && r.trailing_shift)
                st->bad_bytes_len = hz_write_record(st->bad_bytes, r.gb, r.trailing_shift_due, nullptr, 0);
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
