/*
 * The HZ-GB2312 writer: one code at a time from a given output mode, with
 * the room it is given, and the return to ASCII mode at the end of input.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>

#include "encodings/HZ-GB2312.h"
#include "generic_iconv/generic_iconv.h"
#include "support/target_program.h"

namespace {

// The writer's expected output is all 7-bit, so a byte with the high bit set marks untouched room.
constexpr unsigned char kFill = 0xA5;

// Works on to_enc_udata, the record of the output side. The output buffer is refilled for each
// test, and the shift mode is the part of the state that these tests set and follow.
class HzWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(init_hzgb2312_udata(&st.to_enc_udata), 1);
        // Eight bytes are more than the longest single write, "~{0!" or "~}~~", so at least one
        // fill byte always remains to end what written() returns.
        out.assign(8, static_cast<char>(kFill));
    }
    void TearDown() override { std::free(st.to_enc_udata); }

    hz_states &cur() { return static_cast<hz_udata *>(st.to_enc_udata)->curr_states; }
    unsigned char *outp() { return reinterpret_cast<unsigned char *>(out.data()); }

    /* Bytes written so far: the output up to the first untouched byte. */
    std::string written() const { return out.substr(0, out.find(static_cast<char>(kFill))); }

    iconv_state st{};
    std::string out;
};

