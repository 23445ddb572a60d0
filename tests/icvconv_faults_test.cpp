/*
 * icvconv against faults around the conversion: a module that holds input
 * back, inputs that cannot be opened or read, outputs that fail (a full
 * file system, a file size limit) or would block, output files with links,
 * owners and closed directories, hostile file names and a module path that
 * points at the working directory.
 */
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>

#include "icvconv_runner.h"

namespace {

// Runs the built icvconv as a separate process under failing conditions and judges it by exit
// status, output bytes and messages. Most tests go through run() of the fixture; its stdout_file,
// stderr_file and cwd members are set before a call and stay in force for later runs of the same
// test. The pipe test spawns the program itself, because run() sends output to a file. In these
// tests status 1 stands for a conversion or input/output failure, and 2 for a module search that
// is refused or finds nothing.
const std::string line_dir = ICV_LINE_MODULE_DIR;

std::string repeated(const std::string &piece, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += piece;
    return s;
}

// Starts icvconv with args, its standard output the write end of pipe p
// (closed here, so that only the program holds it) and, when given, its
// standard error err_file. The process, below 0 if it could not start.
pid_t start_into_pipe(std::vector<std::string> args, int p[2], const std::string &err_file = "")
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
    if (!err_file.empty())
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    std::vector<std::string> command = icv_test::target_command(icvconv, args);
    std::vector<char *> argv = icv_test::argv_of(command);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    return pid;
}

// The search resumes one byte after each hit, so overlapping matches count too: "aa" occurs twice
// in "aaa".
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
    // Six bytes for the first three lines and 29 times two for the rest make 64, so the first read
    // ends exactly at the end of a line.
    ASSERT_EQ(first_read.size(), 64u);
    const std::string in = fixture("lines.txt", first_read + repeated("c\n", 200));
    Result r = run({"--module-dir", line_dir, "-f", "LINE", "-t", "UCS-4LE", "--buffer-size", "64", in});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, ucs4le("a\nb\n")) << r.err;
    // A single message shows that the conversion stopped at the bad line and did not go on with
    // the remaining pieces.
    EXPECT_EQ(count_of(r.err, "icvconv: "), 1u) << r.err;
    EXPECT_NE(r.err.find(in + ": invalid input at byte offset 4 (line 3): ff 0a"), std::string::npos) << r.err;

    // Valid lines all the way go through the same pieces.
    const std::string good = fixture("good.txt", "a\nb\n" + repeated("c\n", 300));
    Result ok = run({"--module-dir", line_dir, "-f", "LINE", "-t", "UCS-4LE", "--buffer-size", "64", good});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, ucs4le("a\nb\n" + repeated("c\n", 300)));
}

// The names in dir but those starting with a dot (the runner's files).
std::vector<std::string> visible_entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string()[0] != '.')
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(IcvconvTest, AnInputThatCannotBeOpenedOrReadIsSkippedAndTheOutputFileLeftAsItWas)
{
    const std::string good = fixture("good.hz", "A~{0!~}\n"), missing = path("misspelt.hz"), dir = path("dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const struct {
        std::string input, message;
    } unusable[] = {
        {missing, "cannot open input file " + missing + ": " + std::strerror(ENOENT)},
        {dir, dir + ": read error: " + std::strerror(EISDIR)},
    };
    for (const auto &u : unusable) {
        const std::vector<std::vector<std::string>> inputs = {{u.input}, {good, u.input}, {u.input, good}};
        for (const auto &names : inputs) {
            const std::string out = fixture("out", "old");
            ASSERT_EQ(chmod(out.c_str(), 0640), 0);
            std::vector<std::string> args{"-o", out};
            args.insert(args.end(), names.begin(), names.end());
            Result r = run(hz(args));
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(u.message), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("output file " + out + " left as it was"), std::string::npos) << r.err;
            EXPECT_EQ(read_file(out), "old") << names.size();
            struct stat sb;
            ASSERT_EQ(stat(out.c_str(), &sb), 0);
            EXPECT_EQ(sb.st_mode & 07777, 0640u);
            // No temporary file is left beside it.
            EXPECT_EQ(visible_entries(dir_), (std::vector<std::string>{"dir", "good.hz", "out"}));
            // To standard output the others are converted all the same.
            Result shown = run(hz(names));
            EXPECT_EQ(shown.status, 1) << shown.err;
            EXPECT_EQ(shown.out, ucs4le(names.size() == 1 ? "" : "A啊\n")) << u.input;
        }
    }
    // A name not yet taken stays free.
    Result fresh = run(hz({"-o", path("new"), missing}));
    EXPECT_EQ(fresh.status, 1);
    EXPECT_FALSE(std::filesystem::exists(path("new")));
}

