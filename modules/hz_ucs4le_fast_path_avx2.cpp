/*
 * The HZ-GB2312 to UCS-4LE loop with the AVX2 steps (hz_forward_isa.h says
 * how): the same kernel and output as hz_ucs4le_fast_path.cpp, whose long
 * ASCII runs take thirty-two bytes a step. Only called where the processor
 * has AVX2.
 */
#include "modules/hz_forward_isa.h"
#include "modules/hz_ucs4le_fast_path.h"

#if HZ_FWD_HAVE_AVX2_BUILD

#define HZ_FWD_AVX2 1
#include "modules/hz_forward_kernel.h"
#include "modules/hz_ucs4le_output.h"

size_t hz_ucs4le_fast_iconv_avx2(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                 size_t *outbytesleft)
{
    return hz_fwd::forward_iconv<hz_ucs4le::ucs4le_output>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

#endif
