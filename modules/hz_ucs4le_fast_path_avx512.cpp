/*
 * The HZ-GB2312 to UCS-4LE loop with the AVX-512 steps: the kernel and
 * output of the AVX2 build, and mixed text sixty-four bytes a step
 * (hz_ucs4le_blocks.h). Only called where the processor has what
 * processor_has_blocks() asks.
 */
#include "modules/hz_forward_isa.h"
#include "modules/hz_ucs4le_fast_path.h"

#if HZ_FWD_HAVE_AVX2_BUILD

#define HZ_FWD_AVX512 1
#include "modules/hz_forward_kernel.h"
#include "modules/hz_ucs4le_output.h"

size_t hz_ucs4le_fast_iconv_avx512(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                   size_t *outbytesleft)
{
    return hz_fwd::forward_iconv<hz_ucs4le::ucs4le_output>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

bool hz_ucs4le_processor_has_avx512_steps()
{
    return hz_ucs4le::processor_has_blocks();
}

#endif
