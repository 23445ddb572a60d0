/*
 * The specialised UCS-4LE to HZ-GB2312 loop against the generic loop, its
 * reference: its direct pair table against the encoder's searched table for
 * every BMP code point, when the loop is chosen and when it must decline,
 * and, on hand-picked and random inputs with random behaviour bits and
 * buffer splits, that a call through it leaves exactly what the generic
 * loop leaves (support/fast_path_differ.h says what is compared). The
 * selection cases all loops share are fast_path_selection_test.cpp's, with
 * this pair's rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/ucs4_hz_pair_table.h"
#include "modules/ucs4le_hz_fast_path.h"
#include "support/fast_path_differ.h"
#include "support/fast_path_pair.h"

using namespace std::string_literals;

const fpdiff::fast_path_pair fpdiff::this_pair = {
    ucs4le_hz_fast_path_for,
    ucs4le_hz_fast_kernel(),
    fpdiff::HZ_WRITER_ACCEPTED_BITS,
    fpdiff::HZ_WRITER_DECLINED_BITS,
    "A\0\0\0\x4A\x55\0\0"s, /* "A" U+554A */
    "A~{0!"s,
};

namespace {

using fpdiff::flag_case;
using fpdiff::opened;
using fpdiff::seeded;

std::vector<unsigned char> ucs4le(std::initializer_list<uint32_t> cps)
{
    std::vector<unsigned char> t;
    for (uint32_t u : cps)
        for (int i = 0; i < 4; i++)
            t.push_back(static_cast<unsigned char>(u >> (8 * i)));
    return t;
}

/* UCS-4LE text of the bytes of s, each a character (\x01 standing for
 * U+0100, which GB2312 lacks). */
std::vector<unsigned char> ascii_ucs4le(const std::string &s)
{
    std::vector<unsigned char> t;
    for (unsigned char ch : s)
        t.insert(t.end(), {static_cast<unsigned char>(ch == 1 ? 0 : ch), static_cast<unsigned char>(ch == 1), 0, 0});
    return t;
}

/* ---- The direct table ----------------------------------------------------- */

TEST(Ucs4HzPairTable, AgreesWithTheSearchedTableForEveryBmpCodePoint)
{
    size_t mapped = 0;
    for (uint32_t u = 0; u < UCS4_HZ_PAIR_CODE_POINTS; u++) {
        uint32_t inc = 0xDEADBEEF;
        const int r = ucs4_to_hzgb2312_inc(&inc, &u, 4);
        const unsigned char *pair = ucs4_hz_pair_tab[u];
        if (r == 4 && inc >= 0x80) {
            mapped++;
            ASSERT_EQ(pair[0], (inc >> 8) & 0x7F) << std::hex << "U+" << u;
            ASSERT_EQ(pair[1], inc & 0x7F) << std::hex << "U+" << u;
        } else {
            ASSERT_EQ(pair[0], 0) << std::hex << "U+" << u;
            ASSERT_EQ(pair[1], 0) << std::hex << "U+" << u;
        }
    }
    /* every cell, and U+2015 and U+30FB beside A1AA and A1A4 */
    EXPECT_EQ(mapped, 7452u);
}

/* ---- Choosing the loop ------------------------------------------------------ */

TEST(Ucs4leHzFastPathSelection, DeclinesOtherPairingsAndRecordsItDoesNotKnow)
{
    opened c;
    fpdiff::expect_declines_other_pairings(c.st);

    unicode_udata *uu = static_cast<unicode_udata *>(c.st->from_enc_udata);
    uu->endianness_set = 1;
    uu->little_endian = 0;
    EXPECT_EQ(ucs4le_hz_fast_path_for(c.st), nullptr);
    uu->little_endian = 1;
    EXPECT_EQ(ucs4le_hz_fast_path_for(c.st), ucs4le_hz_fast_kernel());
    fpdiff::expect_declines_hz_writer_in_no_mode(c.st);
}

TEST(Ucs4leHzFastPathSelection, TakesTheWidestBuildTheProcessorHasAndIcvIsaAllows)
{
    fpdiff::expect_builds(ucs4le_hz_fast_kernel(),
                          {ucs4le_hz_fast_iconv, ucs4le_hz_fast_iconv_avx2, ucs4le_hz_fast_iconv_avx512});
}

TEST(Ucs4leHzFastPath, WritesShiftSequencesTildesAndNewlinesAsTheEncoderDoes)
{
    /* "A~" U+554A U+554A "\n" U+3000 "~" then a reset: each GB2312 run is
     * closed in front of the next ASCII character. */
    const std::vector<unsigned char> in = ucs4le({'A', '~', 0x554A, 0x554A, '\n', 0x3000, '~'});
    fpdiff::expect_loop_converts(std::string(in.begin(), in.end()), "A~~~{0!0!~}\n~{!!~}~~");
}

/* ---- The two loops side by side ----------------------------------------- */

const std::vector<unsigned char> EDGE_INPUTS[] = {
    ucs4le({'A'}),
    ucs4le({'A', 'B'}),
    ucs4le({0x554A}),
    ucs4le({0x554A, 0x554A}),
    ucs4le({0x554A, 'A', 0x554A}),
    ucs4le({'~'}),
    ucs4le({0x554A, '~'}),
    ucs4le({0x554A, '\n'}),
    ucs4le({'A', 0, 'B'}),
    ucs4le({0x554A, 0, 0x554A}),
    ucs4le({0xFEFF, 'A'}),
    ucs4le({0x554A, 0xFEFF, 0x554A}),
    ucs4le({'A', 0x20AC, 'B'}),
    ucs4le({0x554A, 0x20AC, 0x554A}),
    ucs4le({0x554A, 0xFFFE, 'A'}),
    ucs4le({0xD800, 0x554A}),
    ucs4le({0x10000, 0x110000, 0x7FFFFFFF, 0x80000000u}),
    ucs4le({0x554A, 0x30FB, 0x00B7, 0x2014, 0xE810, 0xFFE5}),
    ucs4le({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't'}),
    ucs4le({0x4E00, 0x4E01, 0x4E03, 0x4E07, 0x4E08, 0x4E09, 0x4E0A, 0x4E0B, 0x4E0C, 0x4E0D, 0x4E0E}),
    ucs4le({'I', 'L', '-', '-', '4', '1', 0x554A}),
    ucs4le({'N', 'I', '-', '-', '7', 'E'}),
    ucs4le({0x7F, '~', '~', 0x7F}),
    ucs4le({0x554A, '~', 0x554A, '~', '~'}),
    {0x41, 0, 0, 0, 0x4A, 0x55, 0},
    {0x4A, 0x55, 0, 0, 0x41},
    {0, 0, 0xFE, 0xFF, 0x41, 0, 0, 0},
    {0x41},
    /* ASCII long enough for the AVX2 build's steps, stopped by a tilde, a NUL and U+0100 */
    ascii_ucs4le(std::string(41, 'a') + "~" + std::string(66, 'b') + "\0"s + std::string(48, 'c') + "\x01"s + "x"),
};

TEST(Ucs4leHzFastPathDifferential, EveryInputSplitAndOutputRoomOfTheEdgeCases)
{
    fpdiff::expect_every_split_agrees(EDGE_INPUTS, {0, 1, 2, 3, 4, 5, 7, 8, 12, 24, 4096});
}

TEST(Ucs4leHzFastPathDifferential, OneOddCharacterAtEveryLaneOfMixedSteps)
{
    /* Mixed text is taken four characters a step with a store per
     * character; one character the steps leave to the runs or to the
     * generic loop, at every position, with rooms about one step's worst
     * case (twenty bytes). */
    const uint32_t base[] = {'a', 0x554A, 'b', 0x554A, 0x4E00, 'c', '~', 'd', 0x554A, '\n', 'f', 0x3000};
    const uint32_t odd[] = {0xFFFD, 0x1F600, 0xFEFF, 0, 0x80, 0x110000, 0xD800};
    const flag_case flag_cases[] = {{0, false},
                                    {NON_ID_REPLACE_HEX | ILLEGAL_REPLACE_HEX, false},
                                    {0, true},
                                    {STR_IGNORE_NUL | NON_ID_DISCARD, true}};
    for (uint32_t o : odd)
        for (size_t at = 0; at < std::size(base); at++) {
            std::vector<unsigned char> text;
            for (size_t i = 0; i < std::size(base); i++)
                for (int k = 0; k < 4; k++)
                    text.push_back(static_cast<unsigned char>((i == at ? o : base[i]) >> (8 * k)));
            for (const flag_case &fc : flag_cases)
                for (size_t cut = 0; cut <= text.size(); cut++)
                    for (size_t room : {16, 19, 20, 21, 23, 4096}) {
                        fpdiff::differ d(fc.flags, fc.one_shot);
                        fpdiff::run_split(d, text, cut, room);
                        ASSERT_TRUE(d.ok())
                            << d.failure() << "\n  odd " << std::hex << o << std::dec << " at " << at << " flags "
                            << fc.flags << " one-shot " << fc.one_shot << " cut " << cut << " room " << room;
                    }
        }
}

} // namespace
