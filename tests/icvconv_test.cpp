/*
 * End-to-end tests of icvconv: the built program runs on small fixtures
 * through the real HZ-GB2312 module (and the toy modules for broken-module
 * cases), and each test checks the bytes written, the message and the
 * exit status, as a person or a script would see them.
 */
#include <unistd.h>

#include "icvconv_runner.h"

namespace {

// Each test spawns the converter through run(), or run_on_terminal() where the behaviour depends
// on a terminal, and judges the returned Result. hz() puts the module directory and the HZ-GB2312
// to UCS-4LE pair in front of a test's own arguments, and ucs4le() turns readable UTF-8 into the
// bytes expected. The tests hold the program to three statuses: 0 for a finished conversion, 1 for
// input lost, cut or rejected or for a failed write, 2 for a request it refuses to start. Every
// run() rewrites .stdin in the scratch directory, so a test that calls it twice must take what it
// needs from the Result or its own fixtures.
TEST_F(IcvconvTest, ConvertsTheSampleToItsExpectedText)
{
    Result r = run(hz({samples + "/sample.hz"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, ucs4le(read_file(samples + "/sample.expected.utf8")));
}

// Decodes the sample under four spellings of each name, then goes back to HZ and decodes again.
// The round trip compares texts, not HZ bytes, because one text can be written in HZ in several
// ways.
TEST_F(IcvconvTest, AcceptsNamesInAnyCaseAndTheirAliases)
{
    const std::string sample = samples + "/sample.hz";
    const std::string utf8 = read_file(samples + "/sample.expected.utf8");
    // The pairs deduce to const char * members whatever the length of the literals, so all four
    // have one type and can form the initializer list the loop needs.
    for (const auto &[from, to] : {std::pair{"HZ", "UTF-8"}, std::pair{"hz", "utf8"}, std::pair{"cshz", "Utf-8"},
                                   std::pair{"HZ-GB-2312", "UTF8"}}) {
        Result r = run({"--module-dir", module_dir, "-f", from, "-t", to, sample});
        EXPECT_EQ(r.status, 0) << from << " " << to << ": " << r.err;
        // EXPECT_TRUE on a comparison, where EXPECT_EQ would print both texts in full on a
        // mismatch.
        EXPECT_TRUE(r.out == utf8) << from << " " << to;
    }
    Result back = run({"--module-dir", module_dir, "-f", "utf8", "-t", "hz"}, utf8);
    EXPECT_EQ(back.status, 0) << back.err;
    Result again = run({"--module-dir", module_dir, "-f", "hz", "-t", "utf8"}, back.out);
    EXPECT_TRUE(again.out == utf8);

    Result ucs4 = run({"--module-dir", module_dir, "-f", "hz", "-t", "ucs-4le", sample});
    EXPECT_EQ(ucs4.out, ucs4le(utf8));

    // The name starts with a good alias but holds slashes. It has to be refused as a name, not
    // looked up and reported as a module that was not found.
    Result bad = run({"--module-dir", module_dir, "-f", "hz/../x", "-t", "utf8", sample});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("encoding name refused"), std::string::npos) << bad.err;
}

// Text before a fault must still come out, so the failing rows expect output as well as a message.
// Offsets count input bytes from 0, shift sequences included: in "~{0!x!" the shift takes 0 and 1,
// the good pair 2 and 3, and the bad row byte is at 4.
TEST_F(IcvconvTest, StandardInputGivesOutputBytesMessageAndStatus)
{
    // Literals such as "\x80" "D" are split because a hex escape takes every hex digit that
    // follows it; "\x80D" would be one escape too large for a char.
    struct Case {
        const char *what;
        std::string input;
        std::string expected_utf8;
        int status;
        const char *message; // part of standard error; "" means none at all
    } cases[] = {
        {"mixed text", "A~{0!~}B", "A啊B", 0, ""},
        {"tilde-newline in a GB2312 run", "~{0!~\n0!~}", "啊\n啊", 0, ""},
        {"doubled tilde", "x~~y", "x~y", 0, ""},
        {"shift sequences only", "~{~}~{~}", "", 0, ""},
        {"empty input", "", "", 0, ""},
        {"line continuation", "A~\nB~{0!~}~\n~{0!~}", "AB啊啊", 0, ""},
        {"invalid byte",
         "AB\nC\x80"
         "D",
         "AB\nC", 1, "<stdin>: invalid input at byte offset 4 (line 2): 80 44 (byte 0x80 is not 7-bit text)"},
        {"invalid escape", "~x", "", 1,
         "invalid input at byte offset 0 (line 1): 7e 78 (a tilde must be followed by {, }, ~ or a newline)"},
        {"bad byte after a shift", "A~{\x80", "A", 1, "invalid input at byte offset 3 (line 1): 80 (byte 0x80"},
        {"row outside GB2312", "~{0!x!", "啊", 1, "offset 4 (line 1): 78 21 (row byte 0x78 is outside GB2312)"},
        {"empty cell", "~{*!", "", 1, "offset 2 (line 1): 2a 21 (GB2312 cell 0x2A21 is empty)"},
        {"lone tilde at the end", "AB~", "AB", 1,
         "input ends inside a character or shift sequence at byte offset 2 (line 1): 7e"},
        {"end inside a pair", "A~{0", "A", 1,
         "input ends inside a character or shift sequence at byte offset 3 (line 1): 30"},
    };
    for (const Case &c : cases) {
        Result r = run(hz({}), c.input);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, ucs4le(c.expected_utf8)) << c.what;
        // The empty message needs a branch of its own: find("") succeeds at position 0 in any
        // text, so the search would accept whatever was written to standard error.
        if (*c.message)
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        else
            EXPECT_EQ(r.err, "") << c.what;
    }
}

// After a fault, reading goes on one byte further. In "~{~{0!~}" the second tilde is invalid
// inside the run and gives one ?, the { behind it is then taken as a row byte outside GB2312 and
// gives another, and 0! is read as a whole pair again.
TEST_F(IcvconvTest, EachPolicyOptionHandlesBadInputItsWay)
{
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string expected; // UCS-4LE bytes
        // Rows that leave this out expect 0: replacing or escaping bad input counts as success,
        // while dropping it, or a character cut by the end of the input, gives 1.
        int status = 0;
    } cases[] = {
        // Dropped input fails the run, as with iconv(1) -c.
        {{"-c"},
         "A\x80"
         "B",
         ucs4le("AB"),
         1},
        {{"--discard-invalid"}, "A~{*!~}B", ucs4le("AB"), 1},
        {{"--replace-invalid"},
         "A\x80"
         "B",
         ucs4le("A?B")},
        {{"--hex-invalid"},
         "A\x80"
         "B",
         ucs4le("AIL--80B")},
        // A stray tilde costs the tilde alone: the byte behind it is read again.
        {{"-c"}, "ab~cd a~}b", ucs4le("abcd a}b"), 1},
        {{"--replace-invalid"}, "ab~cd ~{~{0!~}", ucs4le("ab?cd ??啊")},
        {{"--hex-invalid"}, "ab~cd", ucs4le("abIL--7Ecd")},
        // A character cut by the end of the input is no invalid input a policy handles.
        {{"--replace-invalid"}, "A~", ucs4le("A"), 1},
        {{"--restore-hex"}, "aIL--41b", ucs4le("a") + "\x41" + ucs4le("b")},
        {{"--restore-hex"}, "aNI--4ab", ucs4le("a") + "\x4a" + ucs4le("b")},
        {{"--restore-hex"}, "aIL-", ucs4le("aIL-")}, // held codes come out at the end
        // HZ-GB2312 to UCS-4LE has no unmappable characters: these change nothing.
        {{"--translit"}, "A~{0!~}", ucs4le("A啊")},
        {{"--discard-unmappable"}, "A~{0!~}", ucs4le("A啊")},
        {{"--hex-unmappable"}, "A~{0!~}", ucs4le("A啊")},
    };
    for (const Case &c : cases) {
        Result r = run(hz(c.options), c.input);
        // The comparison is by bytes, not characters. A restored escape puts its single raw byte
        // in the output, so "aIL--41b" gives 4 + 1 + 4 = 9 bytes, a length no UCS-4 text can have.
        // The message uses options[0], so each row needs at least one option.
        EXPECT_EQ(r.out, c.expected) << c.options[0] << " on " << c.input;
        EXPECT_EQ(r.status, c.status) << c.options[0] << " on " << c.input << ": " << r.err;
    }
}

