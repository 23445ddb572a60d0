/*
 * The UCS-4LE codec: the writer the module uses for every character, the
 * reader a reverse pairing would use, and the identity conversions.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "encodings/UCS-4.h"
#include "encodings/ucs_common.h"
#include "generic_iconv/generic_iconv.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Preset in output variables, so that a call which must not store anything can be caught storing.
constexpr uint32_t kUntouched = 0xDEADBEEF;
// Fills output buffers beforehand; a byte still holding it was not written.
constexpr unsigned char kFill = 0xA5;

// Each test gets a fresh iconv_state with one record for the writer and one for the reader, so
// byte-order flags set by one test or one direction cannot reach another.
class Ucs4Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(init_unicode_udata(&st.to_enc_udata), 1);
        ASSERT_EQ(init_unicode_udata(&st.from_enc_udata), 1);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a failed assertion in SetUp; a slot never filled is
        // then null, which free accepts.
        std::free(st.to_enc_udata);
        std::free(st.from_enc_udata);
    }

    unicode_udata &writer() { return *static_cast<unicode_udata *>(st.to_enc_udata); }
    unicode_udata &reader() { return *static_cast<unicode_udata *>(st.from_enc_udata); }

    /* Writes one code into a buffer of `room` bytes; returns what is there after. */
    Bytes write(uint32_t inc, size_t room, int *result)
    {
        Bytes out(room, kFill);
        *result = output_ucs4_char(&st, inc, out.data(), room);
        return out;
    }

    // Zeroed, so both record slots start null and _errno starts at 0.
    iconv_state st{};
};

/* ---- Writer ------------------------------------------------------------ */

