/*
 * The module's policies end to end: invalid input under each bit and in the
 * order the bits are tried, hex escapes written and read back, the reset
 * with held codes, the one-shot string conversion and the control requests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/module_loader.h"

namespace {

// Error return of the conversion entry points. In the tests below a call that replaced or
// discarded bytes returns 0, not a count of them, so a comparison with 0 or FAIL settles the
// outcome.
const size_t FAIL = (size_t)-1;

// One open conversion with the given behaviour bits. The calls are const but still advance the
// state behind st, so successive calls on one object continue one stream; a test that needs a
// clean reader makes a new object. The default room of 65536 bytes keeps E2BIG out of tests that
// are not about output space.
struct hz_conversion : conversion {
    explicit hz_conversion(uint32_t flags) : conversion(forward_module(), (int)flags) {}
    step operator()(const std::string &in, size_t room = 1 << 16) const { return call(m, st, in, room); }
    step end(size_t room = 1 << 16) const { return finish(m, st, room); }
};

// One input and what a single call must give for it. Both in and out leave out the ASCII prefix
// that the test puts in front, and err is 0 where the call succeeds.
struct policy_case {
    const char *name;
    uint32_t flags;
    std::string in;
    size_t result;
    int err;
    std::string out;
};

std::vector<policy_case> policy_cases()
{
    // The rejected byte sits between a good pair and the shift back. Only 0x78 may be taken as
    // invalid: the "~}" behind it must still be read as a shift, or B would not come out as a
    // letter.
    const std::string bad = "A~{0!\x78~}B"; // a row byte past the last row
    // Where two bits are set, the expected output shows which is tried first: discard, then "?",
    // then hex. Hex covers the whole rejected character with the shift that led to it, so "~{" and
    // the pair 21 7F give four escapes. In "~{~~0!" the first tilde takes the shift along (7E 7B
    // 7E), the second is written alone (7E), and the reader is still in GB mode for "0!".
    return {
        {"NoBitStops", 0, bad, FAIL, EILSEQ, ucs4le({'A', 0x554A})},
        {"DiscardDropsTheRejectedBytes", ILLEGAL_DISCARD, bad, 0, 0, ucs4le({'A', 0x554A, 'B'})},
        {"ReplaceWritesQuestionMark", STR_REPLACE_INVALID, bad, 0, 0, ucs4le({'A', 0x554A, '?', 'B'})},
        {"HexWritesTheRejectedByte", ILLEGAL_REPLACE_HEX, bad, 0, 0,
         ucs4le({'A', 0x554A}) + ucs4le_text("IL--78") + ucs4le({'B'})},
        {"DiscardBeforeReplace", ILLEGAL_DISCARD | STR_REPLACE_INVALID, bad, 0, 0, ucs4le({'A', 0x554A, 'B'})},
        {"ReplaceBeforeHex", STR_REPLACE_INVALID | ILLEGAL_REPLACE_HEX, bad, 0, 0, ucs4le({'A', 0x554A, '?', 'B'})},
        {"NonIdentityBitsChangeNothingHere", NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE, bad, FAIL,
         EILSEQ, ucs4le({'A', 0x554A})},
        {"EveryBitStillReturnsZero", 0x7F03u & ~(ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE), "~{0!~}A", 0, 0,
         ucs4le({0x554A, 'A'})},
        {"UnknownBitHasNoEffect", 0x10, "~{0!~}A", 0, 0, ucs4le({0x554A, 'A'})},
        {"HexOfACharacterStartingAfterAShift", ILLEGAL_REPLACE_HEX, "~{\x21\x7F", 0, 0,
         ucs4le_text("IL--7EIL--7BIL--21IL--7F")},
        {"HexOfRejectedTildesInGbModeShiftsOnlyTheFirst", ILLEGAL_REPLACE_HEX, "~{~~0!", 0, 0,
         ucs4le_text("IL--7EIL--7BIL--7EIL--7E") + ucs4le({0x554A})},
        {"ByteBehindARejectedTildeIsReadAgain", STR_REPLACE_INVALID, "ab~cd~}e~{~{0!~}", 0, 0,
         ucs4le({'a', 'b', '?', 'c', 'd', '?', '}', 'e', '?', '?', 0x554A})},
        {"DiscardDropsTheStrayTildeAlone", ILLEGAL_DISCARD, "ab~cd~}e", 0, 0, ucs4le({'a', 'b', 'c', 'd', '}', 'e'})},
    };
}

// Cases show up in test listings by their name.
void PrintTo(const policy_case &c, std::ostream *os)
{
    *os << c.name;
}

// Parameterised on the table above, so a failing row is reported as a test of its own.
class ModulePolicy : public ::testing::TestWithParam<policy_case> {};

// Runs a row behind the ASCII prefixes the helper supplies, since text in front of the invalid
// byte must not change how it is treated.
TEST_P(ModulePolicy, SubstituteAndResult)
{
    const policy_case &c = GetParam();
    for_each_ascii_prefix_forward([&](const ascii_prefix &p) {
        // Opened anew for each prefix: several rows end in GB mode or stop with an error, and that
        // state would spoil the next round.
        hz_conversion conv(c.flags);
        step s = conv(p.in + c.in);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.err, c.err);
        // Compared as hex dumps because UCS-4LE text is full of zero bytes, which would make a
        // failure message unreadable.
        EXPECT_EQ(hexdump(s.out), hexdump(p.out + c.out));
    });
}

// The row's name becomes part of the test name, so it must be unique in its table and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Module, ModulePolicy, ::testing::ValuesIn(policy_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ModulePolicy, HexReplacementOfATildeBehindManyShiftsHoldsTheTildeAlone)
{
    // Builds 40000 bytes of shift pairs that carry no character, then the stray tilde. A record
    // that collected the shifts it passed would grow with them and show up in the replacement.
    std::string in;
    for (int i = 0; i < 10000; i++)
        in += "~{~}";
    in += "~xA";
    hz_conversion c(ILLEGAL_REPLACE_HEX);
    step s = c(in);
    EXPECT_EQ(s.result, 0u);
    // Input without characters still counts as consumed: all 40003 bytes are gone after the one
    // call.
    EXPECT_EQ(s.consumed, in.size());
    // The shifts leave the mode as it was: only the tilde is replaced, and
    // the letter behind it is read again.
    EXPECT_EQ(s.out, ucs4le_text("IL--7ExA"));
}

/* A stray tilde, in either mode: the tilde alone is invalid and the byte
 * behind it is read again as what it is. Python's hz codec reads these the
 * same way; where the machine has it, its "replace" and "ignore" must give
 * what "?" replacement and discarding give (U+FFFD read as "?"). */
