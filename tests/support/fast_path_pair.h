/*
 * What the shared selection tests (fast_path_selection_test.cpp) need to
 * know of a module's specialised loop; each test program that links a
 * module defines this_pair for the loop of that module.
 */
#ifndef FAST_PATH_PAIR_H
#define FAST_PATH_PAIR_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "encodings/HZ-GB2312.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "support/fast_path_differ.h"
#include "support/loop_builds.h"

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

/* The bits of a loop that writes HZ-GB2312: it takes every bit but those
 * that restore escapes, which look ahead at every character. */
inline const std::vector<uint32_t> HZ_WRITER_ACCEPTED_BITS = {
    0u,
    ILLEGAL_DISCARD,
    STR_REPLACE_INVALID,
    ILLEGAL_REPLACE_HEX,
    NON_ID_DISCARD,
    NON_ID_REPLACE_HEX,
    NON_ID_TRANSLITERATE,
    STR_IGNORE_NUL,
    ILLEGAL_DISCARD | NON_ID_REPLACE_HEX | STR_IGNORE_NUL,
};
inline const std::vector<uint32_t> HZ_WRITER_DECLINED_BITS = {ILLEGAL_HEX_TO_BYTE, NON_ID_HEX_TO_BYTE};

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

/* A loop that writes HZ-GB2312 declines a writer in neither mode (no call
 * leaves one) and takes it again once it is in one. */
inline void expect_declines_hz_writer_in_no_mode(iconv_state *st)
{
    hz_udata *hz = static_cast<hz_udata *>(st->to_enc_udata);
    hz->curr_states._shift_mode = 0;
    EXPECT_EQ(this_pair.choose(st), nullptr);
    hz->curr_states._shift_mode = GB_MODE;
    EXPECT_EQ(this_pair.choose(st), this_pair.loop);
}

/* The loop alone, called once on a fresh state with room to spare, converts
 * the whole of in to out. */
inline void expect_loop_converts(const std::string &in, const std::string &out)
{
    opened c;
    std::string ib = in;
    char ob[256];
    char *ip = ib.data(), *op = ob;
    size_t il = ib.size(), ol = sizeof ob;
    ASSERT_EQ(this_pair.loop(c.st, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(std::string(ob, op), out);
    EXPECT_EQ(il, 0u);
}

/* A loop's builds, narrowest first (the baseline, AVX2, perhaps AVX-512):
 * chosen is the widest the processor has (as /proc/cpuinfo says) and
 * ICV_ISA allows, and the differ runs every build below it beside it. */
inline void expect_builds(fast_iconv_fn chosen, std::initializer_list<fast_iconv_fn> builds)
{
    const auto widest = static_cast<loop_builds::build>(builds.size() - 1);
    const loop_builds::build want = std::min(loop_builds::expected(), widest);
    EXPECT_EQ(chosen, builds.begin()[want]) << "expected the " << loop_builds::name_of(want) << " build";
    fast_iconv_fn below = nullptr;
    for (fast_iconv_fn b : builds) {
        EXPECT_EQ(icv_module_build_below(b), below);
        below = b;
    }
}

inline void expect_baseline_and_avx2_builds(fast_iconv_fn chosen, fast_iconv_fn baseline, fast_iconv_fn avx2)
{
    expect_builds(chosen, {baseline, avx2});
}

/* Behaviour bits at open, and whether the states behave as in a one-shot
 * conversion. */
struct flag_case {
    uint32_t flags;
    bool one_shot;
};

inline const flag_case EDGE_FLAG_CASES[] = {
    {0, false},
    {ILLEGAL_DISCARD, false},
    {STR_REPLACE_INVALID, false},
    {ILLEGAL_REPLACE_HEX, false},
    {NON_ID_DISCARD, false},
    {NON_ID_REPLACE_HEX, false},
    {NON_ID_TRANSLITERATE, false},
    {ILLEGAL_HEX_TO_BYTE, false},
    {0, true},
    {STR_IGNORE_NUL, true},
    {STR_REPLACE_INVALID, true},
    {ILLEGAL_DISCARD | NON_ID_DISCARD | STR_IGNORE_NUL, true},
    {ILLEGAL_REPLACE_HEX, true},
};

/* Each text cut at every byte, with each of rooms as the first call's
 * output room (run_split), under each of EDGE_FLAG_CASES: the default path
 * must leave what the generic loop leaves every time, and the specialised
 * loop must take at least half the calls. */
template <typename Texts>
void expect_every_split_agrees(const Texts &texts, std::initializer_list<size_t> rooms)
{
    size_t fast = 0, calls = 0;
    for (const auto &t : texts) {
        const std::vector<unsigned char> text(std::begin(t), std::end(t));
        for (const flag_case &fc : EDGE_FLAG_CASES)
            for (size_t cut = 0; cut <= text.size(); cut++)
                for (size_t room : rooms) {
                    differ d(fc.flags, fc.one_shot);
                    run_split(d, text, cut, room);
                    ASSERT_TRUE(d.ok()) << d.failure() << "\n  input "
                                        << ::testing::PrintToString(std::string(text.begin(), text.end())) << ", flags "
                                        << fc.flags << " one-shot " << fc.one_shot << " cut " << cut << " room "
                                        << room;
                    fast += d.counts().fast_calls;
                    calls += d.counts().calls;
                }
    }
    EXPECT_GT(fast, calls / 2);
}

/* Each piece inserted into each long base text (words or runs longer than
 * four of the widest build's blocks) at every position up to past four
 * blocks, the whole text in one call with a large room and a room that
 * ends near the piece: the default path must leave what the generic loop
 * leaves, whatever stretch of whole blocks the piece cuts short. */
inline void expect_pieces_in_long_texts_agree(std::initializer_list<std::string> bases,
                                              std::initializer_list<std::string> pieces)
{
    const flag_case cases[] = {{0, false}, {0, true}, {ILLEGAL_DISCARD | STR_IGNORE_NUL, true}};
    for (const std::string &base : bases)
        for (size_t at = 0; at < 330; at++)
            for (const std::string &piece : pieces) {
                std::string s = base;
                s.insert(at, piece);
                const std::vector<unsigned char> text(s.begin(), s.end());
                for (const flag_case &fc : cases)
                    for (size_t room : {size_t{4096}, at + 3}) {
                        differ d(fc.flags, fc.one_shot);
                        run_split(d, text, text.size(), room);
                        ASSERT_TRUE(d.ok())
                            << d.failure() << "\n  piece " << ::testing::PrintToString(piece) << " at " << at
                            << " flags " << fc.flags << " one-shot " << fc.one_shot << " room " << room;
                    }
            }
}

} // namespace fpdiff

#endif
