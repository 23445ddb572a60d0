/*
 * The EUC-CN codec on its own: what one read makes of each kind of byte,
 * the writer's bytes and its lack of room, and that the descriptor shares
 * HZ-GB2312's conversion of codes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "encodings/EUC-CN.h"
#include "encodings/HZ-GB2312.h"

namespace {

using namespace std::string_literals;

struct read_case {
    const char *name;
    std::string in;
    // The reader's return value: 2 for a pair, 1 for ASCII or a byte refused with EILSEQ, and 0
    // with EINVAL when the input ends behind a first byte, which then stays unconsumed.
    size_t consumed;
    int err;
    uint32_t inc; /* when err is 0 */
};

// PrintToStringParamName builds the test's name from what this prints, so a case's name must be
// unique and made of letters, digits and underscores.
std::ostream &operator<<(std::ostream &os, const read_case &c)
{
    return os << c.name;
}

class EuccnReader : public testing::TestWithParam<read_case> {};

TEST_P(EuccnReader, ReadsOneCharacterOrRejectsTheBytesItLookedAt)
{
    const read_case &c = GetParam();
    iconv_state st{};
    // A reader that reported success without storing a character would leave this value to fail
    // the comparison below.
    uint32_t inc = ICV_NO_CHAR;
    const size_t n = read_euccn_char(&st, reinterpret_cast<const unsigned char *>(c.in.data()), c.in.size(), &inc);
    EXPECT_EQ(n, c.consumed);
    EXPECT_EQ(st._errno, c.err);
    if (c.err == 0) {
        EXPECT_EQ(inc, c.inc);
    }
    // Bytes looked at are not bytes consumed: B0 before "A" consumes 1 but looks at 2, while a
    // lone B0 gives 1. The casts matter where char is signed, since B0 would be negative there and
    // fail the range check.
    EXPECT_EQ(euccn_bytes_looked_at(reinterpret_cast<const unsigned char *>(c.in.data()), c.in.size()),
              c.in.size() >= 2 && (unsigned char)c.in[0] >= 0xA1 && (unsigned char)c.in[0] <= 0xFE ? 2u : 1u);
}

// The s suffix keeps an embedded NUL, so "\0A"s holds two bytes. A literal is split where a hex
// escape is followed by a letter such as A, which the escape would otherwise swallow as another
// digit.
INSTANTIATE_TEST_SUITE_P(Bytes, EuccnReader,
                         testing::Values(read_case{"AsciiByte", "A\xB0\xA1"s, 1, 0, 0x41},
                                         read_case{"Nul", "\0A"s, 1, 0, 0},
                                         read_case{"TildeIsPlainHere", "~{"s, 1, 0, 0x7E},
                                         read_case{"PairOfTheFirstRow", "\xA1\xA1"s, 2, 0, 0xA1A1},
                                         read_case{"PairOfTheLastRowAndColumn",
                                                   "\xF7\xFE"
                                                   "A"s,
                                                   2, 0, 0xF7FE},
                                         /* the reader delivers the code; the tables say it has no character */
                                         read_case{"PairInAnEmptyCell", "\xA2\xA1"s, 2, 0, 0xA2A1},
                                         read_case{"PairPastTheLastRow", "\xFE\xFE"s, 2, 0, 0xFEFE},
                                         read_case{"FirstByteBeforeAscii",
                                                   "\xB0"
                                                   "A"s,
                                                   1, EILSEQ, 0},
                                         read_case{"FirstByteBeforeA0", "\xB0\xA0"s, 1, EILSEQ, 0},
                                         read_case{"FirstByteBeforeFF", "\xB0\xFF"s, 1, EILSEQ, 0},
                                         read_case{"FirstByteAtTheEnd", "\xB0"s, 0, EINVAL, 0},
                                         read_case{"ByteBelowTheFirstRow", "\xA0\xA1"s, 1, EILSEQ, 0},
                                         read_case{"SingleShiftTwo", "\x8E\xA1"s, 1, EILSEQ, 0},
                                         read_case{"Byte80", "\x80"s, 1, EILSEQ, 0},
                                         read_case{"ByteFF", "\xFF\xA1"s, 1, EILSEQ, 0}),
                         testing::PrintToStringParamName());

TEST(EuccnWriter, WritesAsciiAndPairsAsTheyStandOrNothingWithoutRoom)
{
    iconv_state st{};
    unsigned char out[4] = {0, 0, 0, 0};
    // The room given is exactly what the character takes, so a writer that asked for a spare byte
    // would fail here.
    EXPECT_EQ(output_euccn_char(&st, 0x7E, out, 1), 1);
    EXPECT_EQ(out[0], 0x7E);
    EXPECT_EQ(output_euccn_char(&st, 0xB0A1, out, 2), 2);
    EXPECT_EQ(out[0], 0xB0);
    EXPECT_EQ(out[1], 0xA1);
    EXPECT_EQ(st._errno, 0);
    // Cleared so that half a pair would show: A1A4 with room for one byte must not leave A1
    // behind.
    out[0] = 0;
    EXPECT_EQ(output_euccn_char(&st, 0xA1A4, out, 1), 0);
    EXPECT_EQ(st._errno, E2BIG);
    EXPECT_EQ(out[0], 0);
}

TEST(EuccnDescriptor, SharesTheCodesOfHzGb2312AndHasNoRecord)
{
    // Equal pointers mean that a code such as B0A1 maps to the same character in both encodings.
    EXPECT_EQ(euccn_desc.to_ucs4, hzgb2312_desc.to_ucs4);
    EXPECT_EQ(euccn_desc.from_ucs4, hzgb2312_desc.from_ucs4);
    EXPECT_EQ(euccn_desc.init_udata, nullptr);
    EXPECT_EQ(euccn_desc.reset_shift_state, nullptr);
    EXPECT_EQ(euccn_desc.non_id_chars_len, 4u);
    EXPECT_EQ(euccn_desc.non_id_chars[0], 0x3Fu);
    // The two letters sit on either side of the end of the hex digits.
    EXPECT_EQ(euccn_desc.hex_digit_value('f'), 15);
    EXPECT_EQ(euccn_desc.hex_digit_value('g'), -1);
}

} // namespace
