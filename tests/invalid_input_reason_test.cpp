/*
 * The reasons icvconv gives for invalid input, worked out from the bytes
 * where the rejected character starts.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/invalid_input_reason.h"

namespace {

using namespace std::string_literals;

// Each row gives invalid_input_reason() an encoding name and the bytes from the rejected character
// on, and compares the sentence it returns. The call receives no shift state, so the bytes alone
// must tell the mode: a rejected "~}" means ASCII mode, a rejected "~{" means a GB2312 run.
struct reason_case {
    const char *encoding;
    std::string bytes;
    const char *reason;
};

// An empty reason is expected for a character that is merely cut short, such as a lone tilde, and
// for UTF-8, which gets no explanation. Rows with zero bytes need the s suffix, or the string
// would end at the first zero.
TEST(InvalidInputReason, NamesWhatIsWrongWithTheBytes)
{
    const reason_case cases[] = {
        {"HZ-GB2312",
         "\x80"
         "D",
         "byte 0x80 is not 7-bit text"},
        {"hz-gb2312", "\xFF", "byte 0xFF is not 7-bit text"},
        {"HZ-GB2312", "~x", "a tilde must be followed by {, }, ~ or a newline"},
        {"HZ-GB2312", "~\0"s, "a tilde must be followed by {, }, ~ or a newline"},
        {"HZ-GB2312", "~}", "\"~}\" outside a GB2312 run"},
        {"HZ-GB2312", "~{", "\"~{\" inside a GB2312 run"},
        {"HZ-GB2312", "~~", "\"~~\" inside a GB2312 run, where a tilde cannot be written"},
        {"HZ-GB2312", "x!", "row byte 0x78 is outside GB2312"},
        {"HZ-GB2312", "\n", "row byte 0x0A is outside GB2312"},
        {"HZ-GB2312", "0\x7F", "column byte 0x7F is outside GB2312"},
        {"HZ-GB2312", "0\xB0", "byte 0xB0 is not 7-bit text"},
        {"HZ-GB2312", "*!", "GB2312 cell 0x2A21 is empty"},
        {"HZ-GB2312", "~", ""},
        {"HZ-GB2312", "", ""},
        {"UCS-4LE", "\x00\xD8\x00\x00"s, "U+D800 is a surrogate, not a character"},
        {"UCS-4LE", "\xFE\xFF\x00\x00"s, "U+FFFE is not a character"},
        {"UCS-4LE", "\x00\x00\x00\x80"s, "0x80000000 is beyond the range of UCS-4"},
        {"UCS-4LE", "\x41\x00"s, ""},
        {"UTF-8", "\xFF", ""},
    };
    for (const reason_case &c : cases)
        EXPECT_EQ(invalid_input_reason(c.encoding, c.bytes), c.reason) << c.encoding << " " << c.bytes;
}

} // namespace
