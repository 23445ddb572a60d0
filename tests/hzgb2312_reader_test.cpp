/*
 * The HZ-GB2312 reader on its own: one read per case, driven the way the
 * engine drives it (snapshot first, then the read), with the input in a heap
 * buffer of exactly its size so that a sanitizer build catches any read
 * past inbytesleft.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "encodings/HZ-GB2312.h"
#include "generic_iconv/generic_iconv.h"
#include "support/target_program.h"

using namespace std::string_view_literals;

namespace {

/* Preset of the code word, so that "not stored" differs from "no character". */
constexpr uint32_t kUntouched = 0xDEADBEEF;

// What one reader call left behind: the byte count it returned, the code word, and st._errno. A
// code word still equal to kUntouched means the reader stored nothing, which is what rejected and
// incomplete reads must show.
struct ReadResult {
    size_t n;
    uint32_t inc;
    int err;
};

// Each case gets a value-initialised iconv_state whose from_enc_udata is allocated by the init
// function. TearDown releases that record with std::free, so a test may call init again but must
// not replace the pointer without freeing it.
class HzReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(init_hzgb2312_udata(&st.from_enc_udata), 1); }
    void TearDown() override { std::free(st.from_enc_udata); }

    hz_udata &ust() { return *static_cast<hz_udata *>(st.from_enc_udata); }
    hz_states &cur() { return ust().curr_states; }

    /* A read without the snapshot, for look-ahead style sequences. */
    ReadResult read_only(std::string_view in)
    {
        // The input must not be empty: the reader asserts inbytesleft != 0 and ends the program
        // otherwise.
        std::unique_ptr<unsigned char[]> buf(new unsigned char[in.size()]);
        std::memcpy(buf.get(), in.data(), in.size());
        uint32_t inc = kUntouched;
        // The reader refuses to start while an error is pending, so the result of an earlier
        // rejected read has to be cleared first.
        st._errno = 0;
        const size_t n = read_hzgb2312_char(&st, buf.get(), in.size(), &inc);
        return {n, inc, st._errno};
    }

    // Takes the snapshot and reads, but never restores. After EINVAL the live state therefore
    // stays where the cut-off read left it, and a test that wants the earlier state back must call
    // the restore function itself.
    ReadResult read(std::string_view in)
    {
        save_hzgb2312_udata(st.from_enc_udata);
        return read_only(in);
    }

    // Built from pointer and length, since bad_bytes_len alone says how much of the array is
    // valid.
    std::string record() const { return std::string(reinterpret_cast<const char *>(st.bad_bytes), st.bad_bytes_len); }

    iconv_state st{};
};

/* ---- Grammar ----------------------------------------------------------- */

struct GrammarCase {
    const char *name;
    std::string_view input;
    // Counts everything the call consumed, including shifts and line continuations ahead of the
    // character: "~{~}~{0!" gives 8 although the pair itself is two bytes. It is 0 only for an
    // incomplete read.
    size_t result;
    uint32_t inc; /* kUntouched: nothing stored */
    int err;
    // Checked against both _gstate and _recover_gstate. For incomplete input it is the state
    // before any restore, so "~{0" expects G2 and GB_MODE even though the read returned 0.
    unsigned char gstate_after;
    unsigned char mode_after;
};

// googletest prints a parameter through this overload, so a failure shows the case name rather
// than a byte dump of the struct.
void PrintTo(const GrammarCase &c, std::ostream *os)
{
    *os << c.name;
}

