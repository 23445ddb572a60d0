/*
 * What the shared selection tests (fast_path_selection_test.cpp) need to
 * know of a module's specialised loop; each test program that links a
 * module defines this_pair for the loop of that module.
 */
#ifndef FAST_PATH_PAIR_H
#define FAST_PATH_PAIR_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"

namespace fpdiff {

struct fast_path_pair {
    fast_iconv_fn (*choose)(const iconv_state *st); /* the loop's own selection */
    fast_iconv_fn loop;
    std::vector<uint32_t> accepted_flags; /* bits at open the loop takes */
    std::vector<uint32_t> declined_flags; /* bits at open it leaves to the generic loop, if any */
    std::string sample_in;                /* converted through the module's default path */
    std::string sample_out;               /* what the converter writes for it */
};

extern const fast_path_pair this_pair;

/* The accepted bits of a loop that takes every behaviour bit: none, each
 * alone, and two mixes. */
inline const std::vector<uint32_t> EVERY_BEHAVIOUR_BIT = {
    0u,
    ILLEGAL_DISCARD,
    STR_REPLACE_INVALID,
    STR_IGNORE_NUL,
    NON_ID_DISCARD,
    NON_ID_TRANSLITERATE,
    ILLEGAL_REPLACE_HEX,
    NON_ID_REPLACE_HEX,
    ILLEGAL_HEX_TO_BYTE,
    NON_ID_HEX_TO_BYTE,
    ILLEGAL_DISCARD | STR_REPLACE_INVALID | STR_IGNORE_NUL,
    ILLEGAL_REPLACE_HEX | ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE,
};

/* A state of the linked module, closed at the end of the scope. */
struct opened {
    explicit opened(uint32_t flags = 0) : st(_icv_open_attr(static_cast<int>(flags), nullptr)) {}
    ~opened() { _icv_close(st); }
    opened(const opened &) = delete;
    opened &operator=(const opened &) = delete;
    iconv_state *st;
};

/* The loop declines a state whose writer is its reader's encoding, or whose
 * reader is its writer's; st is left as it was. */
inline void expect_declines_other_pairings(iconv_state *st)
{
    const encoding_desc *from = st->from_enc, *to = st->to_enc;
    st->to_enc = from;
    EXPECT_EQ(this_pair.choose(st), nullptr);
    st->to_enc = to;
    st->from_enc = to;
    EXPECT_EQ(this_pair.choose(st), nullptr);
    st->from_enc = from;
}

} // namespace fpdiff

#endif
