/*
 * HZ-GB2312, RFC 1843 style: 7-bit text that starts in ASCII mode, with
 * GB2312 characters written as byte pairs between "~{" and "~}". The bytes
 * mean, by mode:
 *
 *   ASCII mode                        GB2312 mode
 *   00..7D, 7F   the ASCII character  21..77 21..7E  a GB2312 pair: row, column
 *   7E 7E        one tilde            7E 0A          a newline; mode unchanged
 *   7E 0A        nothing; mode same   7E 7D  "~}"    back to ASCII mode
 *   7E 7B  "~{"  to GB2312 mode
 *   80..FF       invalid              anything else  invalid
 *   7E, other    the tilde invalid    7E, other      the tilde invalid
 *
 * A tilde before a newline is a newline in GB2312 mode (so a run of GB2312
 * text can span lines) and, in ASCII mode, RFC 1843's line continuation:
 * consumed like a shift sequence, it yields no character. The writer never
 * writes it. Row bytes stop at 77, the last of the 87 rows of the table.
 *
 * A tilde that the next byte cannot follow in the mode ("~}" in ASCII mode,
 * "~{" and "~~" in GB2312 mode, a tilde before any other byte) is invalid
 * on its own: the byte behind it is read again as what it is, so that a
 * stray tilde in "~/dir" or "~5 km" costs the tilde alone (the maximal
 * subpart, as other HZ decoders have it).
 *
 * The internal code of a character is its EUC form: the ASCII byte, or the
 * pair with bit 7 of both bytes set (0xA1A1..0xF7FE). This file holds the
 * reader, the writer, the conversion of internal codes to and from UCS-4
 * through the generated GB2312 tables, and the descriptor that binds them.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encodings/HZ-GB2312.h"
#include "encodings/encoding_common.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

static_assert(sizeof(hz_states) == 4, "four one-byte fields");
static_assert(sizeof(hz_udata) == 8, "live state, then snapshot");

namespace {

constexpr unsigned char TILDE_BYTE = 0x7E;
/* Index of the pair A1 A1 in b1 * 94 + b2, so that row A1 column A1 is 0. */
constexpr int GB2312_INDEX_BIAS = 0xA1 * GB2312_COLS + 0xA1;
static_assert(GB2312_INDEX_BIAS == 15295, "bias of the direct index");

constexpr size_t NO_START = SIZE_MAX;

/* The reader has reached a character boundary: from here a rejected or
 * cut-off sequence falls back to this mode. */
inline void _save_recover_states(hz_udata *ust)
{
    assert(ust->curr_states._gstate == G0 || ust->curr_states._gstate == G2);
    ust->curr_states._recover_gstate = ust->curr_states._gstate;
}

inline uint32_t hzgb2312_to_inc(const unsigned char *src, size_t src_len)
{
    assert(src_len == 1 || src_len == 2);
    if (src_len == 1)
        return src[0];
    return ((static_cast<uint32_t>(src[0]) << 8) | src[1]) | 0x8080u;
}

/*
 * Leaves in bad_bytes what stands for the character just read or rejected
 * (first, count bytes; none for a read of shift sequences alone): the shift
 * into the mode now in effect when the character before it was read in the
 * other, then the character's own bytes (HZ-GB2312.h's rules).
 * Only runs when a hex replacement bit is set, so it stays off the hot path.
 */
[[gnu::noinline, gnu::cold]] void record_bytes(iconv_state *st, const hz_udata *ust, const unsigned char *first,
                                               size_t count)
{
    const hz_states &cs = ust->curr_states;
    const bool gb = cs._shift_mode != ASCII_MODE;
    st->bad_bytes_len =
        hz_write_record(st->bad_bytes, gb, hz_record_shift_due(gb, cs._record_mode != ASCII_MODE), first, count);
}

} // namespace

/* ---- Private record ---------------------------------------------------- */

