/*
 * What a module's _icv_open does, given the two descriptors it pairs:
 * allocate a zero-filled state, bind the encodings, let the engine set them
 * up, and clean up on failure with errno kept.
 */
#ifndef OPEN_PAIRING_H
#define OPEN_PAIRING_H

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "generic_iconv/generic_iconv.h"

static inline iconv_state *open_pairing(const encoding_desc *from, const encoding_desc *to)
{
    /* Zeroed here rather than by calloc, which in glibc bypasses the thread's
     * cache of freed blocks: an open after a close then reuses the block. */
    iconv_state *st = static_cast<iconv_state *>(malloc(sizeof(iconv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<iconv_state *>(-1);
    }
    __asm__("" : "+r"(st)); /* keeps g++ from folding malloc + memset back into calloc */
    memset(st, 0, sizeof(iconv_state));
    st->from_enc = from;
    st->to_enc = to;
    if (!_generic_iconv_open(st)) {
        const int saved_errno = errno;
        _icv_close(st);
        errno = saved_errno;
        return reinterpret_cast<iconv_state *>(-1);
    }
    return st;
}

#endif
