/*
 * A toy conversion module for the host's tests: ASCII to UCS-4LE, with the
 * caret notation "^@".."^_" for the control characters 0..31 so that a
 * character can be two bytes long and cut by a buffer end. Bytes from 0x80
 * up, and a caret followed by anything else, are invalid. Built in four
 * variants: complete (FAKE_COMPLETE), without _icv_iconvctl (FAKE_NO_CTL),
 * one whose open always fails (FAKE_OPEN_FAILS), and a line-buffered one
 * (FAKE_LINE_BUFFERED) that takes at most one whole line a call: input
 * after the first newline, or input without one, is left unconsumed with
 * EINVAL, as a module that converts line by line may do.
 */
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "generic_iconv/generic_iconv.h"

namespace {

// The toy's record is a whole iconv_state, as a host may read it (the count
// of non-identical conversions, always 0 here); it uses only the flags.
using toy_state = iconv_state;

iconv_state *const open_failed = reinterpret_cast<iconv_state *>(static_cast<intptr_t>(-1));

toy_state *toy(iconv_state *cd)
{
    return cd;
}

iconv_state *open_with(uint32_t flags)
{
#ifdef FAKE_OPEN_FAILS
    (void)flags;
    errno = EMFILE;
    return open_failed;
#else
    auto *st = static_cast<toy_state *>(std::calloc(1, sizeof(toy_state)));
    if (!st) {
        errno = ENOMEM;
        return open_failed;
    }
    st->conv_flags = flags;
    return reinterpret_cast<iconv_state *>(st);
#endif
}

size_t failure(int e)
{
    errno = e;
    return static_cast<size_t>(-1);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) iconv_state *_icv_open(void)
{
    return open_with(0);
}

__attribute__((visibility("default"))) iconv_state *_icv_open_attr(int flags, void *)
{
    return open_with(static_cast<uint32_t>(flags));
}

__attribute__((visibility("default"))) void _icv_close(iconv_state *st)
{
    if (!st)
        errno = EBADF;
    std::free(st);
}

__attribute__((visibility("default"))) size_t _icv_iconv(iconv_state *cd, char **inbuf, size_t *inleft, char **outbuf,
                                                         size_t *outleft)
{
    toy_state *st = toy(cd);
    if (!st)
        return failure(EBADF);
    if (!inbuf || !*inbuf)
        return 0; // nothing held, no shift state
    errno = 0;
#ifdef FAKE_LINE_BUFFERED
    const void *newline = std::memchr(*inbuf, '\n', *inleft);
    if (!newline)
        return failure(EINVAL);
    const size_t line = static_cast<size_t>(static_cast<const char *>(newline) - *inbuf) + 1;
    const size_t after_line = *inleft - line;
    *inleft = line;
#else
    const size_t after_line = 0;
#endif
    // Whatever stops the loop, the input after the line is given back.
    struct restore_left {
        size_t *left, after;
        ~restore_left() { *left += after; }
    } restore{inleft, after_line};
    while (*inleft > 0) {
        auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
        uint32_t code = in[0];
        size_t used = 1;
        bool valid = code < 0x80;
        if (code == '^') {
            if (*inleft < 2)
                return failure(EINVAL);
            used = 2;
            code = in[1] - 0x40u;
            valid = in[1] >= 0x40 && in[1] <= 0x5F;
        }
        if (!valid) {
            if (st->conv_flags & ILLEGAL_DISCARD) {
                *inbuf += used;
                *inleft -= used;
                continue;
            }
            if (!(st->conv_flags & STR_REPLACE_INVALID))
                return failure(EILSEQ);
            code = '?';
        }
        if (*outleft < 4)
            return failure(E2BIG);
        for (int i = 0; i < 4; i++)
            (*outbuf)[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
        *outbuf += 4;
        *outleft -= 4;
        *inbuf += used;
        *inleft -= used;
    }
    return after_line > 0 ? failure(EINVAL) : 0;
}

__attribute__((visibility("default"))) size_t _icv_iconvstr(char *in, size_t *inlen, char *out, size_t *outlen,
                                                            int flags)
{
    iconv_state *st = _icv_open_attr(flags & (STR_IGNORE_NUL | STR_REPLACE_INVALID), nullptr);
    if (st == open_failed)
        return static_cast<size_t>(-1);
    size_t r = _icv_iconv(st, &in, inlen, &out, outlen);
    int e = errno;
    _icv_close(st);
    errno = e;
    return r;
}

#ifndef FAKE_NO_CTL
__attribute__((visibility("default"))) int _icv_iconvctl(iconv_state *cd, int request, void *arg)
{
    toy_state *st = toy(cd);
    auto *value = static_cast<int32_t *>(arg);
    switch (request) {
    case CTL_GET_FLAGS:
        *value = static_cast<int32_t>(st->conv_flags);
        return 0;
    case CTL_SET_FLAGS:
        st->conv_flags = static_cast<uint32_t>(*value);
        return 0;
    default:
        errno = ENOTSUP;
        return -1;
    }
}
#endif

} // extern "C"
