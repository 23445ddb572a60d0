/*
 * icvconv's iconv(1) habits: the //TRANSLIT and //IGNORE suffixes, the
 * locale's character set as the default encoding, the exit status when
 * text was lost, and an output file that is replaced only at the end and
 * left as it was when a signal ends the conversion.
 */
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <sys/resource.h>
#include <thread>

#include "icvconv_runner.h"

namespace {

// Puts extra after six fixed arguments, so that index 5 is the value of -t in every list built
// here. The suffix test prints args[5] to name a failing case, so a fixed argument added in front
// would make it print the wrong one.
std::vector<std::string> reverse_no_plugin(const std::string &to, std::vector<std::string> extra = {})
{
    std::vector<std::string> args{"--module-dir", NO_PLUGIN_MODULE_DIR, "-f", "UCS-4LE", "-t", to};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The length is given because the literal holds null bytes: without it the string would end at the
// first byte and be empty. Read as a little-endian UCS-4 unit the four bytes are 0xD800, a
// surrogate, which is not a character and so counts as invalid input.
const std::string surrogate("\x00\xD8\x00\x00", 4);

// Runs each argument list over its input and checks status, output and message together. Two kinds
// of loss are kept apart: the euro sign is valid but has no form in HZ-GB2312, while the surrogate
// is invalid in the input itself.
TEST_F(IcvconvTest, SuffixesOfTheOutputNameChooseThePolicies)
{
    program = ICVCONV_NO_PLUGIN_PATH;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string expected;
        int status;
        const char *message; // part of standard error, or ""
    } cases[] = {
        // Asked for, the replacement is quiet under -q.
        {reverse_no_plugin("HZ-GB2312//TRANSLIT", {"-q"}), ucs4le("A€B"), "A?B", 0, ""},
        {reverse_no_plugin("hz-gb2312//translit", {"-q"}), ucs4le("A€B"), "A?B", 0, ""},
        {reverse_no_plugin("HZ-GB2312//"), ucs4le("A€B"), "A?B", 1, "became \"?\""},
        {reverse_no_plugin("HZ-GB2312//IGNORE"), ucs4le("A") + surrogate + ucs4le("B"), "AB", 1,
         "invalid input was dropped"},
        // //IGNORE and -c drop what the output lacks too, as iconv(1) does.
        {reverse_no_plugin("HZ-GB2312//IGNORE"), ucs4le("A€B"), "AB", 1,
         "1 character had no identical form in HZ-GB2312 and was dropped"},
        {reverse_no_plugin("HZ-GB2312", {"-c", "-q"}), ucs4le("A€€B"), "AB", 1, ""},
        {reverse_no_plugin("HZ-GB2312//TRANSLIT//IGNORE"), ucs4le("A€") + surrogate + ucs4le("B"), "A?B", 1,
         "invalid input was dropped"},
        {reverse_no_plugin("HZ-GB2312//TRANSLIT,IGNORE", {"-q"}), ucs4le("A€B"), "A?B", 0, ""},
        {{"--module-dir", module_dir, "-f", "HZ", "-t", "UCS-4LE//IGNORE"},
         "A\x80"
         "B",
         ucs4le("AB"),
         1,
         "invalid input was dropped"},
        {reverse_no_plugin("HZ-GB2312//NOPE"), ucs4le("A"), "", 2, "unknown suffix 'NOPE'"},
        {reverse_no_plugin("HZ-GB2312//IGNORE", {"--hex-invalid"}), ucs4le("A"), "", 2, "cannot be used together"},
        {reverse_no_plugin("HZ-GB2312//TRANSLIT", {"--discard-unmappable"}), ucs4le("A"), "", 2,
         "cannot be used together"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args[5] << ": " << r.err;
        EXPECT_EQ(r.out, c.expected) << c.args[5];
        // An empty message is a check of its own: standard error must then be empty, not merely go
        // unexamined.
        if (*c.message)
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[5] << ": " << r.err;
        else
            EXPECT_EQ(r.err, "") << c.args[5];
    }
}

// Drives the completion function without an interactive shell: a script sets the variables bash
// would set, calls the function and prints its replies.
TEST_F(IcvconvTest, BashCompletesEncodingNamesInTheCaseTyped)
{
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "no bash";
    if (icv_test::EMULATED)
        GTEST_SKIP() << "bash cannot start the emulated target's icvconv";
    program = "/bin/bash";
    // Cuts the file name off the program's path. The directory goes first in PATH below, so that
    // an installed icvconv is not found before this one.
    const std::string dir = icvconv.substr(0, icvconv.rfind('/'));
    env = {"PATH=" + dir + ":/usr/bin:/bin"};
    const struct {
        // The text is pasted unquoted into a bash array, so spaces separate the words. "icvconv
        // --to-code = H" makes four of them, the "=" on its own, and COMP_CWORD becomes 4 - 1 = 3,
        // the index of "H". In "--to-code=h" the option and value are one word, so the replies
        // must repeat the option.
        const char *words; // what was typed, as bash splits it; the last is completed
        const char *expected;
    } cases[] = {
        {"icvconv --to-code = H", "HZ HZ-GB-2312 HZ-GB2312 HZGB2312"},
        {"icvconv --to-code=h", "--to-code=hz --to-code=hz-gb-2312 --to-code=hz-gb2312 --to-code=hzgb2312"},
        {"icvconv -t hz-", "hz-gb-2312 hz-gb2312"},
        {"icvconv -f u", "ucs-4le utf-8 utf8"},
        {"icvconv -f cs", "csgb2312 cshz"},
        {"icvconv -t E", "EUC-CN EUCCN"},
        {"icvconv --from-code = UT", "UTF-8 UTF8"},
        {"icvconv -t HZ//T", "HZ//TRANSLIT HZ//TRANSLIT//IGNORE"},
        {"icvconv --to-code = hz//i", "hz//ignore"},
        {"icvconv --verb", "--verbose"},
    };
    for (const auto &c : cases) {
        const std::string script = "source " ICVCONV_COMPLETION "\n"
                                   "COMP_WORDS=(" +
                                   std::string(c.words) +
                                   ")\n"
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                   "_icvconv\n"
                                   "echo \"${COMPREPLY[*]}\"\n";
        // Here -c is bash's option to run a script, not icvconv's, since program now names bash.
        Result r = run({"-c", script}, "", module_dir.c_str());
        EXPECT_EQ(r.status, 0) << r.err;
        // The replies are joined by spaces in the order the function gave them, so a change of
        // order fails too. The newline comes from echo.
        EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.words;
    }
}

// Tries to build a locale object and frees it again, which tells whether the locale is installed
// without changing the one this process uses.
bool have_locale(const char *name)
{
    locale_t l = newlocale(LC_ALL_MASK, name, nullptr);
    if (l)
        freelocale(l);
    return l != nullptr;
}

TEST_F(IcvconvTest, EncodingsDefaultToTheLocalesCharacterSet)
{
    if (!have_locale("C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    const std::string sample = samples + "/sample.hz";
    const std::string utf8 = read_file(samples + "/sample.expected.utf8");
    // LC_ALL overrides LANG and the other LC_ variables, so the outcome does not depend on the
    // locale the tests are started in.
    env = {"LC_ALL=C.UTF-8"};
    // Without -t the output encoding comes from the locale; the next run leaves out -f instead, to
    // cover the input side.
    Result to_utf8 = run({"--module-dir", module_dir, "-f", "HZ-GB2312", sample});
    EXPECT_EQ(to_utf8.status, 0) << to_utf8.err;
    // Compared inside EXPECT_TRUE so that a mismatch does not print both whole texts.
    EXPECT_TRUE(to_utf8.out == utf8);
    Result from_utf8 = run({"--module-dir", module_dir, "-t", "HZ"}, "A啊\n");
    EXPECT_EQ(from_utf8.status, 0) << from_utf8.err;
    EXPECT_EQ(from_utf8.out, "A~{0!~}\n");
    // A suffix with no name before it still takes the locale's encoding, and the policy applies to
    // that.
    Result translit = run({"--module-dir", module_dir, "-f", "HZ", "-t", "//TRANSLIT", sample});
    EXPECT_EQ(translit.status, 0) << translit.err;
    EXPECT_TRUE(translit.out == utf8);

    // The C locale's character set has no module: the message names it.
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--module-dir", module_dir, "-f", "HZ", sample},
         "the output encoding defaults to the locale's character set ANSI_X3.4-1968; give it with -t NAME"},
        {{"--module-dir", module_dir, "-t", "HZ", sample},
         "the input encoding defaults to the locale's character set ANSI_X3.4-1968; give it with -f NAME"},
    };
    env = {"LC_ALL=C"};
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The run is refused before anything is converted, so standard output stays empty.
        EXPECT_EQ(r.out, "");
    }
}

// Compares the whole of standard error, so an extra or reworded note fails. A loss the options
// asked for, as with --discard-unmappable, --hex-unmappable or --replace-invalid, gives status 0;
// -c gives 1 when it drops something and 0 when it had nothing to drop.
TEST_F(IcvconvTest, ExitStatusTellsWhetherTextWasLostUnasked)
{
    const std::string euro = ucs4le("A€B"), bad = ucs4le("A") + surrogate + ucs4le("B");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        // From UCS-4LE the notes count characters, but from UTF-8 they count input bytes: the one
        // euro sign in the last case is E2 82 AC, hence "3 input bytes".
        std::string message; // the whole of standard error
    } cases[] = {
        {reverse_no_plugin("HZ-GB2312"), euro, 1,
         "icvconv: note: 1 character had no identical form in HZ-GB2312 and became \"?\"\n"},
        // The note explains the status, so -q keeps it.
        {reverse_no_plugin("HZ-GB2312", {"-q"}), euro, 1,
         "icvconv: note: 1 character had no identical form in HZ-GB2312 and became \"?\"\n"},
        {reverse_no_plugin("HZ-GB2312", {"--discard-unmappable"}), euro, 0,
         "icvconv: note: 1 character had no identical form in HZ-GB2312\n"},
        {reverse_no_plugin("HZ-GB2312", {"--hex-unmappable", "-q"}), euro, 0, ""},
        {reverse_no_plugin("HZ-GB2312", {"-c"}), bad, 1, "icvconv: note: invalid input was dropped\n"},
        {reverse_no_plugin("HZ-GB2312", {"-c", "-s"}), bad, 1, ""},
        {reverse_no_plugin("HZ-GB2312", {"-c"}), ucs4le("AB"), 0, ""},
        {reverse_no_plugin("HZ-GB2312", {"-c"}), ucs4le("A€€B"), 1,
         "icvconv: note: 2 characters had no identical form in HZ-GB2312 and were dropped\n"},
        {reverse_no_plugin("HZ-GB2312", {"--replace-invalid"}), bad, 0, ""},
        {{"--module-dir", module_dir, "-f", "UTF-8", "-t", "HZ"},
         "A€B",
         1,
         "icvconv: note: 3 input bytes had no identical form in HZ-GB2312 and became \"?\"\n"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        EXPECT_EQ(r.err, c.message) << c.args.back();
    }
}

// Names starting with a dot are left out, which covers "." and ".." as well. The rest are sorted
// because readdir promises no order. A directory that cannot be opened gives an empty list, the
// same as an empty one.
std::vector<std::string> entries_of(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The steps share one output file and build on each other: each checks the text the last run left
// there, and the final listing expects the files of all of them.
TEST_F(IcvconvTest, OutputFileIsReplacedWholeAtTheEnd)
{
    const std::string out = fixture("out", "old");
    // 0640 differs from the 0644 a new file gets under umask 022, so a replaced file that lost its
    // old mode would show.
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    const std::string in = fixture("in.hz", "A~{0!~}\n");

    Result ok = run(hz({"-o", out, in}));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(read_file(out), ucs4le("A啊\n"));
    struct stat sb;
    ASSERT_EQ(stat(out.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);

    // After an error what converted is kept, as iconv(1) does.
    Result bad = run(hz({"-o", out, fixture("bad.hz", "AB\x80")}));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(read_file(out), ucs4le("AB"));

    // A symbolic link stays; the file it names gets the output.
    ASSERT_EQ(symlink("out", path("link").c_str()), 0);
    Result linked = run(hz({"-o", path("link"), in}));
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(read_file(out), ucs4le("A啊\n"));
    struct stat lsb;
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(lstat(path("link").c_str(), &lsb), 0);
    EXPECT_TRUE(S_ISLNK(lsb.st_mode));

    // A new file gets the permissions umask allows.
    const mode_t mask = umask(022);
    Result fresh = run(hz({"-o", path("new"), in}));
    // The mask belongs to the process and is inherited by the program it starts, so it is set
    // before the run and put back straight after it, ahead of the checks.
    umask(mask);
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    ASSERT_EQ(stat(path("new").c_str(), &sb), 0);
    // 0666 without the bits of 022 is 0644. A mode of 0600, usual for temporary files, would fail
    // here.
    EXPECT_EQ(sb.st_mode & 07777, 0644u);

    // No temporary file is left anywhere.
    EXPECT_EQ(entries_of(dir_), (std::vector<std::string>{"bad.hz", "in.hz", "link", "new", "out"}));
}

// Waits up to five seconds for cond.
template <class F>
bool eventually(F cond)
{
    // 500 rounds of 10 ms make the five seconds. The condition is tested before each sleep, so one
    // that already holds costs no wait.
    for (int i = 0; i < 500; i++) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(IcvconvTest, ASignalLeavesTheOutputFileAsItWas)
{
    // SIGQUIT would dump a core.
    rlimit old_core{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &old_core), 0);
    rlimit no_core = old_core;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored at
    // the end without privileges. Child processes inherit the limit.
    no_core.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    // SIGKILL has to come last: the temporary file it leaves behind would add to the three entries
    // a later round waits for.
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGKILL};
    for (int sig : signals) {
        const std::string out = fixture("out", "old");
        const std::string fifo = path("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> command = icv_test::target_command(icvconv, hz({"-o", out, fifo}));
        std::vector<char *> argv = icv_test::argv_of(command);
        // Whatever this test inherited, the program starts with the default
        // dispositions (icvconv leaves an ignored signal ignored).
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        // SIGKILL is kept out of the set because its disposition cannot be changed.
        for (int s : signals)
            if (s != SIGKILL)
                sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        // Without this flag the set of default signals given above would be ignored.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attr);
        // The conversion is under way: its input is open, output written
        // to the temporary file, and the writer keeps the pipe open.
        const int w = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        const std::string text = "A~{0!~}\n";
        ASSERT_EQ(write(w, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // The three entries are the output file, the FIFO and the temporary file. Waiting for the
        // third makes sure the signal arrives in the middle of the conversion, not before it.
        EXPECT_TRUE(eventually([&] { return entries_of(dir_).size() == 3; })) << "no temporary file";
        kill(pid, sig);
        int ws = 0;
        waitpid(pid, &ws, 0);
        // The write end is closed only after the program has ended. Closed earlier, it would give
        // the program an end of input, and the conversion could finish and replace the file before
        // the signal took effect.
        close(w);
        // The program must die of the signal itself; an ordinary exit with an error status does
        // not pass.
        EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == sig) << "status " << ws;
        EXPECT_EQ(read_file(out), "old") << strsignal(sig);
        // The next round makes a FIFO of the same name, and mkfifo fails on a name that exists.
        unlink(fifo.c_str());
        if (sig != SIGKILL) {
            EXPECT_EQ(entries_of(dir_), (std::vector<std::string>{"out"})) << strsignal(sig);
            continue;
        }
        // No handler sees SIGKILL: its temporary file stays, and the next
        // run does not trip over it.
        const std::vector<std::string> left = entries_of(dir_);
        // The FIFO is already unlinked, so the two entries are the output file and the leftover
        // temporary file.
        ASSERT_EQ(left.size(), 2u);
        Result again = run(hz({"-o", out}), "A~{0!~}\n");
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(read_file(out), ucs4le("A啊\n"));
        // The same names as before: the new run neither removed the leftover file nor added one of
        // its own.
        EXPECT_EQ(entries_of(dir_), left);
    }
    setrlimit(RLIMIT_CORE, &old_core);
}

// Runs the program on a terminal whose master side the test reads, feeds it through a FIFO,
// interrupts it once progress has appeared and checks the last bytes it wrote.
TEST_F(IcvconvTest, ProgressOfAPipeShowsBytesAndRateAndAnInterruptErasesIt)
{
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int master = -1;
    const pid_t pid = start_on_terminal(hz({"--progress-interval", "0", "-o", path("out"), fifo}), master);
    ASSERT_GT(pid, 0);
    // Opening a FIFO for writing blocks until a reader has opened it, so after this line the
    // program has its input open.
    const int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    const std::string text(100, 'a');
    ASSERT_EQ(write(w, text.data(), text.size()), 100);
    std::string shown;
    char buf[4096];
    // The terminal may deliver the progress line in pieces, so reads are gathered until the rate
    // appears. An end or error stops the loop, and the check below then reports what was seen.
    while (shown.find("B/s") == std::string::npos) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        shown.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(shown.find("fifo: 100 B, "), std::string::npos) << shown;
    kill(pid, SIGINT);
    // Reads what is left, the erasing sequence included, until the program's side of the terminal
    // is closed; on Linux that read then fails instead of returning 0.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, static_cast<size_t>(n));
    int ws = 0;
    waitpid(pid, &ws, 0);
    close(w);
    close(master);
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGINT) << "status " << ws;
    // A carriage return goes back to the first column, and ESC [ K clears from there to the end of
    // the line.
    const std::string erase = "\r\033[K";
    // With less text than this the subtraction below would wrap round and substr would throw.
    ASSERT_GE(shown.size(), erase.size());
    EXPECT_EQ(shown.substr(shown.size() - erase.size()), erase) << shown;
}

} // namespace