// Compares the two UCS-4LE results and not the HZ files, since the reverse module may place its
// shifts and line breaks differently from the sample and still keep the text.
TEST_F(IcvconvTest, EncodingBackThroughTheReverseModuleKeepsTheText)
{
    Result forth = run(hz({samples + "/sample.hz"}));
    std::string ucs4 = fixture("sample.ucs4le", forth.out);
    Result back = run({"--module-dir", module_dir, "-f", "UCS-4LE", "-t", "HZ-GB2312", ucs4});
    EXPECT_EQ(back.status, 0) << back.err;
    Result again = run(hz({fixture("again.hz", back.out)}));
    EXPECT_EQ(again.out, forth.out);
}

// U+20AC is AC 20 00 00 in UCS-4LE, and the hex policy escapes each input byte, zeros too, which
// explains the four NI-- groups between A and B.
TEST_F(IcvconvTest, UnmappablePoliciesApplyInTheReverseDirection)
{
    const std::string euro = ucs4le("A€B"); // U+20AC is not in GB2312
    struct Case {
        const char *option;
        std::string expected_hz;
        int status; // 1 for a replacement nobody asked for
    } cases[] = {
        {nullptr, "A?B", 1},
        {"--translit", "A?B", 0}, // without the plug-in the default replacement stays
        {"--discard-unmappable", "AB", 0},
        {"--hex-unmappable", "ANI--ACNI--20NI--00NI--00B", 0},
    };
    for (const Case &c : cases) {
        // A module whose plug-in is missing, whatever this machine has installed.
        std::vector<std::string> args{"--module-dir", NO_PLUGIN_MODULE_DIR, "-f", "UCS-4LE", "-t", "HZ-GB2312"};
        // The null option is the row without a policy. It must be tested before push_back, since a
        // std::string cannot be built from a null pointer.
        if (c.option)
            args.push_back(c.option);
        Result r = run(args, euro);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.expected_hz) << (c.option ? c.option : "no option");
        // The note is expected in every row, also where the character was dropped or escaped on
        // request and the status is 0. It uses the singular for a count of one.
        EXPECT_NE(r.err.find("note: 1 character had no identical form in HZ-GB2312"), std::string::npos) << r.err;
    }
}

