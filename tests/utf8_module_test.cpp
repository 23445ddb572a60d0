/*
 * The UTF-8 modules, HZ-GB2312%UTF-8 and UTF-8%HZ-GB2312, end to end: every
 * GB2312 character round trips; each module agrees with its UCS-4LE
 * counterpart character for character; any cut of the input and any output
 * room give the one-call result; ill-formed UTF-8 gets the illegal-input
 * policies one maximal subpart at a time; characters GB2312 lacks get the
 * non-identical policies; a byte-order mark is never added or dropped. And
 * for both modules that read HZ (to UTF-8 and to UCS-4LE): hex replacement
 * of invalid HZ writes the same bytes wherever the input and output are cut.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "encodings/gb2312_tables.h"
#include "support/module_loader.h"
#include "support/utf8_text.h"

namespace {

// The result of a failed conversion; the err beside it tells whether input was ill-formed, cut
// short or out of room.
const size_t FAIL = (size_t)-1;

// The module name reads source, percent sign, destination, so this one decodes HZ and the next one
// encodes it.
const loaded_module &hz_to_utf8()
{
    return module_at(module_path("HZ-GB2312%UTF-8"));
}

const loaded_module &utf8_to_hz()
{
    return module_at(module_path("UTF-8%HZ-GB2312"));
}

/* One call with room for anything, then the reset. */
std::string one_call(const loaded_module &m, const std::string &in, int flags = -1)
{
    conversion c(m, flags);
    // The longest growth is a hex escape, six bytes such as IL--80 for one input byte. Eight per
    // byte leaves two more for closing a GB2312 run, and the sixteen cover very short input.
    const step s = c(in, 8 * in.size() + 16);
    EXPECT_EQ(s.consumed, in.size());
    EXPECT_NE(s.result, FAIL) << s.err;
    return s.out + c.end().out;
}

// The cuts are offsets into the input, passed in ascending order; 0, the full length and repeated
// values are allowed and give empty pieces. When a call can make no progress in the given room,
// the result is the text "stuck" instead of the output.
std::string chunked(const loaded_module &m, const std::string &in, const std::vector<size_t> &cuts, size_t room,
                    int flags = -1)
{
    return convert_in_pieces(conversion(m, flags), in, cuts, room);
}

std::vector<uint32_t> all_gb2312()
{
    std::vector<uint32_t> all;
    for (const unicode_gb2312_entry &e : unicode_gb2312_tab)
        all.push_back(e.ucs4);
    return all;
}

/* ---- Round trips ------------------------------------------------------- */

TEST(Utf8RoundTrip, EveryGb2312CharacterRoundTripsAndMatchesTheUcs4Modules)
{
    const std::vector<uint32_t> all = all_gb2312();
    ASSERT_EQ(all.size(), 7450u);
    ASSERT_EQ(all.size(), (size_t)GB2312_MAPPED);

    const std::string utf8 = utf8_of(all);
    const std::string hz = one_call(utf8_to_hz(), utf8);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings of several thousand
    // characters; the loop below then names the character at fault.
    EXPECT_TRUE(hz == one_call(reverse_module(), ucs4le(all)));
    EXPECT_TRUE(one_call(hz_to_utf8(), hz) == utf8);

    // Each alone, on states reused through the reset.
    conversion enc(utf8_to_hz()), dec(hz_to_utf8()), ref(reverse_module());
    // The long run above needs few shifts, while here each character brings its own, as in ~{0!~}
    // for U+554A. The reset after each one returns the encoder to ASCII; without it the next
    // character would come out with no ~{ in front.
    for (uint32_t cp : all) {
        const std::string one = utf8_of(cp);
        std::string h = enc(one).out;
        // The reset is a separate statement because the operands of + have no fixed order of
        // evaluation, and a reset that ran first would lose its place behind the character.
        h += enc.end().out;
        std::string want = ref(ucs4le({cp})).out;
        want += ref.end().out;
        ASSERT_EQ(h, want) << std::hex << cp;
        std::string back = dec(h).out;
        back += dec.end().out;
        ASSERT_EQ(hexdump(back), hexdump(one)) << std::hex << cp;
    }
}