int init_hzgb2312_udata(void **udata_field)
{
    const hz_states initial = hz_between_characters(0);
    hz_udata *ust = static_cast<hz_udata *>(*udata_field);
    if (ust == nullptr) {
        ust = static_cast<hz_udata *>(std::malloc(sizeof *ust));
        if (ust == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        /* Only a new record gets a snapshot here, so that a restore before
         * the first save finds a defined state; a reused one keeps its own. */
        ust->saved_states = initial;
        *udata_field = ust;
    }
    ust->curr_states = initial;
    return 1;
}

void save_hzgb2312_udata(void *ust)
{
    hz_udata *u = static_cast<hz_udata *>(ust);
    u->saved_states = u->curr_states;
}

void restore_hzgb2312_udata(void *ust)
{
    hz_udata *u = static_cast<hz_udata *>(ust);
    u->curr_states = u->saved_states;
}

/* ---- Reader ------------------------------------------------------------ */

/*
 * One character per call, with the shift sequences and line continuations
 * in front of it. A character ends the read as soon as its last byte is
 * gathered, so shift sequences behind it are left for the next read and no
 * byte beyond the character is looked at.
 */
size_t read_hzgb2312_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft, uint32_t *inc_out)
{
    assert(st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0);
    hz_udata *ust = static_cast<hz_udata *>(st->from_enc_udata);
    assert(ust != NULL);
    hz_states &cs = ust->curr_states;

    unsigned char src[2];
    size_t src_len = 0;
    size_t start = NO_START; /* first byte of the character, once known */
    size_t n = 0;            /* bytes consumed */

    while (n < inbytesleft) {
        const unsigned char b = inbuf[n++];
        switch (cs._gstate) {
        case G0:
            if (b == TILDE_BYTE) {
                cs._gstate = TILDE;
                continue;
            }
            start = n - 1;
            if (b >= MSB)
                goto reject;
            src[src_len++] = b;
            goto complete;

        case TILDE:
            if (cs._recover_gstate == G0) {
                switch (b) {
                case TILDE_BYTE: /* "~~": one tilde */
                    start = n - 2;
                    src[src_len++] = b;
                    cs._gstate = G0;
                    _save_recover_states(ust);
                    goto complete;
                case '{':
                    cs._shift_mode = GB_MODE;
                    cs._gstate = G2;
                    _save_recover_states(ust);
                    continue;
                case '\n': /* "~\n": a line continuation, no character */
                    cs._gstate = G0;
                    _save_recover_states(ust);
                    continue;
                }
            } else {
                switch (b) {
                case '}':
                    cs._shift_mode = ASCII_MODE;
                    cs._gstate = G0;
                    _save_recover_states(ust);
                    continue;
                case '\n': /* "~\n": a newline inside GB2312 text */
                    start = n - 2;
                    src[src_len++] = b;
                    cs._gstate = G2;
                    _save_recover_states(ust);
                    goto complete;
                }
            }
            /* The tilde alone is rejected; b is read again. */
            n--;
            start = n - 1;
            goto reject;

        case G2:
            if (b == TILDE_BYTE) {
                cs._gstate = TILDE;
                continue;
            }
            start = n - 1;
            if (b < 0x21 || b > 0x77)
                goto reject;
            src[src_len++] = b;
            cs._gstate = G2_LEAD;
            continue;

        case G2_LEAD: /* the character started at the row byte */
            if (b < 0x21 || b > 0x7E)
                goto reject;
            src[src_len++] = b;
            cs._gstate = G2;
            _save_recover_states(ust);
            goto complete;

        default: /* not a state init_hzgb2312_udata or a read leaves */
            start = n - 1;
            goto reject;
        }
    }

    /* The input ran out before a character was complete. Only a one-shot
     * conversion replaces it, so only there does it get a record: its tilde
     * or row byte behind the shift due, like any rejected character. */
    if (cs._gstate == TILDE || cs._gstate == G2_LEAD) {
        if (st->via_iconvstr && (st->conv_flags & (ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX))) {
            const size_t cut = cs._gstate == TILDE ? inbytesleft - 1 : start;
            record_bytes(st, ust, inbuf + cut, inbytesleft - cut);
        }
        cs._gstate = cs._recover_gstate;
        st->_errno = EINVAL;
        return 0;
    }
    *inc_out = ICV_NO_CHAR;
    if (st->conv_flags & (ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX))
        record_bytes(st, ust, nullptr, 0);
    return inbytesleft;

reject:
    cs._gstate = cs._recover_gstate;
    st->_errno = EILSEQ;
    if (st->conv_flags & (ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX))
        record_bytes(st, ust, inbuf + start, n - start);
    cs._record_mode = cs._shift_mode;
    return n;

complete:
    *inc_out = hzgb2312_to_inc(src, src_len);
    if (st->conv_flags & (ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX))
        record_bytes(st, ust, inbuf + start, n - start);
    cs._record_mode = cs._shift_mode;
    return n;
}

/* ---- Writer ------------------------------------------------------------ */

/* The bytes of one character are built first, so that a character that does
 * not fit leaves both the output and the mode untouched. */
int output_hzgb2312_char(iconv_state *st, uint32_t inc, unsigned char *outp, size_t out_left)
{
    hz_udata *ust = static_cast<hz_udata *>(st->to_enc_udata);
    assert(ust);

    unsigned char buf[4];
    size_t n = 0;
    unsigned char mode = ust->curr_states._shift_mode;
    if (inc < MSB) {
        if (mode == GB_MODE) {
            buf[n++] = TILDE_BYTE;
            buf[n++] = '}';
            mode = ASCII_MODE;
        }
        if (inc == TILDE_BYTE)
            buf[n++] = TILDE_BYTE;
        buf[n++] = static_cast<unsigned char>(inc);
    } else {
        if (mode == ASCII_MODE) {
            buf[n++] = TILDE_BYTE;
            buf[n++] = '{';
            mode = GB_MODE;
        }
        buf[n++] = static_cast<unsigned char>((inc >> 8) & 0x7F);
        buf[n++] = static_cast<unsigned char>(inc & 0x7F);
    }

    if (n > out_left) {
        st->_errno = E2BIG;
        return 0;
    }
    ust->curr_states._shift_mode = mode;
    std::memcpy(outp, buf, n);
    return static_cast<int>(n);
}