struct stray_tilde_case {
    // The same input under two policies: replaced holds the code points expected with "?"
    // substitution, discarded those expected when invalid bytes are dropped. The two differ just
    // by the question marks.
    const char *name;
    std::string in;
    std::vector<uint32_t> replaced;
    std::vector<uint32_t> discarded;
};

void PrintTo(const stray_tilde_case &c, std::ostream *os)
{
    *os << c.name;
}

// Two question marks in a row mean two separate rejections. In "~\x80" the tilde is invalid and
// then the high byte is too; in "~{~{0!~}" the second tilde is rejected and "{0" is then tried as
// a pair and fails at "{", after which "0!" is read in GB mode. The literal with \x80 is split
// because a following "a" would be taken as another hex digit.
const stray_tilde_case STRAY_TILDES[] = {
    {"BeforeALetter", "ab~cd", {'a', 'b', '?', 'c', 'd'}, {'a', 'b', 'c', 'd'}},
    {"BeforeAShiftOutInAsciiMode", "a~}b", {'a', '?', '}', 'b'}, {'a', '}', 'b'}},
    {"BehindShiftsThatCancel", "a~{~}~}b", {'a', '?', '}', 'b'}, {'a', '}', 'b'}},
    {"BehindALineContinuation", "a~\n~xb", {'a', '?', 'x', 'b'}, {'a', 'x', 'b'}},
    {"InPathsAndDistances",
     "~/dir ~5 km",
     {'?', '/', 'd', 'i', 'r', ' ', '?', '5', ' ', 'k', 'm'},
     {'/', 'd', 'i', 'r', ' ', '5', ' ', 'k', 'm'}},
    {"BeforeAHighBitByte",
     "~\x80"
     "a",
     {'?', '?', 'a'},
     {'a'}},
    {"BeforeAShiftInInGbMode", "~{~{0!~}", {'?', '?', 0x554A}, {0x554A}},
    {"BeforeATildeInGbMode", "~{0!~~0!~}", {0x554A, '?', '?', 0x554A}, {0x554A, 0x554A}},
    {"BeforeALetterInGbMode", "~{~x0!~}", {'?', '?', 0x554A}, {0x554A}},
};