TEST_F(IcvconvTest, NoteCountsEveryCharacterWithoutAnIdenticalForm)
{
    // Enough euros to fill the output buffer many times, read in pieces that
    // cut characters: calls that end in E2BIG or EINVAL count too.
    std::string euros;
    for (int i = 0; i < 100000; i++)
        euros += ucs4le("€");
    // 65536 is a multiple of 4 and keeps characters whole at the piece boundaries; 4099 is 1024
    // characters and 3 bytes, so it cuts them. Both must give the same count, with no character
    // lost or counted twice.
    for (const char *size : {"65536", "4099"}) {
        Result r = run({"--module-dir", module_dir, "-f", "UCS-4LE", "-t", "HZ-GB2312", "--buffer-size", size}, euros);
        // The status is 1 because no option asked for the replacements.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, std::string(100000, '?'));
        EXPECT_NE(r.err.find("note: 100000 characters had no identical form"), std::string::npos) << size << r.err;
    }
}

TEST_F(IcvconvTest, ReverseOutputAfterBadInputEndsInAsciiMode)
{
    // The surrogate's bytes start with a zero, so the string needs its explicit length of 4; built
    // from the pointer alone it would be empty and the run would have no bad input.
    Result r = run({"--module-dir", module_dir, "-f", "UCS-4LE", "-t", "HZ-GB2312"},
                   ucs4le("啊") + std::string("\x00\xD8\x00\x00", 4));
    EXPECT_EQ(r.status, 1);
    // The closing ~} must be written although the conversion failed. Without it, anything appended
    // to this output would be read as GB2312 pairs.
    EXPECT_EQ(r.out, "~{0!~}");
    EXPECT_NE(r.err.find("(U+D800 is a surrogate, not a character)"), std::string::npos) << r.err;
}