// A GB2312 pair becomes a code by setting the high bit of both bytes: 0x30 0x21 gives 0xB0A1. Rows
// run from 0x21 to 0x77 and columns from 0x21 to 0x7E, so "w~" (0x77 0x7E) is the last cell,
// 0xF7FE. A bad row is consumed alone and a bad column together with its row. A tilde that starts
// no valid escape is consumed without the byte behind it, because that byte may mean something by
// itself.
const GrammarCase kGrammar[] = {
    /* ASCII mode */
    {"AsciiCharacter", "A", 1, 0x41, 0, G0, ASCII_MODE},
    {"OneCharacterPerRead", "AB", 1, 0x41, 0, G0, ASCII_MODE},
    {"Nul", "\0"sv, 1, 0x00, 0, G0, ASCII_MODE},
    {"Del", "\x7F", 1, 0x7F, 0, G0, ASCII_MODE},
    {"LoneOpeningBraceIsAscii", "{", 1, 0x7B, 0, G0, ASCII_MODE},
    {"LoneClosingBraceIsAscii", "}", 1, 0x7D, 0, G0, ASCII_MODE},
    {"ShiftBehindCharacterIsLeft", "A~{", 1, 0x41, 0, G0, ASCII_MODE},
    {"RejectsHighBitByte80", "\x80", 1, kUntouched, EILSEQ, G0, ASCII_MODE},
    {"RejectsHighBitByteFF", "\xFF", 1, kUntouched, EILSEQ, G0, ASCII_MODE},
    {"DoubledTildeIsTilde", "~~", 2, 0x7E, 0, G0, ASCII_MODE},
    {"DoubledTildeStopsBeforeNextByte", "~~x", 2, 0x7E, 0, G0, ASCII_MODE},
    {"LoneTildeIsIncomplete", "~", 0, kUntouched, EINVAL, G0, ASCII_MODE},
    {"RejectsTheTildeOfAnUnknownEscapeAlone", "~x", 1, kUntouched, EILSEQ, G0, ASCII_MODE},
    {"RejectsTheTildeOfAShiftOutInAsciiModeAlone", "~}", 1, kUntouched, EILSEQ, G0, ASCII_MODE},
    {"TildeNewlineInAsciiModeIsALineContinuation", "~\n", 2, ICV_NO_CHAR, 0, G0, ASCII_MODE},
    {"ContinuationBeforeCharacterIsConsumed", "~\nA", 3, 0x41, 0, G0, ASCII_MODE},
    {"ContinuationsAndShiftsMix", "~\n~{0!", 6, 0xB0A1, 0, G2, GB_MODE},
    {"TildeAtEndAfterContinuationIsIncomplete", "~\n~", 0, kUntouched, EINVAL, G0, ASCII_MODE},
    {"RejectAfterContinuationCountsIt", "~\n\x80", 3, kUntouched, EILSEQ, G0, ASCII_MODE},
    {"RejectsTheTildeBeforeAHighBitByteAlone", "~\xFB", 1, kUntouched, EILSEQ, G0, ASCII_MODE},
    {"RejectedTildeKeepsTheShiftsBeforeIt", "~{~}~}", 5, kUntouched, EILSEQ, G0, ASCII_MODE},
    /* shift sequences alone */
    {"ShiftInAloneIsNoCharacter", "~{", 2, ICV_NO_CHAR, 0, G2, GB_MODE},
    {"ShiftInAndOutIsNoCharacter", "~{~}", 4, ICV_NO_CHAR, 0, G0, ASCII_MODE},
    {"ShiftsBeforeCharacterAreConsumed", "~{~}~{0!", 8, 0xB0A1, 0, G2, GB_MODE},
    /* GB2312 mode */
    {"GbPair", "~{0!", 4, 0xB0A1, 0, G2, GB_MODE},
    {"FirstCell", "~{!!", 4, 0xA1A1, 0, G2, GB_MODE},
    {"TildeIsAnOrdinaryColumnByte", "~{w~", 4, 0xF7FE, 0, G2, GB_MODE},
    {"OnePairPerRead", "~{0!0\"", 4, 0xB0A1, 0, G2, GB_MODE},
    {"ShiftOutThenAscii", "~{~}A", 5, 0x41, 0, G0, ASCII_MODE},
    {"TildeNewlineIsNewlineInGbMode", "~{~\n", 4, 0x0A, 0, G2, GB_MODE},
    {"RejectsRowAbove77", "~{x!", 3, kUntouched, EILSEQ, G2, GB_MODE},
    {"RejectsSpaceAsRow", "~{ !", 3, kUntouched, EILSEQ, G2, GB_MODE},
    {"RejectsBareNewlineInGbMode", "~{\n", 3, kUntouched, EILSEQ, G2, GB_MODE},
    {"RejectsEightBitRow", "~{\xB0\xA1", 3, kUntouched, EILSEQ, G2, GB_MODE},
    {"RejectsDelAsColumn", "~{!\x7F", 4, kUntouched, EILSEQ, G2, GB_MODE},
    {"RejectsNewlineAsColumn", "~{!\n", 4, kUntouched, EILSEQ, G2, GB_MODE},
    {"RejectsSpaceAsColumn", "~{! ", 4, kUntouched, EILSEQ, G2, GB_MODE},
    {"RejectsTheTildeOfAShiftInWhileInGbModeAlone", "~{~{", 3, kUntouched, EILSEQ, G2, GB_MODE},
    {"RejectsTheFirstTildeOfADoubledTildeInGbMode", "~{~~", 3, kUntouched, EILSEQ, G2, GB_MODE},
    {"RejectsTheTildeOfAnUnknownEscapeInGbModeAlone", "~{~x", 3, kUntouched, EILSEQ, G2, GB_MODE},
    {"RowByteAtEndIsIncomplete", "~{0", 0, kUntouched, EINVAL, G2, GB_MODE},
    {"TildeAtEndInGbModeIsIncomplete", "~{~", 0, kUntouched, EINVAL, G2, GB_MODE},
    {"RejectKeepsEarlierShifts", "~{~}~{\x80", 7, kUntouched, EILSEQ, G2, GB_MODE},
};