struct WriteCase {
    const char *name;
    unsigned char mode_before;
    uint32_t inc;
    // Only the limit told to the writer; the buffer itself stays eight bytes long. A write past
    // the limit therefore shows up in written() instead of running off the end.
    size_t room;
    std::string_view bytes; /* empty: nothing written */
    // The number of bytes written, shift included, or 0 when the room was too small and err is
    // E2BIG.
    int result;
    int err;
    unsigned char mode_after;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

// A GB2312 code loses the high bit of both bytes: 0xB0A1 becomes 0x30 0x21, "0!". A shift is added
// only when the mode has to change, so the same code needs four bytes from ASCII mode and two
// inside a run. A write is all or nothing: with one byte too few, nothing is written and the mode
// stays as it was.
const WriteCase kWrites[] = {
    {"AsciiInAsciiMode", ASCII_MODE, 0x41, 8, "A", 1, 0, ASCII_MODE},
    {"NulInAsciiMode", ASCII_MODE, 0x00, 8, std::string_view("\0", 1), 1, 0, ASCII_MODE},
    {"TildeIsDoubled", ASCII_MODE, 0x7E, 8, "~~", 2, 0, ASCII_MODE},
    {"GbCodeOpensGbRun", ASCII_MODE, 0xB0A1, 8, "~{0!", 4, 0, GB_MODE},
    {"GbCodeInGbRun", GB_MODE, 0xB0A2, 8, "0\"", 2, 0, GB_MODE},
    {"FirstCell", GB_MODE, 0xA1A1, 8, "!!", 2, 0, GB_MODE},
    {"LastCell", GB_MODE, 0xF7FE, 8, "w~", 2, 0, GB_MODE},
    {"AsciiClosesGbRun", GB_MODE, 0x41, 8, "~}A", 3, 0, ASCII_MODE},
    {"NewlineClosesGbRun", GB_MODE, 0x0A, 8, "~}\n", 3, 0, ASCII_MODE},
    {"TildeClosesGbRunAndIsDoubled", GB_MODE, 0x7E, 8, "~}~~", 4, 0, ASCII_MODE},
    /* room: exactly enough, and one byte short */
    {"ShiftedGbCodeFitsInFour", ASCII_MODE, 0xB0A1, 4, "~{0!", 4, 0, GB_MODE},
    {"ShiftedGbCodeNeedsFour", ASCII_MODE, 0xB0A1, 3, "", 0, E2BIG, ASCII_MODE},
    {"GbCodeNeedsTwo", GB_MODE, 0xB0A1, 1, "", 0, E2BIG, GB_MODE},
    {"ShiftedAsciiFitsInThree", GB_MODE, 0x41, 3, "~}A", 3, 0, ASCII_MODE},
    {"ShiftedAsciiNeedsThree", GB_MODE, 0x41, 2, "", 0, E2BIG, GB_MODE},
    {"DoubledTildeNeedsTwo", ASCII_MODE, 0x7E, 1, "", 0, E2BIG, ASCII_MODE},
    {"AsciiNeedsOne", ASCII_MODE, 0x41, 0, "", 0, E2BIG, ASCII_MODE},
};

class HzWriterCaseTest : public HzWriterTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(HzWriterCaseTest, WritesTheCodeInTheModeItNeeds)
{
    const WriteCase &c = GetParam();
    // Set directly, so that each case starts in its mode without an earlier write.
    cur()._shift_mode = c.mode_before;
    EXPECT_EQ(output_hzgb2312_char(&st, c.inc, outp(), c.room), c.result);
    EXPECT_EQ(written(), c.bytes);
    EXPECT_EQ(st._errno, c.err);
    EXPECT_EQ(cur()._shift_mode, c.mode_after);
    // Writing moves only the shift mode. _gstate stays at G0 even while a GB2312 run is open.
    EXPECT_EQ(cur()._gstate, G0);
}

INSTANTIATE_TEST_SUITE_P(Write, HzWriterCaseTest, ::testing::ValuesIn(kWrites),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HzWriterTest, GbRunSharesOneShiftUntilNextAscii)
{
    std::string all;
    // The five calls return 4, 2, 3, 1 and 4 bytes. 0xB0A2 reuses the open run, 0x42 needs no
    // second shift-out, and 0xA1A1 has to open a new run.
    for (uint32_t inc : {0xB0A1u, 0xB0A2u, 0x41u, 0x42u, 0xA1A1u}) {
        out.assign(8, static_cast<char>(kFill));
        const int n = output_hzgb2312_char(&st, inc, outp(), out.size());
        ASSERT_GT(n, 0);
        all += out.substr(0, static_cast<size_t>(n));
    }
    EXPECT_EQ(all, "~{0!0\"~}AB~{!!");
}

TEST_F(HzWriterTest, FailedWriteCanBeRetriedWithMoreRoom)
{
    ASSERT_EQ(output_hzgb2312_char(&st, 0xB0A1, outp(), 3), 0);
    st._errno = 0;
    // Four bytes show that the failed call did not change the mode. Had it already switched to
    // GB2312 mode, the retry would have left out the shift and returned 2.
    EXPECT_EQ(output_hzgb2312_char(&st, 0xB0A1, outp(), 4), 4);
    EXPECT_EQ(written(), "~{0!");
}

/* ---- Reset ------------------------------------------------------------- */

struct ResetCase {
    const char *name;
    unsigned char mode_before;
    // Placed in st._errno before the call. Unlike the reader, the reset accepts a pending error.
    int err_before;
    size_t room;
    std::string_view bytes;
    int result;
    int err_after;
    unsigned char mode_after;
};

void PrintTo(const ResetCase &c, std::ostream *os)
{
    *os << c.name;
}

// Only an open run costs anything: from ASCII mode the reset succeeds even with no room at all.
// When "~}" does not fit, the mode stays GB_MODE, so the reset can be tried again. An error that
// was pending beforehand is still there after a successful reset.
const ResetCase kResets[] = {
    {"AsciiModeNeedsNothing", ASCII_MODE, 0, 8, "", 0, 0, ASCII_MODE},
    {"AsciiModeNeedsNoRoom", ASCII_MODE, 0, 0, "", 0, 0, ASCII_MODE},
    {"GbModeIsClosed", GB_MODE, 0, 8, "~}", 2, 0, ASCII_MODE},
    {"GbModeClosesInTwo", GB_MODE, 0, 2, "~}", 2, 0, ASCII_MODE},
    {"GbModeNeedsTwo", GB_MODE, 0, 1, "", 0, E2BIG, GB_MODE},
    {"GbModeWithNoRoom", GB_MODE, 0, 0, "", 0, E2BIG, GB_MODE},
    {"PendingErrorStillCloses", GB_MODE, EILSEQ, 8, "~}", 2, EILSEQ, ASCII_MODE},
};

class HzResetCaseTest : public HzWriterTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(HzResetCaseTest, ReturnsToAsciiMode)
{
    const ResetCase &c = GetParam();
    cur()._shift_mode = c.mode_before;
    st._errno = c.err_before;
    EXPECT_EQ(reset_hzgb2312_shift_state(&st, outp(), c.room), c.result);
    EXPECT_EQ(written(), c.bytes);
    EXPECT_EQ(st._errno, c.err_after);
    EXPECT_EQ(cur()._shift_mode, c.mode_after);
}

INSTANTIATE_TEST_SUITE_P(Reset, HzResetCaseTest, ::testing::ValuesIn(kResets),
                         [](const auto &info) { return std::string(info.param.name); });

// The first reset moves the state to ASCII mode, so a repeated call finds nothing to close. Both
// write at the start of the buffer, so the returned counts are what is compared.
TEST_F(HzWriterTest, SecondResetWritesNothing)
{
    ASSERT_EQ(output_hzgb2312_char(&st, 0xB0A1, outp(), 8), 4);
    EXPECT_EQ(reset_hzgb2312_shift_state(&st, outp(), 8), 2);
    EXPECT_EQ(reset_hzgb2312_shift_state(&st, outp(), 8), 0);
    EXPECT_EQ(st._errno, 0);
}

TEST_F(HzWriterTest, InitAfterResetLeavesAsciiMode)
{
    ASSERT_EQ(output_hzgb2312_char(&st, 0xB0A1, outp(), 8), 4);
    // The field is non-null, so the same record is reset. This abandons the open run without
    // writing "~}", which is the job of the reset function.
    ASSERT_EQ(init_hzgb2312_udata(&st.to_enc_udata), 1);
    EXPECT_EQ(cur()._shift_mode, ASCII_MODE);
    EXPECT_EQ(output_hzgb2312_char(&st, 0xB0A1, outp(), 8), 4); /* opens a new run */
}

using HzWriterDeathTest = HzWriterTest;

TEST_F(HzWriterDeathTest, WriterWithoutPrivateRecordEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, icv_test::death_test_style());
    iconv_state bare{};
    unsigned char buf[4];
    // Each statement runs in its own child process, so the end of the first does not keep the
    // second from being checked. The pattern only has to occur somewhere in the message.
    EXPECT_DEATH(output_hzgb2312_char(&bare, 0x41, buf, sizeof buf), "ust");
    EXPECT_DEATH(reset_hzgb2312_shift_state(&bare, buf, sizeof buf), "ust");
}

} // namespace