TEST_F(Ucs4Test, WritesCodePointLeastSignificantByteFirst)
{
    const struct {
        uint32_t inc;
        Bytes bytes;
    } cases[] = {
        {0x41, {0x41, 0x00, 0x00, 0x00}},
        {0x554A, {0x4A, 0x55, 0x00, 0x00}},
        {0x10FFFF, {0xFF, 0xFF, 0x10, 0x00}},
        {0x00, {0x00, 0x00, 0x00, 0x00}},
        /* nothing is validated on output */
        {0xFFFFFFFE, {0xFE, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inc);
        int r = -1;
        EXPECT_EQ(write(c.inc, 4, &r), c.bytes);
        EXPECT_EQ(r, 4);
        EXPECT_EQ(st._errno, 0);
    }
}

TEST_F(Ucs4Test, WriterNeedsFourBytesOfRoom)
{
    for (size_t room : {0u, 1u, 3u}) {
        SCOPED_TRACE(room);
        int r = -1;
        // Cleared in each round, or the E2BIG of the round before would satisfy the check below.
        st._errno = 0;
        // The whole buffer must keep its fill: a character that does not fit is not written in
        // part.
        EXPECT_EQ(write(0x41, room, &r), Bytes(room, kFill));
        EXPECT_EQ(r, 0);
        EXPECT_EQ(st._errno, E2BIG);
    }
    st._errno = 0;
    int r = -1;
    // The fifth byte keeps its fill, so the writer stops after four. The outer parentheses stop
    // the macro from splitting its arguments at the commas in the braces.
    EXPECT_EQ(write(0x41, 5, &r), (Bytes{0x41, 0, 0, 0, kFill}));
    EXPECT_EQ(r, 4);
}

TEST_F(Ucs4Test, NoByteOrderMarkNotEvenAfterReset)
{
    int r = -1;
    EXPECT_EQ(write(0x41, 8, &r), (Bytes{0x41, 0, 0, 0, kFill, kFill, kFill, kFill}));
    // The first write settles the byte order and marks the mark as done, although none was put
    // out.
    EXPECT_EQ(writer().endianness_set, 1u);
    EXPECT_EQ(writer().little_endian, 1u);
    EXPECT_EQ(writer().bom_done, 1u);

    void *const before = st.to_enc_udata;
    // Initialising again reuses the record and clears its flags, so the next write starts from the
    // same state as the first one did.
    ASSERT_EQ(init_unicode_udata(&st.to_enc_udata), 1);
    EXPECT_EQ(st.to_enc_udata, before);
    EXPECT_EQ(writer().endianness_set, 0u);
    EXPECT_EQ(writer().bom_done, 0u);

    EXPECT_EQ(write(0x42, 8, &r), (Bytes{0x42, 0, 0, 0, kFill, kFill, kFill, kFill}));
    EXPECT_EQ(r, 4);
}

/* The mark path is never taken in this module, but a record that asks for
 * one gets it in its byte order, and only once. */
TEST_F(Ucs4Test, PendingByteOrderMarkGoesBeforeTheFirstCharacter)
{
    writer().endianness_set = 1;
    writer().little_endian = 1;
    writer().bom_done = 0;
    int r = -1;
    // Mark and character need 4 + 4 = 8 bytes together. With 7, neither is written and bom_done
    // stays 0, so the retry still puts out both.
    EXPECT_EQ(write(0x41, 7, &r), Bytes(7, kFill));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(st._errno, E2BIG);
    EXPECT_EQ(writer().bom_done, 0u);

    st._errno = 0;
    EXPECT_EQ(write(0x41, 8, &r), (Bytes{0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0}));
    EXPECT_EQ(r, 8);
    // Room for the character alone is enough now, which holds only if the mark is not repeated.
    EXPECT_EQ(write(0x42, 4, &r), (Bytes{0x42, 0, 0, 0}));

    // Big-endian order turns round both the mark and the character's bytes.
    writer().little_endian = 0;
    writer().bom_done = 0;
    EXPECT_EQ(write(0x41, 8, &r), (Bytes{0, 0, 0xFE, 0xFF, 0, 0, 0, 0x41}));
}

/* ---- Reader ------------------------------------------------------------ */

struct ReadCase {
    const char *name;
    Bytes input;
    // Bytes the read reports: 4 for an illegal character too, 0 for an incomplete one.
    size_t result;
    // kUntouched where the reader must store nothing, ICV_NO_CHAR for a skipped mark.
    uint32_t inc;
    int err;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

// The names become test names, so they must be unique and made of letters and digits. Several rows
// sit on either side of a limit: 0xDFFF is refused and 0xE000 read, 0x7FFFFFFF is read and
// 0x80000000 refused.
const ReadCase kReads[] = {
    {"Ascii", {0x41, 0x00, 0x00, 0x00}, 4, 0x41, 0},
    {"OnlyFourBytesPerRead", {0x41, 0x00, 0x00, 0x00, 0x42}, 4, 0x41, 0},
    {"ByteOrderMarkIsSkipped", {0xFF, 0xFE, 0x00, 0x00}, 4, ICV_NO_CHAR, 0},
    {"BigEndianMarkIsIllegal", {0x00, 0x00, 0xFE, 0xFF}, 4, kUntouched, EILSEQ},
    {"NonCharacterFFFEIsIllegal", {0xFE, 0xFF, 0x00, 0x00}, 4, kUntouched, EILSEQ},
    {"NonCharacterFFFFIsIllegal", {0xFF, 0xFF, 0x00, 0x00}, 4, kUntouched, EILSEQ},
    {"FirstSurrogateIsIllegal", {0x00, 0xD8, 0x00, 0x00}, 4, kUntouched, EILSEQ},
    {"LastSurrogateIsIllegal", {0xFF, 0xDF, 0x00, 0x00}, 4, kUntouched, EILSEQ},
    {"AboveSurrogates", {0x00, 0xE0, 0x00, 0x00}, 4, 0xE000, 0},
    {"AboveUnicodeIsAccepted", {0x00, 0x00, 0x11, 0x00}, 4, 0x110000, 0},
    {"Largest31BitValue", {0xFF, 0xFF, 0xFF, 0x7F}, 4, 0x7FFFFFFF, 0},
    {"Above31BitsIsIllegal", {0x00, 0x00, 0x00, 0x80}, 4, kUntouched, EILSEQ},
    {"ThreeBytesAreIncomplete", {0x41, 0x00, 0x00}, 0, kUntouched, EINVAL},
    {"OneByteIsIncomplete", {0x41}, 0, kUntouched, EINVAL},
};

class Ucs4ReadTest : public Ucs4Test, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Ucs4ReadTest, ReadsOneLittleEndianCodePoint)
{
    const ReadCase &c = GetParam();
    uint32_t inc = kUntouched;
    EXPECT_EQ(read_ucs4_char(&st, c.input.data(), c.input.size(), &inc), c.result);
    EXPECT_EQ(inc, c.inc);
    EXPECT_EQ(st._errno, c.err);
}

INSTANTIATE_TEST_SUITE_P(Read, Ucs4ReadTest, ::testing::ValuesIn(kReads),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Ucs4Test, ByteOrderMarkIsSkippedAnywhere)
{
    const unsigned char in[] = {0x41, 0, 0, 0, 0xFF, 0xFE, 0, 0};
    uint32_t inc = kUntouched;
    ASSERT_EQ(read_ucs4_char(&st, in, sizeof in, &inc), 4u);
    EXPECT_EQ(inc, 0x41u);
    // Preset again, so that ICV_NO_CHAR below can only come from the second read.
    inc = kUntouched;
    EXPECT_EQ(read_ucs4_char(&st, in + 4, 4, &inc), 4u);
    EXPECT_EQ(inc, ICV_NO_CHAR);
    EXPECT_EQ(reader().little_endian, 1u);
}

/* ---- Identity conversions and descriptor ------------------------------- */

TEST(Ucs4Identity, IncToUcs4PassesEveryCodeButNoCharacter)
{
    uint32_t u = kUntouched;
    size_t len = 99;
    // The marker for no character is refused with -1, and neither output is touched; an ordinary
    // code returns 4, its length in bytes.
    EXPECT_EQ(dummy_inc_to_ucs4(&u, &len, ICV_NO_CHAR), -1);
    EXPECT_EQ(u, kUntouched);
    EXPECT_EQ(len, 99u);
    EXPECT_EQ(dummy_inc_to_ucs4(&u, &len, 0x41), 4);
    EXPECT_EQ(u, 0x41u);
    EXPECT_EQ(len, 4u);
}

TEST(Ucs4Identity, Ucs4ToIncTakesOneCodePoint)
{
    const uint32_t u = 0x10FFFF;
    uint32_t inc = kUntouched;
    EXPECT_EQ(dummy_ucs4_to_inc(&inc, &u, 4), 4);
    EXPECT_EQ(inc, 0x10FFFFu);
}

} // namespace
