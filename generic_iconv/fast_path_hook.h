/*
 * How a module lends the engine a conversion loop specialised for its own
 * pair of encodings. _generic_iconv asks icv_module_fast_path at the start
 * of every call with input; the module's answer is its loop when the state
 * needs nothing but plain characters from it, else null. The engine knows
 * no encoding: the module source defines the hook, and an engine linked
 * without one gets the default below, which always answers null.
 *
 * A specialised loop hands every unusual character (invalid input, a
 * sequence cut off by the end of the input, too little output room, a
 * one-shot NUL) to generic_iconv_loop, so that what a call does stays
 * exactly what the generic loop does. Engine-internal; nothing here is
 * exported from a module.
 */
#ifndef FAST_PATH_HOOK_H
#define FAST_PATH_HOOK_H

#include <stddef.h>

#include "generic_iconv/generic_iconv.h"

/* Same contract as _generic_iconv for a call with input. */
typedef size_t (*fast_iconv_fn)(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                size_t *outbytesleft);

/* The module's specialised loop that may run this call on st, or null when
 * the generic loop must. Weak in the engine (fast_path_hook.cpp): a module
 * with a specialised loop defines it in its own source. */
fast_iconv_fn icv_module_fast_path(const iconv_state *st);

/* Nothing the generic loop does around every character: no wide-character
 * reader or writer, no direct converter, no composition, nothing held from
 * an earlier call. A loop that converts plain characters asks it first. */
static inline int icv_state_without_extras(const iconv_state *st)
{
    return !st->from_wchar && !st->to_wchar && st->inc_converter == NULL && st->compose_tab == NULL &&
           st->hex_buf_len == 0 && st->compose_buf_len == 0;
}

/* For the differential test and fuzz target, which run every build of a
 * module's loop beside the one the processor takes: the next build below
 * loop (AVX-512, AVX2, the baseline), null for the baseline. Defined by a
 * module source whose loop has more than one build. */
fast_iconv_fn icv_module_build_below(fast_iconv_fn loop);

/* The generic conversion loop (generic_iconv.cpp) for a call with input:
 * st and *inbuf are not null. It calls the encodings only through their
 * descriptors and is the reference for every specialised loop. */
size_t generic_iconv_loop(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

#endif
