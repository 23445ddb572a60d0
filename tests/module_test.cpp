/*
 * The HZ-GB2312 to UCS-4LE module end to end, loaded by path and driven
 * through its entry points as a host drives it: opening and closing, the
 * conversion across buffer boundaries, every failure being restartable, the
 * reset at the end of input, and the symbols it exports.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sys/stat.h>

#include "support/elf_file.h"
#include "support/module_loader.h"

namespace {

// What iconv returns on failure; the reason is then in errno, which the helpers hand back as err.
const size_t FAIL = (size_t)-1;

// One open conversion of the module under test. With the default flags of -1 the new state has
// conv_flags 0, as the first test checks.
struct hz_conversion : conversion {
    explicit hz_conversion(int flags = -1) : conversion(forward_module(), flags) {}
};

TEST(ModuleOpen, FreshStateHasBothEncodingsAndNothingHeld)
{
    hz_conversion c;
    EXPECT_EQ(c.st->conv_flags, 0u);
    EXPECT_EQ(c.st->non_id_count, 0u);
    // Compared by address: the state must point at the very descriptors the module exports, not at
    // copies of them.
    EXPECT_EQ(c.st->from_enc, forward_module().hz);
    EXPECT_EQ(c.st->to_enc, forward_module().ucs4le);
    // Both sides have a record of their own from the start, so a conversion can begin without any
    // setup call.
    EXPECT_NE(c.st->from_enc_udata, nullptr);
    EXPECT_NE(c.st->to_enc_udata, nullptr);
    EXPECT_EQ(c.st->hex_buf_len, 0);
    EXPECT_EQ(c.st->compose_buf_len, 0u);
    EXPECT_EQ(c.st->bad_bytes_len, 0u);
    EXPECT_EQ(*forward_module().lib_version, 1);
}

TEST(ModuleOpen, BehaviourBitsAreStoredWhole)
{
    EXPECT_EQ(hz_conversion(0x4000).st->conv_flags, 0x4000u);
    // Bit 0x10 selects no behaviour, yet it must be kept in the word as given.
    EXPECT_EQ(hz_conversion(0x4010).st->conv_flags, 0x4010u);
}

TEST(ModuleOpen, MissingPluginIsNoTransliteration)
{
    // Static, so the module from this directory is loaded once and outlives the conversion opened
    // from it.
    static const loaded_module without_plugin(std::string(NO_PLUGIN_MODULE_DIR) + "/HZ-GB2312%UCS-4LE.so");
    conversion c(without_plugin, NON_ID_TRANSLITERATE);
    // Asking for transliteration where no plugin can be found does not make open fail. The handle
    // and the function are null instead, and plain conversion works.
    EXPECT_EQ(c.st->translit_handle, nullptr);
    EXPECT_EQ(c.st->translit_func, nullptr);
    EXPECT_EQ(c("A").result, 0u);
}

TEST(ModuleOpen, NullStateIsEbadf)
{
    errno = 0;
    forward_module().close(nullptr);
    EXPECT_EQ(errno, EBADF);
    char in[] = "A", out[8];
    char *ip = in, *op = out;
    size_t il = 1, ol = 8;
    // Cleared again, or the EBADF left by close would satisfy the check for iconv.
    errno = 0;
    EXPECT_EQ(forward_module().iconv(nullptr, &ip, &il, &op, &ol), FAIL);
    EXPECT_EQ(errno, EBADF);
}

TEST(ModuleConvert, TypicalConversion)
{
    hz_conversion c;
    // Seven bytes in: shift, pair, shift back and A. Only two of these pieces are characters, so 8
    // of the 16 output bytes are used.
    step s = c("~{0!~}A", 16);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.consumed, 7u);
    EXPECT_EQ(hexdump(s.out), hexdump(ucs4le({0x554A, 0x41})));
    // The end of input writes nothing here, because no codes are held and UCS-4LE has no shift
    // sequence to close.
    step e = c.end();
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, "");
}

// One call with its expected result. The fields in, room, consumed and out are counted without the
// ASCII prefix, which the test adds to all four.
struct call_case {
    const char *name;
    uint32_t flags;
    std::string in;
    size_t room;
    size_t result;
    int err;
    size_t consumed;
    std::string out;
};

std::vector<call_case> call_cases()
{
    // Shifts and line continuations carry no character, and what becomes of them depends on what
    // follows. At the end of the input they are consumed ("~{" gives 2, "A~\n" gives 3). In front
    // of a character that fails they are not, so "~\n\x80" and "~{0!" with 3 bytes of room both
    // consume 0 and the caller offers them again. In GB mode the letters IL are one pair, 0x5546,
    // and never the start of a hex escape.
    return {
        {"NoInput", 0, "", 8, 0, 0, 0, ""},
        {"OneCharacter", 0, "A", 8, 0, 0, 1, ucs4le({0x41})},
        {"OutputFullWithInputLeft", 0, "AB", 4, FAIL, E2BIG, 1, ucs4le({0x41})},
        {"TooLittleRoomForOneCharacter", 0, "A", 3, FAIL, E2BIG, 0, ""},
        {"NoRoomAtAll", 0, "A", 0, FAIL, E2BIG, 0, ""},
        {"ShiftBackAloneWritesNothing", 0, "~{0!~}", 16, 0, 0, 6, ucs4le({0x554A})},
        {"PairThatDoesNotFitRereadsTheShift", 0, "~{0!", 3, FAIL, E2BIG, 0, ""},
        {"HighBitByteIsInvalid", 0,
         "A\x80"
         "B",
         16, FAIL, EILSEQ, 1, ucs4le({0x41})},
        {"HighBitByteDiscarded", ILLEGAL_DISCARD,
         "A\x80"
         "B",
         16, 0, 0, 3, ucs4le({0x41, 0x42})},
        {"HighBitByteReplaced", STR_REPLACE_INVALID,
         "A\x80"
         "B",
         16, 0, 0, 3, ucs4le({0x41, 0x3F, 0x42})},
        {"HighBitByteAsHex", ILLEGAL_REPLACE_HEX,
         "A\x80"
         "B",
         64, 0, 0, 3, ucs4le({0x41}) + ucs4le_text("IL--80") + ucs4le({0x42})},
        {"UnmappedCellIsInvalid", 0, "~{*!", 64, FAIL, EILSEQ, 0, ""},
        {"UnmappedCellAsHexIncludesTheShift", ILLEGAL_REPLACE_HEX, "~{*!", 128, 0, 0, 4,
         ucs4le_text("IL--7EIL--7BIL--2AIL--21")},
        {"RejectedTildeAfterShiftsAsHexLeavesTheShiftsOut", ILLEGAL_REPLACE_HEX, "~{~}~x", 256, 0, 0, 6,
         ucs4le_text("IL--7Ex")},
        {"LoneTildeAtTheEndIsIncomplete", 0, "A~", 16, FAIL, EINVAL, 1, ucs4le({0x41})},
        {"NulIsAnOrdinaryCharacter", 0, std::string("A\0B", 3), 16, 0, 0, 3, ucs4le({0x41, 0, 0x42})},
        {"ShiftAtTheEndIsConsumed", 0, "~{", 16, 0, 0, 2, ""},
        {"DoubledTilde", 0, "~~", 16, 0, 0, 2, ucs4le({0x7E})},
        {"NewlineEscapeInGbMode", 0, "~{0!~\n0\"", 16, 0, 0, 8, ucs4le({0x554A, 0x0A, 0x963F})},
        {"LineContinuationInAsciiModeYieldsNothing", 0, "A~\nB", 16, 0, 0, 4, ucs4le({0x41, 0x42})},
        {"LineContinuationBetweenTwoGbRuns", 0, "~{0!~}~\n~{0\"", 32, 0, 0, 12, ucs4le({0x554A, 0x963F})},
        {"LineContinuationAtTheEndIsConsumed", 0, "A~\n", 16, 0, 0, 3, ucs4le({0x41})},
        {"LineContinuationThenBadByte", 0, "~\n\x80", 16, FAIL, EILSEQ, 0, ""},
        {"LetterPairInGbModeIsNoEscape", ILLEGAL_HEX_TO_BYTE, "~{IL", 16, 0, 0, 4, ucs4le({0x5546})},
        {"LastRowAndColumn", 0, "~{w~", 16, 0, 0, 4, ucs4le({0x9F44})},
        {"PrivateUseCellThenSpaceInGbMode", 0, "~{Wz W~", 16, FAIL, EILSEQ, 4, ucs4le({0xE810})},
    };
}

// Cases show up in test listings by their name.
void PrintTo(const call_case &c, std::ostream *os)
{
    *os << c.name;
}

class ModuleCall : public ::testing::TestWithParam<call_case> {};

TEST_P(ModuleCall, ResultErrnoAndPositions)
{
    const call_case &c = GetParam();
    for_each_ascii_prefix_forward([&](const ascii_prefix &p) {
        hz_conversion conv((int)c.flags);
        // The prefix gets room for its own output on top, so the space left for the case stays
        // exactly what the row says; a row with room 3 still fails on its first character.
        const size_t room = c.room + p.out.size();
        step s = conv(p.in + c.in, room);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.err, c.err);
        EXPECT_EQ(s.consumed, p.in.size() + c.consumed);
        EXPECT_EQ(hexdump(s.out), hexdump(p.out + c.out));
        // The remaining room and the output length must add up, on failure as well as on success.
        EXPECT_EQ(s.out_left, room - s.out.size());
    });
}

INSTANTIATE_TEST_SUITE_P(Module, ModuleCall, ::testing::ValuesIn(call_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ModuleConvert, E2bigLeavesTheReaderInStepWithTheInput)
{
    hz_conversion c;
    // Room for one of the two pairs: the shift and the first pair are consumed, 4 bytes, and the
    // second pair stays with the caller.
    step s = c("~{0!0\"", 4);
    EXPECT_EQ(s.err, E2BIG);
    EXPECT_EQ(s.consumed, 4u);
    // The reader stays in GB2312 mode: the rest is read as a pair.
    s = c("0\"", 16);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(hexdump(s.out), hexdump(ucs4le({0x963F})));
}

TEST(ModuleConvert, FailedPairIsReadAgainFromItsShift)
{
    hz_conversion c;
    // The pair needs 4 bytes and gets 3. Nothing is consumed, so the reader must also go back to
    // the ASCII mode it was in before the shift.
    EXPECT_EQ(c("~{0!", 3).err, E2BIG);
    // Succeeds only if the mode was taken back: a reader still in GB mode would reject the tilde
    // of this second "~{".
    step s = c("~{0!", 4);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(hexdump(s.out), hexdump(ucs4le({0x554A})));
}

TEST(ModuleConvert, ResetReturnsTheReaderToAsciiMode)
{
    hz_conversion c;
    EXPECT_EQ(c("~{0!").result, 0u);
    step e = c.end();
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, "");
    // Without the reset these two bytes would be read as the pair 0x554A.
    EXPECT_EQ(hexdump(c("0!").out), hexdump(ucs4le({0x30, 0x21})));
}

TEST(ModuleConvert, ResetWithoutOutputBufferAndAfterFailures)
{
    hz_conversion c;
    // The second "~{" comes while the reader is already in GB mode, where it is no valid sequence.
    // The state is left with an error recorded and the mode still switched.
    EXPECT_EQ(c("~{0!~{").err, EILSEQ);
    EXPECT_EQ(c.st->_errno, EILSEQ);
    errno = 0;
    // A reset with all pointers null clears the recorded error and the mode, and leaves errno at
    // the 0 set above.
    EXPECT_EQ(forward_module().iconv(c.st, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(c.st->_errno, 0);
    EXPECT_EQ(hexdump(c("0!").out), hexdump(ucs4le({0x30, 0x21})));
    // The same after E2BIG, this time with a reset that does have an output buffer.
    EXPECT_EQ(c("AB", 4).err, E2BIG);
    EXPECT_EQ(c.end().result, 0u);
    EXPECT_EQ(c.st->_errno, 0);
}

// A stream with every kind of HZ text: ASCII, GB2312 runs, the doubled tilde,
// the GB-mode newline, a line continuation between runs, shifts at both ends.
const std::string STREAM = "Hi ~~ ~{VPND~}, ~{0!~\n0\"~}~\n~{0!~}\nend~{~}.~{W~";

// The reference for the split tests: the whole input in one call with ample room, followed by the
// reset, whose output belongs to the result because held codes are written there.
std::string one_call(uint32_t flags, const std::string &in)
{
    hz_conversion c((int)flags);
    step s = c(in, 1 << 16);
    EXPECT_EQ(s.consumed, in.size());
    return s.out + c.end().out;
}

// The same conversion with the input cut once and the output limited to room bytes per call. The
// helper gives the text "stuck" when the calls make no progress.
std::string chunked(uint32_t flags, const std::string &in, size_t cut, size_t room)
{
    return convert_in_pieces(hz_conversion((int)flags), in, {cut}, room);
}

TEST(ModuleSplit, EveryInputCutGivesTheOneCallResult)
{
    const std::string expected = one_call(0, STREAM);
    // STREAM holds 19 characters: five up to the first shift, two pairs, comma and space, then a
    // pair, a newline and a pair, one more pair, a newline, "end", the full stop and the last
    // pair. Shifts and the line continuation add none.
    ASSERT_EQ(expected.size(), 4u * 19);
    // Both ends are included, so one of the two pieces is also tried empty.
    for (size_t cut = 0; cut <= STREAM.size(); cut++)
        EXPECT_EQ(hexdump(chunked(0, STREAM, cut, 4096)), hexdump(expected)) << "cut at " << cut;
}

TEST(ModuleSplit, EveryOutputSizeGivesTheOneCallResult)
{
    const std::string expected = one_call(0, STREAM);
    for (size_t room = 1; room <= 12; room++) {
        // Below 4 bytes not even one character fits: the call fails with
        // E2BIG and consumes nothing, every time.
        const std::string want = room < 4 ? "stuck" : hexdump(expected);
        // 0 leaves the stream whole, 9 falls between the two bytes of the first pair and 17
        // between the tilde and the brace of a shift, so small output and an awkward input cut are
        // tried together.
        for (size_t cut : {(size_t)0, (size_t)9, (size_t)17})
            EXPECT_EQ(room < 4 ? chunked(0, STREAM, cut, room) : hexdump(chunked(0, STREAM, cut, room)), want)
                << "room " << room << " cut " << cut;
    }
}

TEST(ModuleSplit, HexEscapesRestoreTheSameWhereverTheStreamIsCut)
{
    // Escapes, near misses, and escapes broken by shift sequences that carry
    // no character; the last one is held to the end. Held codes are written
    // as one group, so the output room is at least that of five characters.
    const std::string in = "aIL--41 IIL--4a IL~{~}--42 NI--43 IL--4G xIL~{~}--44 IL-";
    // The expected output is computed anew for each set of bits, so the test demands the same
    // result for any cut but not the same result for different bits.
    for (uint32_t flags : {ILLEGAL_HEX_TO_BYTE, NON_ID_HEX_TO_BYTE, ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE}) {
        const std::string expected = one_call(flags, in);
        for (size_t cut = 0; cut <= in.size(); cut++)
            for (size_t room : {(size_t)20, (size_t)23, (size_t)4096})
                ASSERT_EQ(hexdump(chunked(flags, in, cut, room)), hexdump(expected))
                    << "flags " << flags << " cut at " << cut << " room " << room;
    }
}

TEST(ModuleSplit, HeldCodesThenAnIncompleteShiftGoOnMatching)
{
    hz_conversion c(ILLEGAL_HEX_TO_BYTE);
    step s = c("IL~");
    EXPECT_EQ(s.result, FAIL);
    EXPECT_EQ(s.err, EINVAL);
    EXPECT_EQ(s.consumed, 2u);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(c.st->hex_buf_len, 2);
    // The tilde is offered again with the rest. The two shifts carry no character, so "--41"
    // continues the held "IL" and the escape becomes one byte.
    s = c("~{~}--41");
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.out, "\x41");
}

TEST(ModuleSplit, HeldCodeThatCannotBeginAnEscapeIsWrittenAlone)
{
    hz_conversion c(ILLEGAL_HEX_TO_BYTE);
    EXPECT_EQ(c("I").result, 0u);
    step s = c("IL--41");
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(hexdump(s.out), hexdump(ucs4le({'I'}) + "\x41"));
}

// The names the module's dynamic symbol table defines.
std::set<std::string> exported_symbols(const std::string &path)
{
    // Reads the file's symbol table rather than asking the loader, so extra names show up as well
    // as missing ones.
    return icv_test::elf_file(path).defined_symbols();
}

TEST(ModuleExports, ExactlyTheEntryPointsAndDescriptors)
{
    // The sets are compared for equality: a helper that becomes visible by accident fails the test
    // just as a lost entry point does.
    const std::set<std::string> expected = {"_icv_open",           "_icv_open_attr",       "_icv_iconv",
                                            "_icv_close",          "_icv_iconvstr",        "_icv_iconvctl",
                                            "_generic_iconv_open", "_generic_iconv_close", "_generic_iconv",
                                            "_lib_version",        "hzgb2312_desc",        "ucs4le_desc"};
    EXPECT_EQ(exported_symbols(module_path("HZ-GB2312%UCS-4LE")), expected);
}

TEST(ModuleExports, Utf8ModulesAddOnlyTheirDescriptor)
{
    // The UCS-4LE descriptor stays in the list although neither file name mentions it, and both
    // directions must export the same names.
    std::set<std::string> expected = {"_icv_open",      "_icv_open_attr", "_icv_iconv",          "_icv_close",
                                      "_icv_iconvstr",  "_icv_iconvctl",  "_generic_iconv_open", "_generic_iconv_close",
                                      "_generic_iconv", "_lib_version",   "hzgb2312_desc",       "ucs4le_desc",
                                      "utf8_desc"};
    EXPECT_EQ(exported_symbols(module_path("HZ-GB2312%UTF-8")), expected);
    EXPECT_EQ(exported_symbols(module_path("UTF-8%HZ-GB2312")), expected);
}

} // namespace
