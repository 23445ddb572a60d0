/*
 * GB2312 internal codes: packing, conversion to and from UCS-4 through the
 * tables, the hex-digit helper of both descriptors, and the two round trips
 * that tie reader, writer and tables together.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "encodings/encoding_common.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/generic_iconv.h"
#include "support/target_program.h"

namespace {

// Takes codes through packing, the tables and finally a whole HZ byte stream, first with chosen
// cases and then over every cell. Output variables are set to kUntouched before a call, and the
// same value stands for "no mapping" in the case tables, so one comparison catches both a wrong
// result and a write on failure. The last test joins the parts: codes from the reverse table go
// through the writer, and the reader has to return the same list.
constexpr uint32_t kUntouched = 0xDEADBEEF;

/* ---- Packing ----------------------------------------------------------- */

struct PackCase {
    uint32_t inc;
    std::vector<unsigned char> bytes;
};

TEST(IncPacking, IncToMbWritesFromLeadingNonZeroByteAndMbToIncInvertsIt)
{
    // Bytes run from the most significant down. Leading zero bytes are dropped but inner ones
    // stay: 0x00A10041 gives A1 00 41. Code 0 still gives one byte, not none.
    const PackCase cases[] = {
        {0x00, {0x00}},
        {0x41, {0x41}},
        {0x7F, {0x7F}},
        {0x100, {0x01, 0x00}},
        {0xB0A1, {0xB0, 0xA1}},
        {0x00A10041, {0xA1, 0x00, 0x41}},
        {0x12000034, {0x12, 0x00, 0x00, 0x34}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.inc);
        // The filler makes a byte counted in len but never written show up as EE.
        unsigned char mb[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        size_t len = 0;
        inc_to_mb(mb, &len, c.inc);
        EXPECT_EQ(std::vector<unsigned char>(mb, mb + len), c.bytes);

        uint32_t back = kUntouched;
        mb_to_inc(c.bytes.data(), c.bytes.size(), &back);
        EXPECT_EQ(back, c.inc);
    }
}

/* ---- Code to code point ------------------------------------------------ */

struct ToUcs4Case {
    uint32_t inc;
    uint32_t ucs4; /* kUntouched: no mapping */
};

TEST(GbToUcs4, MapsCodesThroughTheTable)
{
    // A two-byte code picks row (high - A1) and column (low - A1) in rows of 94. 0xB0A1 is row 15,
    // column 0, so index 1410. 0xF8A1 would be row 87, index 87 * 94 = 8178, one past the end, and
    // 0xA1A0 gives -1, which wraps to a huge unsigned index.
    const ToUcs4Case cases[] = {
        {0x00, 0x0000},
        {0x41, 0x0041},
        {0x7E, 0x007E},
        {0xA1A1, 0x3000},
        {0xA1A4, 0x00B7},
        {0xA1AA, 0x2014},
        {0xB0A1, 0x554A},
        {0xD7F9, 0x5EA7},
        {0xD7FA, 0xE810},
        {0xD7FE, 0xE814},
        {0xF7FE, 0x9F44},
        {0xA3A4, 0xFFE5},
        /* empty row, gaps in partly filled rows */
        {0xAAA1, kUntouched},
        {0xA2A1, kUntouched},
        {0xA6E0, kUntouched},
        /* just past the last row: index 8178 */
        {0xF8A1, kUntouched},
        /* below the first cell: the index wraps around */
        {0xA0FE, kUntouched},
        {0xA1A0, kUntouched},
        {0x8080, kUntouched},
    };
    for (const ToUcs4Case &c : cases) {
        SCOPED_TRACE(c.inc);
        uint32_t u = kUntouched;
        // 99 is no length the call could report, so it shows that a code without a mapping leaves
        // len alone as well as the code point.
        size_t len = 99;
        const int r = hzgb2312_inc_to_ucs4(&u, &len, c.inc);
        EXPECT_EQ(u, c.ucs4);
        EXPECT_EQ(r, c.ucs4 == kUntouched ? 0 : 4);
        EXPECT_EQ(len, c.ucs4 == kUntouched ? 99u : 4u);
    }
}

TEST(GbToUcs4, InnerRoutineReportsBytesUsed)
{
    const unsigned char ascii[] = {0x41};
    const unsigned char pair[] = {0xB0, 0xA1};
    uint32_t u = 0;
    // The return value here counts the bytes read, one or two, whereas hzgb2312_inc_to_ucs4
    // returns the four bytes it wrote.
    EXPECT_EQ(gb2312_to_ucs4(ascii, 1, &u), 1);
    EXPECT_EQ(u, 0x41u);
    EXPECT_EQ(gb2312_to_ucs4(pair, 2, &u), 2);
    EXPECT_EQ(u, 0x554Au);
}

TEST(GbToUcs4DeathTest, CodeOfThreeBytesBreaksTheInvariant)
{
    GTEST_FLAG_SET(death_test_style, icv_test::death_test_style());
    uint32_t u = 0;
    size_t len = 0;
    // The pattern is a regular expression matched against the assertion text, hence the escaped
    // brackets, star and bars. Rewording that condition in the code means changing it here too.
    EXPECT_DEATH(hzgb2312_inc_to_ucs4(&u, &len, 0x00A1A1A1), "mb && \\(len == 1 && \\*mb < MSB\\) \\|\\| len == 2");
    /* one byte with the high bit set is not an ASCII character */
    EXPECT_DEATH(hzgb2312_inc_to_ucs4(&u, &len, 0x80), "len == 1 && \\*mb < MSB");
}

/* ---- Code point to code ------------------------------------------------ */

TEST(Ucs4ToGb, MapsCodePointsThroughTheReverseTable)
{
    // Several code points may lead to one code: 0x2014 and 0x2015 both give 0xA1AA, though reading
    // that code returns 0x2014. Their neighbour 0x2013 has no mapping, so a search that settles
    // for the nearest entry would fail.
    const struct {
        uint32_t ucs4;
        uint32_t inc; /* kUntouched: no mapping */
    } cases[] = {
        {0x0000, 0x00},
        {0x007F, 0x7F},
        {0x00A4, 0xA1E8},
        {0x00B7, 0xA1A4},
        {0xE810, 0xD7FA},
        {0xFFE5, 0xA3A4},
        {0x554A, 0xB0A1},
        {0x9F44, 0xF7FE},
        /* what glibc's EUC-CN, Python and Perl read for A1AA and A1A4 */
        {0x2015, 0xA1AA},
        {0x30FB, 0xA1A4},
        {0x2014, 0xA1AA},
        {0x0080, kUntouched},
        {0x2013, kUntouched},
        {0x30FC, kUntouched},
        {0x20AC, kUntouched},
        {0x10000, kUntouched},
        {0xFFFFFFFF, kUntouched},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ucs4);
        uint32_t inc = kUntouched;
        const int r = ucs4_to_hzgb2312_inc(&inc, &c.ucs4, sizeof c.ucs4);
        EXPECT_EQ(inc, c.inc);
        EXPECT_EQ(r, c.inc == kUntouched ? 0 : 4);
    }
}