TEST(Utf8RoundTrip, EveryAsciiCharacterRoundTrips)
{
    // The range takes in NUL, which must pass as an ordinary character, and the tilde, which HZ
    // has to double.
    std::vector<uint32_t> ascii;
    for (uint32_t c = 0; c < 0x80; c++)
        ascii.push_back(c);
    const std::string hz = one_call(utf8_to_hz(), utf8_of(ascii));
    EXPECT_EQ(hz, one_call(reverse_module(), ucs4le(ascii)));
    EXPECT_EQ(hexdump(one_call(hz_to_utf8(), hz)), hexdump(utf8_of(ascii)));
}

TEST(Utf8RoundTrip, DecodingAgreesWithTheUcs4ModuleOnEveryKindOfHz)
{
    // The sample holds a doubled tilde, a line continuation inside a run, an empty run, and a last
    // run left open. In that run the tilde after W is the second byte of a pair, so it must not be
    // taken for the start of an escape.
    const std::string hz = "Hi ~~ ~{VPND~}, ~{0!~\n0\"~}\nend~{~}.~{W~";
    // The UCS-4LE output is turned into code points and encoded again, so that both decoders are
    // compared in the same form.
    const std::string want = utf8_of(code_points_of_ucs4le(one_call(forward_module(), hz)));
    EXPECT_EQ(hexdump(one_call(hz_to_utf8(), hz)), hexdump(want));
}

/* ---- Any cut, any room -------------------------------------------------- */

// Characters of one, two, three and four UTF-8 bytes, GB2312 runs, the
// tilde and a newline; U+00A9 and U+1F600, which GB2312 lacks, go out as "?".
const std::vector<uint32_t> MIXED = {'H', 0x554A, 0x963F, '~', 0xE9, 0xA9, '\n', 0x3000, 'x', 0x1F600, 0x4E00, '!'};

TEST(Utf8Split, EveryCutAndEveryOutputRoomGiveTheOneCallResult)
{
    const std::string utf8 = utf8_of(MIXED);
    const std::string hz = one_call(utf8_to_hz(), utf8);
    // Tying hz to the UCS-4LE module first matters because the loops below use it as the expected
    // result, and a mistake common to whole and cut input would otherwise pass.
    ASSERT_EQ(hz, one_call(reverse_module(), ucs4le(MIXED)));
    // This differs from utf8: the two characters that became question marks on the way to HZ stay
    // question marks.
    const std::string decoded = one_call(hz_to_utf8(), hz);

    // Four bytes hold any HZ character with its shift; three any UTF-8
    // character GB2312 holds. Below that a call that cannot write is stuck.
    for (size_t cut = 0; cut <= utf8.size(); cut++)
        for (size_t room = 1; room <= 9; room++)
            ASSERT_EQ(chunked(utf8_to_hz(), utf8, {cut}, room), room < 4 ? "stuck" : hz)
                << "cut " << cut << " room " << room;
    // Here a cut can part ~ from { or split a GB2312 pair, so the decoder has to keep its mode and
    // leave an incomplete unit for the next piece.
    for (size_t cut = 0; cut <= hz.size(); cut++)
        for (size_t room = 1; room <= 9; room++)
            ASSERT_EQ(hexdump(chunked(hz_to_utf8(), hz, {cut}, room)), room < 3 ? hexdump("stuck") : hexdump(decoded))
                << "cut " << cut << " room " << room;
}

TEST(Utf8Split, RandomTextRoundTripsWhereverItIsCut)
{
    const size_t rooms[] = {4, 5, 6, 7, 9, 16, 64, 4096};
    std::mt19937 rng(2279);
    for (int trial = 0; trial < 300; trial++) {
        std::vector<uint32_t> text(trial < 40 ? (size_t)trial : rng() % 300);
        for (uint32_t &c : text) {
            switch (rng() % 3) {
            case 0:
                c = rng() % 0x80;
                break;
            case 1:
                c = rng() % 2 ? '~' : '\n';
                break;
            default:
                c = unicode_gb2312_tab[rng() % GB2312_MAPPED].ucs4;
                break;
            }
        }
        const std::string utf8 = utf8_of(text);
        const std::string hz = one_call(reverse_module(), ucs4le(text));
        std::vector<size_t> cuts(rng() % 5);
        for (size_t &c : cuts)
            c = rng() % (utf8.size() + 1);
        std::sort(cuts.begin(), cuts.end());
        ASSERT_EQ(chunked(utf8_to_hz(), utf8, cuts, rooms[rng() % std::size(rooms)]), hz) << "trial " << trial;

        for (size_t &c : cuts)
            c = rng() % (hz.size() + 1);
        std::sort(cuts.begin(), cuts.end());
        ASSERT_EQ(hexdump(chunked(hz_to_utf8(), hz, cuts, rooms[rng() % std::size(rooms)])), hexdump(utf8))
            << "trial " << trial;
    }
}

