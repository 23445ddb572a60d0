/*
 * The HZ-GB2312 to UCS-4LE conversion loop: the forward kernel
 * (hz_forward_kernel.h) with UCS-4LE output (hz_ucs4le_output.h), built
 * here for the baseline, SSE2, in hz_ucs4le_fast_path_avx2.cpp for AVX2 and
 * in hz_ucs4le_fast_path_avx512.cpp for AVX-512, each taken where the
 * processor has it and ICV_ISA allows it (loop_isa.h).
 *
 * It converts only plain characters and the shift sequences and line
 * continuations in front of them, under every behaviour bit, and leaves
 * what the generic loop leaves: the same bytes at the same positions, the
 * same result, errno and _errno, the reader's live state and snapshot, its
 * byte record and escape look-ahead, and the UCS-4 writer's record. The
 * differential test and fuzz target hold both builds to that.
 */
#include "encodings/UCS-4.h"
#include "modules/hz_forward_kernel.h"
#include "modules/hz_ucs4le_fast_path.h"
#include "modules/hz_ucs4le_output.h"
#include "modules/loop_isa.h"

#if HZ_FWD_HAVE_AVX2_BUILD
namespace {

bool processor_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace
#endif

fast_iconv_fn hz_ucs4le_fast_kernel(void)
{
#if HZ_FWD_HAVE_AVX2_BUILD
    /* Asked once; the processor does not change under a running program. */
    static const fast_iconv_fn kernel = [] {
        const loop_isa allowed = loop_isa_allowed();
        if (allowed >= LOOP_ISA_AVX512 && hz_ucs4le_processor_has_avx512_steps())
            return hz_ucs4le_fast_iconv_avx512;
        if (allowed >= LOOP_ISA_AVX2 && processor_has_avx2())
            return hz_ucs4le_fast_iconv_avx2;
        return hz_ucs4le_fast_iconv;
    }();
    return kernel;
#else
    return hz_ucs4le_fast_iconv;
#endif
}

fast_iconv_fn hz_ucs4le_fast_path_for(const iconv_state *st)
{
    if (st->to_enc != &ucs4le_desc || !hz_fwd::takes_reader_state(st))
        return nullptr;
    const unicode_udata *uu = static_cast<const unicode_udata *>(st->to_enc_udata);
    if (uu == nullptr)
        return nullptr;
    /* A writer's record fixed otherwise than little-endian without a mark
     * is left to it. */
    if (uu->endianness_set && !(uu->little_endian && uu->bom_done))
        return nullptr;
    return hz_ucs4le_fast_kernel();
}

size_t hz_ucs4le_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    return hz_fwd::forward_iconv<hz_ucs4le::ucs4le_output>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

fast_iconv_fn icv_fast_path_baseline_kernel(fast_iconv_fn kernel)
{
#if HZ_FWD_HAVE_AVX2_BUILD
    if (kernel == hz_ucs4le_fast_iconv_avx512)
        return hz_ucs4le_fast_iconv_avx2;
    if (kernel == hz_ucs4le_fast_iconv_avx2)
        return hz_ucs4le_fast_iconv;
#endif
    (void)kernel;
    return nullptr;
}
