/*
 * The specialised HZ-GB2312 to EUC-CN loop: the rows of the shared
 * selection tests (fast_path_selection_test.cpp) and the pairings and
 * records it declines. The differential cases (fast_path_diff_test.cpp)
 * prove what it does once chosen.
 */
#include <gtest/gtest.h>

#include <string>

#include "encodings/HZ-GB2312.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_euccn_fast_path.h"
#include "support/fast_path_pair.h"
#include "support/loop_builds.h"

using namespace std::string_literals;

const fpdiff::fast_path_pair fpdiff::this_pair = {
    hz_euccn_fast_path_for,
    hz_euccn_fast_kernel(),
    /* the kernel writes escapes and restores bytes itself */
    fpdiff::EVERY_BEHAVIOUR_BIT,
    {},
    "A~{0!!*~}~~"s,
    "A\xB0\xA1\xA1\xAA~"s,
};

namespace {

using fpdiff::opened;

TEST(HzEuccnFastPathSelection, DeclinesOtherPairingsAndUnsettledReaders)
{
    opened c;
    fpdiff::expect_declines_other_pairings(c.st);

    hz_udata *hz = static_cast<hz_udata *>(c.st->from_enc_udata);
    hz->curr_states = {TILDE, G0, ASCII_MODE, ASCII_MODE};
    EXPECT_EQ(hz_euccn_fast_path_for(c.st), nullptr);
    hz->curr_states = {G2_LEAD, G2, GB_MODE, GB_MODE};
    EXPECT_EQ(hz_euccn_fast_path_for(c.st), nullptr);
    hz->curr_states = hz_between_characters(1);
    EXPECT_EQ(hz_euccn_fast_path_for(c.st), hz_euccn_fast_kernel());
}

TEST(HzEuccnFastPathSelection, TakesTheAvx512BuildWhereTheProcessorHasItAndIcvIsaAllows)
{
    const loop_builds::build want = loop_builds::expected();
#if defined(__x86_64__)
    EXPECT_EQ(hz_euccn_fast_kernel(), want == loop_builds::avx512 ? hz_euccn_fast_iconv_avx512 : hz_euccn_fast_iconv)
        << "expected the " << loop_builds::name_of(want == loop_builds::avx512 ? want : loop_builds::baseline)
        << " build";
    /* The differential test runs the baseline beside it. */
    EXPECT_EQ(hz_euccn_fast_build_below(hz_euccn_fast_iconv_avx512), hz_euccn_fast_iconv);
#else
    EXPECT_EQ(hz_euccn_fast_kernel(), hz_euccn_fast_iconv) << loop_builds::name_of(want);
#endif
    EXPECT_EQ(hz_euccn_fast_build_below(hz_euccn_fast_iconv), nullptr);
}

TEST(HzEuccnFastPathDifferential, LongWordsAndRunsCutShortAtEveryPositionOfFourBlocks)
{
    std::string word, run = "~{";
    for (int i = 0; i < 70; i++)
        word += "abcdefghi ";
    for (int i = 0; i < 350; i++)
        run += "0!";
    fpdiff::expect_pieces_in_long_texts_agree({word, run}, {"~~"s, "~\n"s, "\x80"s, "\0"s, "~}"s, "*!"s, "0"s});
}

} // namespace