TEST_F(IcvconvTest, ConvertsTextWithALineContinuationBetweenRuns)
{
    Result r = run(hz({samples + "/rfc1843_continuation.hz"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ucs4le(read_file(samples + "/rfc1843_continuation.expected.utf8")));
}

TEST_F(IcvconvTest, StrayTildesInTheRfcSampleCostOnlyThemselves)
{
    // Only the tilde is invalid in "~/" and "~5", so the slash and the digit must survive. Placed
    // behind the sample, the tail also shows that its shifts and line continuation leave the
    // decoder in ASCII mode.
    const std::string tail = "Paths like ~/dir, ~5 km away.\n";
    const std::string file = fixture("in.hz", read_file(samples + "/rfc1843_continuation.hz") + tail);
    const std::string text = read_file(samples + "/rfc1843_continuation.expected.utf8");
    Result dropped = run(hz({"-c", file}));
    EXPECT_EQ(dropped.status, 1) << dropped.err;
    EXPECT_EQ(dropped.out, ucs4le(text + "Paths like /dir, 5 km away.\n"));
    Result replaced = run(hz({"--replace-invalid", file}));
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(replaced.out, ucs4le(text + "Paths like ?/dir, ?5 km away.\n"));
}

TEST_F(IcvconvTest, TranslitNotesOnceThatThePluginIsMissing)
{
    const std::string note = "transliteration plug-in";
    // Two euros, so that a note written once per character would show up twice.
    const std::string euro = ucs4le("A€B€");
    // Built for a plug-in path where nothing is, whatever this machine has installed.
    program = ICVCONV_NO_PLUGIN_PATH;
    const std::vector<std::string> reverse{"--module-dir", NO_PLUGIN_MODULE_DIR, "-f", "UCS-4LE", "-t", "HZ-GB2312"};
    std::vector<std::string> args = reverse;
    args.push_back("--translit");
    Result r = run(args, euro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A?B?");
    const size_t at = r.err.find(note);
    // This must stop the test: with at equal to npos, at + 1 wraps to 0, and the next check would
    // pass just because the note is missing altogether.
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << r.err;
    // Not without --translit, nor with -q.
    EXPECT_EQ(run(reverse, euro).err.find(note), std::string::npos);
    args.push_back("-q");
    // Here -q has to silence the count of replaced characters too, since standard error is
    // compared with the empty string.
    EXPECT_EQ(run(args, euro).err, "");
}

#ifdef ICVCONV_GLYPHSHIFT_PATH
TEST_F(IcvconvTest, TranslitWritesThePluginsStandInsWithoutANote)
{
    program = ICVCONV_GLYPHSHIFT_PATH;
    Result r = run({"--module-dir", ICV_GLYPHSHIFT_MODULE_DIR, "-f", "UCS-4LE", "-t", "HZ-GB2312", "--translit"},
                   ucs4le("A€ä„ơ體B"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "AEURa,,o?B");
    EXPECT_EQ(r.err.find("transliteration plug-in"), std::string::npos) << r.err;
}
#endif

TEST_F(IcvconvTest, LineNumbersCountNewlineCharactersOfWideInput)
{
    Result r = run({"--module-dir", module_dir, "-f", "UCS-4LE", "-t", "HZ-GB2312"},
                   ucs4le("A\n\x0a") + std::string("\x0a\0\0", 3));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "A\n\n");
    EXPECT_NE(r.err.find("input ends inside a character or shift sequence at byte offset 12 (line 3): 0a 00 00"),
              std::string::npos)
        << r.err;
}

// The reference is the same file converted with the default buffer size, so the rows need no
// expected text. Comparing messages as well as output shows that offsets and line numbers do not
// depend on where a read ends.
TEST_F(IcvconvTest, EveryReadSizeGivesTheWholeFileResult)
{
    const std::string sample = read_file(samples + "/sample.hz");
    struct Case {
        const char *what;
        std::string input;
        std::vector<std::string> options;
    } cases[] = {
        {"sample", sample, {}},
        {"shift runs and escapes",
         "~{~}~{0!~\n~}~~x~{~}~{"
         "0!0\"~}\n",
         {}},
        {"invalid input late", sample + "~{0!\x80~}", {}},
        {"cut pair at the end", sample + "~{0!0", {}},
        {"hex escapes restored", "xIL--41IL-IL--4gNI--7e~{0!~}IL--", {"--restore-hex"}},
        {"hex replacement", "a\x80~{0!~x~}b", {"--hex-invalid"}},
        {"hex replacement behind shifts", "a~{~}~}b a~\n~xb ~{0!~}~{~}~{\x80~}", {"--hex-invalid"}},
    };
    for (const Case &c : cases) {
        // Both runs are given this one file, because messages name the input and would differ
        // between two paths.
        std::string file = fixture("in.hz", c.input);
        std::vector<std::string> whole_args = c.options;
        whole_args.push_back(file);
        Result whole = run(hz(whole_args));
        // Sizes 1 to 16 move the cuts through every kind of sequence: a shift or a pair has 2
        // bytes, an escape such as IL--41 has 6. With reads of 4, the restore row begins with the
        // piece "xIL-", an escape that cannot be decided yet.
        for (int size = 1; size <= 16; size++) {
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"--buffer-size", std::to_string(size), file});
            Result split = run(hz(args));
            EXPECT_EQ(split.out, whole.out) << c.what << ", reads of " << size;
            EXPECT_EQ(split.status, whole.status) << c.what << ", reads of " << size;
            EXPECT_EQ(split.err, whole.err) << c.what << ", reads of " << size;
        }
    }
}

// 300000 letters become 1200000 bytes of output, and the fault sits at the very end of the input.
// What is still buffered when the error is found must be written before the program exits.
TEST_F(IcvconvTest, OutputBeforeAnErrorIsWrittenEvenWhenItFilledTheBuffers)
{
    std::string text(300000, 'a');
    Result r = run(hz({}), text + "\x80");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ucs4le(text));
    EXPECT_NE(r.err.find("byte offset 300000 (line 1)"), std::string::npos) << r.err;
}

