/*
 * The reverse module, UCS-4LE%HZ-GB2312, end to end, and the glyphshift
 * transliteration plug-in as the modules load it. Text encoded to HZ comes
 * back unchanged through the forward module; characters GB2312 lacks get the
 * chosen non-identical policy, counted in the call's result; invalid UCS-4LE
 * gets the illegal-input policy; the end of input closes an open GB2312 run.
 * The plug-in's life with the states is plugin_lifecycle_test.cpp's, its
 * table glyphshift_test.cpp's.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "encodings/gb2312_tables.h"
#include "support/hz_model.h"
#include "support/module_loader.h"
#include "support/reverse_variants.h"

namespace {

using namespace reverse_variants;

using hz_model::gb2312_holds;
using hz_model::gb_code;
using hz_model::hz_of;

/* ---- Round trips ------------------------------------------------------- */

TEST(ReverseRoundTrip, EveryGb2312CharacterRoundTrips)
{
    std::vector<uint32_t> all;
    for (const unicode_gb2312_entry &e : unicode_gb2312_tab)
        all.push_back(e.ucs4);
    // The loop proves the round trip only for entries the table really holds, so a table that lost
    // or gained entries stops the test here. random_text also relies on this size when it draws an
    // index below GB2312_MAPPED.
    ASSERT_EQ(all.size(), (size_t)GB2312_MAPPED);

    // All in one run: one "~{", the pairs, the "~}" of the reset.
    const std::string ucs = ucs4le(all);
    const std::string hz = one_call(reverse_module(), ucs);
    EXPECT_EQ(hz, hz_of(all));
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing the UCS-4LE bytes of
    // the whole table.
    EXPECT_TRUE(one_call(forward_module(), hz) == ucs);

    // Each alone, on states reused through the reset.
    conversion enc(reverse_module()), dec(forward_module());
    for (uint32_t cp : all) {
        const std::string one = ucs4le({cp});
        std::string h = enc(one).out;
        // The end of input is needed after each character: without it the run stays open, and the
        // next character would come out as a bare pair with no "~{" before it.
        h += enc.end().out;
        ASSERT_EQ(h, hz_of({cp})) << std::hex << cp;
        std::string back = dec(h).out;
        back += dec.end().out;
        // Both sides go through hexdump because UCS-4LE text is full of zero and control bytes
        // that a failure message would not show readably.
        ASSERT_EQ(hexdump(back), hexdump(one)) << std::hex << cp;
    }
}

TEST(ReverseRoundTrip, EveryAsciiCharacterRoundTripsWithTheTildeDoubled)
{
    // The list starts at code 0, so NUL has to pass through both modules as an ordinary character.
    // The strings here carry their length, so the zero bytes do not cut them short.
    std::vector<uint32_t> ascii;
    for (uint32_t c = 0; c < 0x80; c++)
        ascii.push_back(c);
    const std::string hz = one_call(reverse_module(), ucs4le(ascii));
    std::string want;
    for (uint32_t c : ascii)
        want += c == '~' ? std::string("~~") : std::string(1, (char)c);
    EXPECT_EQ(hz, want);
    EXPECT_EQ(hexdump(one_call(forward_module(), hz)), hexdump(ucs4le(ascii)));
}

// Builds exactly len code points, none for zero. The kind is drawn again for one character in
// three and may come out the same, so it really changes with a chance of 2/9, which makes runs of
// about 4.5 characters on average. The draws share the caller's generator, so one draw more or
// less here changes every later trial.
std::vector<uint32_t> random_text(std::mt19937 &rng, size_t len)
{
    // Runs of one kind, so that long GB2312 runs and frequent mode changes
    // both occur; tilde and newline come often among the ASCII.
    std::vector<uint32_t> t;
    int kind = 0;
    while (t.size() < len) {
        if (rng() % 3 == 0)
            kind = (int)(rng() % 3);
        switch (kind) {
        case 0:
            t.push_back(rng() % 0x80);
            break;
        case 1:
            t.push_back(rng() % 2 ? '~' : '\n');
            break;
        default:
            // Every index below GB2312_MAPPED is taken as an entry of the table, which the first
            // test checks against the table's size.
            t.push_back(unicode_gb2312_tab[rng() % GB2312_MAPPED].ucs4);
            break;
        }
    }
    return t;
}