/* ---- Ill-formed UTF-8 -------------------------------------------------- */

// Overlong, stray continuation, a subpart broken by ASCII, a surrogate, a
// value above U+10FFFF, an impossible lead byte; each maximal subpart is
// one unit: C0 | 80 | E0 A0 | ED | A0 | 80 | F4 | 90 | 80 | 80 | FF.
const std::string ILL = "A\xC0\x80"
                        "B\xE0\xA0"
                        "C\xED\xA0\x80\xF4\x90\x80\x80\xFF"
                        "D";

struct policy_case {
    const char *name;
    int flags;
    size_t result;
    int err;
    size_t consumed;
    std::string out;
};

std::vector<policy_case> policy_cases()
{
    // The replace row follows the units: C0 and 80 give two marks, E0 A0 gives one, and ED A0 80
    // F4 90 80 80 FF give eight. Hex works on bytes instead, so E0 A0 gives two escapes.
    // Ill-formed input that a policy handles adds nothing to the result, which stays 0.
    return {
        {"StopsInFrontOfTheFirstIllFormedByte", 0, FAIL, EILSEQ, 1, "A"},
        {"DiscardDropsEverySubpart", ILLEGAL_DISCARD, 0, 0, ILL.size(), "ABCD"},
        {"ReplaceGivesOneQuestionMarkPerSubpart", STR_REPLACE_INVALID, 0, 0, ILL.size(), "A??B?C????????D"},
        {"HexEscapesEveryByte", ILLEGAL_REPLACE_HEX, 0, 0, ILL.size(),
         "AIL--C0IL--80BIL--E0IL--A0CIL--EDIL--A0IL--80IL--F4IL--90IL--80IL--80IL--FFD"},
        {"NonIdenticalBitsDoNotApply", NON_ID_DISCARD | NON_ID_REPLACE_HEX, FAIL, EILSEQ, 1, "A"},
    };
}

void PrintTo(const policy_case &c, std::ostream *os)
{
    *os << c.name;
}

class Utf8Illegal : public ::testing::TestWithParam<policy_case> {};

TEST_P(Utf8Illegal, PolicyAppliesPerMaximalSubpartWhereverTheInputIsCut)
{
    const policy_case &c = GetParam();
    conversion conv(utf8_to_hz(), c.flags);
    const step s = conv(ILL);
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.err, c.err);
    EXPECT_EQ(s.consumed, c.consumed);
    EXPECT_EQ(s.out, c.out);
    // A case that stops has no complete output for the pieces to be compared with.
    if (c.err != 0)
        return;
    // A hex replacement of a two-byte subpart takes 12 bytes at once.
    const size_t least = c.flags == ILLEGAL_REPLACE_HEX ? 12 : 4;
    // The telling cut is between E0 and A0. E0 alone may still become a character, so it must wait
    // for the next piece; replaced at once, the subpart would give two question marks instead of
    // one.
    for (size_t cut = 0; cut <= ILL.size(); cut++)
        for (size_t room : {least, least + 3, (size_t)4096})
            ASSERT_EQ(chunked(utf8_to_hz(), ILL, {cut}, room, c.flags), c.out) << "cut " << cut << " room " << room;
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Module, Utf8Illegal, ::testing::ValuesIn(policy_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Utf8IllegalInput, CutSequenceWaitsForItsRestWhateverThePolicy)
{
    for (int flags : {0, (int)ILLEGAL_DISCARD, (int)STR_REPLACE_INVALID, (int)ILLEGAL_REPLACE_HEX}) {
        conversion c(utf8_to_hz(), flags);
        step s = c("A\xF0\x9F\x98");
        EXPECT_EQ(s.result, FAIL);
        EXPECT_EQ(s.err, EINVAL);
        EXPECT_EQ(s.consumed, 1u);
        EXPECT_EQ(s.out, "A");
        s = c("\xF0\x9F\x98\x80"
              "B");
        EXPECT_EQ(s.result, 4u) << "U+1F600 is non-identical, counted by its bytes";
        EXPECT_EQ(s.consumed, 5u);
        EXPECT_EQ(s.out, "?B");
    }
}

