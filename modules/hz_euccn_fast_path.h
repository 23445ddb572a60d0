/*
 * The HZ-GB2312 to EUC-CN specialised loop, bound to the engine's hook by
 * the module source hz_gb2312_to_euc_cn.cpp (and by the gconv adapter's
 * direct step). Not exported from any module.
 */
#ifndef HZ_EUCCN_FAST_PATH_H
#define HZ_EUCCN_FAST_PATH_H

#include <stddef.h>

#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"

/* hz_euccn_fast_iconv when the state qualifies for it (the pairing
 * hzgb2312_desc to euccn_desc, a settled reader, nothing the generic loop
 * does around every character), else null. */
fast_iconv_fn hz_euccn_fast_path_for(const iconv_state *st);

/* The build of the loop the processor and ICV_ISA allow: one of those
 * below. */
fast_iconv_fn hz_euccn_fast_kernel(void);

/* The loop itself, the baseline build: only to be called on a state for
 * which hz_euccn_fast_path_for returns a build of it. */
size_t hz_euccn_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

#if defined(__x86_64__) && defined(__SSE2__)
/* The AVX-512 build: only where loop_isa_processor_has_avx512(). */
size_t hz_euccn_fast_iconv_avx512(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                  size_t *outbytesleft);
#endif

/* The build below kernel, which the differential test runs beside it, or
 * null below the baseline. */
fast_iconv_fn hz_euccn_fast_build_below(fast_iconv_fn kernel);

#endif
