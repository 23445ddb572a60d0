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

/* The loop itself: only to be called on a state for which
 * hz_euccn_fast_path_for returns it. */
size_t hz_euccn_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

#endif
