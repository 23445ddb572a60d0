/*
 * The UTF-8 to HZ-GB2312 specialised loop, bound to the engine's hook by
 * the module source UTF-8%HZ-GB2312.cpp. Not exported from any module.
 */
#ifndef UTF8_HZ_FAST_PATH_H
#define UTF8_HZ_FAST_PATH_H

#include <stddef.h>

#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"

/* utf8_hz_fast_kernel() when the state qualifies for it (the pairing
 * utf8_desc to hzgb2312_desc, no escape-restoring bit, nothing held, a
 * writer in one of its modes), else null. */
fast_iconv_fn utf8_hz_fast_path_for(const iconv_state *st);

/* The build of the loop this processor runs: AVX2 where it has it and
 * ICV_ISA allows it (loop_isa.h), else the baseline. */
fast_iconv_fn utf8_hz_fast_kernel(void);

/* The loop itself, baseline and AVX2 builds (the latter only where the
 * processor has AVX2; on other targets it is the baseline again): only to
 * be called on a state for which utf8_hz_fast_path_for returns a loop. */
size_t utf8_hz_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
size_t utf8_hz_fast_iconv_avx2(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

/* The next build below loop (AVX2, the baseline), null for the baseline. */
fast_iconv_fn utf8_hz_build_below(fast_iconv_fn loop);

#endif