// Gives zero to four ascending byte offsets from 0 to size, both included. Offsets may repeat or
// stand at either end, so empty pieces occur as well. The "+ 1" makes the end reachable and keeps
// the modulus above zero for an empty text.
std::vector<size_t> random_cuts(std::mt19937 &rng, size_t size)
{
    std::vector<size_t> cuts(rng() % 5);
    for (size_t &c : cuts)
        c = rng() % (size + 1);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

TEST(ReverseRoundTrip, RandomMixedTextRoundTripsWhereverItIsCut)
{
    // Four bytes of room hold any one character, shift sequence included.
    const size_t rooms[] = {4, 5, 6, 7, 9, 16, 64, 4096};
    // The fixed seed makes every run use the same texts, cuts and rooms, so the trial number in a
    // failure message is enough to find the case again.
    std::mt19937 rng(1843);
    for (int trial = 0; trial < 400; trial++) {
        // The first 50 trials take the lengths 0 to 49 in turn, so the empty text and the very
        // short ones are certain to be tried; later ones draw a length from 0 to 399.
        const size_t len = trial < 50 ? (size_t)trial : rng() % 400;
        const std::vector<uint32_t> text = random_text(rng, len);
        const std::string ucs = ucs4le(text);
        const std::string hz = hz_of(text);

        // The cuts count bytes, not characters, so they can fall inside a four-byte unit. The
        // result must still equal the HZ text of the uncut input.
        const std::vector<size_t> cuts = random_cuts(rng, ucs.size());
        // The smallest room is just enough for the longest output of one character: "~{0!" when a
        // run opens, and "~}~~" when a tilde ends one, are four bytes each. With less room such a
        // character could not be written at all.
        const size_t room = rooms[rng() % std::size(rooms)];
        ASSERT_EQ(chunked(reverse_module(), ucs, cuts, room), hz) << "trial " << trial << " room " << room;

        // In the HZ text a cut can separate the two bytes of a pair, or the tilde from the brace
        // of a shift sequence.
        const std::vector<size_t> hz_cuts = random_cuts(rng, hz.size());
        const size_t hz_room = rooms[rng() % std::size(rooms)];
        ASSERT_EQ(hexdump(chunked(forward_module(), hz, hz_cuts, hz_room)), hexdump(ucs))
            << "trial " << trial << " room " << hz_room;
    }
}

/* ---- Non-identical characters ------------------------------------------ */

struct non_id_case {
    // Becomes part of the test's name, so it has to be unique in the list and made of letters and
    // digits.
    const char *name;
    // Held as a function and called in the test body, so building the list asks for no module.
    const loaded_module &(*module)();
    uint32_t flags;
    std::vector<uint32_t> text;
    std::string hz; /* reset included */
    size_t count;   /* the call's result: input bytes of non-identical characters */
};

// The count is four bytes for each character GB2312 lacks, whatever became of it: EURO, 0x0E01 and
// 0x1F600 give 12, although the plug-in has an answer for the first. An unusable plug-in answer is
// dropped whole: for 0xE000 the probe returns 'A' and then a character the target lacks, and the
// result is "A?B", not "AA?B".
std::vector<non_id_case> non_id_cases()
{
    // The combined cases fix the order of the policies: discard wins over hex, hex over
    // transliteration, and "?" is left for when none of them is set or the plug-in gives nothing
    // usable.
    const uint32_t T = NON_ID_TRANSLITERATE, D = NON_ID_DISCARD, H = NON_ID_REPLACE_HEX;
    const std::vector<uint32_t> euro = {'A', EURO, 'B'};
    return {
        {"DefaultIsTheReplacementCharacter", reverse_with_glyphshift, 0, euro, "A?B", 4},
        {"DiscardDropsIt", reverse_with_glyphshift, D, euro, "AB", 4},
        {"HexWritesEachOfTheFourBytes", reverse_with_glyphshift, H, euro, "A" + EURO_HEX + "B", 4},
        {"TransliterateUsesThePlugin", reverse_with_glyphshift, T, euro, "AEURB", 4},
        {"DiscardIsTriedBeforeHex", reverse_with_glyphshift, D | H, euro, "AB", 4},
        {"DiscardIsTriedBeforeTransliterate", reverse_with_glyphshift, D | T, euro, "AB", 4},
        {"HexIsTriedBeforeTransliterate", reverse_with_glyphshift, H | T, euro, "A" + EURO_HEX + "B", 4},
        {"AllThreeDiscard", reverse_with_glyphshift, D | H | T, euro, "AB", 4},
        {"IllegalInputBitsDoNotApply", reverse_with_glyphshift,
         ILLEGAL_DISCARD | ILLEGAL_REPLACE_HEX | STR_REPLACE_INVALID, euro, "A?B", 4},
        {"DeclineFallsBackToTheDefault", reverse_with_glyphshift, T, {'A', 0x0E01, 'B'}, "A?B", 4},
        {"EmptyResultDropsTheCharacter", reverse_with_glyphshift, T, {'A', 0x200B, 'B'}, "AB", 4},
        {"StandInStaysInsideTheGbRun", reverse_with_glyphshift, T, {AH, 0x2027, AH}, "~{0!!$0!~}", 4},
        {"StandInOfTwoModes", reverse_with_glyphshift, T, {'A', 0x2109, 'B'}, "A~{!c~}FB", 4},
        {"DefaultEndsAndReopensTheGbRun", reverse_with_glyphshift, 0, {AH, EURO, AH}, "~{0!~}?~{0!~}", 4},
        {"HexEndsTheGbRun", reverse_with_glyphshift, H, {AH, EURO}, "~{0!~}" + EURO_HEX, 4},
        {"EveryCharacterCounts", reverse_with_glyphshift, T, {EURO, 0x0E01, 0x1F600, 'A'}, "EUR??A", 12},
        {"CodeBeyondUnicodeIsNonIdentical", reverse_with_glyphshift, 0, {0x110000, 0x7FFFFFFF}, "??", 8},
        {"MissingPluginFallsBackToTheDefault", reverse_without_plugin, T, euro, "A?B", 4},
        {"PluginWithoutEntryFallsBackToTheDefault", reverse_without_entry, T, euro, "A?B", 4},
        {"ResultTheTargetCannotHoldFallsBack", reverse_with_probe, T, {'A', 0xE000, 'B'}, "A?B", 4},
        {"ResultFillingTheWholeRoom", reverse_with_probe, T, {0xE001}, "ABCDEFGHIJK", 4},
        {"ResultLongerThanTheRoomIsADecline", reverse_with_probe, T, {0xE002}, "?", 4},
        {"ResultOfPartCodePointsIsADecline", reverse_with_probe, T, {0xE003}, "?", 4},
        {"ResultIsWrittenThroughTheHzWriter", reverse_with_probe, T, {'A', 0xE004, 'B'}, "A~{0!~}~~B", 4},
    };
}

// Cases show up in test listings by their name.
void PrintTo(const non_id_case &c, std::ostream *os)
{
    *os << c.name;
}

class ReverseNonIdentical : public ::testing::TestWithParam<non_id_case> {};

// Runs each case behind ASCII prefixes, so the same character is met at different places in the
// input. The prefix adds to input and output but not to the count, since all its characters exist
// in the target.
TEST_P(ReverseNonIdentical, PolicyGivesTheSubstituteAndTheCountIsTheResult)
{
    const non_id_case &k = GetParam();
    for_each_ascii_prefix_reverse([&](const ascii_prefix &p) {
        conversion c(k.module(), (int)k.flags);
        const std::string in = p.in + ucs4le(k.text);
        const step s = c(in);
        EXPECT_EQ(s.result, k.count);
        // Read before the end of input is signalled below, so that it is the count of this very
        // call.
        EXPECT_EQ(c.st->non_id_count, k.count);
        EXPECT_EQ(s.err, 0);
        EXPECT_EQ(s.consumed, in.size());
        // The expected text includes the closing "~}", so a case that ends inside a run matches
        // only with the output of the reset added.
        EXPECT_EQ(s.out + c.end().out, p.out + k.hz);
    });
}

INSTANTIATE_TEST_SUITE_P(Reverse, ReverseNonIdentical, ::testing::ValuesIn(non_id_cases()),
                         [](const ::testing::TestParamInfo<non_id_case> &i) { return std::string(i.param.name); });

TEST(ReverseNonIdentical, CountBelongsToOneCall)
{
    conversion c(reverse_module());
    EXPECT_EQ(c(ucs4le({EURO, EURO})).result, 8u);
    // The same state is used again with no reset between: the 8 of the two euros must not carry
    // over into a call that meets only ASCII.
    const step s = c(ucs4le({'A'}));
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(c.st->non_id_count, 0u);
}

/* ---- Invalid UCS-4LE --------------------------------------------------- */

struct illegal_value {
    const char *name;
    uint32_t value;
};

void PrintTo(const illegal_value &v, std::ostream *os)
{
    *os << v.name;
}

class ReverseIllegal : public ::testing::TestWithParam<illegal_value> {};

// Places the bad unit between 'A' and 'B', so the output shows whether conversion went on after
// it. With a policy for illegal input all 12 bytes are consumed; without one the call stops in
// front of the bad unit, with 4 bytes consumed and "A" already written.
TEST_P(ReverseIllegal, PolicyDecidesAndNonIdentityBitsDoNotApply)
{
    const std::string bad = ucs4le({GetParam().value});
    const std::string in = ucs4le({'A'}) + bad + ucs4le({'B'});
    std::string hex;
    // Each of the four bytes gets an escape of its own, in the order they stand in the input:
    // 0xD800 is stored as 00 D8 00 00 and gives "IL--00IL--D8IL--00IL--00".
    for (unsigned char b : bad) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02X", b);
        hex += std::string("IL--") + digits;
    }
    struct {
        uint32_t flags;
        std::string out;
    } const policies[] = {
        {ILLEGAL_DISCARD, "AB"},
        {STR_REPLACE_INVALID, "A?B"},
        {ILLEGAL_REPLACE_HEX, "A" + hex + "B"},
    };
    for (const auto &p : policies) {
        conversion c(reverse_module(), (int)p.flags);
        const step s = c(in);
        // Replaced or discarded illegal input is not counted in the result, unlike non-identical
        // characters.
        EXPECT_EQ(s.result, 0u) << p.flags;
        EXPECT_EQ(s.consumed, in.size()) << p.flags;
        EXPECT_EQ(s.out + c.end().out, p.out) << p.flags;
    }
    // Setting all three non-identity bits must give the same failure as setting no flag.
    for (uint32_t flags : {0u, NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE}) {
        conversion c(reverse_module(), (int)flags);
        const step s = c(in);
        EXPECT_EQ(s.result, FAIL) << flags;
        EXPECT_EQ(s.err, EILSEQ) << flags;
        EXPECT_EQ(s.consumed, 4u) << flags;
        EXPECT_EQ(s.out, "A") << flags;
    }
}

