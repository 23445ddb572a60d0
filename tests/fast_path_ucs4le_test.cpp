/*
 * The specialised HZ-GB2312 to UCS-4LE loop: when it is chosen and when it
 * must decline. The differential cases (fast_path_diff_test.cpp) prove what
 * it does once chosen.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_ucs4le_fast_path.h"

namespace {

struct opened {
    explicit opened(uint32_t flags = 0) : st(_icv_open_attr(static_cast<int>(flags), nullptr)) {}
    ~opened() { _icv_close(st); }
    iconv_state *st;
};

TEST(FastPathSelection, TakesPlainConversionsWithAnyPolicyForUnusualInput)
{
    for (uint32_t flags : {0u, ILLEGAL_DISCARD, STR_REPLACE_INVALID, STR_IGNORE_NUL, NON_ID_DISCARD,
                           NON_ID_TRANSLITERATE, ILLEGAL_DISCARD | STR_REPLACE_INVALID | STR_IGNORE_NUL}) {
        opened c(flags);
        EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), hz_ucs4le_fast_iconv) << flags;
    }
}

TEST(FastPathSelection, DeclinesBitsThatActOnEveryCharacter)
{
    for (uint32_t bit : {ILLEGAL_REPLACE_HEX, NON_ID_REPLACE_HEX, ILLEGAL_HEX_TO_BYTE, NON_ID_HEX_TO_BYTE}) {
        opened c(bit | ILLEGAL_DISCARD);
        EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr) << bit;
    }
}

TEST(FastPathSelection, DeclinesWhatOnlyTheGenericLoopHandles)
{
    static const compose_entry tab[1] = {};
    opened c;
    c.st->from_wchar = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->from_wchar = 0;
    c.st->to_wchar = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->to_wchar = 0;
    c.st->inc_converter = [](uint32_t *, uint32_t) { return 1; };
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->inc_converter = nullptr;
    c.st->compose_tab = tab;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->compose_tab = nullptr;
    c.st->hex_buf_len = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->hex_buf_len = 0;
    c.st->compose_buf_len = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->compose_buf_len = 0;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), hz_ucs4le_fast_iconv);
}

TEST(FastPathSelection, DeclinesOtherPairingsAndUnsettledReaders)
{
    opened c;
    const encoding_desc *from = c.st->from_enc;
    c.st->to_enc = from;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->to_enc = &ucs4le_desc;
    c.st->from_enc = &ucs4le_desc;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->from_enc = from;

    hz_udata *hz = static_cast<hz_udata *>(c.st->from_enc_udata);
    hz->curr_states = {TILDE, G0, ASCII_MODE};
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    hz->curr_states = hz_between_characters(1);
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), hz_ucs4le_fast_iconv);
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
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), hz_ucs4le_fast_iconv);
}

TEST(FastPathSelection, TheModulesDefaultPathIsTheSpecialisedLoop)
{
    /* Converted through _icv_iconv, a plain text leaves the writer fixed and
     * the reader in GB2312 mode, as the generic loop would; the check that
     * the specialised loop ran is that the module's hook hands it the call. */
    opened c;
    ASSERT_EQ(icv_module_fast_path(c.st), hz_ucs4le_fast_iconv);
    char in[] = "A~{0!", out[16];
    char *ip = in, *op = out;
    size_t il = 5, ol = sizeof out;
    EXPECT_EQ(_icv_iconv(c.st, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(ol, 8u);
    EXPECT_EQ(memcmp(out, "A\0\0\0\x4A\x55\0\0", 8), 0);
}

} // namespace
