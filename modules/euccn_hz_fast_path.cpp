/*
 * The EUC-CN to HZ-GB2312 conversion loop. Both encodings hold the same
 * codes, so a character is its own bytes turned over: ASCII as it stands
 * (the tilde doubled), a pair with the high bit of both bytes cleared,
 * with "~{" or "~}" in front of the first character of each mode. Plain
 * ASCII is checked and copied sixteen bytes at a time; pairs are checked
 * sixteen bytes at a time (both bytes in A1..FE, every row one that the
 * table fills) and written with one store, the other rows cell by cell
 * against the table.
 *
 * It converts only plain characters. Any other cycle (invalid input, a
 * pair in a cell without a character, a pair cut off by the end of the
 * input, a NUL that ends a one-shot conversion, output room too small for
 * the next character) is handed to the generic loop with the input
 * limited to the bytes the reader looks at there (euccn_bytes_looked_at:
 * a rejected first byte of a pair brings the byte behind it, a cycle of
 * its own whatever follows), so that the generic loop runs exactly those,
 * with the call's output room, and control comes back here right after it.
 *
 * A call therefore leaves what the generic loop leaves: the same bytes at
 * the same positions, the same result, errno and _errno, non_id_count, and
 * the HZ writer's mode and snapshot (the mode in which the last group
 * began). The differential test and fuzz target hold it to that.
 */
#include "modules/euccn_hz_fast_path.h"

#include <errno.h>

#include <bit>
#include <cstdint>

#include "encodings/EUC-CN.h"
#include "encodings/HZ-GB2312.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/byte_runs.h"

namespace {

using byte_runs::TILDE_BYTE;

/* Restoring escapes looks ahead at every character. */
constexpr uint32_t GENERIC_ONLY_BITS = ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE;

/* The EUC-CN pair at p (two bytes there) is a character: both bytes in
 * A1..FE, in a cell of the table that holds one. */
inline bool mapped_pair(const unsigned char *p)
{
    if (!euccn_pair_byte(p[0]) || !euccn_pair_byte(p[1]))
        return false;
    const unsigned cell = (p[0] - 0xA1u) * GB2312_COLS + (p[1] - 0xA1u);
    return cell < GB2312_CELLS && gb2312_unicode16_tab[cell] != GB2312_UNMAPPED16;
}

/* Converts the mapped pairs at the start of p[0..avail), at most max of
 * them, to HZ pairs at o, and returns how many. */
inline size_t gb_run(const unsigned char *p, size_t avail, unsigned char *o, size_t max)
{
    const size_t limit = avail / 2 < max ? avail / 2 : max;
    size_t n = 0;
    for (;;) {
#if defined(__SSE2__)
        /* Eight pairs a step, those in front of the first other one taken:
         * both bytes in A1..FE (as signed bytes, A0 < x < FF) and the row
         * byte one of a full row (A1, A3, B0..F7), so the cell holds a
         * character. All sixteen bytes are stored, then the caller's own
         * bytes put back behind the pairs taken: a short run's end costs no
         * branch on its length. */
        const __m128i low7 = _mm_set1_epi8(0x7F);
        while (2 * n + 16 <= avail && max - n >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * n));
            const __m128i in_range = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xA0))),
                                                   _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xFF))));
            const __m128i full = _mm_or_si128(
                _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xAF))),
                              _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xF8)))),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xA1))),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xA3)))));
            const unsigned bytes_ok = static_cast<unsigned>(_mm_movemask_epi8(in_range));
            const unsigned rows_ok = static_cast<unsigned>(_mm_movemask_epi8(full));
            /* bit 2j: pair j is taken */
            const unsigned taken = bytes_ok & (bytes_ok >> 1) & rows_ok & 0x5555u;
            const __m128i pairs = _mm_and_si128(v, low7);
            if (taken == 0x5555u) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * n), pairs);
                n += 8;
                continue;
            }
            const size_t k = static_cast<size_t>(std::countr_zero(~taken & 0x5555u)) / 2;
            if (2 * (max - n) >= 2 * k + 16) {
                const __m128i behind = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o + 2 * n + 2 * k));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * n), pairs);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * n + 2 * k), behind);
                n += k;
            }
            break;
        }