// Surrogates, the two non-characters, values above 0x7FFFFFFF (the
// big-endian byte-order mark among them).
const illegal_value ILLEGAL_VALUES[] = {
    {"FirstHighSurrogateD800", 0xD800u},  {"LastHighSurrogateDBFF", 0xDBFFu},
    {"FirstLowSurrogateDC00", 0xDC00u},   {"LastLowSurrogateDFFF", 0xDFFFu},
    {"NonCharacterFFFE", 0xFFFEu},        {"NonCharacterFFFF", 0xFFFFu},
    {"Above31Bits80000000", 0x80000000u}, {"BigEndianByteOrderMarkFFFE0000", 0xFFFE0000u},
    {"AllBitsFFFFFFFF", 0xFFFFFFFFu},
};

INSTANTIATE_TEST_SUITE_P(Reverse, ReverseIllegal, ::testing::ValuesIn(ILLEGAL_VALUES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReverseIllegalInput, SubstituteEndsTheGbRun)
{
    conversion c(reverse_module(), ILLEGAL_REPLACE_HEX);
    // The escapes are ASCII text, so the run has to close before them and open again for the
    // second character.
    const step s = c(ucs4le({AH, 0xD800, AH}));
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.out + c.end().out, "~{0!~}IL--00IL--D8IL--00IL--00~{0!~}");
}