TEST_F(IcvconvTest, AFileCutShortWhileItIsReadIsAReadError)
{
    const std::string in = fixture("long.hz", std::string(1 << 20, 'a'));
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t pid = start_into_pipe(hz({in}), p, path("err"));
    ASSERT_GT(pid, 0);
    // The program waits on a full pipe, its input half read; then the file
    // is cut short under it.
    int queued = 0;
    for (int i = 0; i < 500 && queued < 65536; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(ioctl(p[0], FIONREAD, &queued), 0);
    }
    ASSERT_EQ(truncate(in.c_str(), 1000), 0);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << "status " << ws;
    const std::string err = read_file(path("err"));
    EXPECT_NE(err.find(in + ": read error: the file was cut short while it was read (from 1048576 to 1000 bytes)"),
              std::string::npos)
        << err;
}

// A tmpfs of 64 KiB mounted on a directory for one test, when the test
// runs as root; unmounted (and the directory removed) at the end.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string &where) : path_(where)
    {
        if (geteuid() != 0 || mkdir(path_.c_str(), 0755) != 0)
            return;
        mounted_ = mount("icvconv-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
        rmdir(path_.c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST_F(IcvconvTest, AWriteErrorLeavesTheOutputFileAsItWas)
{
    // 24 KiB of input become 96 KiB of UCS-4LE.
    const std::string in = fixture("in.hz", std::string(24 * 1024, 'a'));
    // A file size limit, with SIGXFSZ ignored, makes a write fail with EFBIG
    // wherever the test runs.
    {
        const std::string out = fixture("out", "old");
        rlimit old_limit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        rlimit limit = old_limit;
        limit.rlim_cur = 64 * 1024;
        void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        Result r = run(hz({"-o", out, in}));
        setrlimit(RLIMIT_FSIZE, &old_limit);
        signal(SIGXFSZ, old_handler);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("write error on " + out + ": " + std::strerror(EFBIG)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("output file " + out + " left as it was"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(out), "old");
        EXPECT_EQ(visible_entries(dir_), (std::vector<std::string>{"in.hz", "out"}));
    }
    // A full file system, for a file with one name and for one with two.
    SmallFileSystem fs(path("fs"));
    if (!fs.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (the test runs as root in CI)";
    const std::string out = path("fs/out");
    write_file(out, "old");
    for (bool linked : {false, true}) {
        if (linked) {
            ASSERT_EQ(link(out.c_str(), path("fs/other").c_str()), 0);
        }
        Result r = run(hz({"-o", out, in}));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("write error on " + out + ": " + std::strerror(ENOSPC)), std::string::npos) << r.err;
        EXPECT_EQ(read_file(out), "old") << linked;
        const std::vector<std::string> names =
            linked ? std::vector<std::string>{"other", "out"} : std::vector<std::string>{"out"};
        EXPECT_EQ(visible_entries(path("fs")), names);
    }
}

TEST_F(IcvconvTest, TheOutputFileKeepsItsLinksOwnerAndPlace)
{
    const std::string in = fixture("in.hz", "A~{0!~}\n"), text = ucs4le("A啊\n");
    // A dangling symbolic link: the file it names is created, the link stays.
    ASSERT_EQ(symlink("sub/later", path("link").c_str()), 0);
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    Result linked = run(hz({"-o", path("link"), in}));
    EXPECT_EQ(linked.status, 0) << linked.err;
    struct stat sb;
    ASSERT_EQ(lstat(path("link").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    EXPECT_EQ(read_file(path("sub/later")), text);

    // Hard links: every name sees the new text, the file stays the same.
    const std::string out = fixture("out", "old");
    ASSERT_EQ(link(out.c_str(), path("other").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    Result hard = run(hz({"-o", out, in}));
    EXPECT_EQ(hard.status, 0) << hard.err;
    EXPECT_EQ(read_file(path("other")), text);
    ASSERT_EQ(stat(out.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_ino, before.st_ino);
    EXPECT_EQ(sb.st_nlink, 2u);

    // Owner, group and mode of a file root converts for someone else.
    if (geteuid() == 0) {
        const std::string theirs = fixture("theirs", "old");
        ASSERT_EQ(chown(theirs.c_str(), 1234, 1235), 0);
        ASSERT_EQ(chmod(theirs.c_str(), 0604), 0);
        Result owned = run(hz({"-o", theirs, in}));
        EXPECT_EQ(owned.status, 0) << owned.err;
        ASSERT_EQ(stat(theirs.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, 1234u);
        EXPECT_EQ(sb.st_gid, 1235u);
        EXPECT_EQ(sb.st_mode & 07777, 0604u);
        EXPECT_EQ(read_file(theirs), text);
    }

    // A writable file in a directory the user cannot write: written as
    // "> FILE" would, through a temporary file in $TMPDIR.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string tmp = path("tmp"), closed = path("closed");
    ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    const std::string file = closed + "/file";
    write_file(file, "old");
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
    ASSERT_EQ(chmod(in.c_str(), 0644), 0);
    as_user = 65534;
    env = {"TMPDIR=" + tmp};
    // Root runs the program as nobody, who must reach it and its modules.
    if (geteuid() == 0 && run({"-l", "--module-dir", module_dir}).status != 0) {
        ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
        GTEST_SKIP() << "user 65534 cannot run the build's icvconv (a build tree closed to others)";
    }
    Result shut = run(hz({"-o", file, in}));
    EXPECT_EQ(shut.status, 0) << shut.err;
    EXPECT_EQ(read_file(file), text);
    EXPECT_EQ(visible_entries(closed), std::vector<std::string>{"file"});
    EXPECT_EQ(visible_entries(tmp), std::vector<std::string>{});
    // A new file there cannot be made, as with "> FILE".
    Result fresh = run(hz({"-o", closed + "/new", in}));
    EXPECT_EQ(fresh.status, 1);
    EXPECT_NE(fresh.err.find("cannot create a temporary file beside " + closed + "/new"), std::string::npos)
        << fresh.err;
    ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
}

TEST_F(IcvconvTest, WriteErrorsOnStandardOutputAreReportedOnEveryPath)
{
    const std::string in = fixture("in.hz", "A~{0!~}\n");
    const std::vector<std::vector<std::string>> paths = {
        {"--help"}, {"--version"}, {"-l"}, {"-l", "--module-dir", fake_dir}, hz({in}), hz({}),
    };
    // Writes to /dev/full fail with ENOSPC. The setting holds for the whole loop, and run() does
    // not read the output back.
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
    const std::vector<std::string> args{"--module-dir",        module_dir, "-f", "UCS-4LE", "-t", "HZ-GB2312",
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
    const pid_t pid = start_into_pipe(hz({in}), p);
    ASSERT_GT(pid, 0);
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
    // The name holds a real escape byte and a real newline. Messages must show them as \033 and
    // \n, and a backslash in a name doubled, so that the two cannot be confused.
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
        // A newline let through from a name would start a line without the "icvconv: " prefix.
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("icvconv: ", 0), 0u) << line;
    }
}

TEST_F(IcvconvTest, AModulePathRelativeToTheWorkingDirectoryIsRefused)
{
    // A module planted where the program happens to run.
    std::filesystem::copy_file(fake_dir + "/TOY%UCS-4LE.so", path("TOY%UCS-4LE.so"));
    // The program now runs in the directory that holds the copied module, so a search there would
    // find it.
    cwd = dir_;
    // An empty element counts as relative as well: ":" has nothing else, and "/nonexistent:" has
    // one after an absolute name.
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
    // The message gives the resolved directory and not ".", hence canonical(), which also follows
    // symbolic links on the way to the scratch directory.
    Result missing = run({"--module-dir", ".", "-f", "NOPE", "-t", "UCS-4LE"}, "A");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("NOPE%UCS-4LE.so not found in " + std::filesystem::canonical(dir_).string()),
              std::string::npos)
        << missing.err;
}

} // namespace
