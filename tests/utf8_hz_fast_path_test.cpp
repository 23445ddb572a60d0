/*
 * The specialised UTF-8 to HZ-GB2312 loop against the generic loop, its
 * reference: when the loop is chosen and when it must decline, and, on
 * hand-picked and random inputs with random behaviour bits and buffer
 * splits, that a call through it leaves exactly what the generic loop
 * leaves (support/fast_path_differ.h says what is compared). The selection
 * and random cases all loops share are fast_path_selection_test.cpp's and
 * fast_path_random_test.cpp's, with this pair's rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encodings/HZ-GB2312.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/utf8_hz_fast_path.h"
#include "support/fast_path_differ.h"
#include "support/fast_path_pair.h"
#include "support/utf8_text.h"

using namespace std::string_literals;

const fpdiff::fast_path_pair fpdiff::this_pair = {
    utf8_hz_fast_path_for,
    utf8_hz_fast_kernel(),
    {0u, ILLEGAL_DISCARD, STR_REPLACE_INVALID, ILLEGAL_REPLACE_HEX, NON_ID_DISCARD, NON_ID_REPLACE_HEX,
     NON_ID_TRANSLITERATE, STR_IGNORE_NUL, ILLEGAL_DISCARD | NON_ID_REPLACE_HEX | STR_IGNORE_NUL},
    /* bits that restore escapes */
    {ILLEGAL_HEX_TO_BYTE, NON_ID_HEX_TO_BYTE},
    "A\xE5\x95\x8A"s, /* "A" U+554A */
    "A~{0!"s,
};

namespace {

using fpdiff::opened;

std::vector<unsigned char> bytes_of(const std::string &s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

TEST(Utf8HzFastPathSelection, DeclinesOtherPairingsAndWritersInNoMode)
{
    opened c;
    fpdiff::expect_declines_other_pairings(c.st);
    hz_udata *hz = static_cast<hz_udata *>(c.st->to_enc_udata);
    hz->curr_states._shift_mode = 0;
    EXPECT_EQ(utf8_hz_fast_path_for(c.st), nullptr);
    hz->curr_states._shift_mode = GB_MODE;
    EXPECT_EQ(utf8_hz_fast_path_for(c.st), utf8_hz_fast_kernel());
}

TEST(Utf8HzFastPathSelection, TakesTheWidestBuildTheProcessorHasAndIcvIsaAllows)
{
    fpdiff::expect_baseline_and_avx2_builds(utf8_hz_fast_kernel(), utf8_hz_fast_iconv, utf8_hz_fast_iconv_avx2);
}

TEST(Utf8HzFastPath, WritesShiftSequencesTildesAndNewlinesAsTheEncoderDoes)
{
    /* "A~" U+554A U+00B7 "\n" U+3000 "~": each GB2312 run is closed in
     * front of the next ASCII character; U+00B7 is a two-byte sequence. */
    opened c;
    std::vector<unsigned char> in = bytes_of(utf8_of({'A', '~', 0x554A, 0x00B7, '\n', 0x3000, '~'}));
    char out[64];
    char *ip = reinterpret_cast<char *>(in.data()), *op = out;
    size_t il = in.size(), ol = sizeof out;
    ASSERT_EQ(utf8_hz_fast_kernel()(c.st, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(std::string(out, op), "A~~~{0!!$~}\n~{!!~}~~");
    EXPECT_EQ(il, 0u);
}

/* ---- The two loops side by side ----------------------------------------- */

const std::string HANZI12 =
    utf8_of({0x4E00, 0x4E01, 0x4E03, 0x4E07, 0x4E08, 0x4E09, 0x4E0A, 0x4E0B, 0x4E0C, 0x4E0D, 0x4E0E, 0x554A});

/* A table, several cases a line. */
// clang-format off
const std::string EDGE_INPUTS[] = {
    "A", "AB", "\xE5\x95\x8A", "\xE5\x95\x8A\xE5\x95\x8A", "\xE5\x95\x8A" "A\xE5\x95\x8A", "~",
    "\xE5\x95\x8A~", "\xE5\x95\x8A\n", "A\0B"s, "\xE5\x95\x8A\0\xE5\x95\x8A"s,
    "\xEF\xBB\xBF" "A", "A\xE2\x82\xAC" "B", "\xE5\x95\x8A\xE2\x82\xAC\xE5\x95\x8A", /* U+FEFF, U+20AC */
    "\xE0\x82\xB7" "A", "\xC0\xAF\xC1\xBF", "\xED\xA0\x80\xE5\x95\x8A", "\xE5\x95\x41", "\xE5\xE5\x95\x8A",
    "\xE5\x95", "A\xE5", "\xF0\x9F\x98\x80" "A", "\xF4\x90\x80\x80", "\x80\xBF\xF5\xFF",
    "\xC2\xB7\xCE\x91\xD0\x81\xE5\x95\x8A", /* U+00B7 U+0391 U+0401 U+554A */
    "abcdefghijklmnopqrst", "abcdefghijklmno~qrstu", HANZI12, HANZI12 + HANZI12 + "x", "IL--41\xE5\x95\x8A",
    "NI--7E", "\x7F~~\x7F", "\xE5\x95\x8A~\xE5\x95\x8A~~",
    /* ASCII long enough for the AVX2 build's steps, stopped by a tilde and a NUL */
    std::string(50, 'a') + "~" + std::string(40, 'b') + "\0c"s + std::string(33, 'd'),
};
// clang-format on

TEST(Utf8HzFastPathDifferential, EveryInputSplitAndOutputRoomOfTheEdgeCases)
{
    fpdiff::expect_every_split_agrees(EDGE_INPUTS, {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 24, 4096});
}

} // namespace