TEST(ReverseIllegalInput, FailedCallKeepsTheGbRunOpenForTheNextCall)
{
    conversion c(reverse_module());
    step s = c(ucs4le({AH, 0xDC00, AH}));
    EXPECT_EQ(s.result, FAIL);
    EXPECT_EQ(s.err, EILSEQ);
    EXPECT_EQ(s.consumed, 4u);
    EXPECT_EQ(s.out, "~{0!");
    // The new call passes just the character after the bad one. Its output has no "~{", because
    // the failed call left the state inside the run that its own output had opened.
    s = c(ucs4le({AH})); // the caller skipped the bad character
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.out + c.end().out, "0!~}");
}

// A unit cut off after three bytes is incomplete, not illegal, so no policy may discard or replace
// it: the call reports EINVAL under all four settings.
TEST(ReverseIllegalInput, PartialCharacterWaitsForItsRestWhateverThePolicy)
{
    const std::string ah = ucs4le({AH});
    for (uint32_t flags : {0u, ILLEGAL_DISCARD, STR_REPLACE_INVALID, ILLEGAL_REPLACE_HEX}) {
        conversion c(reverse_module(), (int)flags);
        step s = c(ucs4le({'A'}) + ah.substr(0, 3));
        EXPECT_EQ(s.result, FAIL) << flags;
        EXPECT_EQ(s.err, EINVAL) << flags;
        EXPECT_EQ(s.consumed, 4u) << flags;
        EXPECT_EQ(s.out, "A") << flags;
        // The whole character is passed again, not just its last byte: the first call consumed 4
        // bytes, so the three partial ones still belong to the caller.
        s = c(ah);
        EXPECT_EQ(s.result, 0u) << flags;
        EXPECT_EQ(s.out + c.end().out, "~{0!~}") << flags;
    }
}

