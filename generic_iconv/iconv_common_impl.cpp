/*
 * The entry points every module shares: closing, converting, opening with
 * behaviour bits, one-shot string conversion and control requests. Only
 * _icv_open, in the module's own source, knows which encodings it pairs.
 */
#include <errno.h>
#include <stdlib.h>

#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

// Default visibility keeps the marked functions in the module's dynamic symbol table even when the
// rest is built hidden, so the host can look them up by name.
#define ICV_EXPORT __attribute__((visibility("default")))

namespace {
constexpr uint32_t DISCARD_BITS = ILLEGAL_DISCARD | NON_ID_DISCARD;
// The only caller bits _icv_iconvstr lets through: flags 0x0103 becomes 0x0003, so the discard bit
// 0x0100 is dropped.
constexpr int ONE_SHOT_BITS = STR_IGNORE_NUL | STR_REPLACE_INVALID;
iconv_state *const OPEN_FAILED = reinterpret_cast<iconv_state *>(-1);
} // namespace

extern "C" ICV_EXPORT const int _lib_version = 1;

extern "C" ICV_EXPORT void _icv_close(iconv_state *st)
{
    if (st == nullptr) {
        errno = EBADF;
        return;
    }
    // The engine's close still works on the state, so the memory can be freed only after it.
    _generic_iconv_close(st);
    free(st);
}

extern "C" ICV_EXPORT size_t _icv_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                        size_t *outbytesleft)
{
    return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

extern "C" ICV_EXPORT iconv_state *_icv_open_attr(int flags, void *reserved)
{
    (void)reserved;
    iconv_state *st = _icv_open();
    // The flags replace conv_flags as a whole, unchecked. The failure value is -1, not null, so it
    // must be told apart before st is dereferenced.
    if (st != OPEN_FAILED)
        st->conv_flags = (uint32_t)flags;
    return st;
}

extern "C" ICV_EXPORT size_t _icv_iconvstr(char *inarray, size_t *inlen, char *outarray, size_t *outlen, int flags)
{
    iconv_state *st = _icv_open_attr(flags & ONE_SHOT_BITS, nullptr);
    if (st == OPEN_FAILED)
        return (size_t)-1;
    // Set before the first conversion: with it, settle_escape does not hold an escape cut off by
    // the end of the input, as no later call will bring the rest.
    st->via_iconvstr = 1;

    char *in = inarray;
    char *out = outarray;
    size_t result = _icv_iconv(st, &in, inlen, &out, outlen);
    // Copied now because the closing calls below run on the same state and may overwrite _errno.
    const int status = st->_errno;
    if (status == 0) {
        // Null input asks for the return to the initial shift state. If that fails, the whole
        // conversion fails, although all input was converted.
        if (_icv_iconv(st, nullptr, nullptr, &out, outlen) == (size_t)-1)
            result = (size_t)-1;
    } else if (status == EILSEQ || status == EINVAL) {
        /* The output converted so far ends in the initial shift state; when
         * there is no room for that, the output is what is short. */
        if (_icv_iconv(st, nullptr, nullptr, &out, outlen) == (size_t)-1)
            errno = E2BIG;
        else
            errno = status;
    }
    // Closing may change errno, and the caller needs the conversion's own.
    const int saved_errno = errno;
    _icv_close(st);
    errno = saved_errno;
    return result;
}

// Each request passes one int through arg: the get requests write it, the set requests read it. A
// null cd or arg ends the program, in NDEBUG builds too.
extern "C" ICV_EXPORT int _icv_iconvctl(iconv_state *cd, int request, void *arg)
{
    assert(cd != NULL && arg != NULL);
    int *value = static_cast<int *>(arg);
    switch (request) {
    case CTL_GET_FLAGS:
        *value = (int)cd->conv_flags;
        break;
    // One of the two bits is enough for 1, but CTL_SET_DISCARD moves both: from 0x0100, setting 1
    // gives 0x0900 and setting 0 then gives 0, not 0x0100.
    case CTL_GET_DISCARD:
        *value = (cd->conv_flags & DISCARD_BITS) != 0;
        break;
    case CTL_GET_TRANSLITERATE:
        *value = (cd->conv_flags & NON_ID_TRANSLITERATE) != 0;
        break;
    // Overwrites every bit, unlike the two set requests below, which leave the other bits as they
    // were.
    case CTL_SET_FLAGS:
        cd->conv_flags = (uint32_t)*value;
        break;
    case CTL_SET_DISCARD:
        if (*value)
            cd->conv_flags |= DISCARD_BITS;
        else
            cd->conv_flags &= ~DISCARD_BITS;
        break;
    case CTL_SET_TRANSLITERATE:
        if (*value)
            cd->conv_flags |= NON_ID_TRANSLITERATE;
        else
            cd->conv_flags &= ~NON_ID_TRANSLITERATE;
        break;
    case CTL_GET_REQUEST7_VALUE:
        *value = cd->request7_value;
        break;
    default:
        errno = ENOTSUP;
        return -1;
    }
    return 0;
}
