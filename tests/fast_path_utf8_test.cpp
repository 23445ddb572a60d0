/*
 * The specialised HZ-GB2312 to UTF-8 loop: when it is chosen and when it
 * must decline, and its table of each GB2312 cell's UTF-8 bytes against the
 * UTF-8 writer. The differential cases (fast_path_diff_test.cpp) prove what
 * it does once chosen.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "encodings/HZ-GB2312.h"
#include "encodings/UTF-8.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_utf8_fast_path.h"

namespace {

struct opened {
    explicit opened(uint32_t flags = 0) : st(_icv_open_attr(static_cast<int>(flags), nullptr)) {}
    ~opened() { _icv_close(st); }
    iconv_state *st;
};

TEST(Utf8FastPathSelection, TakesPlainConversionsWithAnyPolicyForUnusualInput)
{
    for (uint32_t flags : {0u, ILLEGAL_DISCARD, STR_REPLACE_INVALID, STR_IGNORE_NUL, NON_ID_DISCARD,
                           NON_ID_TRANSLITERATE, ILLEGAL_DISCARD | STR_REPLACE_INVALID | STR_IGNORE_NUL}) {
        opened c(flags);
        EXPECT_EQ(hz_utf8_fast_path_for(c.st), hz_utf8_fast_iconv) << flags;
    }
}

TEST(Utf8FastPathSelection, DeclinesBitsThatActOnEveryCharacter)
{
    for (uint32_t bit : {ILLEGAL_REPLACE_HEX, NON_ID_REPLACE_HEX, ILLEGAL_HEX_TO_BYTE, NON_ID_HEX_TO_BYTE}) {
        opened c(bit | ILLEGAL_DISCARD);
        EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr) << bit;
    }
}

TEST(Utf8FastPathSelection, DeclinesWhatOnlyTheGenericLoopHandles)
{
    static const compose_entry tab[1] = {};
    opened c;
    c.st->from_wchar = 1;
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    c.st->from_wchar = 0;
    c.st->to_wchar = 1;
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    c.st->to_wchar = 0;
    c.st->inc_converter = [](uint32_t *, uint32_t) { return 1; };
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    c.st->inc_converter = nullptr;
    c.st->compose_tab = tab;
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    c.st->compose_tab = nullptr;
    c.st->hex_buf_len = 1;
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    c.st->hex_buf_len = 0;
    c.st->compose_buf_len = 1;
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    c.st->compose_buf_len = 0;
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), hz_utf8_fast_iconv);
}

TEST(Utf8FastPathSelection, DeclinesOtherPairingsAndUnsettledReaders)
{
    opened c;
    const encoding_desc *from = c.st->from_enc;
    c.st->to_enc = from;
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    c.st->to_enc = &utf8_desc;
    c.st->from_enc = &utf8_desc;
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    c.st->from_enc = from;

    hz_udata *hz = static_cast<hz_udata *>(c.st->from_enc_udata);
    hz->curr_states = {TILDE, G0, ASCII_MODE};
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    hz->curr_states = {G2_LEAD, G2, GB_MODE};
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), nullptr);
    hz->curr_states = hz_between_characters(1);
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), hz_utf8_fast_iconv);
    hz->curr_states = hz_between_characters(0);
    EXPECT_EQ(hz_utf8_fast_path_for(c.st), hz_utf8_fast_iconv);
}

TEST(Utf8FastPathSelection, TheModulesDefaultPathIsTheSpecialisedLoop)
{
    opened c;
    ASSERT_EQ(icv_module_fast_path(c.st), hz_utf8_fast_iconv);
    char in[] = "A~{0!!$", out[16];
    char *ip = in, *op = out;
    size_t il = 7, ol = sizeof out;
    EXPECT_EQ(_icv_iconv(c.st, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(ol, sizeof out - 6);
    EXPECT_EQ(memcmp(out, "A\xE5\x95\x8A\xC2\xB7", 6), 0); /* U+554A, U+00B7 */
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