class HzReaderGrammarTest : public HzReaderTest, public ::testing::WithParamInterface<GrammarCase> {};

// The two state fields must agree after every case, whether the read succeeded, was rejected or
// ran out of input: no read may return with the reader halfway through a character.
TEST_P(HzReaderGrammarTest, ReadsAsTheGrammarSays)
{
    const GrammarCase &c = GetParam();
    const ReadResult r = read(c.input);
    EXPECT_EQ(r.n, c.result);
    EXPECT_EQ(r.inc, c.inc);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(cur()._gstate, c.gstate_after);
    EXPECT_EQ(cur()._recover_gstate, c.gstate_after);
    EXPECT_EQ(cur()._shift_mode, c.mode_after);
}

/* Cutting the input short must never change what a finished read saw, and a
 * read that was cut off is either incomplete or only shift sequences. A
 * rejected tilde is known by the byte behind it, which the read looks at
 * but does not consume. */
TEST_P(HzReaderGrammarTest, CutInputIsIncompleteOrShiftsOnly)
{
    const GrammarCase &c = GetParam();
    // False for the cases whose full input is itself incomplete or only shifts. For those, every
    // shorter prefix must fall into one of the two later branches.
    const bool finished = c.err != EINVAL && c.inc != ICV_NO_CHAR;
    // The error test comes first so that a result of 0 never reaches the index c.result - 1.
    const bool rejected_tilde = c.err == EILSEQ && c.input[c.result - 1] == '~';
    // For "~{~~" the result is 3, but the verdict needs the fourth byte, so seen is 4. Cut to 3
    // bytes, the same input ends in a lone tilde and is merely incomplete.
    const size_t seen = c.result + (rejected_tilde ? 1 : 0);
    // Starts at 1 because the reader takes no empty input, and stops short of the full length,
    // which the previous test covers.
    for (size_t k = 1; k < c.input.size(); k++) {
        SCOPED_TRACE(k);
        // A shorter prefix may have left the reader in GB2312 mode, where the next prefix would
        // mean something else. Init puts the live state back to ASCII mode.
        ASSERT_EQ(init_hzgb2312_udata(&st.from_enc_udata), 1);
        const ReadResult r = read(c.input.substr(0, k));
        // Bytes behind the finished character must make no difference. For the input of
        // OnePairPerRead, 4 and 5 bytes both give 0xB0A1 with result 4, while 3 bytes are
        // incomplete and 2 bytes are only a shift.
        if (finished && k >= seen) {
            EXPECT_EQ(r.n, c.result);
            EXPECT_EQ(r.inc, c.inc);
            EXPECT_EQ(r.err, c.err);
        } else if (r.err == EINVAL) {
            EXPECT_EQ(r.n, 0u);
            EXPECT_EQ(r.inc, kUntouched);
            EXPECT_EQ(cur()._gstate, cur()._recover_gstate);
        } else {
            EXPECT_EQ(r.err, 0);
            // A prefix made only of shifts or continuations is consumed whole. Were some bytes
            // left over, the caller would have to offer them again without a character having been
            // found.
            EXPECT_EQ(r.n, k);
            EXPECT_EQ(r.inc, ICV_NO_CHAR);
        }
    }
}

// googletest requires these names to be unique within the suite and free of spaces and
// punctuation, which is why the case names are plain identifiers.
INSTANTIATE_TEST_SUITE_P(Grammar, HzReaderGrammarTest, ::testing::ValuesIn(kGrammar),
                         [](const auto &info) { return std::string(info.param.name); });