TEST(ReverseIllegalInput, ByteOrderMarkIsSkippedWhereverItStands)
{
    conversion c(reverse_module());
    // The marks inside the run must neither close it nor count as non-identical: all 28 bytes are
    // consumed, the result is 0 and the two pairs stay in one run.
    const std::string in = ucs4le({0xFEFF, 'A', 0xFEFF, AH, 0xFEFF, AH, 0xFEFF});
    const step s = c(in);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.consumed, in.size());
    EXPECT_EQ(s.out + c.end().out, "A~{0!0!~}");
}

/* ---- End of input ------------------------------------------------------ */

TEST(ReverseReset, ClosesAnOpenGbRunWithACleanRetryOnE2big)
{
    conversion c(reverse_module());
    EXPECT_EQ(c(ucs4le({AH})).out, "~{0!");
    // Closing needs two bytes. With less room nothing is written, not even the tilde alone, and
    // the run stays open so that the same call can be repeated.
    for (size_t room : {0, 1}) {
        const step e = c.end(room);
        EXPECT_EQ(e.result, FAIL) << room;
        EXPECT_EQ(e.err, E2BIG) << room;
        EXPECT_EQ(e.out, "") << room;
    }
    step e = c.end(2);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, "~}");
    // A second end of input finds the state in ASCII mode and writes nothing, so the first one
    // really closed the run.
    e = c.end(2);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(c(ucs4le({AH})).out, "~{0!");
}

TEST(ReverseReset, WritesNothingInAsciiMode)
{
    conversion c(reverse_module());
    // The tilde is an ASCII character, so it has already closed the run by itself; the end of
    // input then succeeds even with no room.
    EXPECT_EQ(c(ucs4le({AH, '~'})).out, "~{0!~}~~");
    const step e = c.end(0);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, "");
}

