/*
 * The HZ-GB2312 to UCS-4LE module: the one place that knows which two
 * encodings this module converts between.
 */
#include <errno.h>
#include <stdlib.h>

#include "generic_iconv/generic_iconv.h"

extern "C" __attribute__((visibility("default"))) iconv_state *_icv_open(void)
{
    iconv_state *st = static_cast<iconv_state *>(calloc(1, sizeof(iconv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return reinterpret_cast<iconv_state *>(-1);
    }
    st->from_enc = &hzgb2312_desc;
    st->to_enc = &ucs4le_desc;
    if (!_generic_iconv_open(st)) {
        const int saved_errno = errno;
        _icv_close(st);
        errno = saved_errno;
        return reinterpret_cast<iconv_state *>(-1);
    }
    return st;
}
