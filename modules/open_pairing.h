/*
 * What a module's _icv_open does, given the two descriptors it pairs:
 * allocate a zero-filled state, bind the encodings, let the engine set them
 * up, and clean up on failure with errno kept.
 */
#ifndef OPEN_PAIRING_H
#define OPEN_PAIRING_H

#include <errno.h>
#include <stdlib.h>

#include "generic_iconv/generic_iconv.h"

static inline iconv_state *open_pairing(const encoding_desc *from, const encoding_desc *to)
{
    iconv_state *st = static_cast<iconv_state *>(calloc(1, sizeof(iconv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<iconv_state *>(-1);
    }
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