// Shift sequences use up input without producing output, so a loop that measures progress by
// output alone could stall here. The input holds 400000 such bytes.
TEST_F(IcvconvTest, LongRunsOfShiftSequencesNeitherLoopNorGrowTheBuffer)
{
    std::string shifts;
    for (int i = 0; i < 100000; i++)
        shifts += "~{~}";
    // The leading x makes the text odd against a size of 2: cut in twos it reads x~, {~, }~, so
    // the cuts fall inside the shift sequences.
    for (const char *size : {"2", "65536"}) {
        Result ok = run(hz({"--buffer-size", size}), "x" + shifts + "A");
        EXPECT_EQ(ok.status, 0) << ok.err;
        EXPECT_EQ(ok.out, ucs4le("xA"));
        Result cut = run(hz({"--buffer-size", size}), "x" + shifts + "~");
        EXPECT_EQ(cut.status, 1);
        EXPECT_EQ(cut.out, ucs4le("x"));
        // The x takes offset 0 and the shifts 1 to 400000, which leaves the lone tilde at 400001.
        EXPECT_NE(cut.err.find("at byte offset 400001 (line 1): 7e"), std::string::npos) << cut.err;
    }
}

TEST_F(IcvconvTest, EachFileIsATextOfItsOwn)
{
    // A file that ends inside a GB2312 run; the next starts in ASCII mode.
    const std::string open_run = fixture("a.hz", "~{0!"), plain = fixture("b.hz", "0!\n");
    // The "-" between the files takes the text passed to run() as standard input. Had the open run
    // carried over, "0!" would come out as 啊 and not as two ASCII characters.
    Result joined = run(hz({"--verbose", open_run, "-", plain}), "0!");
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, ucs4le("啊0!0!\n"));
    // --verbose names each file as it starts.
    EXPECT_EQ(joined.err, open_run + ":\n-:\n" + plain + ":\n");

    // Written as HZ, each file's text closes its own run.
    const std::string hanzi = fixture("hanzi.ucs4", ucs4le("啊"));
    // The same file twice must give two closed runs; one conversion carried across both files
    // would give "~{0!0!~}".
    Result back = run({"--module-dir", module_dir, "-f", "UCS-4LE", "-t", "HZ-GB2312", hanzi, hanzi});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "~{0!~}~{0!~}");

    // A character cut by the end of a file is reported there, and the run stops.
    std::string cut = fixture("cut.hz", "A\n~{0"), rest = fixture("rest.hz", "!~}");
    // The second file begins with the byte that would complete the pair. Joined, the two would
    // convert without an error, so the failure shows that the files are kept apart.
    Result split = run(hz({cut, rest}));
    EXPECT_EQ(split.status, 1);
    EXPECT_EQ(split.out, ucs4le("A\n"));
    EXPECT_NE(split.err.find(cut + ": input ends inside a character or shift sequence at byte offset 4 (line 2): 30"),
              std::string::npos)
        << split.err;
}

