/*
 * The specialised HZ-GB2312 to UCS-4LE loop: the rows of the shared
 * selection tests (fast_path_selection_test.cpp), and the pairings and
 * records it declines, and its table. The differential cases
 * (fast_path_diff_test.cpp) prove what it does once chosen.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_gb2312_cell_map.h"
#include "modules/hz_pair_unicode16_table.h"
#include "modules/hz_ucs4le_fast_path.h"
#include "support/fast_path_pair.h"
#include "support/loop_builds.h"

using namespace std::string_literals;

const fpdiff::fast_path_pair fpdiff::this_pair = {
    hz_ucs4le_fast_path_for,
    hz_ucs4le_fast_kernel(),
    /* the loop writes escapes and restores bytes itself */
    fpdiff::EVERY_BEHAVIOUR_BIT,
    {},
    "A~{0!"s,
    "A\0\0\0\x4A\x55\0\0"s, /* U+554A */
};

namespace {

using fpdiff::opened;

TEST(FastPathSelection, DeclinesOtherPairingsAndUnsettledReaders)
{
    opened c;
    fpdiff::expect_declines_other_pairings(c.st);

    hz_udata *hz = static_cast<hz_udata *>(c.st->from_enc_udata);
    hz->curr_states = {TILDE, G0, ASCII_MODE, ASCII_MODE};
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    hz->curr_states = hz_between_characters(1);
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), hz_ucs4le_fast_kernel());
    hz->curr_states = hz_between_characters(0);

    unicode_udata *uu = static_cast<unicode_udata *>(c.st->to_enc_udata);
    uu->endianness_set = 1;
    uu->little_endian = 0;
    uu->bom_done = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    uu->little_endian = 1;
    uu->bom_done = 0;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    uu->bom_done = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), hz_ucs4le_fast_kernel());
}

TEST(FastPathSelection, TakesTheWidestBuildTheProcessorHasAndIcvIsaAllows)
{
    const fast_iconv_fn builds[] = {
        hz_ucs4le_fast_iconv,
#if defined(__x86_64__)
        hz_ucs4le_fast_iconv_avx2,
        hz_ucs4le_fast_iconv_avx512,
#endif
    };
    const loop_builds::build want = loop_builds::expected();
    ASSERT_LT(static_cast<size_t>(want), std::size(builds));
    EXPECT_EQ(hz_ucs4le_fast_kernel(), builds[want]) << "expected the " << loop_builds::name_of(want) << " build";
#if defined(__x86_64__)
    /* The differential test runs each build below the one chosen beside it. */
    EXPECT_EQ(icv_fast_path_baseline_kernel(hz_ucs4le_fast_iconv_avx512), hz_ucs4le_fast_iconv_avx2);
    EXPECT_EQ(icv_fast_path_baseline_kernel(hz_ucs4le_fast_iconv_avx2), hz_ucs4le_fast_iconv);
#endif
    EXPECT_EQ(icv_fast_path_baseline_kernel(hz_ucs4le_fast_iconv), nullptr);
}

TEST(Gb2312CellMap, AgreesWithTheTableForEveryCell)
{
    /* The rule the AVX-512 steps test pairs by before they write. */
    for (unsigned r = 0; r < GB2312_ROWS; r++)
        for (unsigned c = 0; c < GB2312_COLS; c++)
            ASSERT_EQ(hz_cells::cell_mapped(r, c), gb2312_unicode_tab[r * GB2312_COLS + c] != GB2312_UNMAPPED)
                << "row " << r << " column " << c;
}

TEST(HzPairTable, AgreesWithTheReaderForEveryTwoBytes)
{
    /* Every value of two bytes, each as the reader takes it in GB2312 mode:
     * a character, or none (out of range or empty), where the table must
     * hold 0. */
    size_t mapped = 0;
    for (unsigned v = 0; v < HZ_PAIR_VALUES; v++) {
        const unsigned char pair[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        uint32_t expected = 0;
        if (pair[0] >= 0x21 && pair[0] <= 0x77 && pair[1] >= 0x21 && pair[1] <= 0x7E) {
            const uint32_t u = gb2312_unicode_tab[(pair[0] - 0x21) * GB2312_COLS + (pair[1] - 0x21)];
            expected = u == GB2312_UNMAPPED ? 0 : u;
        }
        mapped += expected != 0;
        ASSERT_EQ(hz_pair_unicode16(pair), expected) << std::hex << "bytes " << v;
    }
    EXPECT_EQ(mapped, static_cast<size_t>(GB2312_MAPPED));
}

} // namespace
