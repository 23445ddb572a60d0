/*
 * The UTF-8 codec on its own: the reader against the table of well-formed
 * sequences at every range boundary, the maximal-subpart rule for what an
 * ill-formed read consumes (checked against a reference built from every
 * code point's encoding), the writer, and the descriptor.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "encodings/UTF-8.h"
#include "generic_iconv/generic_iconv.h"
#include "support/bytes.h"
#include "support/utf8_text.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Lies above U+10FFFF, so no character the reader decodes can equal it. An output still holding it
// after a call shows that the call stored nothing.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// What one reader call leaves behind. inc stays kUntouched unless the reader stored a character,
// so a test can tell a failed read from one that decoded U+0000.
struct read_result {
    size_t consumed;
    int err;
    uint32_t inc;
};

// Each read starts from a zeroed state, so err is 0 unless this very call set it, and no case
// depends on the one before.
read_result read(const Bytes &in, uint32_t flags = 0)
{
    iconv_state st{};
    st.conv_flags = flags;
    uint32_t inc = kUntouched;
    const size_t n = read_utf8_char(&st, in.data(), in.size(), &inc);
    return {n, st._errno, inc};
}

std::string hex(const Bytes &b)
{
    return hexdump(std::string(b.begin(), b.end()));
}

/* ---- Reader: well-formed sequences ------------------------------------- */

struct valid_case {
    Bytes bytes;
    uint32_t cp;
};

