/*
 * The EUC-CN to HZ-GB2312 specialised loop, bound to the engine's hook by
 * the module source euc_cn_to_hz_gb2312.cpp (and by the gconv adapter's
 * direct step). Not exported from any module.
 */
#ifndef EUCCN_HZ_FAST_PATH_H
#define EUCCN_HZ_FAST_PATH_H

#include <stddef.h>

#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"

/* euccn_hz_fast_iconv when the state qualifies for it (the pairing
 * euccn_desc to hzgb2312_desc, no escape-restoring bit, nothing held, the
 * writer's record in a mode), else null. */
fast_iconv_fn euccn_hz_fast_path_for(const iconv_state *st);

/* The build of the loop the processor and ICV_ISA allow: one of those
 * below. */
fast_iconv_fn euccn_hz_fast_kernel(void);

/* The loop itself, the baseline build: only to be called on a state for
 * which euccn_hz_fast_path_for returns a build of it. */
size_t euccn_hz_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

#if defined(__x86_64__) && defined(__SSE2__)
/* The AVX-512 build: only where loop_isa_processor_has_avx512(). */
size_t euccn_hz_fast_iconv_avx512(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                  size_t *outbytesleft);
#endif

/* The build below kernel, which the differential test runs beside it, or
 * null below the baseline. */
fast_iconv_fn euccn_hz_fast_build_below(fast_iconv_fn kernel);

#endif
