/*
 * The specialised EUC-CN to HZ-GB2312 loop against the generic loop, its
 * reference: when the loop is chosen and when it must decline, and, on
 * hand-picked and random inputs with random behaviour bits and buffer
 * splits, that a call through it leaves exactly what the generic loop
 * leaves (support/fast_path_differ.h says what is compared). The selection
 * cases all loops share are fast_path_selection_test.cpp's, with this
 * pair's rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encodings/HZ-GB2312.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/euccn_hz_fast_path.h"
#include "support/fast_path_differ.h"
#include "support/fast_path_pair.h"
#include "support/loop_builds.h"

using namespace std::string_literals;

const fpdiff::fast_path_pair fpdiff::this_pair = {
    euccn_hz_fast_path_for,          euccn_hz_fast_kernel(), fpdiff::HZ_WRITER_ACCEPTED_BITS,
    fpdiff::HZ_WRITER_DECLINED_BITS, "A\xB0\xA1\xA1\xAA~"s,  "A~{0!!*~}~~"s,
};

namespace {

using fpdiff::opened;
using fpdiff::seeded;

std::vector<unsigned char> bytes(const std::string &s)
{
    return {s.begin(), s.end()};
}

TEST(EuccnHzFastPathSelection, DeclinesOtherPairingsAndWritersOutOfMode)
{
    opened c;
    fpdiff::expect_declines_other_pairings(c.st);
    hz_udata *hz = static_cast<hz_udata *>(c.st->to_enc_udata);
    hz->curr_states._shift_mode = 0;
    EXPECT_EQ(euccn_hz_fast_path_for(c.st), nullptr);
    hz->curr_states._shift_mode = GB_MODE;
    EXPECT_EQ(euccn_hz_fast_path_for(c.st), euccn_hz_fast_kernel());
}

TEST(EuccnHzFastPathSelection, TakesTheAvx512BuildWhereTheProcessorHasItAndIcvIsaAllows)
{
    const loop_builds::build want = loop_builds::expected();
#if defined(__x86_64__)
    EXPECT_EQ(euccn_hz_fast_kernel(), want == loop_builds::avx512 ? euccn_hz_fast_iconv_avx512 : euccn_hz_fast_iconv)
        << "expected the " << loop_builds::name_of(want == loop_builds::avx512 ? want : loop_builds::baseline)
        << " build";
    /* The differential test runs the baseline beside it. */
    EXPECT_EQ(euccn_hz_fast_build_below(euccn_hz_fast_iconv_avx512), euccn_hz_fast_iconv);
#else
    EXPECT_EQ(euccn_hz_fast_kernel(), euccn_hz_fast_iconv) << loop_builds::name_of(want);
#endif
    EXPECT_EQ(euccn_hz_fast_build_below(euccn_hz_fast_iconv), nullptr);
}

/* ---- The two loops side by side ----------------------------------------- */

const std::string EDGE_INPUTS[] = {
    "A"s,
    "AB"s,
    "\xB0\xA1"s,
    "\xB0\xA1\xB0\xA1"s,
    "\xB0\xA1"
    "A\xB0\xA1"s,
    "~"s,
    "\xB0\xA1~"s,
    "\xB0\xA1\n"s,
    "A\0B"s,
    "\xB0\xA1\0\xB0\xA1"s,
    "\xB0"s,
    "A\xB0"s,
    "\xB0"
    "A"s,
    "\xB0\xA1\xB0"s,
    "\xA2\xA1"s,
    "\xB0\xA1\xA2\xA1\xB0\xA1"s,
    "\xF8\xA1\xB0\xA1"s,
    "\x80\xB0\xA1"s,
    "\xB0\x80"s,
    "\xB0\xFF\xA1\xA1"s,
    "\xA1\xA4\xA1\xAA\xD7\xFA\xD7\xFE"s,
    "abcdefghijklmnopqrstuvwxyz0123456789"s,
    "\x7F~~\x7F"s,
    "IL--41\xB0\xA1"s,
    "\xB0\xA1NI--7E"s,
    /* runs across the eight-pair steps, with a partly filled row or an
     * empty cell at every place of a step */
    "\xB0\xA1\xB0\xA2\xB0\xA3\xB0\xA4\xB0\xA5\xB0\xA6\xB0\xA7\xB0\xA8\xB0\xA9\xB0\xAA"s,
    "\xB0\xA1\xB0\xA2\xB0\xA3\xA2\xB1\xB0\xA5\xB0\xA6\xB0\xA7\xB0\xA8\xB0\xA9\xB0\xAA"s,
    "\xB0\xA1\xB0\xA2\xB0\xA3\xB0\xA4\xB0\xA5\xB0\xA6\xB0\xA7\xA2\xA1\xB0\xA9\xB0\xAA"s,
    "\xB0\xA1\xB0\xA2\xB0\xA3\xB0\xA4\xB0\xA5\xB0\xA6\xB0\xA7\xB0\xA8\xB0"s,
    "abcdefghijklmno\x80pqrstuvwxyz0123456789"s,
    "abcdefghijklmnopqrstuvwxyz0123456789\0abc"s,
};