// The rows sit at the edges where the range of the second byte changes: after E0 it starts at A0,
// after ED it ends at 9F, after F0 it starts at 90, after F4 it ends at 8F. The cut test and the
// writer test use the same rows, so the bytes must be the one encoding of cp. For example E5 95 8A
// gives 5 << 12 | 15h << 6 | 0Ah = 554Ah.
const valid_case VALID[] = {
    {{0x00}, 0x0000},
    {{0x41}, 0x0041},
    {{0x7F}, 0x007F},
    {{0xC2, 0x80}, 0x0080},
    {{0xDF, 0xBF}, 0x07FF},
    {{0xE0, 0xA0, 0x80}, 0x0800},
    {{0xE0, 0xBF, 0xBF}, 0x0FFF},
    {{0xE1, 0x80, 0x80}, 0x1000},
    {{0xE5, 0x95, 0x8A}, 0x554A},
    {{0xEC, 0xBF, 0xBF}, 0xCFFF},
    {{0xED, 0x80, 0x80}, 0xD000},
    {{0xED, 0x9F, 0xBF}, 0xD7FF},
    {{0xEE, 0x80, 0x80}, 0xE000},
    {{0xEF, 0xBB, 0xBF}, 0xFEFF}, /* a byte-order mark is a character */
    {{0xEF, 0xBF, 0xBE}, 0xFFFE}, /* noncharacters are well-formed */
    {{0xEF, 0xBF, 0xBF}, 0xFFFF},
    {{0xF0, 0x90, 0x80, 0x80}, 0x10000},
    {{0xF0, 0xBF, 0xBF, 0xBF}, 0x3FFFF},
    {{0xF1, 0x80, 0x80, 0x80}, 0x40000},
    {{0xF3, 0xBF, 0xBF, 0xBF}, 0xFFFFF},
    {{0xF4, 0x80, 0x80, 0x80}, 0x100000},
    {{0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF},
};

TEST(Utf8Reader, ReadsEveryRangeBoundaryAndStopsAtTheCharactersEnd)
{
    for (const valid_case &c : VALID) {
        // Trailing bytes are not looked at.
        for (const Bytes &tail : {Bytes{}, Bytes{0x41}, Bytes{0x80}, Bytes{0xFF}}) {
            // A tail of 80 looks like one more continuation byte and FF can occur in no sequence,
            // so a reader that ran past the character's end would consume too much or report an
            // error.
            Bytes in = c.bytes;
            in.insert(in.end(), tail.begin(), tail.end());
            const read_result r = read(in);
            EXPECT_EQ(r.err, 0) << hex(in);
            EXPECT_EQ(r.consumed, c.bytes.size()) << hex(in);
            EXPECT_EQ(r.inc, c.cp) << hex(in);
        }
    }
}

TEST(Utf8Reader, WellFormedBeginningCutByTheEndIsEinvalWithNothingConsumed)
{
    // One-byte rows have no cut to try, so the loop body is skipped for them. Consuming nothing
    // matters because the caller must be able to offer the same bytes again with the rest behind
    // them.
    for (const valid_case &c : VALID)
        for (size_t cut = 1; cut < c.bytes.size(); cut++) {
            const Bytes in(c.bytes.begin(), c.bytes.begin() + cut);
            const read_result r = read(in);
            EXPECT_EQ(r.err, EINVAL) << hex(in);
            EXPECT_EQ(r.consumed, 0u) << hex(in);
            EXPECT_EQ(r.inc, kUntouched) << hex(in);
        }
}

/* ---- Reader: ill-formed sequences -------------------------------------- */

struct invalid_case {
    const char *what;
    Bytes bytes;
    size_t subpart; /* bytes consumed with EILSEQ */
};

// The subpart is the longest beginning that some well-formed sequence shares, and at least one
// byte. E0 A0 41 gives 2, since E0 A0 could have gone on; E0 9F BF gives 1, since 9F can never
// follow E0. The last two rows are short as well, but no further byte could repair them, so EILSEQ
// must win over EINVAL.
const invalid_case INVALID[] = {
    {"stray continuation 80", {0x80, 0x80}, 1},
    {"stray continuation BF", {0xBF}, 1},
    {"overlong lead C0", {0xC0, 0x80}, 1},
    {"overlong lead C1", {0xC1, 0xBF}, 1},
    {"two-byte lead then ASCII", {0xC2, 0x41}, 1},
    {"two-byte lead then lead", {0xC2, 0xC2, 0x80}, 1},
    {"overlong three bytes", {0xE0, 0x9F, 0xBF}, 1},
    {"three-byte lead E0, third byte ASCII", {0xE0, 0xA0, 0x41}, 2},
    {"three-byte lead E1, third byte C0", {0xE1, 0x80, 0xC0}, 2},
    {"first surrogate", {0xED, 0xA0, 0x80}, 1},
    {"last surrogate", {0xED, 0xBF, 0xBF}, 1},
    {"EF, second byte 7F", {0xEF, 0x7F}, 1},
    {"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}, 1},
    {"four-byte lead, fourth byte ASCII", {0xF0, 0x90, 0x80, 0x41}, 3},
    {"F1, third byte C0", {0xF1, 0x80, 0xC0, 0x80}, 2},
    {"F3, fourth byte C0", {0xF3, 0xBF, 0xBF, 0xC0}, 3},
    {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 1},
    {"lead F5", {0xF5, 0x80, 0x80, 0x80}, 1},
    {"lead F8 of the old five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}, 1},
    {"lead FE", {0xFE}, 1},
    {"lead FF", {0xFF}, 1},
    {"cut two-byte form, broken before the cut", {0xE0, 0x80}, 1},
    {"cut four-byte form, broken before the cut", {0xF4, 0x90}, 1},
};

TEST(Utf8Reader, IllFormedSequenceIsEilseqOverItsMaximalSubpart)
{
    for (const invalid_case &c : INVALID) {
        const read_result r = read(c.bytes);
        EXPECT_EQ(r.err, EILSEQ) << c.what;
        EXPECT_EQ(r.consumed, c.subpart) << c.what;
        EXPECT_EQ(r.inc, kUntouched) << c.what;
    }
}

/* Every well-formed sequence, as a key of its length and bytes, with all its
 * prefixes: the reference for what a read may take as one character or as
 * the start of one. */
uint64_t key(const unsigned char *b, size_t len)
{
    // The length is part of the key so that leading zero bytes count: 41 gives 10000000141h, while
    // 00 41 gives 20000020041h. With at most four bytes everything shifted here stays below bit
    // 40, where the length is added again.
    uint64_t k = len;
    for (size_t i = 0; i < len; i++)
        k = (k << 8) | b[i];
    return k | (uint64_t{len} << 40);
}

Bytes reference_encoding(uint32_t cp)
{
    const std::string s = utf8_of(cp);
    return Bytes(s.begin(), s.end());
}

TEST(Utf8Reader, AgreesWithTheReferenceOnEverySequenceOfBoundaryBytes)
{
    std::unordered_set<uint64_t> prefixes, complete;
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const Bytes b = reference_encoding(cp);
        complete.insert(key(b.data(), b.size()));
        for (size_t k = 1; k <= b.size(); k++)
            prefixes.insert(key(b.data(), k));
    }

    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                         0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xFF};
    const size_t n = std::size(interesting);
    unsigned char in[4];
    for (size_t len = 1; len <= 4; len++) {
        size_t total = 1;
        for (size_t i = 0; i < len; i++)
            total *= n;
        for (size_t idx = 0; idx < total; idx++) {
            size_t rest = idx;
            for (size_t i = 0; i < len; i++, rest /= n)
                in[i] = interesting[rest % n];

            // The reference: the longest prefix that begins a well-formed
            // sequence, and whether it is complete.
            size_t longest = 0;
            while (longest < len && prefixes.count(key(in, longest + 1)))
                longest++;
            const bool whole = longest > 0 && complete.count(key(in, longest));

            iconv_state st{};
            uint32_t inc = kUntouched;
            const size_t got = read_utf8_char(&st, in, len, &inc);
            const Bytes seq(in, in + len);
            if (whole) {
                ASSERT_EQ(st._errno, 0) << hex(seq);
                ASSERT_EQ(got, longest) << hex(seq);
            } else if (longest == len) {
                ASSERT_EQ(st._errno, EINVAL) << hex(seq);
                ASSERT_EQ(got, 0u) << hex(seq);
            } else {
                ASSERT_EQ(st._errno, EILSEQ) << hex(seq);
                ASSERT_EQ(got, longest == 0 ? 1 : longest) << hex(seq);
            }
        }
    }
}

/* ---- Writer ------------------------------------------------------------ */

TEST(Utf8Writer, WritesEveryRangeBoundaryAndNeedsRoomForTheWholeCharacter)
{
    for (const valid_case &c : VALID) {
        iconv_state st{};
        unsigned char out[8];
        // The filler shows a write past the character. The longest encoding is four bytes, so the
        // byte checked behind it is still inside the buffer of eight.
        std::memset(out, 0xA5, sizeof out);
        ASSERT_EQ(output_utf8_char(&st, c.cp, out, c.bytes.size()), (int)c.bytes.size()) << std::hex << c.cp;
        EXPECT_EQ(hex(Bytes(out, out + c.bytes.size())), hex(c.bytes));
        EXPECT_EQ(out[c.bytes.size()], 0xA5);

        // One byte too little, which for the one-byte rows means no room at all. The first byte
        // must keep its filler, or a caller retrying with more room would find part of a character
        // already written.
        iconv_state tight{};
        std::memset(out, 0xA5, sizeof out);
        EXPECT_EQ(output_utf8_char(&tight, c.cp, out, c.bytes.size() - 1), 0);
        EXPECT_EQ(tight._errno, E2BIG);
        EXPECT_EQ(out[0], 0xA5) << "nothing written without room";
    }
}

// The writer is compared with the reference before its output goes to the reader. A round trip
// alone would not notice a mistake that both share.
TEST(Utf8Writer, EveryScalarValueRoundTripsThroughWriterAndReader)
{
    unsigned char out[4];
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        iconv_state st{};
        const int n = output_utf8_char(&st, cp, out, sizeof out);
        const Bytes want = reference_encoding(cp);
        ASSERT_EQ(Bytes(out, out + n), want) << std::hex << cp;
        uint32_t inc = kUntouched;
        ASSERT_EQ(read_utf8_char(&st, out, (size_t)n, &inc), (size_t)n);
        ASSERT_EQ(inc, cp);
    }
}

