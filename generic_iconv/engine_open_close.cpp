/*
 * Opening and closing a conversion for any pair of encoding descriptors:
 * each encoding's private record, and the transliteration plug-in.
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

#include "generic_iconv/engine_internal.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

#define ICV_EXPORT __attribute__((visibility("default")))

extern "C" ICV_EXPORT int _generic_iconv_open(iconv_state *st)
{
    assert(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL);
    assert(!st->from_wchar || !st->to_wchar);
    // The reports quote these two conditions exactly as written.
    // clang-format off
    assert(st->from_wchar? (NULL != st->from_enc->read_wchar): 1);
    assert(st->to_wchar? (NULL != st->to_enc->output_wchar): 1);
    // clang-format on

    int result = 1;
    if (st->from_enc->init_udata != nullptr)
        result = st->from_enc->init_udata(&st->from_enc_udata) > 0 ? 1 : 0;
    if (st->to_enc->init_udata != nullptr && result == 1)
        result = st->to_enc->init_udata(&st->to_enc_udata) > 0 ? 1 : 0;

    /* A failed load would overwrite the ENOMEM of a failed init_udata. */
    const int saved_errno = errno;
    const translit_plugin plugin = load_translit_plugin();
    st->translit_handle = plugin.handle;
    st->translit_func = plugin.entry;
    /* A missing plug-in or entry is no error of the open: a host that asks
     * dlerror() after it must not see the loader's message for it. */
    if (st->translit_handle == nullptr || st->translit_func == nullptr)
        (void)dlerror();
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