// The rows that use A and B as encodings expect the complaint about the options, so that check
// must not be hidden by a failed module lookup. Messages name the long option even when the short
// one was given, as with -c.
TEST_F(IcvconvTest, UsageErrorsExitWithTwoAndSayWhy)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-x"}, "unknown option '-x'"},
        {{"--no-such-option"}, "unknown option '--no-such-option'"},
        {{"-f", "HZ-GB2312", "-t", "UTF-8//NOPE"}, "unknown suffix 'NOPE' in 'UTF-8//NOPE'"},
        {{"-f"}, "option '-f' needs an argument"},
        {{"-f", "../x", "-t", "UCS-4LE"}, "encoding name refused: \"../x\""},
        {{"-f", "HZ-GB2312", "-t", "a/b"}, "encoding name refused: \"a/b\""},
        {{"-f", "..", "-t", "UCS-4LE"}, "encoding name refused"},
        {{"--module-dir", module_dir, "-f", "NOPE", "-t", "UCS-4LE"}, "NOPE%UCS-4LE.so not found in"},
        {{"--module-dir", fake_dir, "-f", "NOCTL", "-t", "UCS-4LE"}, "lacks an entry point: "},
        {{"-c", "--hex-invalid", "-f", "A", "-t", "B"}, "--discard-invalid and --hex-invalid cannot be used together"},
        {{"--translit", "--hex-unmappable", "-f", "A", "-t", "B"}, "cannot be used together"},
        {{"--buffer-size", "0", "-f", "A", "-t", "B"}, "--buffer-size needs a number"},
        {{"--list=3"}, "option '--list' takes no argument"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The module is found and loaded but refuses to open a conversion, so the status is 1; a module
// that is missing or lacks an entry point gives 2.
TEST_F(IcvconvTest, FailedOpenOfTheModuleIsAConversionError)
{
    Result r = run({"--module-dir", fake_dir, "-f", "NOOPEN", "-t", "UCS-4LE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed to open a conversion"), std::string::npos) << r.err;
}

TEST_F(IcvconvTest, ListsTheConversionsOfTheChosenDirectory)
{
    // NOCTL and NOOPEN are listed although using either one fails, so being in the list does not
    // mean that a conversion can be opened.
    Result fake = run({"-l", "--module-dir", fake_dir});
    EXPECT_EQ(fake.status, 0);
    EXPECT_EQ(fake.out, "NOCTL -> UCS-4LE\nNOOPEN -> UCS-4LE\nTOY -> UCS-4LE\n");

    // The directory comes from ICV_MODULE_PATH here, which run() sets from its third argument; the
    // result must match that of --module-dir.
    Result from_env = run({"-l"}, "", fake_dir.c_str());
    EXPECT_EQ(from_env.out, fake.out);

    // With neither option nor variable, as run() unsets the latter, the program's own default
    // directory is listed. The lines are searched for, not compared as a whole, because other
    // modules may be there too.
    Result built = run({"-l"});
    EXPECT_NE(built.out.find("HZ-GB2312 -> UCS-4LE [HZ-GB2312: HZ HZ-GB-2312 HZGB2312 CSHZ]\n"), std::string::npos)
        << built.out;
    EXPECT_NE(built.out.find("HZ-GB2312 -> UTF-8 [HZ-GB2312: HZ HZ-GB-2312 HZGB2312 CSHZ] [UTF-8: UTF8]\n"),
              std::string::npos)
        << built.out;
    EXPECT_NE(built.out.find("UTF-8 -> HZ-GB2312 [UTF-8: UTF8] [HZ-GB2312: HZ HZ-GB-2312 HZGB2312 CSHZ]\n"),
              std::string::npos)
        << built.out;

    // Nothing creates "none" in the scratch directory, so the path is sure to be missing.
    Result missing = run({"-l", "--module-dir", path("none")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("module directory cannot be read"), std::string::npos) << missing.err;
}

TEST_F(IcvconvTest, WritesToTheOutputFileAndNeverOverAnInput)
{
    std::string in = fixture("in.hz", "A~{0!~}");
    Result r = run(hz({"-o", path("out.ucs4"), in}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(path("out.ucs4")), ucs4le("A啊"));

    Result same = run(hz({"-o", in, in}));
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("is also an input"), std::string::npos) << same.err;
    // The status alone is not enough: opening the output with truncation before the check would
    // refuse the run and still have emptied the input.
    EXPECT_EQ(read_file(in), "A~{0!~}");

    // The same file by another name, or as standard input (run() feeds
    // standard input from the file .stdin).
    ASSERT_EQ(symlink(in.c_str(), path("soft").c_str()), 0);
    // A hard link is a second name that resolves to itself, so comparing resolved paths would not
    // detect it; only the identity of the file does.
    ASSERT_EQ(link(in.c_str(), path("hard").c_str()), 0);
    // The output is in turn a symbolic link to the input, a file whose hard link is the input, and
    // twice the file behind standard input, once implied by naming no input and once given as "-".
    const std::vector<std::vector<std::string>> aliases = {
        {"-o", path("soft"), in}, {"-o", in, path("hard")}, {"-o", path(".stdin")}, {"-o", path(".stdin"), "-"}};
    for (const auto &args : aliases) {
        Result r2 = run(hz(args), "A~{0!~}");
        EXPECT_EQ(r2.status, 2) << args[1];
        EXPECT_NE(r2.err.find("is also an input"), std::string::npos) << r2.err;
        EXPECT_EQ(read_file(in), "A~{0!~}");
        // run() wrote this text just before the program started, so finding it intact shows that
        // the refused run did not truncate it.
        EXPECT_EQ(read_file(path(".stdin")), "A~{0!~}") << args[1];
    }
}

TEST_F(IcvconvTest, ReportsAWriteError)
{
    // /dev/full opens normally and fails each write for lack of space. One letter makes only 4
    // bytes of output, so an error that appears first when buffered output is flushed must be
    // noticed as well.
    Result r = run(hz({"-o", "/dev/full"}), "A");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("write error on /dev/full"), std::string::npos) << r.err;
}

TEST_F(IcvconvTest, RefusesToWriteUcs4ToATerminalUnlessForced)
{
    std::string in = fixture("in.hz", "A");
    // Standard output and error share the terminal, so run_on_terminal() returns everything in err
    // and leaves out empty.
    Result refused = run_on_terminal(hz({in}));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("use -o FILE or a pipe"), std::string::npos) << refused.err;

    Result forced = run_on_terminal(hz({"--force", in}));
    EXPECT_EQ(forced.status, 0);
    // The explicit length keeps the three zero bytes. The input has no newline, since a terminal
    // by default turns that byte into two and the comparison would fail.
    EXPECT_EQ(forced.err, std::string("A\0\0\0", 4));

    // With -o the converted bytes do not go to the terminal, so no --force is needed even though
    // standard output is one.
    Result to_file = run_on_terminal(hz({"-o", path("out"), in}));
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.err, "");
}

