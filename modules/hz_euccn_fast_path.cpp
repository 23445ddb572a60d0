/*
 * The HZ-GB2312 to EUC-CN conversion loop: the forward kernel
 * (hz_forward_kernel.h) with EUC-CN output (hz_euccn_output.h), built here
 * for the baseline, SSE2, and in hz_euccn_fast_path_avx512.cpp with the
 * AVX-512 blocks, taken where the processor has them and ICV_ISA allows it
 * (loop_isa.h).
 *
 * It converts only plain characters and the shift sequences and line
 * continuations in front of them, under every behaviour bit, and leaves
 * what the generic loop leaves: the same bytes at the same positions, the
 * slack behind them as it was, the same result, errno and _errno, the
 * reader's live state and snapshot, its byte record and escape look-ahead.
 * The differential test and fuzz target hold both builds to that.
 */
#include <cstdint>

#include "encodings/EUC-CN.h"
#include "modules/hz_euccn_fast_path.h"
#include "modules/hz_euccn_output.h"
#include "modules/hz_forward_kernel.h"
#include "modules/loop_isa.h"

fast_iconv_fn hz_euccn_fast_kernel(void)
{
#if HZ_FWD_HAVE_AVX2_BUILD
    /* Asked once; the processor does not change under a running program. */
    static const fast_iconv_fn kernel =
        loop_isa_baseline_or_avx512<fast_iconv_fn>(hz_euccn_fast_iconv, hz_euccn_fast_iconv_avx512);
    return kernel;
#else
    return hz_euccn_fast_iconv;
#endif
}

fast_iconv_fn hz_euccn_fast_path_for(const iconv_state *st)
{
    if (st->to_enc != &euccn_desc || !hz_fwd::takes_reader_state(st))
        return nullptr;
    /* The generic loop runs unusual cycles with room for the longest
     * character, which holds a replacement only while it is one character. */
    if (euccn_desc.non_id_chars_len > sizeof(uint32_t))
        return nullptr;
    return hz_euccn_fast_kernel();
}

size_t hz_euccn_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    return hz_fwd::forward_iconv<hz_euccn::euccn_output>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

fast_iconv_fn hz_euccn_fast_build_below(fast_iconv_fn kernel)
{
#if HZ_FWD_HAVE_AVX2_BUILD
    if (kernel == hz_euccn_fast_iconv_avx512)
        return hz_euccn_fast_iconv;
#endif
    (void)kernel;
    return nullptr;
}