struct oneshot {
    size_t result;
    int err;
    size_t in_left;
    std::string out;
};

oneshot iconvstr(const loaded_module &m, const std::string &in, int flags)
{
    std::vector<char> ib(in.begin(), in.end()), ob(256);
    size_t il = in.size(), ol = ob.size();
    // A successful call need not clear errno, so it is set to 0 here or an earlier failure could
    // show up in err.
    errno = 0;
    const size_t r = m.iconvstr(ib.data(), &il, ob.data(), &ol, flags);
    return {r, errno, il, std::string(ob.data(), ob.size() - ol)};
}

TEST(Utf8IllegalInput, OneShotCutAtTheEndIsEinvalOrTheWholeTailReplaced)
{
    const std::string in = "A\xE5\x95";
    // With no flags the two bytes of the cut character are reported as left over. With replacement
    // below, they are one unit and give one question mark, not two.
    oneshot r = iconvstr(utf8_to_hz(), in, 0);
    EXPECT_EQ(r.result, FAIL);
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_EQ(r.in_left, 2u);
    EXPECT_EQ(r.out, "A");

    r = iconvstr(utf8_to_hz(), in, STR_REPLACE_INVALID);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.in_left, 0u);
    EXPECT_EQ(r.out, "A?");

    // A GB2312 run still open at the end of the input is no error in a one-shot call.
    r = iconvstr(hz_to_utf8(), "~{0!", 0);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.out, "\xE5\x95\x8A");
}

/* A one-shot conversion cut off inside a character: whichever reader ran
 * out, the rest of the input is that character, so every bit that replaces
 * invalid input replaces it and consumes it. The engine's string entry point
 * passes no hex bit, so the rows set one-shot mode on a state of their own. */
struct cut_off_case {
    const char *name;
    const loaded_module &(*module)();
    int flags;
    std::string in;
    std::string out; /* the call's output and the end-of-input flush's */
};

void PrintTo(const cut_off_case &c, std::ostream *os)
{
    *os << c.name;
}

const cut_off_case CUT_OFF_CASES[] = {
    {"HzPairHexEscapesItsShiftAndRowByte", forward_module, ILLEGAL_REPLACE_HEX, "A~{0",
     ucs4le({'A'}) + hex_escapes_ucs4le("IL--", "~{0")},
    {"HzRowByteAfterAPairHexEscapesAlone", forward_module, ILLEGAL_REPLACE_HEX, "~{0!0",
     ucs4le({0x554A}) + hex_escapes_ucs4le("IL--", "0")},
    {"HzRowByteBehindShiftsBackIntoItsModeHexEscapesAlone", forward_module, ILLEGAL_REPLACE_HEX, "~{0!~}~{0",
     ucs4le({0x554A}) + hex_escapes_ucs4le("IL--", "0")},
    {"HzTildeInGbModeHexEscapesItsShift", hz_to_utf8, ILLEGAL_REPLACE_HEX, "a~{~", "aIL--7EIL--7BIL--7E"},
    {"HzTildeHexEscapes", hz_to_utf8, ILLEGAL_REPLACE_HEX, "a~", "aIL--7E"},
    {"HzPairIsAQuestionMark", forward_module, STR_REPLACE_INVALID, "A~{0", ucs4le({'A', '?'})},
    {"Utf8SequenceHexEscapesEachByte", utf8_to_hz, ILLEGAL_REPLACE_HEX, "A\xE5\x95", "AIL--E5IL--95"},
    {"Utf8SequenceIsAQuestionMark", utf8_to_hz, STR_REPLACE_INVALID, "A\xE5\x95", "A?"},
    {"Ucs4leUnitHexEscapesEachByte", reverse_module, ILLEGAL_REPLACE_HEX, std::string("A\0\0\0\x4A\x55", 6),
     "AIL--4AIL--55"},
    {"Ucs4leUnitIsAQuestionMark", reverse_module, STR_REPLACE_INVALID, std::string("A\0\0\0\x4A", 5), "A?"},
};