TEST(Ucs4ToGb, ReadsOnlyTheFirstCodePoint)
{
    // The second code point has no mapping, so a call that went on to it would fail or change the
    // result.
    const uint32_t text[] = {0x554A, 0x0080};
    uint32_t inc = kUntouched;
    EXPECT_EQ(ucs4_to_hzgb2312_inc(&inc, text, sizeof text), 4);
    EXPECT_EQ(inc, 0xB0A1u);
}

TEST(GbTables, EveryMappedCellRoundTrips)
{
    size_t mapped = 0;
    for (unsigned r = 0; r < GB2312_ROWS; r++) {
        for (unsigned c = 0; c < GB2312_COLS; c++) {
            // The inverse of the index calculation: row 15, column 0 gives 0xB0A1.
            const uint32_t inc = ((0xA1 + r) << 8) | (0xA1 + c);
            uint32_t u = kUntouched;
            size_t len = 0;
            const int got = hzgb2312_inc_to_ucs4(&u, &len, inc);
            // Empty cells have to report failure, not pass the marker on as if it were a code
            // point.
            if (gb2312_unicode_tab[r * GB2312_COLS + c] == GB2312_UNMAPPED) {
                EXPECT_EQ(got, 0) << std::hex << inc;
                continue;
            }
            mapped++;
            ASSERT_EQ(got, 4) << std::hex << inc;
            uint32_t back = kUntouched;
            ASSERT_EQ(ucs4_to_hzgb2312_inc(&back, &u, sizeof u), 4) << std::hex << inc;
            // This holds just when no two cells share a code point; otherwise one of them would
            // come back as the other.
            EXPECT_EQ(back, inc) << std::hex << inc;
        }
    }
    // The total ties the forward table to the constant that sizes the reverse one, so a cell lost
    // or added in one of them is noticed.
    EXPECT_EQ(mapped, static_cast<size_t>(GB2312_MAPPED));
}

/* ---- Hex digits -------------------------------------------------------- */