// The byte 0x30 tells the modes apart: as the first byte of "0!" after a shift-in it is a row, but
// after the shift-out it is a complete ASCII character.
TEST_F(HzReaderTest, ModeCarriesFromOneReadToTheNext)
{
    EXPECT_EQ(read("~{").inc, ICV_NO_CHAR);
    const ReadResult r = read("0!");
    EXPECT_EQ(r.inc, 0xB0A1u);
    EXPECT_EQ(r.n, 2u);
    EXPECT_EQ(read("~}").inc, ICV_NO_CHAR);
    EXPECT_EQ(read("0").inc, 0x30u);
}

TEST_F(HzReaderTest, ByteBehindARejectedTildeIsReadAgainAsWhatItIs)
{
    EXPECT_EQ(read("~}A").n, 1u);
    EXPECT_EQ(read("}A").inc, 0x7Du); /* in ASCII mode a character */
    // Three bytes are consumed here, the shift-in and the second tilde. The change to GB2312 mode
    // survives the rejection, so the reads that follow start in that mode.
    ASSERT_EQ(read("~{~{0!").err, EILSEQ);
    const ReadResult brace = read("{0!");
    EXPECT_EQ(brace.err, EILSEQ); /* in GB2312 mode a row byte out of range, rejected on its own */
    EXPECT_EQ(brace.n, 1u);
    EXPECT_EQ(read("0!").inc, 0xB0A1u);
    ASSERT_EQ(read("~~").err, EILSEQ); /* a doubled tilde in GB2312 mode: the second starts an escape */
    EXPECT_EQ(read("~\n").inc, 0x0Au);
}

TEST_F(HzReaderTest, ReadAfterRejectedColumnStartsAtNextByte)
{
    /* The rejected column byte is consumed with its row byte; the reader is
     * back between characters in GB2312 mode. */
    EXPECT_EQ(read("~{!\n").err, EILSEQ);
    // The same two bytes would give 0x30 in ASCII mode, so the code 0xB0A1 proves that the
    // rejection did not drop the mode.
    const ReadResult r = read("0!");
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.inc, 0xB0A1u);
}

/* Feeds a stream to the reader the way the engine does when a caller hands
 * it over in two buffers: an incomplete character is restored and read again
 * from the second buffer; rejected bytes are skipped. */
std::vector<uint32_t> decode_in_two_buffers(iconv_state &st, std::string_view stream, size_t split)
{
    std::vector<uint32_t> out;
    size_t pos = 0;
    // The first pass sees the bytes before the split and the second the rest. Either may be empty,
    // with split 0 or split equal to the length, and the inner loop then does nothing.
    for (size_t end : {split, stream.size()}) {
        while (pos < end) {
            std::unique_ptr<unsigned char[]> buf(new unsigned char[end - pos]);
            std::memcpy(buf.get(), stream.data() + pos, end - pos);
            save_hzgb2312_udata(st.from_enc_udata);
            uint32_t inc = ICV_NO_CHAR;
            st._errno = 0;
            const size_t n = read_hzgb2312_char(&st, buf.get(), end - pos, &inc);
            if (st._errno == EINVAL) {
                // pos is not advanced, so the second buffer starts at the first byte of the
                // incomplete character, its shifts included. With split 7 in "A~~B~{0!", the read
                // at offset 4 sees "~{0"; the restore returns to ASCII mode and the second pass
                // reads "~{0!" from offset 4 again.
                restore_hzgb2312_udata(st.from_enc_udata);
                break;
            }
            // 0xBAD marks one rejected read. It lies between the largest ASCII code, 0x7F, and the
            // first GB2312 code, 0xA1A1, so it cannot be mistaken for a character.
            if (st._errno == EILSEQ)
                out.push_back(0xBAD);
            else if (inc != ICV_NO_CHAR)
                out.push_back(inc);
            // Rejected reads and reads of shifts alone also return a non-zero count, so the loop
            // moves on even when no character was stored.
            pos += n;
        }
    }
    return out;
}

