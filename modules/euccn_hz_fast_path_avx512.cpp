/*
 * The EUC-CN to HZ-GB2312 loop with the AVX-512 steps: the runs of
 * euccn_hz_fast_path.cpp behind mixed text sixty-four bytes a step
 * (euccn_hz_blocks.h). Only called where the processor has what
 * loop_isa_processor_has_avx512() asks.
 */
#include "modules/euccn_hz_fast_path.h"
#include "modules/hz_forward_isa.h"

#if HZ_FWD_HAVE_AVX2_BUILD

#define HZ_FWD_AVX512 1
#include "modules/euccn_hz_runs.h"

size_t euccn_hz_fast_iconv_avx512(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                  size_t *outbytesleft)
{
    return hz_enc::encode_iconv<euccn_hz::euccn_reader>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

#endif