TEST(HexDigitValue, BothDescriptorsKnowOnlyTheAsciiHexDigits)
{
    // '/', ':', '@' and '`' lie directly beside the digit and letter ranges. 0x130 and 0x141 have
    // the low bytes of '0' and 'A', so a helper that cut the code to one byte would accept them.
    const struct {
        uint32_t code;
        int value;
    } cases[] = {
        {'0', 0},  {'9', 9},  {'A', 10}, {'a', 10},   {'F', 15},   {'f', 15},    {'G', -1},        {'g', -1}, {'/', -1},
        {':', -1}, {'@', -1}, {'`', -1}, {0x130, -1}, {0x141, -1}, {0xFF10, -1}, {0xFFFFFFFF, -1}, {0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(hzgb2312_desc.hex_digit_value(c.code), c.value);
        EXPECT_EQ(ucs4le_desc.hex_digit_value(c.code), c.value);
    }
}

/* ---- Descriptor -------------------------------------------------------- */

/* The replacement character and the two escape prefixes, in each
 * encoding's own codes: what the substitution writes and the escape
 * restoring looks for. */
TEST(Descriptors, CarryReplacementTextAndPrefixesAsCodes)
{
    for (const encoding_desc *d : {&hzgb2312_desc, &ucs4le_desc}) {
        SCOPED_TRACE(d == &hzgb2312_desc ? "hzgb2312_desc" : "ucs4le_desc");
        ASSERT_EQ(d->non_id_chars_len, 4u);
        EXPECT_EQ(d->non_id_chars[0], 0x3Fu);
        // Lengths are in bytes, not codes: a prefix of four 32-bit codes is 16, and the single
        // replacement character above is 4.
        ASSERT_EQ(d->non_id_prefix_len, 16u);
        ASSERT_EQ(d->illegal_prefix_len, 16u);
        EXPECT_EQ(std::vector<uint32_t>(d->non_id_prefix, d->non_id_prefix + 4),
                  (std::vector<uint32_t>{'N', 'I', '-', '-'}));
        EXPECT_EQ(std::vector<uint32_t>(d->illegal_prefix, d->illegal_prefix + 4),
                  (std::vector<uint32_t>{'I', 'L', '-', '-'}));
    }
}

/* ---- Writer and reader together ---------------------------------------- */

/* Every code the encoder can produce, written by the writer with the mode
 * changing often, comes back from the reader unchanged. */
TEST(HzRoundTrip, WriterOutputReadsBackToEveryCode)
{
    std::vector<uint32_t> codes;
    for (uint32_t a = 0; a < 0x80; a++)
        codes.push_back(a);
    for (size_t i = 0; i < GB2312_MAPPED; i++) {
        uint32_t inc = kUntouched;
        ASSERT_EQ(ucs4_to_hzgb2312_inc(&inc, &unicode_gb2312_tab[i].ucs4, 4), 4);
        codes.push_back(inc);
        // The ASCII value follows the loop index: i = 10 gives a newline and i = 510 gives 510 %
        // 128 = 126, the tilde, which the writer has to double.
        if (i % 5 == 0) /* drop back to ASCII now and then, tilde and newline included */
            codes.push_back(static_cast<uint32_t>(i % 0x80));
    }

    // One state serves both directions: the writer uses to_enc_udata and the reader
    // from_enc_udata, so their shift modes do not mix.
    iconv_state st{};
    ASSERT_EQ(init_hzgb2312_udata(&st.to_enc_udata), 1);
    ASSERT_EQ(init_hzgb2312_udata(&st.from_enc_udata), 1);

    // Four bytes are the most one code needs: "~{" and a pair, or "~}" and "~~". The two extra
    // bytes are for the closing "~}" of the reset.
    std::vector<unsigned char> stream(codes.size() * 4 + 2);
    size_t len = 0;
    for (uint32_t inc : codes) {
        const int n = output_hzgb2312_char(&st, inc, stream.data() + len, stream.size() - len);
        ASSERT_GT(n, 0) << std::hex << inc;
        len += static_cast<size_t>(n);
    }
    // If the last code left the stream in GB mode, the reset adds the "~}" that returns it to
    // ASCII.
    len += static_cast<size_t>(reset_hzgb2312_shift_state(&st, stream.data() + len, stream.size() - len));
    ASSERT_EQ(st._errno, 0);

    std::vector<uint32_t> back;
    size_t pos = 0;
    while (pos < len) {
        save_hzgb2312_udata(st.from_enc_udata);
        uint32_t inc = ICV_NO_CHAR;
        const size_t n = read_hzgb2312_char(&st, stream.data() + pos, len - pos, &inc);
        ASSERT_EQ(st._errno, 0) << "at byte " << pos;
        // Each read has to use up at least one byte, or this loop would never end.
        ASSERT_GT(n, 0u);
        // A shift sequence is consumed without yielding a character, so the marker stays and
        // nothing is added to the list.
        if (inc != ICV_NO_CHAR)
            back.push_back(inc);
        pos += n;
    }
    EXPECT_EQ(back, codes);
    // Ending in ASCII mode shows that the bytes of the reset were read and understood too.
    EXPECT_EQ(static_cast<hz_udata *>(st.from_enc_udata)->curr_states._shift_mode, ASCII_MODE);

    std::free(st.to_enc_udata);
    std::free(st.from_enc_udata);
}

} // namespace
