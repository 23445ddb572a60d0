/*
 * What the loops that write HZ-GB2312 share (UCS-4LE to HZ-GB2312 in
 * ucs4le_hz_fast_path.cpp, UTF-8 to HZ-GB2312 in utf8_hz_fast_path.cpp,
 * EUC-CN to HZ-GB2312 in euccn_hz_fast_path.cpp):
 * the run over input and output with the writer's mode, the states they
 * take, and the call around a reader's plain runs that hands every other
 * cycle to the generic loop.
 *
 * A reader type R gives:
 *   MIN_BYTES             the fewest input bytes a character needs
 *   end_of(in, n)         the end of the whole characters in in[0..n)
 *   convert_plain(r, nul_is_plain)
 *                         converts plain characters at r.p on; r.p then
 *                         stands at the first it left
 *   read_some(st, in)     what the reader's record keeps once characters
 *                         from in were read
 *   one_cycle(in, n)      the input of exactly one cycle of the generic
 *                         loop at in[0..n) (n > 0)
 *
 * The generic loop runs that one cycle with the call's output room, and
 * control comes back right after it. A call therefore leaves what the
 * generic loop leaves: the same bytes at the same positions, the same
 * result, errno and _errno, non_id_count, the reader's record, and the HZ
 * writer's mode and snapshot (the mode in which the last group began).
 */
#ifndef HZ_ENCODER_LOOP_H
#define HZ_ENCODER_LOOP_H

#include <errno.h>
#include <string.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "encodings/HZ-GB2312.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/ucs4_hz_pair_table.h"

namespace hz_enc {

constexpr uint32_t TILDE = 0x7E;
constexpr bool LITTLE_ENDIAN_HOST = std::endian::native == std::endian::little;

/* Restoring escapes looks ahead at every character. */
constexpr uint32_t GENERIC_ONLY_BITS = ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE;

/* The pair for a code point below U+10000, or null when GB2312 lacks it
 * (ASCII included). */
inline const unsigned char *pair_of_bmp(uint32_t u)
{
    const unsigned char *pair = ucs4_hz_pair_tab[u];
    return pair[0] != 0 ? pair : nullptr;
}

/* Stores the first k (0..3) of four items of size bytes each from src at
 * dst, and nothing past them. The end of a short run is not predictable,
 * so the stores that are not needed go to a scratch buffer instead of
 * being branched around. */
inline void put_prefix(unsigned char *dst, const void *src, unsigned k, size_t size)
{
    unsigned char scratch[4];
    const unsigned char *s = static_cast<const unsigned char *>(src);
    unsigned char *pair_dst = (k & 2) ? dst : scratch;
    unsigned char *one_dst = (k & 1) ? dst + size * (k & 2) : scratch;
    memcpy(pair_dst, s, 2 * size);
    memcpy(one_dst, s + size * (k & 2), size);
}

/* The run over the input and the writer's mode as the generic loop would
 * leave it: now, and when the last group written began (its snapshot). */
struct run_state {
    const unsigned char *p;
    const unsigned char *end; /* the end of the last whole character */
    unsigned char *o;
    size_t room;
    bool gb;      /* GB2312 mode now */
    bool last_gb; /* the mode the last character written began in */
};

inline void wrote(run_state &r, size_t in_bytes, size_t out_bytes, bool began_gb)
{
    r.p += in_bytes;
    r.o += out_bytes;
    r.room -= out_bytes;
    r.last_gb = began_gb;
}

/* "~}" and the ASCII byte u behind it, doubled if a tilde, when it fits:
 * the end of a GB2312 run. */
inline bool put_shift_to_ascii(run_state &r, uint32_t u, size_t in_bytes)
{
    const size_t bytes = u == TILDE ? 4 : 3;
    if (r.room < bytes)
        return false;
    r.o[0] = TILDE;
    r.o[1] = '}';
    r.o[2] = static_cast<unsigned char>(u);
    r.o[bytes - 1] = static_cast<unsigned char>(u);
    wrote(r, in_bytes, bytes, true);
    return true;
}

/* "~{" and the pair, when it fits: the start of a GB2312 run. */
inline bool put_shift_to_gb(run_state &r, const unsigned char *pair, size_t in_bytes)
{
    if (r.room < 4)
        return false;
    r.o[0] = TILDE;
    r.o[1] = '{';
    r.o[2] = pair[0];
    r.o[3] = pair[1];
    wrote(r, in_bytes, 4, false);
    return true;
}

/* The states every HZ-writing loop takes: its pairing, no bit or record the
 * generic loop handles around each character, a writer in one of its
 * modes. The reader's record is the caller's to check. */
inline bool takes_state(const iconv_state *st, const encoding_desc *from)
{
    if (st->from_enc != from || st->to_enc != &hzgb2312_desc)
        return false;
    if ((st->conv_flags & GENERIC_ONLY_BITS) != 0 || !icv_state_without_extras(st))
        return false;
    const hz_udata *hz = static_cast<const hz_udata *>(st->to_enc_udata);
    return hz != nullptr && hz_in_a_shift_mode(&hz->curr_states);
}

template <typename R>
size_t encode_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    st->non_id_count = 0;
    st->_errno = 0;
    errno = 0;

    hz_udata *hz = static_cast<hz_udata *>(st->to_enc_udata);
    const bool nul_is_plain = !st->via_iconvstr;
    size_t non_id_count = 0;

    for (;;) {
        if (*inbytesleft >= R::MIN_BYTES && *outbytesleft > 0) {
            const unsigned char *const in = reinterpret_cast<const unsigned char *>(*inbuf);
            unsigned char *const out = reinterpret_cast<unsigned char *>(*outbuf);
            const bool gb = hz_in_gb_mode(&hz->curr_states);
            run_state r{in, R::end_of(in, *inbytesleft), out, *outbytesleft, gb, gb};
            R::convert_plain(r, nul_is_plain);

            const size_t used_in = static_cast<size_t>(r.p - in);
            const size_t used_out = static_cast<size_t>(r.o - out);
            if (used_in > 0) { /* every character read was written */
                *inbuf += used_in;
                *inbytesleft -= used_in;
                *outbuf += used_out;
                *outbytesleft -= used_out;
                R::read_some(st, in);
                /* The snapshot of the last group, then its outcome. */
                hz->saved_states = hz_with_shift_mode(&hz->curr_states, r.last_gb);
                hz->curr_states = hz_with_shift_mode(&hz->curr_states, r.gb);
                st->bad_bytes_len = 0;
            }
        }
        if (*inbytesleft == 0) {
            st->non_id_count = non_id_count;
            return non_id_count;
        }

        /* The generic loop takes the next cycle, given that one character
         * of input (or the fragment that is left) and all the room. */
        const size_t one = R::one_cycle(reinterpret_cast<const unsigned char *>(*inbuf), *inbytesleft);
        size_t left = one;
        const size_t result = generic_iconv_loop(st, inbuf, &left, outbuf, outbytesleft);
        *inbytesleft -= one - left;
        non_id_count += st->non_id_count;
        st->non_id_count = non_id_count;
        if (result == static_cast<size_t>(-1))
            return result;
        if (left > 0) /* a one-shot conversion ends in front of a NUL */
            return non_id_count;
    }
}

} // namespace hz_enc

#endif