#endif
        /* One pair the step left: of a row not full, or near the end of
         * the input or the room. */
        if (n >= limit || !mapped_pair(p + 2 * n))
            return n;
        o[2 * n] = p[2 * n] & 0x7F;
        o[2 * n + 1] = p[2 * n + 1] & 0x7F;
        n++;
    }
}

/* Where the loop stands, and the HZ writer's mode as the generic loop would
 * leave it: now, and when the last group written began (its snapshot). */
struct run_state {
    const unsigned char *p;
    const unsigned char *end;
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

/* Converts plain characters until the input is used up or the next one
 * needs the generic loop; r.p then stands at that character. */
void convert_runs(run_state &r, bool nul_is_plain)
{
    if (r.gb)
        goto gb_mode;

ascii_mode:
    r.gb = false;
    for (;;) {
        const size_t n = byte_runs::ascii_run(r.p, static_cast<size_t>(r.end - r.p), r.o, r.room, nul_is_plain);
        if (n > 0)
            wrote(r, n, n, false);
        if (r.p == r.end)
            return;
        if (r.p[0] == TILDE_BYTE) {
            if (r.room < 2)
                return;
            r.o[0] = r.o[1] = TILDE_BYTE;
            wrote(r, 1, 2, false);
            continue;
        }
        if (r.end - r.p < 2 || !mapped_pair(r.p) || r.room < 4)
            return;
        r.o[0] = TILDE_BYTE;
        r.o[1] = '{';
        r.o[2] = r.p[0] & 0x7F;
        r.o[3] = r.p[1] & 0x7F;
        wrote(r, 2, 4, false);
        goto gb_mode;
    }

gb_mode:
    r.gb = true;
    for (;;) {
        const size_t n = gb_run(r.p, static_cast<size_t>(r.end - r.p), r.o, r.room / 2);
        if (n > 0)
            wrote(r, 2 * n, 2 * n, true);
        if (r.p == r.end)
            return;
        const unsigned char b = r.p[0];
        if (b >= 0x80 || (b == 0 && !nul_is_plain))
            return;
        const size_t bytes = b == TILDE_BYTE ? 4 : 3;
        if (r.room < bytes)
            return;
        r.o[0] = TILDE_BYTE;
        r.o[1] = '}';
        r.o[2] = b;
        r.o[bytes - 1] = b;
        wrote(r, 1, bytes, true);
        goto ascii_mode;
    }
}

} // namespace

fast_iconv_fn euccn_hz_fast_path_for(const iconv_state *st)
{
    if (st->from_enc != &euccn_desc || st->to_enc != &hzgb2312_desc)
        return nullptr;
    if ((st->conv_flags & GENERIC_ONLY_BITS) != 0 || !icv_state_without_extras(st))
        return nullptr;
    const hz_udata *hz = static_cast<const hz_udata *>(st->to_enc_udata);
    if (hz == nullptr || !hz_in_a_shift_mode(&hz->curr_states))
        return nullptr;
    return euccn_hz_fast_iconv;
}

size_t euccn_hz_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                           size_t *outbytesleft)
{
    st->non_id_count = 0;
    st->_errno = 0;
    errno = 0;

    hz_udata *hz = static_cast<hz_udata *>(st->to_enc_udata);
    const bool nul_is_plain = !st->via_iconvstr;
    size_t non_id_count = 0;

    for (;;) {
        if (*inbytesleft > 0 && *outbytesleft > 0) {
            const unsigned char *const in = reinterpret_cast<const unsigned char *>(*inbuf);
            unsigned char *const out = reinterpret_cast<unsigned char *>(*outbuf);
            const bool gb = hz_in_gb_mode(&hz->curr_states);
            run_state r{in, in + *inbytesleft, out, *outbytesleft, gb, gb};
            convert_runs(r, nul_is_plain);

            const size_t used_in = static_cast<size_t>(r.p - in);
            const size_t used_out = static_cast<size_t>(r.o - out);
            if (used_in > 0) { /* every character read was written */
                *inbuf += used_in;
                *inbytesleft -= used_in;
                *outbuf += used_out;
                *outbytesleft -= used_out;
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

        /* The generic loop takes the next cycle, given the bytes its read
         * looks at and all the room. */
        const size_t one = euccn_bytes_looked_at(reinterpret_cast<const unsigned char *>(*inbuf), *inbytesleft);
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
