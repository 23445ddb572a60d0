/*
 * The call without input: what the engine still holds goes out, the writer
 * returns to its initial shift state, and both private records start over.
 */
#include <errno.h>

#include "generic_iconv/engine_internal.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

size_t generic_iconv_reset(iconv_state *st, char **outbuf, size_t *outbytesleft)
{
    const encoding_desc *from = st->from_enc;
    const encoding_desc *to = st->to_enc;
    /* Whatever the last call ended in, the output goes back to its initial
     * state: a writer that saw an old error would leave a shift open. */
    st->_errno = 0;
    if (outbuf == nullptr || *outbuf == nullptr) {
        /* No room to write held codes: a fresh stream starts without them. */
        st->hex_buf_len = 0;
        st->compose_buf_len = 0;
        st->bad_bytes_len = 0;
    } else {
        if (from->restore_udata != nullptr)
            from->restore_udata(st->from_enc_udata);
        if (st->hex_buf_len > 0) {
            if (!write_held_codes(st, st->hex_buf, (size_t)st->hex_buf_len, outbuf, outbytesleft)) {
                errno = E2BIG;
                return (size_t)-1;
            }
            st->hex_buf_len = 0;
        }
        if (st->compose_buf_len > 0) {
            assert(st->from_enc != st->to_enc);
            const uint32_t held = st->compose_buf_len <= 4 ? st->compose_buf_len : 4;
            if (!write_held_codes(st, st->compose_buf, held, outbuf, outbytesleft)) {
                errno = E2BIG;
                return (size_t)-1;
            }
            st->compose_buf_len = 0;
        }
        if (to->reset_shift_state != nullptr) {
            int n = to->reset_shift_state(st, reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft);
            if (st->_errno == E2BIG) {
                errno = E2BIG;
                return (size_t)-1;
            }
            *outbuf += n;
            *outbytesleft -= (size_t)n;
        }
        st->bad_bytes_len = 0; /* a shift recorded for the old stream is not the new one's */
    }
    if (from->init_udata != nullptr)
        (void)from->init_udata(&st->from_enc_udata);
    if (to->init_udata != nullptr)
        (void)to->init_udata(&st->to_enc_udata);
    return 0;
}