TEST(ReverseReset, ClosesTheRunAfterACallThatFilledTheOutput)
{
    conversion c(reverse_module());
    // "~{0!" takes four of the five bytes, and the one left cannot hold the second pair. The call
    // stops between characters, so the output has no half pair and the reset can follow directly.
    const step s = c(ucs4le({AH, AH}), 5);
    EXPECT_EQ(s.result, FAIL);
    EXPECT_EQ(s.err, E2BIG);
    EXPECT_EQ(s.consumed, 4u);
    EXPECT_EQ(s.out, "~{0!");
    const step e = c.end();
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, "~}");
}

TEST(ReverseReset, WithoutOutputBufferStartsAFreshStream)
{
    conversion c(reverse_module());
    EXPECT_EQ(c(ucs4le({AH})).out, "~{0!");
    errno = 0;
    // With no output buffer there is nowhere to write "~}", so the state just goes back to ASCII
    // mode. The next character then opens a new run, where a run still open would give a bare
    // "0!".
    EXPECT_EQ(reverse_module().iconv(c.st, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(c(ucs4le({AH})).out, "~{0!");
}

TEST(ReverseReset, ClosesTheRunAfterACallThatFailedOnItsInput)
{
    // Both inputs stop the call after the good character has opened a run, one with an illegal
    // unit and one with an incomplete unit, and the end of input must work the same after either.
    const std::string bad[] = {ucs4le({0xDC00}), ucs4le({'A'}).substr(0, 3)}; // EILSEQ, EINVAL
    for (const std::string &b : bad) {
        conversion c(reverse_module());
        const step s = c(ucs4le({AH}) + b);
        EXPECT_EQ(s.result, FAIL);
        EXPECT_EQ(s.out, "~{0!");
        step e = c.end(1);
        EXPECT_EQ(e.err, E2BIG); // no room: the run stays open for the retry
        EXPECT_EQ(e.out, "");
        e = c.end(2);
        EXPECT_EQ(e.result, 0u);
        EXPECT_EQ(e.out, "~}");
        EXPECT_EQ(c(ucs4le({'A'})).out, "A"); // written in ASCII mode, as it is read
    }
}

// A one-shot call has no later reset, so it must close the run itself before it reports the bad
// unit. "~{0!" and "~}" need six bytes; with five the shortage is reported in place of EILSEQ.
TEST(ReverseOneShot, OutputAfterInvalidInputEndsInAsciiMode)
{
    const std::string in = ucs4le({AH, 0xDC00, AH});
    const struct {
        size_t room;
        int err;
        std::string out;
    } cases[] = {
        {16, EILSEQ, "~{0!~}"},
        {6, EILSEQ, "~{0!~}"},
        {5, E2BIG, "~{0!"}, // no room to close the run: the output is short, not the input bad
    };
    for (const auto &c : cases) {
        // iconvstr takes a pointer to writable input, so each case works on a fresh copy.
        std::string buf = in;
        char out[16];
        size_t il = in.size(), ol = c.room;
        errno = 0;
        EXPECT_EQ(reverse_module().iconvstr(buf.data(), &il, out, &ol, 0), FAIL) << c.room;
        EXPECT_EQ(errno, c.err) << c.room;
        // What is left of the 12 bytes are the bad unit and the character after it, also when the
        // run could not be closed.
        EXPECT_EQ(il, 8u) << c.room;
        EXPECT_EQ(std::string(out, c.room - ol), c.out) << c.room;
    }
}

TEST(ReverseNonIdentical, CountCoversOnlyWhatTheCallConsumed)
{
    // The second euro's "?" does not fit: it is counted by the call that takes it.
    conversion c(reverse_module());
    step s = c(ucs4le({EURO, EURO}), 1);
    EXPECT_EQ(s.err, E2BIG);
    EXPECT_EQ(s.consumed, 4u);
    // The failed call returns the failure value, so its count can be read from the state alone.
    EXPECT_EQ(c.st->non_id_count, 4u);
    s = c(ucs4le({EURO}), 1);
    EXPECT_EQ(s.result, 4u);
    // The count is 4 and not 8: the second euro was not counted by the call that had no room for
    // it, so adding up the counts of both calls gives each character once.
    EXPECT_EQ(c.st->non_id_count, 4u);
}

} // namespace
