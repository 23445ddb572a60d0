/*
 * The HZ-GB2312 to EUC-CN loop with the AVX-512 steps: the kernel and
 * output of hz_euccn_fast_path.cpp, with the AVX2 steps of the kernel's long
 * ASCII runs under the restoring bits, and mixed text sixty-four bytes a
 * step (hz_euccn_blocks.h). Only called where the processor has what
 * loop_isa_processor_has_avx512() asks.
 */
#include "modules/hz_euccn_fast_path.h"
#include "modules/hz_forward_isa.h"

#if HZ_FWD_HAVE_AVX2_BUILD

#define HZ_FWD_AVX512 1
#include "modules/hz_euccn_output.h"
#include "modules/hz_forward_kernel.h"

size_t hz_euccn_fast_iconv_avx512(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                  size_t *outbytesleft)
{
    return hz_fwd::forward_iconv<hz_euccn::euccn_output>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

#endif
