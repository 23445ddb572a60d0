/*
 * The EUC-CN to HZ-GB2312 conversion loop. Both encodings hold the same
 * codes, so a character is its own bytes turned over: ASCII as it stands
 * (the tilde doubled), a pair with the high bit of both bytes cleared,
 * with "~{" or "~}" in front of the first character of each mode. Plain
 * ASCII is checked and copied sixteen bytes at a time; pairs are checked
 * sixteen bytes at a time (both bytes in A1..FE, every row one that the
 * table fills) and written with one store, the other rows cell by cell
 * against the table.
 *
 * It converts only plain characters. Any other cycle (invalid input, a
 * pair in a cell without a character, a pair cut off by the end of the
 * input, a NUL that ends a one-shot conversion, output room too small for
 * the next character) is handed to the generic loop with the input
 * limited to the bytes the reader looks at there (euccn_bytes_looked_at:
 * a rejected first byte of a pair brings the byte behind it, a cycle of
 * its own whatever follows), so that the generic loop runs exactly those,
 * with the call's output room, and control comes back here right after it.
 *
 * The call around the runs is the one every HZ-writing loop shares
 * (hz_encoder_loop.h). A call therefore leaves what the generic loop
 * leaves: the same bytes at the same positions, the same result, errno and
 * _errno, non_id_count, and the HZ writer's mode and snapshot (the mode in
 * which the last group began). The differential test and fuzz target hold
 * it to that.
 */
#include "encodings/EUC-CN.h"
#include "encodings/HZ-GB2312.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/euccn_hz_fast_path.h"
#include "modules/euccn_hz_runs.h"
#include "modules/hz_encoder_loop.h"
#include "modules/hz_forward_isa.h"
#include "modules/loop_isa.h"

fast_iconv_fn euccn_hz_fast_kernel(void)
{
#if HZ_FWD_HAVE_AVX2_BUILD
    /* Asked once; the processor does not change under a running program. */
    static const fast_iconv_fn kernel =
        loop_isa_baseline_or_avx512<fast_iconv_fn>(euccn_hz_fast_iconv, euccn_hz_fast_iconv_avx512);
    return kernel;
#else
    return euccn_hz_fast_iconv;
#endif
}

fast_iconv_fn euccn_hz_fast_path_for(const iconv_state *st)
{
    return hz_enc::takes_state(st, &euccn_desc) ? euccn_hz_fast_kernel() : nullptr;
}

size_t euccn_hz_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    return hz_enc::encode_iconv<euccn_hz::euccn_reader>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

fast_iconv_fn euccn_hz_fast_build_below(fast_iconv_fn kernel)
{
#if HZ_FWD_HAVE_AVX2_BUILD
    if (kernel == euccn_hz_fast_iconv_avx512)
        return euccn_hz_fast_iconv;
#endif
    (void)kernel;
    return nullptr;
}