class StrayTilde : public ::testing::TestWithParam<stray_tilde_case> {};

// Each policy gets its own conversion, so the mode left by the first run cannot reach the second.
TEST_P(StrayTilde, CostsTheTildeAlone)
{
    const stray_tilde_case &c = GetParam();
    EXPECT_EQ(hexdump(hz_conversion(STR_REPLACE_INVALID)(c.in).out), hexdump(ucs4le(c.replaced)));
    EXPECT_EQ(hexdump(hz_conversion(ILLEGAL_DISCARD)(c.in).out), hexdump(ucs4le(c.discarded)));
}

#ifdef ICV_PYTHON3
/* Python's reading of in under the error handler, as UCS-4LE, U+FFFD as "?". */
std::string python_hz(const std::string &in, const char *errors)
{
    // The input travels to Python as hex digits. It may hold newlines, tildes and high bytes, and
    // in this form none of them needs quoting in the shell command.
    std::string hex;
    for (unsigned char b : in) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    const std::string cmd = std::string(ICV_PYTHON3) +
                            " -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]).decode(\"hz\", "
                            "sys.argv[2]).replace(\"\\ufffd\", \"?\").encode(\"utf-32-le\"))' " +
                            hex + " " + errors;
    FILE *p = popen(cmd.c_str(), "r");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string. The code below therefore has to cope with a null pipe itself.
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[256];
    for (size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    // A nonzero exit status, for instance from a Python error, fails the test here; a pipe that
    // never opened counts as -1.
    EXPECT_EQ(p != nullptr ? pclose(p) : -1, 0) << cmd;
    return out;
}

// Holds the tables themselves against an independent decoder, where the test above holds the
// module against the tables.
TEST_P(StrayTilde, ReadsAsPythonsHzCodec)
{
    const stray_tilde_case &c = GetParam();
    EXPECT_EQ(hexdump(python_hz(c.in, "replace")), hexdump(ucs4le(c.replaced)));
    EXPECT_EQ(hexdump(python_hz(c.in, "ignore")), hexdump(ucs4le(c.discarded)));
}
#endif

INSTANTIATE_TEST_SUITE_P(EitherMode, StrayTilde, ::testing::ValuesIn(STRAY_TILDES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ModulePolicy, ReplacedCharacterThatDoesNotFitIsRetriedWhole)
{
    hz_conversion c(ILLEGAL_REPLACE_HEX);
    // The room is one byte short: A takes 4 bytes and "IL--80" needs 6 * 4 = 24, but only 23 are
    // left. A is kept, the bad byte stays unconsumed and no part of the escape is written.
    step s = c("A\x80", 4 + 23);
    EXPECT_EQ(s.err, E2BIG);
    EXPECT_EQ(s.consumed, 1u);
    // The caller offers the unconsumed byte again, now with exactly the 24 bytes it needs.
    s = c("\x80", 24);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.out, ucs4le_text("IL--80"));
}

TEST(ModuleHex, WrittenEscapesReadBackToTheSameBytes)
{
    // Two kinds of rejection: 0x80 stands alone, while 21 7F follows a shift, so "~{" is written
    // as escapes too and must come back as 7E 7B.
    const std::string bad = "x\x80y~{\x21\x7F";
    hz_conversion writer(ILLEGAL_REPLACE_HEX);
    const std::string written = writer(bad).out;
    std::string text; // the UCS-4LE escapes as ASCII text
    // Takes the low byte of each four-byte unit, which is enough because everything the writer
    // produced here is ASCII.
    for (size_t i = 0; i < written.size(); i += 4)
        text += written[i];
    EXPECT_EQ(text, "xIL--80yIL--7EIL--7BIL--21IL--7F");
    // A restored byte is written as one raw byte, not as a four-byte unit. The output is therefore
    // 4 + 1 + 4 + 4 = 13 bytes long and not a multiple of 4.
    hz_conversion reader(ILLEGAL_HEX_TO_BYTE);
    EXPECT_EQ(hexdump(reader(text).out), hexdump(ucs4le({'x'}) + "\x80" + ucs4le({'y'}) + "\x7E\x7B\x21\x7F"));
}

TEST(ModuleHex, RestoredByteEndsTheRecordOfItsShift)
{
    // The "~}" read in front of the escape belongs to the escape; the
    // replacement of the next invalid byte holds that byte alone.
    hz_conversion c(ILLEGAL_HEX_TO_BYTE | ILLEGAL_REPLACE_HEX);
    // Expected are 4 bytes for the pair, one raw byte 0x41 and 24 bytes for "IL--80". Had the
    // shift stayed in the record, escapes for 7E and 7D would stand in front of the last one.
    step s = c("~{0!~}IL--41\x80");
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(hexdump(s.out), hexdump(ucs4le({0x554A}) + "\x41" + ucs4le_text("IL--80")));
}

TEST(ModuleHex, ResetWritesHeldCodesWithRetry)
{
    hz_conversion c(ILLEGAL_HEX_TO_BYTE);
    // "IL-" could be the start of an escape, so the three codes are taken from the input and held
    // in the state without any output.
    step s = c("IL-");
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.consumed, 3u);
    EXPECT_EQ(s.out, "");
    // Three held codes need 12 bytes. With 8 the reset writes none of them, though two would fit,
    // and keeps all three so that it can be repeated.
    step e = c.end(8);
    EXPECT_EQ(e.result, FAIL);
    EXPECT_EQ(e.err, E2BIG);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(c.st->hex_buf_len, 3);
    e = c.end(12);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, ucs4le_text("IL-"));
    // The successful reset has emptied the buffer, so another one has nothing left to write.
    EXPECT_EQ(c.end(12).out, "");
}

