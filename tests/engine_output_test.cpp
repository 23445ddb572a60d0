/*
 * The engine's writing side against the toy encodings: all-or-nothing
 * groups, held codes converted for output, the end-of-input reset,
 * composition tables, and opening a state.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "generic_iconv/engine_internal.h"
#include "toy_encodings.h"

namespace {

// Exercises what the engine writes and what it keeps back: groups of codes that go out whole or
// not at all, composed characters, and the closing bytes written at the end of input. write_group
// calls the group writer directly, while many other tests go through convert and reset. Shift
// pages and held codes live in the iconv_state, so tests of holding and retrying make several
// calls on one state, and their order matters. A composition table has to be installed before the
// first conversion that relies on it.
struct output_run {
    std::string out;
    size_t left;
    int err;
};

// len_bytes counts bytes, four per code; left at SIZE_MAX it means the whole vector, and a test
// passes 0 or 3 to give a length that covers no whole code.
output_run write_group(iconv_state *st, std::vector<uint32_t> codes, size_t room, size_t len_bytes = SIZE_MAX)
{
    // The extra byte keeps the buffer from being empty when room is 0; the engine is told only of
    // room.
    std::vector<char> buf(room + 1);
    char *op = buf.data();
    size_t ol = room;
    // err is read back from the state, so a status left by an earlier group would be taken for
    // this one's.
    st->_errno = 0;
    generic_output_str(st, codes.data(), len_bytes == SIZE_MAX ? codes.size() * 4 : len_bytes, &op, &ol);
    return {std::string(buf.data(), op), ol, st->_errno};
}

TEST(OutputGroup, WholeGroupFitsAndMovesTheOutput)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc);
    output_run r = write_group(conv.st, {0x41, 0x42}, 4);
    EXPECT_EQ(hexdump(r.out), hexdump(le16({0x41, 0x42})));
    EXPECT_EQ(r.left, 0u);
    EXPECT_EQ(r.err, 0);
}

TEST(OutputGroup, GroupThatDoesNotFitWritesNothing)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc);
    output_run r = write_group(conv.st, {0x41, 0x42}, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.left, 3u);
    EXPECT_EQ(r.err, E2BIG);
}

TEST(OutputGroup, EmptyOrPartialLengthWritesNothing)
{
    toy_conversion conv(&toy16_desc, &toy_shift_desc);
    EXPECT_EQ(write_group(conv.st, {0x41}, 4, 0).out, "");
    EXPECT_EQ(write_group(conv.st, {0x41}, 4, 3).out, "");
}

TEST(OutputGroup, RollbackRestoresTheWritersShiftState)
{
    toy_conversion conv(&toy16_desc, &toy_shift_desc);
    ASSERT_EQ(hexdump(write_group(conv.st, {0x141}, 4).out), hexdump(bytes({0x0E, 'A'})));
    ASSERT_EQ(conv.to_page(), 1);
    // 0F 41 fits, then 0E 42 does not: the page switch of the first code is undone.
    output_run r = write_group(conv.st, {0x41, 0x142}, 3);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "");
    // The bytes already written end on page 1. Had the writer kept page 0 after the rollback, the
    // retry would leave out 0F and the A would be read back as 0x141.
    EXPECT_EQ(conv.to_page(), 1);
    r = write_group(conv.st, {0x41, 0x142}, 4);
    EXPECT_EQ(hexdump(r.out), hexdump(bytes({0x0F, 'A', 0x0E, 'B'})));
}

TEST(HeldCodes, ConvertToTheTargetsCodes)
{
    toy_conversion conv(&toy16_desc, &toy_shift_desc);
    uint32_t held[] = {0x49, 0x4C, 0x2D}, out[6] = {};
    size_t len = 99;
    incs_to_incs(conv.st, out, &len, held, sizeof held);
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(out[0], 0x49u);
    EXPECT_EQ(out[2], 0x2Du);
    incs_to_incs(conv.st, out, &len, held, 0);
    EXPECT_EQ(len, 0u);
}

TEST(Reset, ClosesTheWritersShiftStateWithRetryOnE2big)
{
    toy_conversion conv(&toy16_desc, &toy_shift_desc);
    ASSERT_EQ(convert(conv.st, le16({0x141}), 8).result, 0u);
    // 0x141 left the writer on page 1, and the closing 0F finds no room. The page must survive
    // this failure, or the second reset would have nothing to write.
    call_result r = reset(conv.st, 0);
    EXPECT_EQ(r.result, (size_t)-1);
    EXPECT_EQ(r.err, E2BIG);
    r = reset(conv.st, 4);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(hexdump(r.out), hexdump(bytes({0x0F})));
    EXPECT_EQ(conv.st->_errno, 0);
    EXPECT_EQ(reset(conv.st, 4).out, "");
}

TEST(Reset, ReinitialisesBothEncodingsEvenWithoutOutput)
{
    toy_conversion conv(&toy_shift_desc, &toy_shift_desc);
    ASSERT_EQ(convert(conv.st, bytes({0x0E, 'A'}), 8).result, 0u);
    ASSERT_EQ(conv.from_page(), 1);
    ASSERT_EQ(conv.to_page(), 1);
    errno = 0;
    // Without an output buffer the closing 0F cannot be written, yet both pages still go back to
    // 0.
    EXPECT_EQ(_generic_iconv(conv.st, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(conv.from_page(), 0);
    EXPECT_EQ(conv.to_page(), 0);
}

TEST(Reset, KeepsNonIdentityCountAndFlags)
{
    toy_conversion conv(&toy16_desc, &toy_shift_desc, NON_ID_DISCARD);
    // 0x300 has no code in toy_shift; the discarded character counts as the 2 input bytes it took.
    ASSERT_EQ(convert(conv.st, le16({0x300}), 8).result, 2u);
    reset(conv.st, 8);
    EXPECT_EQ(conv.st->non_id_count, 2u);
    EXPECT_EQ(conv.st->conv_flags, NON_ID_DISCARD);
}

// Composition: (a, b) -> X on input.
const uint32_t X = 0x2000, Y = 0x2001;
const compose_entry AB_X[] = {{{'a', 'b', 0, 0}, 2, X}};
// The first entry that fits the start of the input decides alone. For a b d that is the longer
// one, which d breaks, so a, b and d come out uncomposed although the second entry would match a
// b.
const compose_entry ABC_Y_THEN_AB_X[] = {{{'a', 'b', 'c', 0}, 3, Y}, {{'a', 'b', 0, 0}, 2, X}};

// Stores only the pointer, so tab must outlive its use by the state. Mode 0 composes input codes,
// mode 1 writes a composed code as its sequence.
void install(iconv_state *st, const compose_entry *tab, uint32_t len, int mode)
{
    st->compose_tab = tab;
    st->compose_tab_len = len;
    st->compose_mode = mode;
}

struct compose_case {
    const char *name;
    const compose_entry *tab;
    uint32_t tab_len;
    std::string in;
    std::string out;
};

// Cases show up in test listings by their name.
void PrintTo(const compose_case &c, std::ostream *os)
{
    *os << c.name;
}

class Composition : public ::testing::TestWithParam<compose_case> {};

TEST_P(Composition, DeliversComposedCodes)
{
    const compose_case &c = GetParam();
    toy_conversion conv(&toy16_desc, &toy_shift_desc);
    install(conv.st, c.tab, c.tab_len, 0);
    // toy_shift has no code for 0x2000 and up: make X and Y visible as
    // non-identical "?" would hide them, so map them through a direct converter.
    conv.st->inc_converter = [](uint32_t *to, uint32_t from) {
        *to = from >= 0x2000 ? 0x1000 + (from - 0x2000) : from;
        // X becomes 0x1000 and Y 0x1001, which toy_shift writes as FE 00 and FE 01.
        return 1;
    };
    call_result r = convert(conv.st, c.in, 64);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(hexdump(r.out), hexdump(c.out));
}

// No row ends inside a possible sequence, because the test does no reset and the held codes would
// be missing from the output.
INSTANTIATE_TEST_SUITE_P(
    Engine, Composition,
    ::testing::Values(compose_case{"FullSequence", AB_X, 1, le16({'a', 'b'}), bytes({0xFE, 0x00})},
                      compose_case{"NoMatchDeliversFirstAlone", AB_X, 1, le16({'a', 'c'}), "ac"},
                      compose_case{"NoEntryStartsWithIt", AB_X, 1, le16({'c', 'a', 'b'}), bytes({'c', 0xFE, 0})},
                      compose_case{"FirstEntryDecides", ABC_Y_THEN_AB_X, 2, le16({'a', 'b', 'd'}), "abd"},
                      compose_case{"LongerEntryMatches", ABC_Y_THEN_AB_X, 2, le16({'a', 'b', 'c'}),
                                   bytes({0xFE, 0x01})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Composition, SequenceCutByTheBufferIsHeldAcrossCalls)
{
    toy_conversion conv(&toy16_desc, &toy_shift_desc);
    install(conv.st, AB_X, 1, 0);
    conv.st->inc_converter = [](uint32_t *to, uint32_t from) {
        *to = from == X ? 0x1058 : from;
        return 1;
    };
    // a may still turn into a b, so it is consumed but kept in the state, and the call succeeds
    // with no output.
    call_result r = convert(conv.st, le16({'a'}), 16);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.in_left, 0u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(conv.st->compose_buf_len, 1u);
    r = convert(conv.st, le16({'b'}), 16);
    EXPECT_EQ(hexdump(r.out), hexdump(bytes({0xFE, 0x58})));

    // Cut again, then the end of input writes the held code.
    convert(conv.st, le16({'a'}), 16);
    r = reset(conv.st, 16);
    EXPECT_EQ(r.out, "a");
    EXPECT_EQ(conv.st->compose_buf_len, 0u);
}

TEST(Composition, HeldCodesTheNextCallDoesNotExtendAreWritten)
{
    // Held a (or a b) from one call; the next call's input breaks the match.
    const struct {
        const compose_entry *tab;
        uint32_t tab_len;
        std::string first, second, out;
    } cases[] = {
        {AB_X, 1, le16({'a'}), le16({'c'}), "ac"},
        {AB_X, 1, le16({'a'}), le16({'a', 'b'}), bytes({'a', 0xFE, 0x58})},
        {ABC_Y_THEN_AB_X, 2, le16({'a', 'b'}), le16({'d', 'e'}), "abde"},
    };
    for (const auto &c : cases) {
        toy_conversion conv(&toy16_desc, &toy_shift_desc);
        install(conv.st, c.tab, c.tab_len, 0);
        conv.st->inc_converter = [](uint32_t *to, uint32_t from) {
            *to = from == X ? 0x1058 : from;
            return 1;
        };
        call_result r1 = convert(conv.st, c.first, 16);
        ASSERT_EQ(r1.out, "");
        ASSERT_GT(conv.st->compose_buf_len, 0u);
        // In the second case the new a breaks the held one, which is written alone; the new a then
        // starts a match of its own and forms X with b, giving 61 FE 58.
        call_result r2 = convert(conv.st, c.second, 16);
        EXPECT_EQ(r2.result, 0u);
        EXPECT_EQ(r2.in_left, 0u);
        EXPECT_EQ(hexdump(r2.out + reset(conv.st, 16).out), hexdump(c.out))
            << hexdump(c.first) << " " << hexdump(c.second);
    }
}

TEST(Reset, WithoutOutputDropsHeldCodes)
{
    toy_conversion conv(&toy16_desc, &toy_shift_desc);
    install(conv.st, AB_X, 1, 0);
    convert(conv.st, le16({'a'}), 16);
    ASSERT_EQ(conv.st->compose_buf_len, 1u);
    // Set by hand, since no escape flag is on here to make a conversion hold codes.
    conv.st->hex_buf_len = 2;
    EXPECT_EQ(_generic_iconv(conv.st, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(conv.st->compose_buf_len, 0u);
    EXPECT_EQ(conv.st->hex_buf_len, 0);
    EXPECT_EQ(convert(conv.st, le16({'c'}), 16).out, "c");
}

TEST(Reset, ClosesTheShiftAfterAFailedCall)
{
    // The last call failed with EILSEQ in the writer's page 1: the reset still
    // writes the byte back to page 0, and fails only for want of room.
    toy_conversion conv(&toy_shift_desc, &toy_shift_desc);
    call_result r = convert(conv.st, bytes({0x0E, 'A', 0xFF}), 8);
    ASSERT_EQ(r.err, EILSEQ);
    ASSERT_EQ(conv.to_page(), 1);
    EXPECT_EQ(reset(conv.st, 0).err, E2BIG);
    EXPECT_EQ(conv.to_page(), 1);
    r = reset(conv.st, 4);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(hexdump(r.out), hexdump(bytes({0x0F})));
}

TEST(Decomposition, ComposedCodeIsWrittenAsItsSequenceAllOrNothing)
{
    const compose_entry tab[] = {{{'a', 'b', 0, 0}, 2, 0xFFFF0001u}};
    toy_conversion conv(&toy16_desc, &toy16_desc);
    install(conv.st, tab, 1, 1);
    EXPECT_EQ(hexdump(write_group(conv.st, {'x', 0xFFFF0001u}, 16).out), hexdump(le16({'x', 'a', 'b'})));
    EXPECT_EQ(write_group(conv.st, {0xFFFF0002u}, 16).out, "");
    // x, a and b need 6 bytes; with 5, not even x is written.
    output_run r = write_group(conv.st, {'x', 0xFFFF0001u}, 5);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.left, 5u);
}

TEST(Open, FailedFromSideSkipsTheToSideAndReportsEnomem)
{
    iconv_state *st = static_cast<iconv_state *>(calloc(1, sizeof(iconv_state)));
    st->from_enc = &toy_shift_desc;
    st->to_enc = &toy16_desc;
    // A global switch, so it has to be 0 again before another test opens toy_shift; the checks in
    // between are EXPECTs, which do not leave the test early.
    toy_shift_counters.fail_init = 1;
    // The counter runs on across tests, so only its change means something.
    const int to_calls = toy16_counters.init_calls;
    errno = 0;
    EXPECT_EQ(_generic_iconv_open(st), 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(toy16_counters.init_calls, to_calls);
    EXPECT_EQ(st->from_enc_udata, nullptr);
    EXPECT_EQ(st->to_enc_udata, nullptr);
    toy_shift_counters.fail_init = 0;
    _generic_iconv_close(st);
    free(st);
}

TEST(Open, MissingPluginMeansNoTransliteration)
{
    toy_conversion conv(&toy_shift_desc, &toy16_desc);
    EXPECT_EQ(conv.st->translit_handle, nullptr);
    EXPECT_EQ(conv.st->translit_func, nullptr);
    EXPECT_NE(conv.st->from_enc_udata, nullptr);
    EXPECT_NE(conv.st->to_enc_udata, nullptr);
}

} // namespace
