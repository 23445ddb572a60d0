/*
 * The conversion loop against the toy encodings: every way a call with input
 * can end (result, errno, input and output positions, the reader's restored
 * shift state), and the illegal-input policies.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "generic_iconv/engine_internal.h"
#include "toy_encodings.h"

namespace {

// Runs conversions between toy encodings and checks how each call ends: result, errno, bytes used,
// bytes written and the reader's shift page. Two tables feed the parameterized tests, one for the
// ways a call can stop and one for the illegal-input policies; every row runs on a conversion of
// its own, so no shift state passes from row to row. Several of the other tests make a second call
// on the same state, to show what a failed call leaves behind and what the next one clears.
const std::string A = "A", B = "B";

struct exit_case {
    const char *name;
    const encoding_desc *from;
    const encoding_desc *to;
    uint32_t flags;
    int one_shot;
    std::string in;
    // Output space in bytes, not characters: toy16 writes two bytes per code, so 3 holds one code
    // and half of another.
    size_t room;
    size_t result;
    int err; // errno after the call
    size_t consumed;
    std::string out;
    int from_page; // the reader's page afterwards
};

const size_t FAIL = (size_t)-1;

// A cycle is one read and the write of what it delivered, and a failure undoes the whole cycle.
// With A 0E FF B, A is written as 41 00, then the next read takes the shift byte 0E and rejects
// FF: consumed stays 1 and the page returns to 0, so the caller is left in front of 0E and not
// between the shift and the bad byte.
std::vector<exit_case> exit_cases()
{
    // Room decides two close cases. A 0E B with 3 bytes writes A and has one byte left for 0x142,
    // so the shift is undone as well: consumed 1, page 0. 0E A B with 2 bytes fills the output
    // exactly with 0x141, which stands: consumed 2, page 1, and E2BIG only for the B still
    // waiting.
    return {
        {"EmptyInputReturnsZero", &toy_shift_desc, &toy16_desc, 0, 0, "", 8, 0, 0, 0, "", 0},
        {"NoRoomFailsWithoutReading", &toy_shift_desc, &toy16_desc, 0, 0, bytes({0x0E, 'A'}), 0, FAIL, E2BIG, 0, "", 0},
        {"InvalidByteStopsAtStartOfItsCycle", &toy_shift_desc, &toy16_desc, 0, 0, bytes({'A', 0x0E, 0xFF, 'B'}), 16,
         FAIL, EILSEQ, 1, le16({0x41}), 0},
        {"CodeWithoutUcs4ValueIsInvalid", &toy_shift_desc, &toy16_desc, 0, 0, bytes({'A', 0x7E, 'B'}), 16, FAIL, EILSEQ,
         1, le16({0x41}), 0},
        {"IncompleteCharacterStopsWithEinval", &toy_shift_desc, &toy16_desc, 0, 0, bytes({'A', 0x0E, 0xFE}), 16, FAIL,
         EINVAL, 1, le16({0x41}), 0},
        {"IncompleteCharacterInOneShotModeWithoutPolicy", &toy_shift_desc, &toy16_desc, 0, 1, bytes({'A', 0x0E, 0xFE}),
         16, FAIL, EINVAL, 1, le16({0x41}), 0},
        {"CharacterThatDoesNotFitIsRolledBack", &toy_shift_desc, &toy16_desc, 0, 0, bytes({'A', 0x0E, 'B'}), 3, FAIL,
         E2BIG, 1, le16({0x41}), 0},
        {"ExactlyFullOutputWithInputLeftKeepsLastCycle", &toy_shift_desc, &toy16_desc, 0, 0, bytes({0x0E, 'A', 'B'}), 2,
         FAIL, E2BIG, 2, le16({0x141}), 1},
        {"AllInputConsumed", &toy_shift_desc, &toy16_desc, 0, 0, bytes({'A', 0x0E, 'B'}), 8, 0, 0, 3,
         le16({0x41, 0x142}), 1},
        {"ShiftBytesAtTheEndAreConsumedAsNoCharacter", &toy_shift_desc, &toy16_desc, 0, 0, bytes({'A', 0x0E}), 8, 0, 0,
         2, le16({0x41}), 1},
        {"NulIsAnOrdinaryCharacter", &toy_shift_desc, &toy16_desc, 0, 0, bytes({'A', 0, 'B'}), 8, 0, 0, 3,
         le16({0x41, 0, 0x42}), 0},
        {"OneShotConversionEndsInFrontOfNul", &toy_shift_desc, &toy16_desc, 0, 1, bytes({'A', 0, 'B'}), 8, 0, 0, 1,
         le16({0x41}), 0},
        {"OneShotNulWithExactlyFullOutputIsE2big", &toy_shift_desc, &toy16_desc, 0, 1, bytes({'A', 0, 'B'}), 2, FAIL,
         E2BIG, 1, le16({0x41}), 0},
        {"OneShotIgnoreNulDropsIt", &toy_shift_desc, &toy16_desc, STR_IGNORE_NUL, 1, bytes({'A', 0, 'B'}), 8, 0, 0, 3,
         le16({0x41, 0x42}), 0},
        {"InputEndingInsidePossibleEscapeIsHeld", &toy_shift_desc, &toy16_desc, ILLEGAL_HEX_TO_BYTE, 0, "abIL-", 16, 0,
         0, 5, le16({'a', 'b'}), 0},
        {"SameEncodingPassesCodesThrough", &toy_shift_desc, &toy_shift_desc, 0, 0, bytes({'A', 0x0E, 'B'}), 8, 0, 0, 3,
         bytes({'A', 0x0E, 'B'}), 1},
    };
}

// Cases show up in test listings by their name.
void PrintTo(const exit_case &c, std::ostream *os)
{
    *os << c.name;
}

class LoopExit : public ::testing::TestWithParam<exit_case> {};

TEST_P(LoopExit, ResultErrnoPositionsAndReaderState)
{
    const exit_case &c = GetParam();
    toy_conversion conv(c.from, c.to, c.flags);
    conv.st->via_iconvstr = c.one_shot;
    call_result r = convert(conv.st, c.in, c.room);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(conv.st->_errno, c.err);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.in_left, c.in.size() - c.consumed);
    EXPECT_EQ(hexdump(r.out), hexdump(c.out));
    EXPECT_EQ(r.out_left, c.room - r.out.size());
    EXPECT_EQ(conv.from_page(), c.from_page);
}

// The lambda turns the row's name into part of the test name, so names must be unique within the
// table and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Engine, LoopExit, ::testing::ValuesIn(exit_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LoopEntry, NullStateFailsWithEbadf)
{
    char buf[4] = "A";
    char *ip = buf, *op = buf;
    size_t il = 1, ol = 4;
    // Cleared first, so that EBADF can only come from this call.
    errno = 0;
    EXPECT_EQ(_generic_iconv(nullptr, &ip, &il, &op, &ol), FAIL);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(il, 1u);
}

TEST(LoopEntry, FailedCallCanBeRepeatedOnceTheCauseIsGone)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc);
    // The read of 0E 41 switches the page; the write does not fit and the
    // switch is undone, so the retry reads the same character again.
    call_result r = convert(conv.st, bytes({0x0E, 'A', 'B'}), 1);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
    // The output of the retry would not reveal a page left at 1, because 0E selects page 1 again;
    // only this check does.
    EXPECT_EQ(conv.from_page(), 0);
    r = convert(conv.st, bytes({0x0E, 'A', 'B'}), 8);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(hexdump(r.out), hexdump(le16({0x141, 0x142})));
}

TEST(LoopEntry, NextCallClearsTheLeftoverStatus)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc);
    EXPECT_EQ(convert(conv.st, bytes({0xFF}), 8).err, EILSEQ);
    EXPECT_EQ(conv.st->_errno, EILSEQ);
    call_result r = convert(conv.st, "A", 8);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(conv.st->_errno, 0);
}

// A direct converter that returns 1 when it has stored a code in to, and -1, with nothing stored,
// when the input is invalid.
int reject_b(uint32_t *to, uint32_t from)
{
    if (from == 'B')
        return -1;
    *to = from;
    return 1;
}

// The reader accepts B, so the EILSEQ here comes from the converter's -1 alone, and the call ends
// as for a bad byte, with A written and one byte consumed.
TEST(LoopEntry, DirectConverterRejectionIsInvalidInput)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc);
    conv.st->inc_converter = reject_b;
    call_result r = convert(conv.st, "AB", 8);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_EQ(hexdump(r.out), hexdump(le16({0x41})));
}

struct policy_case {
    const char *name;
    uint32_t flags;
    int one_shot;
    std::string in;
    size_t result;
    int err;
    std::string out;
};

std::vector<policy_case> policy_cases()
{
    const std::string bad = bytes({'A', 0xFF, 'B'});
    const std::string il_ff = le16({'I', 'L', '-', '-', 'F', 'F'});
    // The policies are tried in the order discard, question mark, hex. Hex escapes cover the bytes
    // the failed read took, shift bytes included, so 0E FF becomes IL--0E IL--FF. A truncated
    // character counts as illegal only in one-shot mode, where no more input can follow; an
    // ordinary call ends with EINVAL whatever the policy, since the next call may bring the rest.
    return {
        {"NoPolicyStops", 0, 0, bad, FAIL, EILSEQ, le16({'A'})},
        {"DiscardDropsIt", ILLEGAL_DISCARD, 0, bad, 0, 0, le16({'A', 'B'})},
        {"ReplaceInvalidWritesQuestionMark", STR_REPLACE_INVALID, 0, bad, 0, 0, le16({'A', '?', 'B'})},
        {"ReplaceHexWritesEscapes", ILLEGAL_REPLACE_HEX, 0, bad, 0, 0, le16({'A'}) + il_ff + le16({'B'})},
        {"DiscardIsTriedFirst", ILLEGAL_DISCARD | STR_REPLACE_INVALID | ILLEGAL_REPLACE_HEX, 0, bad, 0, 0,
         le16({'A', 'B'})},
        {"ReplaceInvalidIsTriedBeforeHex", STR_REPLACE_INVALID | ILLEGAL_REPLACE_HEX, 0, bad, 0, 0,
         le16({'A', '?', 'B'})},
        {"NonIdentityBitsDoNotApplyToInvalidInput", NON_ID_DISCARD | NON_ID_REPLACE_HEX, 0, bad, FAIL, EILSEQ,
         le16({'A'})},
        {"HexCoversShiftBytesTheReadConsumed", ILLEGAL_REPLACE_HEX, 0, bytes({0x0E, 0xFF}), 0, 0,
         le16({'I', 'L', '-', '-', '0', 'E'}) + il_ff},
        {"CodeWithoutUcs4ValueIsReplaced", STR_REPLACE_INVALID, 0, bytes({0x7E, 'B'}), 0, 0, le16({'?', 'B'})},
        {"OneShotIncompleteIsReplacedAndEndsTheInput", STR_REPLACE_INVALID, 1, bytes({'A', 0xFE}), 0, 0,
         le16({'A', '?'})},
        {"OneShotIncompleteHexEscapesTheRestOfTheInput", ILLEGAL_REPLACE_HEX, 1, bytes({'A', 0x0E, 0xFE}), 0, 0,
         le16({'A'}) + le16({'I', 'L', '-', '-', '0', 'E', 'I', 'L', '-', '-', 'F', 'E'})},
        {"OneShotIncompleteDiscarded", ILLEGAL_DISCARD, 1, bytes({'A', 0xFE}), 0, 0, le16({'A'})},
        {"OrdinaryIncompleteIgnoresPolicies", ILLEGAL_DISCARD | STR_REPLACE_INVALID, 0, bytes({'A', 0xFE}), FAIL,
         EINVAL, le16({'A'})},
    };
}

// Cases show up in test listings by their name.
void PrintTo(const policy_case &c, std::ostream *os)
{
    *os << c.name;
}

class IllegalPolicy : public ::testing::TestWithParam<policy_case> {};

TEST_P(IllegalPolicy, WritesTheSubstituteAndConsumesTheBadInput)
{
    const policy_case &c = GetParam();
    toy_conversion conv(&toy_shift_desc, &toy16_desc, c.flags);
    conv.st->via_iconvstr = c.one_shot;
    // The longest expected output is 13 codes, 26 bytes, so E2BIG cannot interfere.
    call_result r = convert(conv.st, c.in, 256);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(hexdump(r.out), hexdump(c.out));
    // Rows that fail leave the bad bytes in the input, so only success implies that all was
    // consumed.
    if (c.result != FAIL) {
        EXPECT_EQ(r.in_left, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, IllegalPolicy, ::testing::ValuesIn(policy_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(IllegalPolicy, SubstituteThatDoesNotFitIsRetriedWhole)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc, ILLEGAL_REPLACE_HEX);
    // A takes 2 bytes and the escape needs 12, six codes of two bytes; one byte short, none of it
    // is written and FF stays in the input.
    call_result r = convert(conv.st, bytes({'A', 0xFF}), 2 + 11);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_EQ(hexdump(r.out), hexdump(le16({'A'})));
    r = convert(conv.st, bytes({0xFF}), 12);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(hexdump(r.out), hexdump(le16({'I', 'L', '-', '-', 'F', 'F'})));
}

TEST(IllegalPolicy, HexReplacementOfALongReadStaysInsideTheWorkBuffer)
{
    // A read that consumes thousands of shift bytes before the byte it
    // rejects: the escapes of its last bytes, the rejected one included,
    // are written, and every byte is consumed.
    std::string in(40000, '\x0E');
    in += '\xFF';
    toy_conversion conv(&toy_shift_desc, &toy16_desc, ILLEGAL_REPLACE_HEX);
    call_result r = convert(conv.st, in + "B", 4096);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.in_left, 0u);
    // One read takes 40001 bytes, but only the last ICV_HEX_WINDOW_BYTES of them are escaped, at
    // six codes each; the 1 below is the B. The 4096 bytes of room suffice for a window of up to
    // 341 bytes.
    const size_t escapes = ICV_HEX_WINDOW_BYTES;
    ASSERT_EQ(r.out.size(), (escapes * 6 + 1) * 2);
    // The last 14 bytes are seven codes: the escape of FF and then B, which arrives as 0x142
    // because the skipped shift bytes still leave the reader on page 1.
    EXPECT_EQ(hexdump(r.out.substr(r.out.size() - 14)), hexdump(le16({'I', 'L', '-', '-', 'F', 'F', 0x142})));
}

TEST(IllegalPolicy, ReaderRecordIsPreferredAndEmptiedAfterEachCharacter)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc, ILLEGAL_REPLACE_HEX);
    memcpy(conv.st->bad_bytes, "\x01\x02", 2);
    conv.st->bad_bytes_len = 2;
    call_result r = convert(conv.st, bytes({0xFF, 0xFF}), 256);
    EXPECT_EQ(r.result, 0u);
    // First byte: the record; second: the record is empty, so the raw byte.
    EXPECT_EQ(hexdump(r.out), hexdump(le16({'I', 'L', '-', '-', '0', '1', 'I', 'L', '-', '-', '0', '2', 'I', 'L', '-',
                                            '-', 'F', 'F'})));
    EXPECT_EQ(conv.st->bad_bytes_len, 0u);
}

} // namespace
