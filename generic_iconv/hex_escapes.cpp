/*
 * Turning hex escapes in the input ("IL--" or "NI--" and two hex digits, as
 * the substitution writes them) back into the raw byte they stand for.
 *
 * The step runs at the start of a cycle and reads up to six codes ahead.
 * Codes of a possible escape cut off by the end of an input buffer are held
 * in hex_buf and matched further by the next call, so that a stream converts
 * the same wherever the host cuts it.
 */
#include <errno.h>
#include <string.h>

#include "generic_iconv/engine_internal.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

namespace {

/* The enabled prefix whose first code is first, or null; "IL--" wins when
 * both could match. */
const uint32_t *chosen_prefix(const iconv_state *st, uint32_t first)
{
    const encoding_desc *from = st->from_enc;
    const uint32_t *prefix = nullptr;
    if ((st->conv_flags & NON_ID_HEX_TO_BYTE) && first == from->non_id_prefix[0])
        prefix = from->non_id_prefix;
    if ((st->conv_flags & ILLEGAL_HEX_TO_BYTE) && first == from->illegal_prefix[0])
        prefix = from->illegal_prefix;
    return prefix;
}

bool code_fits(const iconv_state *st, const uint32_t *prefix, int index, uint32_t code)
{
    if (index < 4)
        return code == prefix[index];
    return st->from_enc->hex_digit_value(code) != -1;
}

/* Whether codes[0..n) can be the start of an escape; an empty run can. */
bool can_begin_escape(const iconv_state *st, const uint32_t *codes, int n)
{
    if (n == 0)
        return true;
    const uint32_t *prefix = chosen_prefix(st, codes[0]);
    if (prefix == nullptr)
        return false;
    for (int i = 1; i < n; i++)
        if (!code_fits(st, prefix, i, codes[i]))
            return false;
    return true;
}

/* Reads again, from the cycle's snapshot, the characters between start and
 * end, so that the reader's state stands at end. */
void reread(iconv_state *st, read_char_fn reader, const unsigned char *start, const unsigned char *end,
            size_t available)
{
    const unsigned char *p = start;
    while (p < end) {
        uint32_t code = ICV_NO_CHAR;
        size_t n = reader(st, p, available - (size_t)(p - start), &code);
        if (st->_errno != 0 || n == 0)
            break;
        p += n;
    }
    st->_errno = 0;
}

/* How far the codes at the cycle's start, after those held from earlier
 * calls, match an escape. */
struct escape_match {
    int held;                 /* codes in hex_buf that fit */
    const unsigned char *pos; /* the input after the last code read */
    size_t src_len;           /* input left from pos */
    bool matching;            /* nothing broke the match (it may be unfinished) */
};

/* Reads codes into hex_buf while they fit the chosen prefix and two hex
 * digits, up to a whole escape or the end of the input. */
escape_match match_escape(iconv_state *st, read_char_fn reader, const unsigned char *start, size_t available)
{
    escape_match m = {st->hex_buf_len, start, available, true};
    const uint32_t *prefix = m.held > 0 ? chosen_prefix(st, st->hex_buf[0]) : nullptr;
    while (m.held < ICV_HEX_BUF_CODES) {
        uint32_t code = ICV_NO_CHAR;
        const size_t n = reader(st, m.pos, m.src_len, &code);
        if (st->_errno != 0 || n == 0) {
            m.matching = false;
            break;
        }
        if (code == ICV_NO_CHAR) {
            /* Shift sequences only: they carry no character, so they can
             * neither complete nor break an escape. */
            m.pos += n;
            m.src_len -= n;
            if (m.src_len == 0)
                break;
            continue;
        }
        st->hex_buf[m.held] = code;
        if (prefix == nullptr)
            prefix = chosen_prefix(st, st->hex_buf[0]);
        if (prefix == nullptr || !code_fits(st, prefix, m.held, code)) {
            m.matching = false;
            break;
        }
        m.pos += n;
        m.src_len -= n;
        m.held++;
        st->hex_buf_len = m.held;
        if (m.src_len == 0)
            break;
    }
    return m;
}

/* Acts on the match: writes the restored byte, holds the codes of an
 * unfinished escape, or gives up on the escape, writing held codes that
 * cannot begin one. */
hex_step_outcome settle_escape(iconv_state *st, read_char_fn reader, const escape_match &m, int held_at_start,
                               const unsigned char *start, size_t available, char **inbuf, size_t *inbytesleft,
                               char **outbuf, size_t *outbytesleft)
{
    const encoding_desc *from = st->from_enc;
    if (m.matching && m.held == ICV_HEX_BUF_CODES) {
        const int i0 = from->hex_digit_value(st->hex_buf[4]);
        const int i1 = from->hex_digit_value(st->hex_buf[5]);
        assert(i0 != -1 && i1 != -1);
        **outbuf = (char)(unsigned char)(i0 * 16 + i1);
        *outbuf += 1;
        *outbytesleft -= 1;
        *inbuf = const_cast<char *>(reinterpret_cast<const char *>(m.pos));
        *inbytesleft = m.src_len;
        st->hex_buf_len = 0;
        /* The byte is a character written: the reader's record of the
         * escape (with any shift sequence it carried) must not reach the
         * replacement of a later character. */
        st->bad_bytes_len = 0;
        return HEX_BYTE_WRITTEN;
    }
    if (m.matching) {
        assert(m.src_len == 0);
        *inbuf = const_cast<char *>(reinterpret_cast<const char *>(m.pos));
        *inbytesleft = 0;
        st->hex_buf_len = m.held;
        return HEX_HELD_TO_END;
    }

    if (st->_errno == EINVAL && !st->via_iconvstr && m.held > 0) {
        /* The buffer ends inside a sequence (a shift sequence, say) that may
         * still continue the escape: keep the codes that matched, consume up
         * to the sequence and let the next call go on from there. */
        if (from->restore_udata != nullptr)
            from->restore_udata(st->from_enc_udata);
        st->_errno = 0;
        reread(st, reader, start, m.pos, available);
        if (from->save_udata != nullptr)
            from->save_udata(st->from_enc_udata);
        *inbuf = const_cast<char *>(reinterpret_cast<const char *>(m.pos));
        *inbytesleft = m.src_len;
        st->hex_buf_len = m.held;
        st->_errno = EINVAL;
        return HEX_FAILED;
    }

    st->_errno = 0;
    if (held_at_start > 0) {
        /* Codes held from an earlier call that turn out not to begin an
         * escape: write out only the leading ones that cannot, as one group,
         * and go on matching with the rest, as one call over the whole
         * stream would. */
        int k = 1;
        while (k < held_at_start && !can_begin_escape(st, st->hex_buf + k, held_at_start - k))
            k++;
        st->hex_buf_len = held_at_start;
        if (!write_held_codes(st, st->hex_buf, (size_t)k, outbuf, outbytesleft))
            return HEX_FAILED;
        memmove(st->hex_buf, st->hex_buf + k, (size_t)(held_at_start - k) * 4);
        st->hex_buf_len = held_at_start - k;
        if (from->restore_udata != nullptr)
            from->restore_udata(st->from_enc_udata);
        return HEX_HELD_WRITTEN;
    }
    if (from->restore_udata != nullptr)
        from->restore_udata(st->from_enc_udata);
    st->hex_buf_len = 0;
    return HEX_NO_ESCAPE;
}

} // namespace

hex_step_outcome restore_hex_escape(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                    size_t *outbytesleft)
{
    const encoding_desc *from = st->from_enc;
    const read_char_fn reader = st->from_wchar ? from->read_wchar : from->read_char;
    const unsigned char *const start = reinterpret_cast<const unsigned char *>(*inbuf);
    const size_t available = *inbytesleft;
    const int held_at_start = st->hex_buf_len;
    const escape_match m = match_escape(st, reader, start, available);
    return settle_escape(st, reader, m, held_at_start, start, available, inbuf, inbytesleft, outbuf, outbytesleft);
}