struct flag_case {
    uint32_t flags;
    bool one_shot;
};

const flag_case FLAG_CASES[] = {
    {0, false},
    {ILLEGAL_DISCARD, false},
    {STR_REPLACE_INVALID, false},
    {ILLEGAL_REPLACE_HEX, false},
    {NON_ID_DISCARD, false},
    {NON_ID_REPLACE_HEX, false},
    {ILLEGAL_HEX_TO_BYTE, false},
    {0, true},
    {STR_IGNORE_NUL, true},
    {STR_REPLACE_INVALID, true},
    {ILLEGAL_DISCARD | STR_IGNORE_NUL, true},
};

TEST(EuccnHzFastPathDifferential, EveryInputSplitAndOutputRoomOfTheEdgeCases)
{
    size_t fast = 0, calls = 0;
    for (const std::string &s : EDGE_INPUTS)
        for (const flag_case &fc : FLAG_CASES)
            for (size_t cut = 0; cut <= s.size(); cut++)
                for (size_t room : {0, 1, 2, 3, 4, 5, 7, 8, 16, 17, 24, 4096}) {
                    fpdiff::differ d(fc.flags, fc.one_shot);
                    fpdiff::run_split(d, bytes(s), cut, room);
                    ASSERT_TRUE(d.ok()) << d.failure() << "\n  input of " << s.size() << " bytes, flags " << fc.flags
                                        << " one-shot " << fc.one_shot << " cut " << cut << " room " << room;
                    fast += d.counts().fast_calls;
                    calls += d.counts().calls;
                }
    EXPECT_GT(fast, calls / 2);
}

TEST(EuccnHzFastPathDifferential, RandomTextBitsAndSplits)
{
    size_t fast = 0, calls = 0;
    for (uint64_t seed = 1; seed <= 4000; seed++) {
        seeded c(seed);
        const uint32_t flags = fpdiff::pick_flags(c);
        const bool one_shot = c.pick(4) == 0;
        const std::vector<unsigned char> text = fpdiff::make_euccn_text(c, 1 + c.pick(40));
        fpdiff::differ d(flags, one_shot);
        ASSERT_TRUE(fpdiff::run_scenario(d, text, c)) << d.failure() << "\n  seed " << seed;
        fast += d.counts().fast_calls;
        calls += d.counts().calls;
    }
    EXPECT_GT(fast, calls / 3);
}

TEST(EuccnHzFastPathDifferential, EveryGb2312CellInRunsThroughHostSizedBuffers)
{
    /* Every cell, mapped or not, in runs of pairs between ASCII words, so
     * that the eight-pair steps meet each at every place and buffer ends
     * fall everywhere. */
    std::vector<unsigned char> text;
    seeded c(99);
    for (unsigned cell = 0; cell < 94 * 94; cell++) {
        if (c.pick(6) == 0) {
            const size_t n = 1 + c.pick(20);
            for (size_t i = 0; i < n; i++)
                text.push_back(static_cast<unsigned char>('a' + c.pick(26)));
        }
        text.push_back(static_cast<unsigned char>(0xA1 + cell / 94));
        text.push_back(static_cast<unsigned char>(0xA1 + cell % 94));
    }
    for (uint32_t flags : {ILLEGAL_DISCARD, STR_REPLACE_INVALID, ILLEGAL_REPLACE_HEX}) {
        fpdiff::differ d(flags, false);
        size_t pos = 0;
        while (pos < text.size() && d.ok()) {
            const size_t len = std::min(text.size() - pos, static_cast<size_t>(1 + c.pick(3000)));
            pos += d.convert(text.data() + pos, len, c.pick(900) + c.pick(4));
        }
        d.finish(64, true);
        ASSERT_TRUE(d.ok()) << d.failure() << "\n  flags " << flags;
    }
}

TEST(EuccnHzFastPathDifferential, LongWordsAndRunsCutShortAtEveryPositionOfFourBlocks)
{
    std::string word, run;
    for (int i = 0; i < 70; i++)
        word += "abcdefghi ";
    for (int i = 0; i < 350; i++)
        run += "\xB0\xA1";
    fpdiff::expect_pieces_in_long_texts_agree({word, run},
                                              {"~"s, "\x80"s, "\0"s, "\xA2\xA1"s, "\xB0"s, "A"s, "\xF8\xA1"s});
}

} // namespace
