/*
 * Substitution and escape restoring against the toy encodings: hex escapes
 * of bytes, the non-identical policies in their order with transliteration,
 * and hex escapes in the input turned back into bytes, also when the host
 * cuts the stream anywhere.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "generic_iconv/engine_internal.h"
#include "toy_encodings.h"

namespace {

// Checks how characters and bytes are swapped for substitutes and back. Reading toy16 and writing
// toy_shift, 0x300 has no target code, and the flags and a transliteration function decide what is
// written for it. In the other direction, escape text such as IL--41 is turned back into the byte
// 41; because an escape may be cut by the end of a call, codes that could begin one are held in
// the state until a later call or a reset settles them. The last tests compare one call over a
// whole stream with the same stream cut into pieces.
const size_t FAIL = (size_t)-1;

TEST(HexString, EachByteBecomesPrefixAndTwoUppercaseDigits)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc);
    const unsigned char in[] = {0x8E, 0xAB, 0x00, 0xFF};
    uint32_t work[ICV_WORK_CODES];
    size_t len = 99;
    replace_with_hex_string(conv.st, work, &len, in, 4, ICV_HEX_ILLEGAL);
    // Lengths are in bytes: 4 input bytes give six codes each, and a code takes four bytes, so 96.
    // Stopping here on a mismatch also keeps the loop below inside work.
    ASSERT_EQ(len, 4u * 24);
    std::string text;
    for (size_t i = 0; i < len / 4; i++)
        text += (char)work[i];
    EXPECT_EQ(text, "IL--8EIL--ABIL--00IL--FF");
    replace_with_hex_string(conv.st, work, &len, in, 1, ICV_HEX_NON_IDENTICAL);
    EXPECT_EQ(len, 24u);
    EXPECT_EQ(work[0], (uint32_t)'N');
    replace_with_hex_string(conv.st, work, &len, in, 0, ICV_HEX_ILLEGAL);
    EXPECT_EQ(len, 0u);
}

// toy16 -> toy_shift: 0x300 is a character the target lacks.
const std::string WITH_MISSING = le16({'A', 0x300, 'B'});

// The transliteration functions return 1 to have their result used, with len in bytes at four per
// code, or 0 to decline.
int translit_x(uint32_t *result, size_t *len, const uint32_t *, size_t)
{
    result[0] = 'X';
    *len = 4;
    return 1;
}
int translit_decline(uint32_t *, size_t *, const uint32_t *, size_t)
{
    return 0;
}
// An empty result with 1 is still an answer: the character vanishes, where a 0 would bring the
// question mark.
int translit_drop(uint32_t *, size_t *len, const uint32_t *, size_t)
{
    *len = 0;
    return 1;
}
// toy_shift can write E but not 0x301, so the whole result is refused: the output is A?B, without
// a stray E.
int translit_half_representable(uint32_t *result, size_t *len, const uint32_t *, size_t)
{
    result[0] = 'E';
    result[1] = 0x301;
    *len = 8;
    return 1;
}
// Writes only into the room there is but claims one code more, so the engine has to judge by len.
int translit_claims_too_much(uint32_t *result, size_t *len, const uint32_t *, size_t)
{
    for (int i = 0; i < ICV_TRANSLIT_CAPACITY; i++)
        result[i] = 'Z';
    *len = (ICV_TRANSLIT_CAPACITY + 1) * 4;
    return 1;
}
// Declines unless it gets exactly the one character 0x300, four bytes long, so AaeB also proves
// what the engine passes in.
int translit_two(uint32_t *result, size_t *len, const uint32_t *ucs4, size_t ucs4_len)
{
    if (ucs4_len != 4 || ucs4[0] != 0x300)
        return 0;
    result[0] = 'a';
    result[1] = 'e';
    *len = 8;
    return 1;
}

struct non_id_case {
    const char *name;
    uint32_t flags;
    translit_fn translit;
    std::string out;
};

// Cases show up in test listings by their name.
void PrintTo(const non_id_case &c, std::ostream *os)
{
    *os << c.name;
}

class NonIdentical : public ::testing::TestWithParam<non_id_case> {};

TEST_P(NonIdentical, PolicyDecidesTheSubstituteAndEveryCharacterCounts)
{
    const non_id_case &c = GetParam();
    toy_conversion conv(&toy16_desc, &toy_shift_desc, c.flags);
    conv.st->translit_func = c.translit;
    call_result r = convert(conv.st, WITH_MISSING, 256);
    EXPECT_EQ(r.result, 2u); // the bytes the character took
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.in_left, 0u);
    EXPECT_EQ(r.out, c.out);
}

// The order is discard, hex, transliteration, then the target's own question mark. Hex covers the
// bytes as read, low byte first in toy16, so 0x300 becomes NI--00NI--03.
INSTANTIATE_TEST_SUITE_P(
    Engine, NonIdentical,
    ::testing::Values(
        non_id_case{"DefaultIsTargetsReplacement", 0, nullptr, "A?B"},
        non_id_case{"DiscardDropsIt", NON_ID_DISCARD, nullptr, "AB"},
        non_id_case{"HexWritesItsInputBytes", NON_ID_REPLACE_HEX, nullptr, "ANI--00NI--03B"},
        non_id_case{"DiscardIsTriedBeforeHex", NON_ID_DISCARD | NON_ID_REPLACE_HEX, nullptr, "AB"},
        non_id_case{"HexIsTriedBeforeTransliteration", NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE, translit_x,
                    "ANI--00NI--03B"},
        non_id_case{"TransliterationIsUsed", NON_ID_TRANSLITERATE, translit_x, "AXB"},
        non_id_case{"TransliterationToSeveralCharacters", NON_ID_TRANSLITERATE, translit_two, "AaeB"},
        non_id_case{"TransliterationNotAskedFor", 0, translit_x, "A?B"},
        non_id_case{"NoPluginFallsBack", NON_ID_TRANSLITERATE, nullptr, "A?B"},
        non_id_case{"DeclineFallsBack", NON_ID_TRANSLITERATE, translit_decline, "A?B"},
        non_id_case{"EmptyResultDropsIt", NON_ID_TRANSLITERATE, translit_drop, "AB"},
        non_id_case{"ResultTheTargetCannotHoldFallsBack", NON_ID_TRANSLITERATE, translit_half_representable, "A?B"},
        non_id_case{"ResultLongerThanItsRoomFallsBack", NON_ID_TRANSLITERATE, translit_claims_too_much, "A?B"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NonIdentical, IllegalBitsDoNotApply)
{
    toy_conversion conv(&toy16_desc, &toy_shift_desc, ILLEGAL_DISCARD | ILLEGAL_REPLACE_HEX);
    EXPECT_EQ(convert(conv.st, WITH_MISSING, 256).out, "A?B");
}

TEST(NonIdentical, FailedCallDoesNotReportItsCount)
{
    toy_conversion conv(&toy16_desc, &toy_shift_desc);
    // One byte takes the question mark for 0x300, then B finds no room. The call returns the error
    // in place of the count 2, and the next call starts from 0.
    call_result r = convert(conv.st, le16({0x300, 'B'}), 1);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    r = convert(conv.st, le16({'B'}), 8);
    EXPECT_EQ(r.result, 0u);
}

TEST(NonIdentical, DirectConverterZeroIsNonIdentical)
{
    toy_conversion conv(&toy16_desc, &toy_shift_desc, NON_ID_REPLACE_HEX);
    conv.st->inc_converter = [](uint32_t *to, uint32_t from) {
        // toy_shift does have a B; the 0 alone makes it non-identical, and its two input bytes 42
        // 00 are escaped.
        if (from == 'B')
            return 0;
        *to = from;
        return 1;
    };
    call_result r = convert(conv.st, le16({'A', 'B'}), 64);
    EXPECT_EQ(r.result, 2u);
    EXPECT_EQ(r.out, "ANI--42NI--00");
}

// Escape restoring on toy_shift -> toy16.
struct restore_case {
    const char *name;
    uint32_t flags;
    std::string in;
    // A restored byte stands here by itself, not widened to a toy16 code, while ordinary text
    // takes two bytes per character.
    std::string out;
};

std::string text16(const std::string &s)
{
    std::string out;
    for (unsigned char c : s)
        out += le16({c});
    return out;
}

// Cases show up in test listings by their name.
void PrintTo(const restore_case &c, std::ostream *os)
{
    *os << c.name;
}

class EscapeRestoring : public ::testing::TestWithParam<restore_case> {};

TEST_P(EscapeRestoring, EnabledEscapesBecomeBytes)
{
    const restore_case &c = GetParam();
    toy_conversion conv(&toy_shift_desc, &toy16_desc, c.flags);
    call_result r = convert(conv.st, c.in, 256);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.in_left, 0u);
    EXPECT_EQ(hexdump(r.out), hexdump(c.out));
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EscapeRestoring,
    ::testing::Values(
        restore_case{"Escape", ILLEGAL_HEX_TO_BYTE, "IL--41", "\x41"},
        restore_case{"LowercaseDigits", ILLEGAL_HEX_TO_BYTE, "IL--4aIL--ff", "\x4A\xFF"},
        restore_case{"BetweenCharacters", ILLEGAL_HEX_TO_BYTE, "abIL--41cd", text16("ab") + "\x41" + text16("cd")},
        restore_case{"BadDigit", ILLEGAL_HEX_TO_BYTE, "IL--4G", text16("IL--4G")},
        restore_case{"RepeatedFirstCode", ILLEGAL_HEX_TO_BYTE, "IIL--41", text16("I") + "\x41"},
        restore_case{"OtherPrefixNotEnabled", ILLEGAL_HEX_TO_BYTE, "NI--41", text16("NI--41")},
        restore_case{"NonIdentityPrefix", NON_ID_HEX_TO_BYTE, "NI--41IL--41", "\x41" + text16("IL--41")},
        restore_case{"BothPrefixes", NON_ID_HEX_TO_BYTE | ILLEGAL_HEX_TO_BYTE, "NI--41IL--42", "\x41\x42"},
        restore_case{"ShiftBytesInsideAnEscapeAreNotCharacters", ILLEGAL_HEX_TO_BYTE,
                     "IL" + bytes({0x0E, 0x0F}) + "--41", "\x41"},
        restore_case{"UpperPageCodesAreNoEscape", ILLEGAL_HEX_TO_BYTE, bytes({0x0E}) + "IL--41",
                     le16({0x149, 0x14C, 0x12D, 0x12D, 0x134, 0x131})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EscapeRestoring, RestoredByteNeedsOneByteOfRoom)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc, ILLEGAL_HEX_TO_BYTE);
    call_result r = convert(conv.st, "IL--41A", 1);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "\x41");
    EXPECT_EQ(r.in_left, 1u);
}

TEST(EscapeRestoring, EscapeSplitAcrossCalls)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc, ILLEGAL_HEX_TO_BYTE);
    call_result r = convert(conv.st, "IL-", 64);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.in_left, 0u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(conv.st->hex_buf_len, 3);
    r = convert(conv.st, "-41", 64);
    EXPECT_EQ(r.out, "\x41");
    EXPECT_EQ(conv.st->hex_buf_len, 0);
}

TEST(EscapeRestoring, HeldCodesThatAreNoEscapeAreWrittenAllOrNothing)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc, ILLEGAL_HEX_TO_BYTE);
    ASSERT_EQ(convert(conv.st, "IL", 64).in_left, 0u);
    call_result r = convert(conv.st, "x", 2);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.in_left, 1u);
    EXPECT_EQ(conv.st->hex_buf_len, 2);
    r = convert(conv.st, "x", 6);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.out, text16("ILx"));
}

TEST(EscapeRestoring, HeldCodesAreWrittenByTheReset)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc, ILLEGAL_HEX_TO_BYTE);
    ASSERT_EQ(convert(conv.st, "IL-", 64).result, 0u);
    // Three held codes need 6 bytes; 4 would take two of them, but the reset keeps them together
    // and can be repeated.
    call_result r = reset(conv.st, 4);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(conv.st->hex_buf_len, 3);
    r = reset(conv.st, 6);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.out, text16("IL-"));
    EXPECT_EQ(conv.st->hex_buf_len, 0);
}

TEST(EscapeRestoring, HeldCodesStayHeldWhileTheBitsAreOff)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc, ILLEGAL_HEX_TO_BYTE);
    ASSERT_EQ(convert(conv.st, "IL-", 64).result, 0u);
    conv.st->conv_flags = 0;
    // With the bits off the held codes are neither written nor dropped, and a goes out ahead of
    // them; once the bit is back, matching goes on from IL-.
    EXPECT_EQ(convert(conv.st, "a", 64).out, text16("a"));
    conv.st->conv_flags = ILLEGAL_HEX_TO_BYTE;
    EXPECT_EQ(convert(conv.st, "-41", 64).out, "\x41");
}

// One call over the whole stream, then the reset.
std::string whole(uint32_t flags, const std::string &in)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc, flags);
    call_result r = convert(conv.st, in, 1 << 16);
    EXPECT_EQ(r.in_left, 0u);
    return r.out + reset(conv.st, 1 << 16).out;
}

// The same stream handed over in pieces cut at the given points, with what
// a call leaves unconsumed carried into the next one, as a host does.
std::string pieces(uint32_t flags, const std::string &in, const std::vector<size_t> &cuts)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc, flags);
    std::string out, pending;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(in.size());
    // Cuts must ascend and not pass the end of in, or the length end - from wraps around. A cut
    // may repeat or be 0, which makes a call with no new input.
    for (size_t end : ends) {
        pending += in.substr(from, end - from);
        from = end;
        call_result r = convert(conv.st, pending, 1 << 16);
        // EINVAL is allowed, since a piece may end inside a character; its bytes then stay in
        // pending for the next call.
        EXPECT_TRUE(r.err == 0 || r.err == EINVAL) << r.err;
        out += r.out;
        pending = pending.substr(r.consumed);
    }
    EXPECT_EQ(pending, "");
    return out + reset(conv.st, 1 << 16).out;
}

TEST(EscapeRestoring, CodesHeldFromAnEarlierCallGoOnMatching)
{
    const uint32_t flags = ILLEGAL_HEX_TO_BYTE;
    EXPECT_EQ(pieces(flags, "IIL--41", {1}), text16("I") + "\x41");
    EXPECT_EQ(pieces(flags, "IL-IL--41", {3}), text16("IL-") + "\x41");
    EXPECT_EQ(pieces(flags, "IL" + bytes({0x0E, 0x0F}) + "--41", {4}), "\x41");
}

TEST(EscapeRestoring, AnyCutGivesTheResultOfOneCall)
{
    // Written as single characters, so that sizeof counts ten entries and no terminating zero.
    const char alphabet[] = {'I', 'L', 'N', '-', '4', '1', 'f', 'x', 0x0E, 0x0F};
    const uint32_t flag_sets[] = {ILLEGAL_HEX_TO_BYTE, NON_ID_HEX_TO_BYTE, ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE};
    // The fixed seed gives the same streams in every run, so a failure can be repeated.
    std::mt19937 rng(1843);
    for (int round = 0; round < 300; round++) {
        std::string in;
        const size_t len = 1 + rng() % 24;
        for (size_t i = 0; i < len; i++) {
            // Mostly escape text, so that escapes and near misses occur.
            in += rng() % 3 ? "IL--4f"[rng() % 6] : alphabet[rng() % sizeof alphabet];
        }
        for (uint32_t flags : flag_sets) {
            const std::string expected = whole(flags, in);
            // Cuts at 0 and at the very end add an empty piece, so calls without input are covered
            // too.
            for (size_t cut = 0; cut <= in.size(); cut++)
                ASSERT_EQ(hexdump(pieces(flags, in, {cut})), hexdump(expected)) << hexdump(in) << " cut at " << cut;
            std::vector<size_t> every;
            for (size_t i = 1; i < in.size(); i++)
                every.push_back(i);
            ASSERT_EQ(hexdump(pieces(flags, in, every)), hexdump(expected)) << hexdump(in) << " byte by byte";
        }
    }
}

} // namespace
