/*
 * The generic conversion engine's loop: _generic_iconv and the cycle it
 * repeats. Opening and closing, writing code groups and the end-of-input
 * reset have files of their own.
 *
 * One cycle converts one character: snapshot the reader, read, convert the
 * code through UCS-4 (or a direct converter), apply a policy when a step
 * fails, write the resulting group of codes all or nothing. Any failing exit
 * restores the reader's snapshot, so the caller's input position and the
 * reader's shift state always agree and a failed call can simply be repeated
 * once its cause is removed.
 */
#include <errno.h>

#include "generic_iconv/engine_internal.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

#define ICV_EXPORT __attribute__((visibility("default")))

namespace {

inline read_char_fn active_reader(const iconv_state *st)
{
    if (st->compose_tab != nullptr && st->compose_mode == 0)
        return generic_read_compose_char;
    return st->from_wchar ? st->from_enc->read_wchar : st->from_enc->read_char;
}

/* Applies the illegal-input policy for the given status. Returns false when
 * no bit applies; the status is then left in st->_errno. */
bool apply_illegal_policy(iconv_state *st, int status, uint32_t *work, size_t *fill, const unsigned char *start,
                          size_t consumed)
{
    const uint32_t flags = st->conv_flags;
    *fill = 0;
    if (flags & ILLEGAL_DISCARD) {
        /* dropped */
    } else if (flags & STR_REPLACE_INVALID) {
        const encoding_desc *to = st->to_enc;
        size_t n = to->non_id_chars_len / 4;
        if (n > ICV_WORK_CODES)
            n = ICV_WORK_CODES;
        for (size_t i = 0; i < n; i++)
            (void)to->from_ucs4(&work[i], &to->non_id_chars[i], 4);
        *fill = n * 4;
    } else if (flags & ILLEGAL_REPLACE_HEX) {
        replace_input_with_hex_string(st, work, fill, start, consumed, ICV_HEX_ILLEGAL);
    } else {
        st->_errno = status;
        return false;
    }
    st->_errno = 0;
    return true;
}

/* Converts one from-encoding code into the work buffer. Returns false when
 * the code is invalid and no policy applies (EILSEQ in st->_errno). */
bool convert_code(iconv_state *st, uint32_t inc, uint32_t *work, size_t *fill, const unsigned char *start,
                  size_t consumed)
{
    const encoding_desc *from = st->from_enc;
    const encoding_desc *to = st->to_enc;
    if (from == to) {
        work[0] = inc;
        *fill = 4;
        return true;
    }
    uint32_t ucs4[ICV_UCS4_CODES];
    size_t ucs4_len = 0;
    if (st->inc_converter != nullptr) {
        int r = st->inc_converter(&work[0], inc);
        if (r == -1)
            return apply_illegal_policy(st, EILSEQ, work, fill, start, consumed);
        if (r == 0) {
            (void)from->to_ucs4(ucs4, &ucs4_len, inc);
            process_non_identical(st, work, fill, start, consumed, ucs4, ucs4_len);
        } else {
            *fill = 4;
        }
        return true;
    }
    if (from->to_ucs4(ucs4, &ucs4_len, inc) <= 0)
        return apply_illegal_policy(st, EILSEQ, work, fill, start, consumed);
    int n = to->from_ucs4(work, ucs4, ucs4_len);
    if (n <= 0)
        process_non_identical(st, work, fill, start, consumed, ucs4, ucs4_len);
    else
        *fill = (size_t)n;
    return true;
}

} // namespace

extern "C" ICV_EXPORT size_t _generic_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                            size_t *outbytesleft)
{
    if (st == nullptr) {
        errno = EBADF;
        return (size_t)-1;
    }
    if (inbuf == nullptr || *inbuf == nullptr)
        return generic_iconv_reset(st, outbuf, outbytesleft);
    /* The module's specialised loop, if it has one, takes the call when the
     * state qualifies; it hands anything unusual back to the loop below. */
    if (const fast_iconv_fn fast = icv_module_fast_path(st))
        return fast(st, inbuf, inbytesleft, outbuf, outbytesleft);
    return generic_iconv_loop(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

size_t generic_iconv_loop(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    st->non_id_count = 0;
    st->_errno = 0;
    errno = 0;

    const encoding_desc *const from = st->from_enc;
    while (*inbytesleft > 0 && *outbytesleft > 0) {
        const unsigned char *const start = reinterpret_cast<const unsigned char *>(*inbuf);
        const size_t avail = *inbytesleft;
        uint32_t inc = ICV_NO_CHAR;
        uint32_t work[ICV_WORK_CODES];
        size_t fill = 0;
        const size_t counted = st->non_id_count; /* before this character */

        if (from->save_udata != nullptr)
            from->save_udata(st->from_enc_udata);

        if (st->conv_flags & (ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE)) {
            const hex_step_outcome step = restore_hex_escape(st, inbuf, inbytesleft, outbuf, outbytesleft);
            if (step == HEX_BYTE_WRITTEN || step == HEX_HELD_WRITTEN)
                continue;
            if (step != HEX_NO_ESCAPE)
                break;
        }

        size_t consumed = active_reader(st)(st, start, avail, &inc);
        const int status = st->_errno;
        if (status != 0) {
            if (status != EILSEQ && !(status == EINVAL && st->via_iconvstr))
                break;
            /* A one-shot input cut off inside a character: the rest of the
             * input is that character, replaced and consumed whole. */
            if (status == EINVAL)
                consumed = avail;
            if (!apply_illegal_policy(st, status, work, &fill, start, consumed))
                break;
        } else if (inc == 0) {
            if (st->via_iconvstr) {
                if (!(st->conv_flags & STR_IGNORE_NUL))
                    break; /* a one-shot conversion ends in front of a NUL */
            } else {
                work[0] = 0;
                fill = 4;
            }
        } else if (inc == ICV_NO_CHAR) {
            /* shift sequences alone; the reader's record stays for the next character */
            *inbuf += consumed;
            *inbytesleft -= consumed;
            continue;
        } else if (!convert_code(st, inc, work, &fill, start, consumed)) {
            break;
        }

        generic_output_str(st, work, fill, outbuf, outbytesleft);
        if (st->_errno == E2BIG) {
            /* not consumed: the call that converts it counts it */
            st->non_id_count = counted;
            break;
        }
        if (status == EINVAL) {
            assert(st->via_iconvstr);
        }
        st->bad_bytes_len = 0;
        *inbuf += consumed;
        *inbytesleft -= consumed;
    }

    if (st->_errno != 0) {
        if (from->restore_udata != nullptr)
            from->restore_udata(st->from_enc_udata);
        errno = st->_errno;
        return (size_t)-1;
    }
    if (*inbytesleft > 0 && *outbytesleft == 0) {
        st->_errno = E2BIG;
        errno = E2BIG;
        return (size_t)-1;
    }
    return st->non_id_count;
}