TEST_F(HzReaderTest, SplitAnywhereGivesTheSameCharacters)
{
    // Covers every escape in both modes, continuations between shifts, and rejections that need a
    // look at the next byte. It ends in a shift-out, which must add nothing to the output.
    constexpr std::string_view stream = "A~~B~{0!~\n!!~}C~\n~{~}~{w~\x80~{~}~x~\n~{0!~}"sv;
    ASSERT_EQ(init_hzgb2312_udata(&st.from_enc_udata), 1);
    const std::vector<uint32_t> whole = decode_in_two_buffers(st, stream, stream.size());
    /* "\x80" in GB2312 mode, then "~{" there (the tilde, then the brace as a
     * row byte), then "~x" in ASCII mode (the tilde, then the letter). */
    const std::vector<uint32_t> expected = {0x41,   0x7E,  0x42,  0xB0A1, 0x0A,  0xA1A1, 0x43,
                                            0xF7FE, 0xBAD, 0xBAD, 0xBAD,  0xBAD, 0x78,   0xB0A1};
    ASSERT_EQ(whole, expected);
    // The split at the full length is the run above, so the loop stops before it.
    for (size_t split = 0; split < stream.size(); split++) {
        SCOPED_TRACE(split);
        ASSERT_EQ(init_hzgb2312_udata(&st.from_enc_udata), 1);
        EXPECT_EQ(decode_in_two_buffers(st, stream, split), expected);
    }
}

/* ---- Snapshot and initialisation --------------------------------------- */

TEST_F(HzReaderTest, RestoreReturnsToStateBeforeTheCharacter)
{
    // The shift has already switched the live mode although the read returned 0. Without the
    // restore, reading "~{0!" again would meet a shift-in while in GB2312 mode and reject its
    // tilde.
    const ReadResult r = read("~{0");
    ASSERT_EQ(r.err, EINVAL);
    EXPECT_EQ(cur()._shift_mode, GB_MODE);
    restore_hzgb2312_udata(st.from_enc_udata);
    EXPECT_EQ(cur()._gstate, G0);
    EXPECT_EQ(cur()._recover_gstate, G0);
    EXPECT_EQ(cur()._shift_mode, ASCII_MODE);

    /* The next call reads the character again from its first shift. */
    const ReadResult again = read("~{0!");
    EXPECT_EQ(again.n, 4u);
    EXPECT_EQ(again.inc, 0xB0A1u);
}

TEST_F(HzReaderTest, SaveCopiesTheWholeLiveState)
{
    read("~{");
    // The read helper took its snapshot before the shift, so the saved copy still held ASCII mode
    // until this second save.
    save_hzgb2312_udata(st.from_enc_udata);
    EXPECT_EQ(ust().saved_states._gstate, G2);
    EXPECT_EQ(ust().saved_states._recover_gstate, G2);
    EXPECT_EQ(ust().saved_states._shift_mode, GB_MODE);
}

// Init on a non-null field keeps the allocation and leaves saved_states alone. A restore straight
// after it would bring the old GB2312 mode back, so a snapshot has to come before the next read
// that may be undone.
TEST_F(HzReaderTest, InitReusesRecordAndResetsOnlyLiveState)
{
    void *const before = st.from_enc_udata;
    read("~{");
    save_hzgb2312_udata(st.from_enc_udata);
    ASSERT_EQ(init_hzgb2312_udata(&st.from_enc_udata), 1);
    EXPECT_EQ(st.from_enc_udata, before);
    EXPECT_EQ(cur()._gstate, G0);
    EXPECT_EQ(cur()._recover_gstate, G0);
    EXPECT_EQ(cur()._shift_mode, ASCII_MODE);
    EXPECT_EQ(ust().saved_states._shift_mode, GB_MODE);
    /* After the reset the bytes 30 21 are two ASCII characters. */
    EXPECT_EQ(read("0!").inc, 0x30u);
}

TEST_F(HzReaderTest, InitAllocatesARecordInTheInitialState)
{
    // A null field is what makes init allocate. The record belongs to this test, not to the
    // fixture, and is freed at the end.
    void *field = nullptr;
    ASSERT_EQ(init_hzgb2312_udata(&field), 1);
    ASSERT_NE(field, nullptr);
    const hz_udata *u = static_cast<hz_udata *>(field);
    EXPECT_EQ(u->curr_states._gstate, G0);
    EXPECT_EQ(u->curr_states._recover_gstate, G0);
    EXPECT_EQ(u->curr_states._shift_mode, ASCII_MODE);
    /* a restore before the first save finds the initial state too */
    restore_hzgb2312_udata(field);
    EXPECT_EQ(u->curr_states._gstate, G0);
    EXPECT_EQ(u->curr_states._recover_gstate, G0);
    EXPECT_EQ(u->curr_states._shift_mode, ASCII_MODE);
    std::free(field);
}