TEST(ModuleHex, HeldCodesThatTurnOutNotToBeAnEscape)
{
    hz_conversion c(ILLEGAL_HEX_TO_BYTE);
    EXPECT_EQ(c("IL").result, 0u);
    // The x ends the match, so I, L and x are due together: 12 bytes. With room for one character
    // nothing is written, x is not consumed and the two codes stay held.
    step s = c("x", 4);
    EXPECT_EQ(s.err, E2BIG);
    EXPECT_EQ(s.consumed, 0u);
    EXPECT_EQ(c.st->hex_buf_len, 2);
    s = c("x", 12);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.out, ucs4le_text("ILx"));
}

TEST(ModuleHex, ResetWithoutOutputBufferDropsHeldCodes)
{
    // Such a reset starts a new stream: "IL-" of the old one is gone, and the
    // new one's "-41" is text.
    hz_conversion c(ILLEGAL_HEX_TO_BYTE);
    EXPECT_EQ(c("IL-").result, 0u);
    EXPECT_EQ(forward_module().iconv(c.st, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(c.st->hex_buf_len, 0);
    // Had "IL-" survived the reset, these three characters would complete "IL--41" and come out as
    // the single byte 0x41.
    EXPECT_EQ(c("-41").out, ucs4le_text("-41"));
}

TEST(ModuleHex, ResetForgetsAShiftRecordedForTheOldStream)
{
    // "~{" alone leaves its shift in the record for the next character; after
    // a reset the next stream's bad byte is written without it.
    for (bool with_output : {false, true}) {
        // Tries both forms of reset, with and without an output buffer, each on a new conversion.
        hz_conversion c(ILLEGAL_REPLACE_HEX);
        EXPECT_EQ(c("~{").result, 0u);
        char buf[8];
        char *op = buf;
        size_t ol = sizeof buf;
        EXPECT_EQ(
            forward_module().iconv(c.st, nullptr, nullptr, with_output ? &op : nullptr, with_output ? &ol : nullptr),
            0u);
        // With the old shift still recorded this would be "IL--7EIL--7BIL--80".
        EXPECT_EQ(c("\x80").out, ucs4le_text("IL--80")) << with_output;
    }
}

// One-shot conversion.
struct oneshot {
    // What one call of the string entry point gave: its return value, the errno it left, the input
    // bytes it did not take and the output it wrote.
    size_t result;
    int err;
    size_t in_left;
    std::string out;
};

// Runs the module's one-shot conversion on a private copy of the input. With null_input the
// pointer is null while the length still says in.size().
oneshot iconvstr(const std::string &in, size_t room, int flags, bool null_input = false)
{
    std::vector<char> ib(in.begin(), in.end());
    // The extra element here and in the output buffer keeps both vectors non-empty, so data()
    // points at real storage even for empty input or no room. Neither is counted in the lengths
    // passed.
    ib.push_back(0);
    std::vector<char> ob(room + 1);
    size_t il = in.size(), ol = room;
    errno = 0;
    size_t r = forward_module().iconvstr(null_input ? nullptr : ib.data(), &il, ob.data(), &ol, flags);
    // Saved at once, since building the result string below may allocate and change errno.
    int e = errno;
    return {r, e, il, std::string(ob.data(), room - ol)};
}

struct oneshot_case {
    const char *name;
    std::string in;
    size_t room;
    int flags;
    size_t result;
    int err;
    size_t in_left;
    std::string out;
};

std::vector<oneshot_case> oneshot_cases()
{
    // Without STR_IGNORE_NUL the conversion stops in front of the NUL and reports the 2 bytes
    // left. With room for exactly A and B the same input gives E2BIG instead of 0. An incomplete
    // pair leaves its shift unread as well, so "A~{0" has 3 bytes left. Strings with a NUL need
    // the explicit length, or they would end there.
    return {
        {"WholeString", "~{0!~}A", 64, 0, 0, 0, 0, ucs4le({0x554A, 'A'})},
        {"StopsInFrontOfNul", std::string("AB\0C", 4), 64, 0, 0, 0, 2, ucs4le({'A', 'B'})},
        {"IgnoreNulDropsIt", std::string("AB\0C", 4), 64, STR_IGNORE_NUL, 0, 0, 0, ucs4le({'A', 'B', 'C'})},
        {"NulWithExactlyFullOutput", std::string("AB\0C", 4), 8, 0, FAIL, E2BIG, 2, ucs4le({'A', 'B'})},
        {"InvalidInMiddle",
         "A\x80"
         "B",
         64, 0, FAIL, EILSEQ, 2, ucs4le({'A'})},
        {"InvalidReplaced",
         "A\x80"
         "B",
         64, STR_REPLACE_INVALID, 0, 0, 0, ucs4le({'A', '?', 'B'})},
        {"IncompletePair", "A~{0", 64, 0, FAIL, EINVAL, 3, ucs4le({'A'})},
        {"IncompletePairReplaced", "A~{0", 64, STR_REPLACE_INVALID, 0, 0, 0, ucs4le({'A', '?'})},
        {"OtherBitsAreDropped",
         "A\x80"
         "B",
         64, 0xFFFF & ~STR_REPLACE_INVALID & ~STR_IGNORE_NUL, FAIL, EILSEQ, 2, ucs4le({'A'})},
        {"AllBitsActAsTheTwoThatCount",
         "A\x80"
         "B",
         64, 0xFFFF, 0, 0, 0, ucs4le({'A', '?', 'B'})},
        {"OutputTooSmall", "ABC", 8, 0, FAIL, E2BIG, 1, ucs4le({'A', 'B'})},
        {"EmptyInput", "", 64, 0, 0, 0, 0, ""},
    };
}

// Cases show up in test listings by their name.
void PrintTo(const oneshot_case &c, std::ostream *os)
{
    *os << c.name;
}

class OneShot : public ::testing::TestWithParam<oneshot_case> {};

TEST_P(OneShot, ResultErrnoAndLengths)
{
    const oneshot_case &c = GetParam();
    oneshot r = iconvstr(c.in, c.room, c.flags);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.in_left, c.in_left);
    EXPECT_EQ(hexdump(r.out), hexdump(c.out));
}

INSTANTIATE_TEST_SUITE_P(Module, OneShot, ::testing::ValuesIn(oneshot_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(OneShot, NullInputConvertsNothing)
{
    // The length passed is 2, so it is the null pointer and not an empty length that makes the
    // call return 0.
    oneshot r = iconvstr("AB", 64, 0, true);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.out, "");
}

TEST(OneShot, AlwaysStartsInAsciiMode)
{
    // The first string ends in GB mode. If that mode carried over, the second call would read "0!"
    // as the pair 0x554A.
    EXPECT_EQ(iconvstr("~{0!", 64, 0).out, ucs4le({0x554A}));
    EXPECT_EQ(iconvstr("0!", 64, 0).out, ucs4le({'0', '!'}));
}

// Control requests.
int ctl(iconv_state *st, int request, int value = 0)
{
    // The request's argument goes both ways: set requests read it and get requests overwrite it. A
    // failure is returned as -1000 - errno, which none of the values used here can be mistaken
    // for.
    int v = value;
    int r = forward_module().iconvctl(st, request, &v);
    return r == 0 ? v : -1000 - errno;
}

TEST(Control, RequestsReadAndChangeTheBits)
{
    hz_conversion c(0);
    EXPECT_EQ(ctl(c.st, CTL_SET_DISCARD, 1), 1);
    // Setting discard turns on two bits at once, and clearing it below removes both while leaving
    // the transliteration bit 0x4000 alone.
    EXPECT_EQ(c.st->conv_flags, 0x0900u);
    EXPECT_EQ(ctl(c.st, CTL_GET_DISCARD), 1);
    // Any nonzero value tried here switches the bit on: 7 stays in the caller's variable, but
    // reading the setting gives 1.
    EXPECT_EQ(ctl(c.st, CTL_SET_TRANSLITERATE, 7), 7);
    EXPECT_EQ(ctl(c.st, CTL_GET_TRANSLITERATE), 1);
    EXPECT_EQ(ctl(c.st, CTL_SET_DISCARD, 0), 0);
    EXPECT_EQ(c.st->conv_flags, 0x4000u);
    EXPECT_EQ(ctl(c.st, CTL_GET_DISCARD), 0);
    EXPECT_EQ(ctl(c.st, CTL_SET_TRANSLITERATE, 0), 0);
    EXPECT_EQ(ctl(c.st, CTL_GET_TRANSLITERATE), 0);
    // Replaces the whole word rather than adding to it. One of the two discard bits, 0x0100, is
    // enough for the get request to report 1.
    EXPECT_EQ(ctl(c.st, CTL_SET_FLAGS, 0x0100), 0x0100);
    EXPECT_EQ(ctl(c.st, CTL_GET_DISCARD), 1);
    EXPECT_EQ(ctl(c.st, CTL_SET_FLAGS, (int)0xDEADBEEF), (int)0xDEADBEEF);
    EXPECT_EQ(ctl(c.st, CTL_GET_FLAGS), (int)0xDEADBEEF);
    // The 99 passed in must be overwritten with 0, which shows that the request writes its
    // argument.
    EXPECT_EQ(ctl(c.st, CTL_GET_REQUEST7_VALUE, 99), 0);
}

TEST(Control, UnknownRequestIsEnotsupAndChangesNothing)
{
    hz_conversion c(0x4000);
    // 0 and 8 are not recognised. The conversion starts with a bit set so that the last check can
    // tell an untouched word from a cleared one.
    EXPECT_EQ(ctl(c.st, 0, 1), -1000 - ENOTSUP);
    EXPECT_EQ(ctl(c.st, 8, 1), -1000 - ENOTSUP);
    EXPECT_EQ(c.st->conv_flags, 0x4000u);
}

TEST(Control, ChangedBitsTakeEffectAtTheNextCall)
{
    hz_conversion c(0);
    // The failed call does not consume the byte, so the next call offers it again on the same
    // state, now under the discard bit.
    EXPECT_EQ(c("\x80").err, EILSEQ);
    ctl(c.st, CTL_SET_DISCARD, 1);
    step s = c("\x80"
               "A");
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.out, ucs4le({'A'}));
}

} // namespace