// The writer itself puts a one-byte question mark in place of surrogates and values above
// U+10FFFF, and reports the length 1 instead of an error.
TEST(Utf8Writer, NeverWritesAnIllFormedSequence)
{
    for (uint32_t v : {0xD800u, 0xDFFFu, 0x110000u, 0x7FFFFFFFu, 0xFFFFFFFEu}) {
        iconv_state st{};
        unsigned char out[4] = {};
        EXPECT_EQ(output_utf8_char(&st, v, out, sizeof out), 1) << std::hex << v;
        EXPECT_EQ(out[0], '?');
    }
}

TEST(Utf8Codes, FromUcs4RefusesWhatUtf8CannotCarry)
{
    const struct {
        uint32_t cp;
        int result;
    } cases[] = {{0x0, 4},    {0xD7FF, 4}, {0xD800, 0},   {0xDBFF, 0},   {0xDC00, 0},    {0xDFFF, 0},
                 {0xE000, 4}, {0xFEFF, 4}, {0x10FFFF, 4}, {0x110000, 0}, {0xFFFFFFFF, 0}};
    for (const auto &c : cases) {
        uint32_t inc = kUntouched;
        EXPECT_EQ(ucs4_to_utf8_inc(&inc, &c.cp, 4), c.result) << std::hex << c.cp;
        EXPECT_EQ(inc, c.result ? c.cp : kUntouched);
    }
    uint32_t ucs = kUntouched;
    size_t len = 0;
    EXPECT_EQ(utf8_desc.to_ucs4(&ucs, &len, 0x554A), 4);
    EXPECT_EQ(ucs, 0x554Au);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(utf8_desc.to_ucs4(&ucs, &len, ICV_NO_CHAR), -1);
}

