/*
 * The HZ-GB2312 to UCS-4LE specialised loop, bound to the engine's hook by
 * the module source hz_gb2312_to_ucs4le.cpp (and by the gconv adapter). Not
 * exported from any module.
 */
#ifndef HZ_UCS4LE_FAST_PATH_H
#define HZ_UCS4LE_FAST_PATH_H

#include <stddef.h>

#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"

/* hz_ucs4le_fast_kernel() when the state qualifies for it (the pairing
 * hzgb2312_desc to ucs4le_desc, settled reader and writer), else null. */
fast_iconv_fn hz_ucs4le_fast_path_for(const iconv_state *st);

/* The build of the loop this processor runs: AVX-512 where it has what
 * that build's steps use, else AVX2 where it has it, else the baseline;
 * no wider than ICV_ISA allows (loop_isa.h). */
fast_iconv_fn hz_ucs4le_fast_kernel(void);

/* The loop itself, baseline (SSE2 on x86-64), AVX2 and AVX-512 builds:
 * only to be called on a state for which hz_ucs4le_fast_path_for returns a
 * loop, the others only where the processor has what they use. */
size_t hz_ucs4le_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
size_t hz_ucs4le_fast_iconv_avx2(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                 size_t *outbytesleft);
size_t hz_ucs4le_fast_iconv_avx512(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                   size_t *outbytesleft);
bool hz_ucs4le_processor_has_avx512_steps(void);

/* For the differential test and fuzz target, which run the other builds
 * beside the kernel chosen: the next build below kernel (AVX-512, AVX2,
 * baseline), null for the baseline itself. */
fast_iconv_fn icv_fast_path_baseline_kernel(fast_iconv_fn kernel);

#endif
