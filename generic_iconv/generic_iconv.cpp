/*
 * The generic conversion engine: opening and closing a conversion for any
 * pair of encoding descriptors, and the conversion loop.
 *
 * One cycle converts one character: snapshot the reader, read, convert the
 * code through UCS-4 (or a direct converter), apply a policy when a step
 * fails, write the resulting group of codes all or nothing. Any failing exit
 * restores the reader's snapshot, so the caller's input position and the
 * reader's shift state always agree and a failed call can simply be repeated
 * once its cause is removed.
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "generic_iconv/engine_internal.h"
#include "generic_iconv/fast_path.h"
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
bool apply_illegal_policy(iconv_state *st, int status, uint32_t *work, size_t *fill,
                          const unsigned char *start, size_t consumed)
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
        replace_input_with_hex_string(st, work, fill, start, consumed, 0);
    } else {
        st->_errno = status;
        return false;
    }
    st->_errno = 0;
    return true;
}

/* Converts one from-encoding code into the work buffer. Returns false when
 * the code is invalid and no policy applies (EILSEQ in st->_errno). */
bool convert_code(iconv_state *st, uint32_t inc, uint32_t *work, size_t *fill,
                  const unsigned char *start, size_t consumed)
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

inline bool write_code(iconv_state *st, output_char_fn writer, uint32_t code,
                       char **outbuf, size_t *outbytesleft)
{
    int n = writer(st, code, reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft);
    if (n <= 0)
        return false;
    *outbuf += n;
    *outbytesleft -= (size_t)n;
    return true;
}

} // namespace

void generic_output_str(iconv_state *st, const uint32_t *codes, size_t len,
                        char **outbuf, size_t *outbytesleft)
{
    const encoding_desc *to = st->to_enc;
    if (to->save_udata != nullptr)
        to->save_udata(st->to_enc_udata);
    char *const out_start = *outbuf;
    const size_t left_start = *outbytesleft;
    const output_char_fn writer = st->to_wchar ? to->output_wchar : to->output_char;
    const bool decompose = st->compose_tab != nullptr && st->compose_mode == 1;
    const size_t n = len / 4;
    for (size_t i = 0; i < n; i++) {
        const uint32_t code = codes[i];
        if (decompose && code >= ICV_COMPOSED_FIRST) {
            const compose_entry *e = find_decomposition(st, code);
            if (e == nullptr)
                continue;
            uint32_t seq[4];
            const uint32_t seq_len = e->seq_len <= 4 ? e->seq_len : 4;
            memcpy(seq, e->seq, sizeof seq);
            for (uint32_t j = 0; j < seq_len; j++)
                if (!write_code(st, writer, seq[j], outbuf, outbytesleft))
                    goto rollback;
            continue;
        }
        if (!write_code(st, writer, code, outbuf, outbytesleft))
            goto rollback;
    }
    return;
rollback:
    *outbuf = out_start;
    *outbytesleft = left_start;
    if (to->restore_udata != nullptr)
        to->restore_udata(st->to_enc_udata);
}

void incs_to_incs(iconv_state *st, uint32_t *outp, size_t *out_len,
                  const uint32_t *codes, size_t len)
{
    *out_len = 0;
    size_t filled = 0;
    for (size_t i = 0; i < len / 4; i++) {
        uint32_t *slot = outp + filled / 4;
        if (st->inc_converter != nullptr) {
            int ret_len = st->inc_converter(slot, codes[i]);
            assert(ret_len > 0);
            filled += 4;
        } else {
            uint32_t ucs4[ICV_UCS4_CODES];
            size_t ucs4_len = 0;
            int ret_len = st->from_enc->to_ucs4(ucs4, &ucs4_len, codes[i]);
            assert(ret_len > 0);
            ret_len = st->to_enc->from_ucs4(slot, ucs4, ucs4_len);
            assert(ret_len > 0);
            filled += (size_t)ret_len & ~(size_t)3;
        }
    }
    *out_len = filled;
}

bool write_held_codes(iconv_state *st, const uint32_t *codes, size_t count,
                      char **outbuf, size_t *outbytesleft)
{
    if (st->from_enc == st->to_enc) {
        generic_output_str(st, codes, count * 4, outbuf, outbytesleft);
    } else {
        uint32_t converted[ICV_HEX_BUF_CODES];
        size_t len = 0;
        if (count > ICV_HEX_BUF_CODES)
            count = ICV_HEX_BUF_CODES;
        incs_to_incs(st, converted, &len, codes, count * 4);
        generic_output_str(st, converted, len, outbuf, outbytesleft);
    }
    return st->_errno != E2BIG;
}

extern "C" ICV_EXPORT int _generic_iconv_open(iconv_state *st)
{
    assert(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL);
    assert(!st->from_wchar || !st->to_wchar);
    assert(st->from_wchar? (NULL != st->from_enc->read_wchar): 1);
    assert(st->to_wchar? (NULL != st->to_enc->output_wchar): 1);

    int result = 1;
    if (st->from_enc->init_udata != nullptr)
        result = st->from_enc->init_udata(&st->from_enc_udata) > 0 ? 1 : 0;
    if (st->to_enc->init_udata != nullptr && result == 1)
        result = st->to_enc->init_udata(&st->to_enc_udata) > 0 ? 1 : 0;

    /* A failed load would overwrite the ENOMEM of a failed init_udata. */
    const int saved_errno = errno;
    st->translit_handle = dlopen(icv_translit_plugin_path, RTLD_LAZY);
    if (st->translit_handle != nullptr)
        st->translit_func = translit_plugin_entry(st->translit_handle);
    errno = saved_errno;
    return result;
}

extern "C" ICV_EXPORT void _generic_iconv_close(iconv_state *st)
{
    if (st->from_enc_udata != nullptr) {
        free(st->from_enc_udata);
        st->from_enc_udata = nullptr;
    }
    if (st->to_enc_udata != nullptr) {
        free(st->to_enc_udata);
        st->to_enc_udata = nullptr;
    }
    if (st->translit_handle != nullptr)
        dlclose(st->translit_handle);
}

size_t generic_iconv_reset(iconv_state *st, char **outbuf, size_t *outbytesleft)
{
    const encoding_desc *from = st->from_enc;
    const encoding_desc *to = st->to_enc;
    if (st->_errno == E2BIG)
        st->_errno = 0;
    if (outbuf != nullptr && *outbuf != nullptr) {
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
    }
    st->_errno = 0;
    if (from->init_udata != nullptr)
        (void)from->init_udata(&st->from_enc_udata);
    if (to->init_udata != nullptr)
        (void)to->init_udata(&st->to_enc_udata);
    return 0;
}

extern "C" ICV_EXPORT size_t _generic_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft,
                                            char **outbuf, size_t *outbytesleft)
{
    if (st == nullptr) {
        errno = EBADF;
        return (size_t)-1;
    }
    if (inbuf == nullptr || *inbuf == nullptr)
        return generic_iconv_reset(st, outbuf, outbytesleft);
    /* A loop specialised for this pair of encodings takes the call when the
     * state qualifies; it hands anything unusual back to the loop below. */
    if (const fast_iconv_fn fast = select_fast_path(st))
        return fast(st, inbuf, inbytesleft, outbuf, outbytesleft);
    return generic_iconv_loop(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

size_t generic_iconv_loop(iconv_state *st, char **inbuf, size_t *inbytesleft,
                          char **outbuf, size_t *outbytesleft)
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
        if (st->_errno == E2BIG)
            break;
        if (status == EINVAL) {
            assert(st->via_iconvstr);
            consumed = *inbytesleft; /* the rest of the input goes with the incomplete character */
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
