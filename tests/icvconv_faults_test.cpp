/*
 * icvconv against faults around the conversion: a module that holds input
 * back, inputs that cannot be opened, outputs that fail or would block,
 * hostile file names and a module path that points at the working
 * directory.
 */
#include "icvconv_runner.h"

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

const std::string line_dir = ICV_LINE_MODULE_DIR;

std::string repeated(const std::string &piece, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += piece;
    return s;
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST_F(IcvconvTest, AFailureWhileATailIsFedInPiecesEndsTheConversion)
{
    // The module takes one line a call. With reads of 64 bytes the second
    // read leaves a tail as long as the room kept for one, which is fed in
    // shorter pieces; its first line is invalid.
    const std::string first_read = "a\nb\n\xff\n" + repeated("c\n", 29);
    ASSERT_EQ(first_read.size(), 64u);
    const std::string in = fixture("lines.txt", first_read + repeated("c\n", 200));
    Result r = run({"--module-dir", line_dir, "-f", "LINE", "-t", "UCS-4LE", "--buffer-size", "64", in});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, ucs4le("a\nb\n")) << r.err;
    EXPECT_EQ(count_of(r.err, "icvconv: "), 1u) << r.err;
    EXPECT_NE(r.err.find(in + ": invalid input at byte offset 4 (line 3): ff 0a"), std::string::npos) << r.err;

    // Valid lines all the way go through the same pieces.
    const std::string good = fixture("good.txt", "a\nb\n" + repeated("c\n", 300));
    Result ok = run({"--module-dir", line_dir, "-f", "LINE", "-t", "UCS-4LE", "--buffer-size", "64", good});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, ucs4le("a\nb\n" + repeated("c\n", 300)));
}

TEST_F(IcvconvTest, AnInputThatCannotBeOpenedLeavesTheOutputFileAsItWas)
{
    const std::string good = fixture("good.hz", "A~{0!~}\n"), missing = path("misspelt.hz");
    const std::vector<std::vector<std::string>> inputs = {{missing}, {good, missing}, {missing, good}};
    for (const auto &names : inputs) {
        const std::string out = fixture("out", "old");
        ASSERT_EQ(chmod(out.c_str(), 0640), 0);
        std::vector<std::string> args{"-o", out};
        args.insert(args.end(), names.begin(), names.end());
        Result r = run(hz(args));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot open input file " + missing), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("output file " + out + " left as it was"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(out), "old") << names.size();
        struct stat sb;
        ASSERT_EQ(stat(out.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 07777, 0640u);
        // No temporary file is left beside it.
        size_t entries = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            entries += e.path().filename().string()[0] != '.';
        EXPECT_EQ(entries, 2u);
    }
    // A name not yet taken stays free.
    Result fresh = run(hz({"-o", path("new"), missing}));
    EXPECT_EQ(fresh.status, 1);
    EXPECT_FALSE(std::filesystem::exists(path("new")));
}

TEST_F(IcvconvTest, WriteErrorsOnStandardOutputAreReportedOnEveryPath)
{
    const std::string in = fixture("in.hz", "A~{0!~}\n");
    const std::vector<std::vector<std::string>> paths = {
        {"--help"}, {"--version"}, {"-l"}, {"-l", "--module-dir", fake_dir}, hz({in}), hz({}),
    };
    stdout_file = "/dev/full";
    for (const auto &args : paths) {
        Result r = run(args, "A~{0!~}\n");
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("icvconv: write error on standard output: " + std::string(std::strerror(ENOSPC))),
                  std::string::npos)
            << args[0] << ": " << r.err;
    }
}

TEST_F(IcvconvTest, AMessageThatCannotBeWrittenFailsTheRun)
{
    // A successful conversion whose note goes nowhere.
    const std::vector<std::string> args{"--module-dir", module_dir, "-f", "UCS-4LE", "-t", "HZ-GB2312",
                                        "--discard-unmappable"};
    Result noted = run(args, ucs4le("A€"));
    EXPECT_EQ(noted.status, 0) << noted.err;
    EXPECT_NE(noted.err.find("note: 1 character had no identical form"), std::string::npos) << noted.err;
    stderr_file = "/dev/full";
    EXPECT_EQ(run(args, ucs4le("A€")).status, 1);
    EXPECT_EQ(run(args, ucs4le("A")).status, 0);
}

TEST_F(IcvconvTest, ANonBlockingStandardOutputIsWaitedFor)
{
    const std::string text = repeated("A~{0!~}\n", 128 * 1024);
    const std::string in = fixture("big.hz", text);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    std::vector<std::string> command = icv_test::target_command(icvconv, hz({in}));
    std::vector<char *> argv = icv_test::argv_of(command);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    // A slow reader: the pipe is full most of the time.
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<size_t>(n));
        if (got.size() % (64 * 1024) < sizeof buf)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(p[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "status " << ws;
    EXPECT_TRUE(got == ucs4le(repeated("A啊\n", 128 * 1024))) << got.size() << " bytes";
}

TEST_F(IcvconvTest, FileNamesInMessagesShowControlBytesEscaped)
{
    const std::string bad = fixture("bad\033[31m\nname.hz", "A\x80");
    const struct {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {hz({path("no\033]0;title\a\nsuch.hz")}), "cannot open input file " + path("no\\033]0;title\\a\\nsuch.hz")},
        {hz({path("back\\slash\ttab")}), "cannot open input file " + path("back\\\\slash\\ttab")},
        {hz({bad}), path("bad\\033[31m\\nname.hz") + ": invalid input at byte offset 1"},
        {hz({"-o", path("dir\033\n/out"), bad}), "cannot create a temporary file beside " + path("dir\\033\\n/out")},
    };
    for (const auto &c : cases) {
        Result r = run(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\a'), std::string::npos) << r.err;
        // Each message is one line of its own.
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("icvconv: ", 0), 0u) << line;
    }
}

TEST_F(IcvconvTest, AModulePathRelativeToTheWorkingDirectoryIsRefused)
{
    // A module planted where the program happens to run.
    std::filesystem::copy_file(fake_dir + "/TOY%UCS-4LE.so", path("TOY%UCS-4LE.so"));
    cwd = dir_;
    for (const std::string value : {".", "./", ":", "lib:.", "/nonexistent:"}) {
        Result r = run({"-f", "TOY", "-t", "UCS-4LE"}, "A", value.c_str());
        EXPECT_EQ(r.status, 2) << value << ": " << r.err;
        EXPECT_EQ(r.out, "") << value;
        EXPECT_NE(r.err.find("only absolute directory names are searched"), std::string::npos) << r.err;
        Result listed = run({"-l"}, "", value.c_str());
        EXPECT_EQ(listed.status, 2) << value;
        EXPECT_EQ(listed.out, "") << value;
    }
    // Asked for by name, a relative directory is taken: it is the one named now.
    Result asked = run({"--module-dir", ".", "-f", "TOY", "-t", "UCS-4LE"}, "A");
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out, ucs4le("A"));
    Result missing = run({"--module-dir", ".", "-f", "NOPE", "-t", "UCS-4LE"}, "A");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("NOPE%UCS-4LE.so not found in " + std::filesystem::canonical(dir_).string()),
              std::string::npos)
        << missing.err;
}

}  // namespace
