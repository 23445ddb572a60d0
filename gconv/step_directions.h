/*
 * The conversions the adapter's steps run: one direction for each pair of
 * names its gconv-modules.d file declares, with the descriptors the engine
 * pairs for it and glibc's buffer sizes. The steps to and from INTERNAL
 * (hzgb2312_gconv.cpp) and the direct steps between HZ-GB2312 and EUC-CN
 * and UTF-8 (direct_steps.cpp), which spare glibc's step through INTERNAL.
 */
#ifndef GCONV_STEP_DIRECTIONS_H
#define GCONV_STEP_DIRECTIONS_H

#include <atomic>

#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"

struct direction {
    const encoding_desc *from;
    const encoding_desc *to;
    int min_from, max_from, min_to, max_to;
    /* The writer is HZ-GB2312 and the reader's codes are code points: a
     * character GB2312 lacks is invalid input for glibc, or, under
     * //TRANSLIT, a stand-in. */
    bool from_unicode;
    /* The loop a call from the initial state runs, without and with
     * //TRANSLIT: the engine's choice for such a state, which is the same
     * at every call, kept once asked (null before). */
    mutable std::atomic<fast_iconv_fn> initial_loop[2] = {};
};

/* The direct step from HZ-GB2312 to other_name (from_hz) or back, with
 * the other charset named as glibc names it in a step, or null when the
 * adapter declares none. */
const direction *direct_step_direction(const char *other_name, bool from_hz);

/* The specialised loop of the module that pairs st's encodings, when it
 * takes st, else null: what each module lends its engine, lent here to the
 * adapter's. A state that differs from the module's only in the strict
 * mapping of from_unicode directions, or in reading INTERNAL (internal: the
 * adapter's UCS-4LE reader that takes U+FEFF for a character), is offered
 * as the module's: such a loop converts only characters that both convert
 * alike (plain ASCII, characters GB2312 holds) and hands every other one,
 * U+FEFF among them, to the generic loop on st itself. */
fast_iconv_fn adapter_fast_path(const iconv_state *st, inc_converter_fn strict_mapping, const encoding_desc *internal);

#endif
