/*
 * The EUC-CN to HZ-GB2312 specialised loop, bound to the engine's hook by
 * the module source euc_cn_to_hz_gb2312.cpp (and by the gconv adapter's
 * direct step). Not exported from any module.
 */
#ifndef EUCCN_HZ_FAST_PATH_H
#define EUCCN_HZ_FAST_PATH_H

#include <stddef.h>

#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"

/* euccn_hz_fast_iconv when the state qualifies for it (the pairing
 * euccn_desc to hzgb2312_desc, no escape-restoring bit, nothing held, the
 * writer's record in a mode), else null. */
fast_iconv_fn euccn_hz_fast_path_for(const iconv_state *st);

/* The loop itself: only to be called on a state for which
 * euccn_hz_fast_path_for returns it. */
size_t euccn_hz_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

#endif
