/*
 * The specialised HZ-GB2312 to UTF-8 loop: the rows of the shared selection
 * tests (fast_path_selection_test.cpp), the pairings and records it
 * declines, and its table of each GB2312 cell's UTF-8 bytes against the
 * UTF-8 writer. The differential cases (fast_path_diff_test.cpp) prove what
 * it does once chosen.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "encodings/HZ-GB2312.h"
#include "encodings/UTF-8.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_utf8_fast_path.h"
#include "support/fast_path_pair.h"

using namespace std::string_literals;

const fpdiff::fast_path_pair fpdiff::this_pair = {
    hz_utf8_fast_path_for,
    hz_utf8_fast_iconv,
    /* the loop writes escapes and restores bytes itself */
    fpdiff::EVERY_BEHAVIOUR_BIT,
    {},
    "A~{0!!$"s,
    "A\xE5\x95\x8A\xC2\xB7"s, /* U+554A, U+00B7 */
};

namespace {

using fpdiff::opened;

TEST(Utf8FastPathSelection, DeclinesOtherPairingsAndUnsettledReaders)
{
    opened c;
    fpdiff::expect_declines_other_pairings(c.st);

    hz_udata *hz = static_cast<hz_udata *>(c.st->from_enc_udata);
    hz->curr_states = {TILDE, G0, ASCII_MODE, ASCII_MODE};
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    hz->curr_states = {G2_LEAD, G2, GB_MODE, GB_MODE};
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    hz->curr_states = hz_between_characters(1);
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), hz_utf8_fast_iconv);
    hz->curr_states = hz_between_characters(0);
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), hz_utf8_fast_iconv);
    hz->curr_states = hz_between_characters_since(1, 0); /* after a shift that ended the last call */
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), hz_utf8_fast_iconv);
}

TEST(Utf8FastPathTable, HoldsEachCellAsTheUtf8WriterWritesIt)
{
    iconv_state st;
    memset(&st, 0, sizeof st);
    for (unsigned cell = 0; cell < GB2312_CELLS; cell++) {
        const uint32_t cp = gb2312_unicode_tab[cell];
        const uint32_t e = hz_utf8_cell_entry(cell);
        if (cp == GB2312_UNMAPPED) {
            EXPECT_EQ(e, 0u) << cell;
            continue;
        }
        unsigned char want[UTF8_MAX_BYTES] = {};
        const int n = output_utf8_char(&st, cp, want, sizeof want);
        ASSERT_EQ(static_cast<int>(e >> 24), n) << cell;
        ASSERT_TRUE(n == 2 || n == 3) << cell;
        for (int k = 0; k < n; k++)
            EXPECT_EQ((e >> (8 * k)) & 0xFF, want[k]) << cell << " byte " << k;
        EXPECT_EQ((e >> 16) & 0xFF, want[n - 1]) << cell << " last byte";
    }
    EXPECT_EQ(hz_utf8_cell_entry(GB2312_CELLS), 0u);
}

} // namespace
