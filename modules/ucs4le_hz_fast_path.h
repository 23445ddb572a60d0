/*
 * The UCS-4LE to HZ-GB2312 specialised loop, for the module source
 * ucs4le_to_hz_gb2312.cpp and the differential tests. Not exported from any
 * module.
 */
#ifndef UCS4LE_HZ_FAST_PATH_H
#define UCS4LE_HZ_FAST_PATH_H

#include <stddef.h>

#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"

/* ucs4le_hz_fast_kernel() when the state qualifies for it (the pairing
 * ucs4le_desc to hzgb2312_desc, no escape-restoring bit, nothing held, the
 * records in the forms this module leaves them), else null. */
fast_iconv_fn ucs4le_hz_fast_path_for(const iconv_state *st);

/* The build of the loop this processor runs: the widest of AVX-512, AVX2
 * and the baseline that it has and ICV_ISA allows (loop_isa.h). */
fast_iconv_fn ucs4le_hz_fast_kernel(void);

/* The loop itself, baseline, AVX2 and AVX-512 builds (the wider ones only
 * where the processor has what they use; on other targets they are the
 * baseline again): only to be called on a state for which
 * ucs4le_hz_fast_path_for returns a loop. */
size_t ucs4le_hz_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
size_t ucs4le_hz_fast_iconv_avx2(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                 size_t *outbytesleft);
size_t ucs4le_hz_fast_iconv_avx512(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                   size_t *outbytesleft);

/* The next build below loop (AVX-512, AVX2, the baseline), null for the
 * baseline. */
fast_iconv_fn ucs4le_hz_build_below(fast_iconv_fn loop);

#endif