class OneShotCutOff : public ::testing::TestWithParam<cut_off_case> {};

TEST_P(OneShotCutOff, RestOfTheInputIsReplacedAndConsumed)
{
    const cut_off_case &c = GetParam();
    conversion conv(c.module(), c.flags);
    conv.st->via_iconvstr = 1;
    const step s = conv(c.in);
    EXPECT_EQ(s.result, 0u) << s.err;
    EXPECT_EQ(s.consumed, c.in.size());
    EXPECT_EQ(hexdump(s.out + conv.end().out), hexdump(c.out));
}

INSTANTIATE_TEST_SUITE_P(EveryReader, OneShotCutOff, ::testing::ValuesIn(CUT_OFF_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- Non-identical characters and the byte-order mark ------------------ */

TEST(Utf8NonIdentical, PolicyGivesTheSubstituteAndTheCountIsTheResult)
{
    const std::string in = "\xE2\x82\xAC"
                           "1"
                           "\xEF\xBB\xBF"; /* EURO SIGN, "1", U+FEFF */
    const struct {
        int flags;
        std::string out;
    } cases[] = {
        {0, "?1?"},
        {NON_ID_DISCARD, "1"},
        {NON_ID_REPLACE_HEX, "NI--E2NI--82NI--AC1NI--EFNI--BBNI--BF"},
    };
    for (const auto &c : cases) {
        conversion conv(utf8_to_hz(), c.flags);
        const step s = conv(in);
        EXPECT_EQ(s.result, 6u) << "counted by their input bytes, flags " << c.flags;
        EXPECT_EQ(s.consumed, in.size());
        EXPECT_EQ(s.out, c.out) << c.flags;
    }
}

TEST(Utf8ByteOrderMark, NeverAddedToTheOutputNorDroppedFromTheInput)
{
    conversion dec(hz_to_utf8());
    EXPECT_EQ(dec("A").out, "A");
    EXPECT_EQ(dec.end().out, "");
    EXPECT_EQ(dec("~{0!~}").out, "\xE5\x95\x8A") << "no mark after a reset either";

    // Read as U+FEFF, which GB2312 lacks: counted, not skipped.
    conversion enc(utf8_to_hz());
    const step s = enc("\xEF\xBB\xBF"
                       "A");
    EXPECT_EQ(s.result, 3u);
    EXPECT_EQ(s.out, "?A");
}

TEST(Utf8IllegalHz, InvalidHzBecomesUtf8SubstitutesAndStopsRestartably)
{
    EXPECT_EQ(one_call(hz_to_utf8(), "A\x80~{0!~x", ILLEGAL_REPLACE_HEX), "AIL--80\xE5\x95\x8AIL--7EIL--78");
    EXPECT_EQ(one_call(hz_to_utf8(),
                       "A\x80"
                       "B",
                       STR_REPLACE_INVALID),
              "A?B");

    conversion c(hz_to_utf8());
    step s = c("~{0!0\"", 3);
    EXPECT_EQ(s.err, E2BIG);
    EXPECT_EQ(s.consumed, 4u);
    EXPECT_EQ(s.out, "\xE5\x95\x8A");
    s = c("0\"", 2);
    EXPECT_EQ(s.err, E2BIG);
    EXPECT_EQ(s.consumed, 0u);
    s = c("0\"", 3);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.out, utf8_of(0x963F)) << "the reader stayed in GB2312 mode";
}

/* ---- Hex replacement of invalid HZ, cut anywhere ---------------------- */

struct hz_reader_module {
    const char *name;
    const loaded_module &(*module)();
    size_t unit; /* output bytes of one ASCII character */
};

void PrintTo(const hz_reader_module &m, std::ostream *os)
{
    *os << m.name;
}

const hz_reader_module HZ_READERS[] = {
    {"ToUtf8", hz_to_utf8, 1},
    {"ToUcs4le", forward_module, 4},
};

class HzHexReplacement : public ::testing::TestWithParam<hz_reader_module> {
protected:
    /* Room for the largest replacement: a GB2312 pair behind its shift. */
    size_t least_room() const { return 4 * 6 * GetParam().unit; }
};

/* Shift sequences and line continuations count by the mode they leave, so a
 * cut behind them changes no replacement. */
TEST_P(HzHexReplacement, StrayTildesBehindShiftsGiveTheSameBytesWhereverCut)
{
    const loaded_module &m = GetParam().module();
    const std::pair<std::string, std::vector<uint32_t>> cases[] = {
        {"a~{~}~}b", {'a', 'I', 'L', '-', '-', '7', 'E', '}', 'b'}},
        {"a~\n~xb", {'a', 'I', 'L', '-', '-', '7', 'E', 'x', 'b'}},
        {"~{0!~}~{~}~{\x80~}~{~{0!",
         {0x554A, 'I', 'L', '-', '-', '8', '0', 'I', 'L', '-', '-', '7', 'E', 'I', 'L', '-', '-', '7', 'B', 0x554A}},
    };
    for (const auto &[in, text] : cases) {
        const std::string want = GetParam().unit == 1 ? utf8_of(text) : ucs4le(text);
        ASSERT_EQ(hexdump(one_call(m, in, ILLEGAL_REPLACE_HEX)), hexdump(want));
        for (size_t cut = 0; cut <= in.size(); cut++)
            for (size_t cut2 = cut; cut2 <= in.size(); cut2++)
                for (size_t room : {least_room(), least_room() + 1, least_room() + 5, (size_t)4096})
                    ASSERT_EQ(hexdump(chunked(m, in, {cut, cut2}, room, ILLEGAL_REPLACE_HEX)), hexdump(want))
                        << in << ": cut at " << cut << " and " << cut2 << ", room " << room;
    }
}

TEST_P(HzHexReplacement, RandomHzGivesTheSameBytesInOneCallAndCut)
{
    const loaded_module &m = GetParam().module();
    static const char *const pieces[] = {"~",    "{",  "}",  "\n", "0",   "!",  "x",  "a",
                                         "\x80", "~{", "~}", "~~", "~\n", "0!", "*!", " "};
    std::mt19937 rng(1843);
    for (int trial = 0; trial < 20000; trial++) {
        std::string in;
        for (size_t n = 1 + rng() % 16; n > 0; n--)
            in += pieces[rng() % std::size(pieces)];
        in += '\n'; /* so that no character is cut by the end */
        const int flags = trial % 2 ? ILLEGAL_REPLACE_HEX : ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX;
        conversion whole(m, flags);
        const step s = whole(in, 64 * in.size() + 64);
        ASSERT_EQ(s.consumed, in.size());
        const std::string want = s.out + whole.end().out;
        std::vector<size_t> cuts(1 + rng() % 3);
        for (size_t &c : cuts)
            c = rng() % (in.size() + 1);
        std::sort(cuts.begin(), cuts.end());
        const size_t room = least_room() + rng() % 32;
        ASSERT_EQ(hexdump(convert_in_pieces(conversion(m, flags), in, cuts, room)), hexdump(want))
            << "trial " << trial << ": " << hexdump(in) << ", room " << room;
    }
}

INSTANTIATE_TEST_SUITE_P(BothHzReaders, HzHexReplacement, ::testing::ValuesIn(HZ_READERS),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Utf8Modules, BindUtf8DescOnTheRightSide)
{
    // The descriptor is looked up through the handle of the module being tested, because each
    // module may hold its own copy at its own address. The second half does the same with the
    // other handle.
    const auto *utf8 = static_cast<const encoding_desc *>(dlsym(hz_to_utf8().handle, "utf8_desc"));
    ASSERT_NE(utf8, nullptr);
    conversion d(hz_to_utf8());
    EXPECT_EQ(d.st->from_enc, hz_to_utf8().hz);
    EXPECT_EQ(d.st->to_enc, utf8);
    EXPECT_EQ(d.st->to_enc_udata, nullptr) << "UTF-8 keeps no private record";

    const auto *utf8b = static_cast<const encoding_desc *>(dlsym(utf8_to_hz().handle, "utf8_desc"));
    ASSERT_NE(utf8b, nullptr);
    conversion e(utf8_to_hz());
    EXPECT_EQ(e.st->from_enc, utf8b);
    EXPECT_EQ(e.st->to_enc, utf8_to_hz().hz);
    EXPECT_EQ(*utf8_to_hz().lib_version, 1);
}

} // namespace