TEST_F(HzReaderTest, AccessorsAnswerForTheLiveState)
{
    EXPECT_TRUE(hz_in_initial_state(&cur()));
    EXPECT_EQ(hz_pack_states(&cur()), 0u); /* mbsinit's zero */
    read("~{");
    EXPECT_FALSE(hz_in_initial_state(&cur()));
    EXPECT_TRUE(hz_in_gb_mode(&cur()));
    EXPECT_TRUE(hz_is_between_characters(&cur()));
    EXPECT_FALSE(hz_last_char_in_gb_mode(&cur())); /* a shift is no character */
    // Set by hand because a read that runs out after a tilde goes back to G2 before it returns, so
    // no finished call leaves TILDE behind.
    cur() = {TILDE, G2, GB_MODE, ASCII_MODE};      /* a tilde read, its meaning not yet */
    EXPECT_FALSE(hz_is_between_characters(&cur()));
    EXPECT_FALSE(hz_in_initial_state(&cur()));
}

// Walks the states by number from G0 to G2_LEAD, which relies on those constants being
// consecutive. Each packed value must fit in HZ_PACKED_STATE_BITS bits and unpack to the same
// state.
TEST(HzStatePacking, EveryStateSurvivesPackingInItsBits)
{
    for (unsigned g = G0; g <= G2_LEAD; g++)
        for (unsigned r = G0; r <= G2_LEAD; r++)
            for (unsigned char mode : {ASCII_MODE, GB_MODE}) {
                const hz_states s = {static_cast<unsigned char>(g), static_cast<unsigned char>(r), mode, mode};
                const unsigned packed = hz_pack_states(&s);
                EXPECT_LT(packed, 1u << HZ_PACKED_STATE_BITS);
                const hz_states back = hz_unpack_states(packed);
                EXPECT_TRUE(hz_same_states(&s, &back)) << g << ' ' << r << ' ' << int(mode);
            }
}

/* ---- Record of the character's bytes ----------------------------------- */

struct RecordCase {
    const char *name;
    std::string_view input;
    // The bytes expected in bad_bytes, which can be fewer than the read consumed: "~{~}A" consumes
    // five and records one.
    std::string_view record;
};

void PrintTo(const RecordCase &c, std::ostream *os)
{
    *os << c.name;
}

// The record holds the character's own bytes, preceded by a shift only if that shift is still in
// force. In "~{~}~x" the pair of shifts cancels out and just the tilde remains, while in "~{~{"
// the first shift stands and the record is "~{~".
const RecordCase kRecords[] = {
    {"AsciiCharacter", "A", "A"},
    {"PairWithItsShift", "~{0!", "~{0!"},
    {"CancelledShiftsAreLeftOut", "~{~}A", "A"},
    {"ShiftAlone", "~{", "~{"},
    {"RejectedRowWithItsShift", "~{x", "~{x"},
    {"RejectedColumnWithRowAndShift", "~{!\x7F", "~{!\x7F"},
    {"RejectedHighBitByte", "\x80", "\x80"},
    {"DoubledTilde", "~~", "~~"},
    {"TildeNewlineWithItsShift", "~{~\n", "~{~\n"},
    {"RejectedTildeIsRecordedAlone", "~}", "~"},
    {"RejectedTildeFollowsDueShift", "~{~{", "~{~"},
    {"RejectedTildeBehindCancelledShiftsIsRecordedAlone", "~{~}~x", "~"},
};

class HzReaderRecordTest : public HzReaderTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(HzReaderRecordTest, RecordsTheBytesThatStandForTheCharacter)
{
    // The reader fills the record only when one of the two hex replacement bits is set. This test
    // uses one bit and the next test the other.
    st.conv_flags = ILLEGAL_REPLACE_HEX;
    read(GetParam().input);
    EXPECT_EQ(record(), GetParam().record);
}

TEST_P(HzReaderRecordTest, NonIdHexBitRecordsTheSame)
{
    st.conv_flags = NON_ID_REPLACE_HEX;
    read(GetParam().input);
    EXPECT_EQ(record(), GetParam().record);
}