TEST(Utf8Descriptor, StatelessWithTheSharedReplacementAndPrefixes)
{
    EXPECT_EQ(utf8_desc.init_udata, nullptr);
    EXPECT_EQ(utf8_desc.save_udata, nullptr);
    EXPECT_EQ(utf8_desc.restore_udata, nullptr);
    EXPECT_EQ(utf8_desc.reset_shift_state, nullptr);
    EXPECT_EQ(utf8_desc.read_wchar, nullptr);
    EXPECT_EQ(utf8_desc.output_wchar, nullptr);
    EXPECT_EQ(utf8_desc.read_char, &read_utf8_char);
    EXPECT_EQ(utf8_desc.output_char, &output_utf8_char);
    EXPECT_EQ(utf8_desc.from_ucs4, &ucs4_to_utf8_inc);
    ASSERT_EQ(utf8_desc.non_id_chars_len, 4u);
    EXPECT_EQ(utf8_desc.non_id_chars[0], 0x3Fu);
    ASSERT_EQ(utf8_desc.non_id_prefix_len, 16u);
    ASSERT_EQ(utf8_desc.illegal_prefix_len, 16u);
    EXPECT_EQ(std::vector<uint32_t>(utf8_desc.non_id_prefix, utf8_desc.non_id_prefix + 4),
              (std::vector<uint32_t>{0x4E, 0x49, 0x2D, 0x2D}));
    EXPECT_EQ(std::vector<uint32_t>(utf8_desc.illegal_prefix, utf8_desc.illegal_prefix + 4),
              (std::vector<uint32_t>{0x49, 0x4C, 0x2D, 0x2D}));
    const struct {
        uint32_t code;
        int value;
    } digits[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'a', 10},   {'F', 15},       {'f', 15},
                  {'G', -1}, {'/', -1}, {':', -1}, {0x130, -1}, {0xFFFFFFFF, -1}};
    for (const auto &d : digits)
        EXPECT_EQ(utf8_desc.hex_digit_value(d.code), d.value) << d.code;
}

} // namespace