TEST_F(IcvconvTest, ShowsProgressOnATerminalAndErasesIt)
{
    std::string big = fixture("big.hz", std::string(20000, 'a'));
    // Reads of 1000 bytes out of 20000 advance by 5%, so one step lands on exactly 50%. The
    // interval of 0 keeps that step from being skipped for coming too soon. 20000 / 1024 is 19.53,
    // shown as 19.5 KiB.
    Result shown = run_on_terminal(hz({"--buffer-size", "1000", "--progress-interval", "0", "-o", path("out"), big}));
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.err.find("big.hz:  50% "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" of 19.5 KiB, "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("B/s"), std::string::npos);
    // Carriage return, then the terminal sequence that erases to the end of the line. It must be
    // the last thing written, or remains of the progress line would stay on the screen.
    const std::string erase = "\r\033[K";
    // Stops the test on short output, where the subtraction below would wrap and substr() would
    // throw.
    ASSERT_GE(shown.err.size(), erase.size());
    EXPECT_EQ(shown.err.substr(shown.err.size() - erase.size()), erase);

    Result quiet =
        run_on_terminal(hz({"--quiet", "--buffer-size", "1000", "--progress-interval", "0", "-o", path("out"), big}));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(IcvconvTest, HelpNamesEveryOption)
{
    Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *option : {"--from-code", "--to-code", "--output", "--list", "--module-dir", "--discard-invalid",
                               "--replace-invalid", "--hex-invalid", "--restore-hex", "--translit",
                               "--discard-unmappable", "--hex-unmappable", "--quiet", "--verbose", "--force"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // Which conversions it has, and who has the others.
    EXPECT_NE(r.out.find("icvconv has only the conversions of its modules, which icvconv -l lists"), std::string::npos);
    // The line break is part of the expected text, so wrapping the help differently fails here
    // even if the words stay the same.
    EXPECT_NE(r.out.find("the system's\niconv(1) covers the rest"), std::string::npos);
}

} // namespace