TEST_P(HzReaderRecordTest, WithoutHexBitsRecordIsNeverTouched)
{
    st.conv_flags = ILLEGAL_DISCARD | STR_REPLACE_INVALID | NON_ID_DISCARD;
    // A pattern and a non-zero length are preset so that clearing the record would be noticed as
    // well as writing to it.
    std::memset(st.bad_bytes, 0xA5, sizeof st.bad_bytes);
    st.bad_bytes_len = 7;
    read(GetParam().input);
    EXPECT_EQ(st.bad_bytes_len, 7u);
    for (unsigned char b : st.bad_bytes)
        EXPECT_EQ(b, 0xA5);
}

INSTANTIATE_TEST_SUITE_P(Record, HzReaderRecordTest, ::testing::ValuesIn(kRecords),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HzReaderTest, IncompleteReadLeavesRecordAlone)
{
    st.conv_flags = ILLEGAL_REPLACE_HEX;
    std::memcpy(st.bad_bytes, "xyz", 3);
    st.bad_bytes_len = 3;
    ASSERT_EQ(read("~").err, EINVAL);
    EXPECT_EQ(record(), "xyz");
    // Here a whole shift was read before the input ran out. Even that must not reach the record,
    // since the same bytes will be read again.
    ASSERT_EQ(read("~{0").err, EINVAL);
    EXPECT_EQ(record(), "xyz");
}

/* A shift that ends one buffer is recorded with the first character of the
 * next, as when both are in one buffer. */
TEST_F(HzReaderTest, ShiftEndingABufferIsRecordedWithNextRejectedByte)
{
    st.conv_flags = ILLEGAL_REPLACE_HEX;
    ASSERT_EQ(read("~{").inc, ICV_NO_CHAR);
    const ReadResult r = read("\x7F");
    EXPECT_EQ(r.err, EILSEQ);
    // One byte is consumed but three are recorded: the shift was counted by the previous read and
    // still belongs to this character.
    EXPECT_EQ(r.n, 1u);
    EXPECT_EQ(record(), "~{\x7F");
}

TEST_F(HzReaderTest, ShiftsThatCancelAcrossBuffersAreLeftOut)
{
    st.conv_flags = ILLEGAL_REPLACE_HEX;
    ASSERT_EQ(read("~{").inc, ICV_NO_CHAR);
    EXPECT_EQ(record(), "~{");
    ASSERT_EQ(read("~}").inc, ICV_NO_CHAR);
    EXPECT_EQ(record(), "");
    ASSERT_EQ(read("~{").inc, ICV_NO_CHAR);
    // The shift-out now arrives in the same read as the character. It must still cancel the shift
    // recorded by the read before.
    ASSERT_EQ(read("~}A").inc, 0x41u);
    EXPECT_EQ(record(), "A");
}

TEST_F(HzReaderTest, NoShiftIsRecordedOnceTheEngineHasEmptiedTheRecord)
{
    st.conv_flags = ILLEGAL_REPLACE_HEX;
    ASSERT_EQ(read("~{0!").inc, 0xB0A1u);
    // The test plays the engine's part here. The reader stays in GB2312 mode, but the shift went
    // with the first character and is not repeated for the second.
    st.bad_bytes_len = 0; /* the character was written */
    ASSERT_EQ(read("0\"").inc, 0xB0A2u);
    EXPECT_EQ(record(), "0\"");
}

/* ---- Broken invariants ------------------------------------------------- */

using HzReaderDeathTest = HzReaderTest;

TEST_F(HzReaderDeathTest, ReadWithPendingErrorEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, icv_test::death_test_style());
    const unsigned char in[] = {'A'};
    uint32_t inc = ICV_NO_CHAR;
    // The other three conditions of the assertion hold, so only the pending error can end the
    // program. EXPECT_DEATH runs the call in a child process, which leaves the fixture usable for
    // TearDown.
    st._errno = EILSEQ;
    EXPECT_DEATH(read_hzgb2312_char(&st, in, 1, &inc),
                 "st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0");
}

TEST_F(HzReaderDeathTest, ReadWithoutPrivateRecordEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, icv_test::death_test_style());
    const unsigned char in[] = {'A'};
    uint32_t inc = ICV_NO_CHAR;
    // Value-initialised, so _errno is 0 and from_enc_udata is null. The argument check passes and
    // the check of the private record is the one that fires.
    iconv_state bare{};
    EXPECT_DEATH(read_hzgb2312_char(&bare, in, 1, &inc), "ust != NULL");
}

} // namespace