int reset_hzgb2312_shift_state(iconv_state *st, unsigned char *outp, size_t out_left)
{
    hz_udata *ust = static_cast<hz_udata *>(st->to_enc_udata);
    assert(ust);

    /* An error earlier in the stream does not keep the run open: output
     * written after a reset is read from ASCII mode. */
    if (ust->curr_states._shift_mode == ASCII_MODE)
        return 0;
    if (out_left < 2) {
        st->_errno = E2BIG;
        return 0;
    }
    outp[0] = TILDE_BYTE;
    outp[1] = '}';
    ust->curr_states._shift_mode = ASCII_MODE;
    return 2;
}

/* ---- GB2312 code conversion -------------------------------------------- */

void inc_to_mb(unsigned char *mb, size_t *len, uint32_t inc)
{
    const size_t n = inc > 0xFFFFFFu ? 4 : inc > 0xFFFFu ? 3 : inc > 0xFFu ? 2 : 1;
    for (size_t i = 0; i < n; i++)
        mb[i] = static_cast<unsigned char>(inc >> (8 * (n - 1 - i)));
    *len = n;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
int gb2312_to_ucs4(const unsigned char *mb, size_t len, uint32_t *ucs4)
{
    assert(mb && (len == 1 && *mb < MSB) || len == 2);
    if (len == 1) {
        *ucs4 = mb[0];
        return 1;
    }
    /* One unsigned comparison covers both bytes: codes below A1A1 wrap
     * around to large values. */
    const unsigned i = static_cast<unsigned>(mb[0] * GB2312_COLS + mb[1] - GB2312_INDEX_BIAS);
    if (i >= GB2312_CELLS)
        return 0;
    const uint32_t u = gb2312_unicode_tab[i];
    if (u == GB2312_UNMAPPED)
        return 0;
    *ucs4 = u;
    return 2;
}
#pragma GCC diagnostic pop

size_t ucs4_to_gb2312(uint32_t ucs4, unsigned char *mb)
{
    assert(mb);
    if (ucs4 < MSB) {
        mb[0] = static_cast<unsigned char>(ucs4);
        return 1;
    }
    ptrdiff_t lo = 0;
    ptrdiff_t hi = GB2312_MAPPED - 1;
    while (lo <= hi) {
        const ptrdiff_t mid = lo + (hi - lo) / 2;
        const uint32_t v = unicode_gb2312_tab[mid].ucs4;
        if (ucs4 < v) {
            hi = mid - 1;
        } else if (ucs4 > v) {
            lo = mid + 1;
        } else {
            const uint32_t gb = unicode_gb2312_tab[mid].gb;
            mb[0] = static_cast<unsigned char>((gb >> 8) | 0x80);
            mb[1] = static_cast<unsigned char>(gb | 0x80);
            return 2;
        }
    }
    if (const uint32_t gb = gb2312_written_also(ucs4)) {
        mb[0] = static_cast<unsigned char>(gb >> 8);
        mb[1] = static_cast<unsigned char>(gb);
        return 2;
    }
    return 0;
}

int hzgb2312_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc)
{
    unsigned char mb[4];
    size_t len;
    inc_to_mb(mb, &len, inc);
    uint32_t u;
    if (gb2312_to_ucs4(mb, len, &u) == 0)
        return 0;
    *ucs4 = u;
    *ucs4_len = sizeof(uint32_t);
    return 4;
}

/* Only the first code point is converted; the engine passes one at a time. */
int ucs4_to_hzgb2312_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len)
{
    (void)ucs4_len;
    unsigned char mb[2];
    const size_t len = ucs4_to_gb2312(*ucs4, mb);
    if (len == 0)
        return 0;
    mb_to_inc(mb, len, inc);
    return 4;
}

/* ---- Descriptor -------------------------------------------------------- */

extern "C" __attribute__((visibility("default"))) const encoding_desc hzgb2312_desc = {
    ICV_ASCII_REPLACEMENT_SLOTS,
    .init_udata = init_hzgb2312_udata,
    .save_udata = save_hzgb2312_udata,
    .restore_udata = restore_hzgb2312_udata,
    .read_char = read_hzgb2312_char,
    .read_wchar = nullptr,
    .output_char = output_hzgb2312_char,
    .output_wchar = nullptr,
    .reset_shift_state = reset_hzgb2312_shift_state,
    .to_ucs4 = hzgb2312_inc_to_ucs4,
    .from_ucs4 = ucs4_to_hzgb2312_inc,
};
