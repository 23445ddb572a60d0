/*
 * Composition and decomposition through a table installed on a state: on
 * input, a run of up to four codes that a table entry lists is delivered as
 * its one composed code; on output, a composed code is written as its run.
 * No encoding of ours installs a table; the engine supports it for those
 * that do.
 */
#include <string.h>

#include "generic_iconv/engine_internal.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

compose_result compose_match(const uint32_t *buf, uint32_t buf_len, const compose_entry *tab, uint32_t comp_len,
                             uint32_t *inc)
{
    assert(buf_len && comp_len && inc);
    for (uint32_t i = 0; i < comp_len; i++) {
        const compose_entry *e = &tab[i];
        if (e->seq_len > 4 || e->seq_len < buf_len)
            continue;
        if (memcmp(e->seq, buf, (size_t)buf_len * 4) != 0)
            continue;
        if (e->seq_len == buf_len) {
            *inc = e->composed;
            return COMPOSE_FULL;
        }
        return COMPOSE_PARTIAL;
    }
    return COMPOSE_NO_MATCH;
}

const compose_entry *find_decomposition(const iconv_state *st, uint32_t code)
{
    for (uint32_t i = 0; i < st->compose_tab_len; i++)
        if (st->compose_tab[i].composed == code)
            return st->compose_tab[i].seq_len != 0 ? &st->compose_tab[i] : nullptr;
    return nullptr;
}

size_t generic_read_compose_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft, uint32_t *inc)
{
    const encoding_desc *from = st->from_enc;
    const read_char_fn reader = st->from_wchar ? from->read_wchar : from->read_char;
    const unsigned char *p = inbuf;
    size_t left = inbytesleft;
    const uint32_t held = st->compose_buf_len; /* codes an earlier call left */

    bool have_first = false;
    uint32_t first_code = ICV_NO_CHAR;
    int first_errno = 0;
    size_t first_left = inbytesleft;
    compose_result match = COMPOSE_PARTIAL;
    uint32_t composed = ICV_NO_CHAR;
    bool stopped = false;
    uint32_t appended = 0;

    while (left > 0) {
        uint32_t code = ICV_NO_CHAR;
        const size_t n = reader(st, p, left, &code);
        p += n;
        left -= n;
        if (!have_first) {
            have_first = true;
            first_code = code;
            first_errno = st->_errno;
            first_left = left;
        }
        if (st->_errno != 0 || code == ICV_NO_CHAR) {
            stopped = true;
            break;
        }
        if (st->compose_buf_len >= ICV_COMPOSE_BUF_CODES) {
            match = COMPOSE_NO_MATCH;
        } else {
            st->compose_buf[st->compose_buf_len++] = code;
            appended++;
            match =
                compose_match(st->compose_buf, st->compose_buf_len, st->compose_tab, st->compose_tab_len, &composed);
        }
        if (match != COMPOSE_PARTIAL) {
            st->compose_buf_len = 0;
            break;
        }
    }

    if (!stopped && match == COMPOSE_FULL) {
        *inc = composed;
        st->_errno = 0;
        return (size_t)(p - inbuf);
    }
    if (match == COMPOSE_NO_MATCH && held > 0) {
        /* This read does not extend the codes an earlier call held: the
         * first of them goes out now, without input, and the rest are
         * matched again with this call's characters, which are read anew. */
        if (from->restore_udata != nullptr)
            from->restore_udata(st->from_enc_udata);
        *inc = st->compose_buf[0];
        memmove(st->compose_buf, st->compose_buf + 1, (size_t)(held - 1) * 4);
        st->compose_buf_len = held - 1;
        st->_errno = 0;
        return 0;
    }
    if (match == COMPOSE_NO_MATCH || (stopped && left > 0)) {
        /* The first character goes alone; what followed it is read again,
         * so none of this read's codes stays held. */
        if (match == COMPOSE_NO_MATCH)
            st->compose_buf_len = 0;
        else
            st->compose_buf_len -= appended;
        *inc = first_code;
        st->_errno = first_errno;
        return inbytesleft - first_left;
    }
    /* The input ran out inside a possible sequence: hold the codes, take
     * all input, and let the next call or the reset finish them. */
    if (from->save_udata != nullptr)
        from->save_udata(st->from_enc_udata);
    return inbytesleft;
}
