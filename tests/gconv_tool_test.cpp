/*
 * glibc's own iconv(1), with GCONV_PATH naming the folder of our gconv
 * module, converting HZ-GB2312 in both directions: its results equal our
 * modules' results, invalid input stops it with an error and -c drops that
 * input, and chains in which glibc puts our step next to one of its own
 * converters either work or fail with a clear message.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "gconv_support.h"
#include "support/gb2312_cells.h"
#include "support/target_program.h"

extern char **environ;

namespace {

using namespace gconv_support;

struct run_result {
    int status; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

std::string temp_path(const char *what)
{
    return std::string(ICV_TEST_BUILD_DIR) + "/gconv_tool_test." + std::to_string(getpid()) + "." + what;
}

void write_file(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    SETUP_CHECK(f != nullptr && fwrite(data.data(), 1, data.size(), f) == data.size() && fclose(f) == 0,
                "cannot write %s", path.c_str());
}

// A folder of its own holding a gconv-modules file, for GCONV_PATH; removed
// with it at the end of the scope.
struct private_gconv_dir {
    private_gconv_dir(const char *what, const std::string &modules) : path(temp_path(what))
    {
        SETUP_CHECK(mkdir(path.c_str(), 0700) == 0, "cannot make %s", path.c_str());
        write_file(path + "/gconv-modules", modules);
    }
    ~private_gconv_dir()
    {
        unlink((path + "/gconv-modules").c_str());
        rmdir(path.c_str());
    }
    private_gconv_dir(const private_gconv_dir &) = delete;
    private_gconv_dir &operator=(const private_gconv_dir &) = delete;
    const std::string path;
};

// Runs iconv(1) on input with GCONV_PATH set to gconv_path, in the C locale.
run_result run_iconv(const std::vector<std::string> &args, const std::string &input,
                     const std::string &gconv_path = ICV_GCONV_DIR)
{
    const std::string in = temp_path("in"), out = temp_path("out"), err = temp_path("err");
    write_file(in, input);

    std::vector<std::string> env_strings = {"GCONV_PATH=" + gconv_path, "LC_ALL=C"};
#ifdef ICV_GCONV_PRELOAD
    // The module is built with the sanitizers; iconv(1) is not and needs
    // their run-time loaded first. Its own allocations are not ours to check.
    env_strings.push_back("LD_PRELOAD=" ICV_GCONV_PRELOAD);
    env_strings.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
#endif
    for (char **e = environ; *e != nullptr; e++) {
        const std::string s = *e;
        if (s.rfind("GCONV_PATH=", 0) != 0 && s.rfind("LC_", 0) != 0 && s.rfind("LANG", 0) != 0 &&
            s.rfind("LD_PRELOAD=", 0) != 0 && s.rfind("ASAN_OPTIONS=", 0) != 0)
            env_strings.push_back(s);
    }
    std::vector<char *> envp;
    for (std::string &s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings = icv_test::target_command(ICV_ICONV_PROGRAM, args);
    std::vector<char *> argv = icv_test::argv_of(argv_strings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    SETUP_CHECK(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0, "cannot run %s", argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    int wstatus = 0;
    SETUP_CHECK(waitpid(pid, &wstatus, 0) == pid, "cannot wait for %s", argv[0]);

    run_result r = {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, read_file(out), read_file(err)};
    unlink(in.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

// Our sample and fixture texts, and one long enough to need many of
// iconv(1)'s output buffers and of glibc's buffers between the steps.
std::vector<std::string> hz_texts()
{
    std::string long_text;
    for (int i = 0; i < 1500; i++)
        long_text += sample_hz();
    return {sample_hz(), tricky_hz(), long_text};
}

TEST(GconvTool, ListsTheNamesAndAliases)
{
    const run_result r = run_iconv({"-l"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"HZ-GB2312//", "HZ//", "HZ-GB-2312//", "HZGB2312//"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
}

TEST(GconvTool, ConvertsHzToUtf8AsOurModuleDoes)
{
    for (const std::string &hz : hz_texts()) {
        const run_result r = run_iconv({"-f", "HZ-GB2312", "-t", "UTF-8"}, hz);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, hz_as_utf8(hz)) << hz.size() << " bytes";
    }
    EXPECT_EQ(run_iconv({"-f", "HZ-GB2312", "-t", "UTF-8"}, sample_hz()).out,
              read_file(ICV_SAMPLES_DIR "/sample.expected.utf8"));
    EXPECT_EQ(run_iconv({"-f", "HZ-GB2312", "-t", "UTF-8"}, read_file(ICV_SAMPLES_DIR "/rfc1843_continuation.hz")).out,
              read_file(ICV_SAMPLES_DIR "/rfc1843_continuation.expected.utf8"));
}

TEST(GconvTool, ConvertsUtf8ToHzAsOurReverseModuleDoes)
{
    for (const std::string &hz : hz_texts()) {
        const std::string utf8 = hz_as_utf8(hz);
        const run_result r = run_iconv({"-f", "UTF-8", "-t", "HZ-GB2312"}, utf8);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, utf8_as_hz(utf8)) << utf8.size() << " bytes";
        EXPECT_EQ(run_iconv({"-f", "HZ-GB2312", "-t", "UTF-8"}, r.out).out, utf8) << "round trip";
    }
}

TEST(GconvTool, AliasesNameTheSameConverter)
{
    for (const char *name : {"HZ", "hz", "HZ-GB-2312", "hz-gb-2312", "HZGB2312"}) {
        EXPECT_EQ(run_iconv({"-f", name, "-t", "UTF-8"}, sample_hz()).out, hz_as_utf8(sample_hz())) << name;
        EXPECT_EQ(run_iconv({"-f", "UTF-8", "-t", name}, "A~B").out, "A~~B") << name;
    }
}

struct bad_input {
    const char *name;
    const char *from;
    std::string input;
    const char *message; // what iconv(1) says, with the position of the bad character
};

// Each text holds one bad character after some good ones.
const std::vector<bad_input> &bad_inputs()
{
    static const std::vector<bad_input> cases = {
        {"byte with the high bit set", "HZ-GB2312",
         "ab\x80"
         "cd",
         "illegal input sequence at position 2"},
        {"byte outside a GB2312 pair", "HZ-GB2312",
         "ab~{0!\xff"
         "0\"~}",
         "illegal input sequence at position 6"},
        {"escape not allowed in ASCII mode", "HZ-GB2312", "x~}y", "illegal input sequence at position 1"},
        {"GB2312 code without a character", "HZ-GB2312", "a~{*!~}b", "illegal input sequence at position 3"},
        {"bad byte behind shift sequences", "HZ-GB2312", "A~{0!~}~{\x80", "illegal input sequence at position 9"},
        {"U+FEFF, which GB2312 lacks", "UTF-8",
         "A\xef\xbb\xbf"
         "B",
         "illegal input sequence at position 1"},
        {"character GB2312 lacks", "UTF-8",
         "a\xe9\xab\x94"
         "b",
         "illegal input sequence at position 1"},
    };
    return cases;
}

TEST(GconvTool, InvalidInputStopsWithTheErrorAndItsPosition)
{
    for (const bad_input &c : bad_inputs()) {
        const std::string to = std::string(c.from) == "UTF-8" ? "HZ-GB2312" : "UTF-8";
        const run_result r = run_iconv({"-f", c.from, "-t", to}, c.input);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
    // The text in front of the bad character is written. iconv(1) does not
    // end the output's shift state after an error, with glibc's stateful
    // converters neither.
    EXPECT_EQ(run_iconv({"-f", "HZ-GB2312", "-t", "UTF-8"}, "ab~{0!\xff").out, "ab\xe5\x95\x8a");
    EXPECT_EQ(run_iconv({"-f", "UTF-8", "-t", "HZ-GB2312"}, "\xe5\x95\x8a\xe9\xab\x94").out, "~{0!");
}

TEST(GconvTool, IncompleteInputAtTheEndIsReported)
{
    for (const char *text : {"ab~", "ab~{0", "ab~{0!~"}) {
        const run_result r = run_iconv({"-f", "HZ-GB2312", "-t", "UTF-8"}, text);
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_NE(r.err.find("incomplete character or shift sequence at end of buffer"), std::string::npos)
            << text << ": " << r.err;
    }
}

// Exit status of glibc's own EUC-CN converter dropping a bad byte, so that
// ours is held to glibc's convention for -c rather than to a constant.
int glibc_status_after_dropping(const char *option)
{
    std::vector<std::string> args = {"-f", "EUC-CN", "-t", "UTF-8"};
    if (std::string(option) == "-c")
        args.insert(args.begin(), "-c");
    else
        args[3] += option;
    return run_iconv(args, "a\xff"
                           "b")
        .status;
}

TEST(GconvTool, DashCAndIgnoreDropInvalidInputAsOurModuleDoes)
{
    for (const char *option : {"-c", "//IGNORE"}) {
        const int expected_status = glibc_status_after_dropping(option);
        for (const bad_input &c : bad_inputs()) {
            const bool to_hz = std::string(c.from) == "UTF-8";
            std::vector<std::string> args = {"-f", c.from, "-t", to_hz ? "HZ-GB2312" : "UTF-8"};
            if (std::string(option) == "-c")
                args.insert(args.begin(), "-c");
            else
                args[3] += option;
            const run_result r = run_iconv(args, c.input);
            const std::string expected =
                to_hz
                    ? module_convert(reverse_module(), glibc_convert("UTF-8", "UCS-4LE", c.input), NON_ID_DISCARD).out
                    : glibc_convert("UCS-4LE", "UTF-8", module_convert(forward_module(), c.input, ILLEGAL_DISCARD).out);
            EXPECT_EQ(r.out, expected) << option << ", " << c.name;
            EXPECT_EQ(r.status, expected_status) << option << ", " << c.name << ": " << r.err;
        }
    }
}

TEST(GconvTool, DashCDropsAStrayTildeAlone)
{
    EXPECT_EQ(run_iconv({"-c", "-f", "HZ-GB2312", "-t", "UTF-8"}, "ab~cd a~}b ~/dir ~{~{0!~}").out,
              "abcd a}b /dir \xE5\x95\x8A");
}

TEST(GconvTool, TranslitWritesAQuestionMarkForWhatGb2312Lacks)
{
    const run_result r = run_iconv({"-f", "UTF-8", "-t", "HZ-GB2312//TRANSLIT"}, "a\xe9\xab\x94\xe5\x95\x8a");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a?~{0!~}");
}

TEST(GconvTool, TranslitWritesThePluginsStandIns)
{
    const run_result r = run_iconv({"-f", "UTF-8", "-t", "HZ-GB2312//TRANSLIT"}, "\u20AC \u00E4 \u201E \u01A1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "EUR a ,, o\n");
}

// Targets for which glibc puts one of its converters after our step: built
// into glibc, loaded from its own modules, stateful, and our reverse step.
TEST(GconvChain, HzToOtherEncodingsEqualsGlibcFromOurUtf8)
{
    for (const char *to : {"UTF-16LE", "UCS-4BE", "GB18030", "EUC-CN", "ISO-2022-CN", "UTF-7", "HZ-GB2312"}) {
        for (const std::string &hz : hz_texts()) {
            const run_result r = run_iconv({"-f", "HZ-GB2312", "-t", to}, hz);
            EXPECT_EQ(r.status, 0) << to << ": " << r.err;
            const std::string expected = std::string(to) == "HZ-GB2312" ? utf8_as_hz(hz_as_utf8(hz))
                                                                        : glibc_convert("UTF-8", to, hz_as_utf8(hz));
            EXPECT_EQ(r.out, expected) << to << ", " << hz.size() << " bytes";
        }
    }
}

TEST(GconvChain, OtherEncodingsToHzEqualOurReverseModule)
{
    const std::string utf8 = hz_as_utf8(sample_hz());
    for (const char *from : {"UTF-16LE", "GB18030", "ISO-2022-CN", "UTF-7"}) {
        const run_result r = run_iconv({"-f", from, "-t", "HZ-GB2312"}, glibc_convert("UTF-8", from, utf8));
        EXPECT_EQ(r.status, 0) << from << ": " << r.err;
        EXPECT_EQ(r.out, utf8_as_hz(utf8)) << from;
    }
}

TEST(GconvChain, Big5ToHzConvertsWhatBothHoldAndRefusesTheRest)
{
    // Characters found in both BIG5 and GB2312, and a traditional one that
    // GB2312 lacks.
    const std::string common = "\xe4\xb8\xad\xe6\x96\x87 ABC ~ \xe5\xa4\xa7\xe5\xb0\x8f\n";
    const std::string big5 = glibc_convert("UTF-8", "BIG5", common);
    run_result r = run_iconv({"-f", "BIG5", "-t", "HZ-GB2312"}, big5);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, utf8_as_hz(common));

    const std::string traditional = glibc_convert("UTF-8", "BIG5",
                                                  "A\xe9\xab\x94"
                                                  "B");
    r = run_iconv({"-f", "BIG5", "-t", "HZ-GB2312"}, traditional);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("illegal input sequence at position 1"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "A");
    EXPECT_EQ(run_iconv({"-c", "-f", "BIG5", "-t", "HZ-GB2312"}, traditional).out, "AB");
}

TEST(GconvChain, TargetWithoutTheCharactersRefusesAtTheirHzBytes)
{
    // U+554A cannot go to ASCII: glibc's step refuses it, and the position
    // reported is that of its HZ bytes, shift sequence included.
    const run_result r = run_iconv({"-f", "HZ-GB2312", "-t", "ASCII"}, "ok ~{0!~} ok");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ok ");
    EXPECT_NE(r.err.find("position 3"), std::string::npos) << r.err;
    EXPECT_EQ(run_iconv({"-c", "-f", "HZ-GB2312", "-t", "ASCII"}, "ok ~{0!~} ok").out, "ok  ok");
}

// ---- Direct steps -----------------------------------------------------------

TEST(GconvDirectSteps, HzAndGb2312GoIntoEachOtherByteForByte)
{
    // Through INTERNAL, A1A4 and A1AA would not come back: glibc's EUC-CN
    // reads them as U+30FB and U+2015, HZ-GB2312 as U+00B7 and U+2014.
    const all_gb2312_cells all;
    const std::vector<std::pair<std::string, std::string>> texts = {{"~{!*!*!$~}\n", "\xA1\xAA\xA1\xAA\xA1\xA4\n"},
                                                                    {all.hz, all.euccn}};
    for (const auto &[hz, euccn] : texts) {
        for (const char *gb : {"GB2312", "EUC-CN", "euccn", "csGB2312"}) {
            run_result r = run_iconv({"-f", "HZ-GB2312", "-t", gb}, hz);
            EXPECT_EQ(r.status, 0) << gb << ": " << r.err;
            EXPECT_TRUE(r.out == euccn) << gb << ", " << hz.size() << " bytes";
            r = run_iconv({"-f", gb, "-t", "HZ-GB2312"}, euccn);
            EXPECT_EQ(r.status, 0) << gb << ": " << r.err;
            EXPECT_TRUE(r.out == hz) << gb << ", " << euccn.size() << " bytes";
        }
    }
    for (const std::string &hz : {sample_hz(), read_file(ICV_SAMPLES_DIR "/rfc1843_continuation.hz")}) {
        const run_result to_gb = run_iconv({"-f", "HZ-GB2312", "-t", "GB2312"}, hz);
        EXPECT_EQ(to_gb.status, 0) << to_gb.err;
        const run_result back = run_iconv({"-f", "GB2312", "-t", "HZ-GB2312"}, to_gb.out);
        EXPECT_EQ(back.status, 0) << back.err;
        // What the writer writes it reads as it stands: once through, HZ stays.
        EXPECT_TRUE(
            run_iconv({"-f", "GB2312", "-t", "HZ-GB2312"}, run_iconv({"-f", "HZ-GB2312", "-t", "GB2312"}, back.out).out)
                .out == back.out);
    }
}

TEST(GconvDirectSteps, GlibcsOwnGb2312ToUnicodeStaysAsItWas)
{
    // EUC-CN to UTF-8 through HZ-GB2312 costs what glibc's own route does;
    // glibc keeps its own.
    EXPECT_EQ(run_iconv({"-f", "GB2312", "-t", "UTF-8"}, "\xA1\xA4\xA1\xAA").out,
              glibc_convert("GB2312", "UTF-8", "\xA1\xA4\xA1\xAA"));
}

TEST(GconvDirectSteps, WhatOtherConvertersReadForTheTwoCellsIsWrittenAsThem)
{
    // U+2015 and U+30FB, as glibc's EUC-CN, Python and Perl read A1AA and A1A4.
    const run_result r = run_iconv({"-f", "UTF-8", "-t", "HZ-GB2312"}, "\u2015\u30FB");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "~{!*!$~}");
    EXPECT_EQ(run_iconv({"-f", "GB2312", "-t", "HZ"}, glibc_convert("UTF-8", "GB2312", "\u2015\u30FB")).out,
              "~{!*!$~}");
}

TEST(GconvDirectSteps, InvalidGb2312StopsOrIsDroppedAtItsBytes)
{
    // A cell without a character, after a pair: the position is its own.
    run_result r = run_iconv({"-f", "GB2312", "-t", "HZ"}, "a\xB0\xA1\xA2\xA1"
                                                           "b");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("illegal input sequence at position 3"), std::string::npos) << r.err;
    EXPECT_EQ(run_iconv({"-c", "-f", "GB2312", "-t", "HZ"}, "a\xB0\xA1\xA2\xA1"
                                                            "b")
                  .out,
              "a~{0!~}b");
    r = run_iconv({"-f", "GB2312", "-t", "HZ"}, "a\xB0");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("incomplete character or shift sequence at end of buffer"), std::string::npos) << r.err;
}

TEST(GconvDirectSteps, CshzNamesHzGb2312)
{
    for (const char *name : {"CSHZ", "csHZ"})
        EXPECT_EQ(run_iconv({"-f", name, "-t", "UTF-8"}, sample_hz()).out, hz_as_utf8(sample_hz())) << name;
}

TEST(GconvDirectSteps, Utf8ToHzAsADirectStepConvertsAsTheRouteThroughInternal)
{
    // Not declared by default (//TRANSLIT reaches only steps that read
    // INTERNAL), but the module takes the step where a configuration does.
    const private_gconv_dir dir("direct", "module\tISO-10646/UTF8/\tHZ-GB2312//\t" ICV_GCONV_DIR "/HZGB2312ICV\t1\n"
                                          "module\tHZ-GB2312//\tINTERNAL\t" ICV_GCONV_DIR "/HZGB2312ICV\t1\n");
    const std::string utf8 = hz_as_utf8(sample_hz()) + "~\u2015";
    const run_result ok = run_iconv({"-f", "UTF-8", "-t", "HZ-GB2312"}, utf8, dir.path);
    const run_result bad = run_iconv({"-f", "UTF-8", "-t", "HZ-GB2312"},
                                     "a\xe9\xab\x94"
                                     "b",
                                     dir.path);
    const run_result dropped = run_iconv({"-c", "-f", "UTF-8", "-t", "HZ-GB2312"},
                                         "a\xe9\xab\x94"
                                         "b",
                                         dir.path);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, run_iconv({"-f", "UTF-8", "-t", "HZ-GB2312"}, utf8).out);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("illegal input sequence at position 1"), std::string::npos) << bad.err;
    EXPECT_EQ(dropped.out, "ab");
}

TEST(GconvConfiguration, ModuleNamedForAnotherPairIsRefusedNotRun)
{
    // A gconv-modules that names our module for a pair it does not convert.
    const private_gconv_dir dir("conf", "module\tNOT-HZ//\tINTERNAL\t" ICV_GCONV_DIR "/HZGB2312ICV\t1\n"
                                        "module\tINTERNAL\tNOT-HZ//\t" ICV_GCONV_DIR "/HZGB2312ICV\t1\n");
    const run_result from = run_iconv({"-f", "NOT-HZ", "-t", "UTF-8"}, "abc", dir.path);
    const run_result to = run_iconv({"-f", "UTF-8", "-t", "NOT-HZ"}, "abc", dir.path);
    // iconv_open fails as for a charset glibc does not know.
    const run_result unknown = run_iconv({"-f", "NO-SUCH-CHARSET", "-t", "UTF-8"}, "abc");
    for (const run_result &r : {from, to}) {
        EXPECT_EQ(r.status, unknown.status);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
}

} // namespace
