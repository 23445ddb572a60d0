/*
 * Running the built icvconv from tests: a scratch directory per test, the
 * program spawned with chosen arguments, standard input and environment,
 * or on a terminal, and its status, output and messages captured.
 */
#ifndef ICVCONV_RUNNER_H
#define ICVCONV_RUNNER_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pty.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "support/target_program.h"

extern char **environ;

namespace {

const std::string icvconv = ICVCONV_PATH;
const std::string module_dir = ICV_MODULE_DIR;
const std::string fake_dir = ICV_FAKE_MODULE_DIR;
const std::string samples = ICV_SAMPLES_DIR;

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// UCS-4LE of a UTF-8 text (well-formed input only: the fixtures).
std::string ucs4le(const std::string &utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; k++)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        for (int k = 0; k < 4; k++)
            out += static_cast<char>((cp >> (8 * k)) & 0xFF);
    }
    return out;
}

struct Result {
    int status = -1;
    std::string out, err;
};

// A scratch directory for fixtures and captured output.
class IcvconvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/icvconv_test.XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        nftw(
            dir_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 8,
            FTW_DEPTH | FTW_PHYS);
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string fixture(const std::string &name, const std::string &content) const
    {
        write_file(path(name), content);
        return path(name);
    }

    // Runs icvconv with args and input on standard input. module_path, when
    // not null, becomes ICV_MODULE_PATH; otherwise that variable is unset.
    // The program run(): icvconv, or a build of it for another plug-in path.
    std::string program = icvconv;
    // "NAME=VALUE" entries that run() puts in the environment, in place of
    // the test's own values.
    std::vector<std::string> env;
    // When set: the working directory of the program, and the files its
    // standard output and error go to (not read back: they may be devices).
    std::string cwd, stdout_file, stderr_file;
    // When not 0 and the test runs as root: the user the program runs as.
    uid_t as_user = 0;

    bool overridden(const char *entry) const
    {
        for (const std::string &e : env)
            if (std::strncmp(entry, e.c_str(), e.find('=') + 1) == 0)
                return true;
        return false;
    }

    Result run(const std::vector<std::string> &args, const std::string &input = "",
               const char *module_path = nullptr) const
    {
        std::string in = fixture(".stdin", input);
        const std::string err = stderr_file.empty() ? path(".stderr") : stderr_file;
        const std::string out = stdout_file.empty() ? path(".stdout") : stdout_file;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<std::string> env_store;
        for (char **e = environ; *e; e++)
            if (std::strncmp(*e, "ICV_MODULE_PATH=", 16) != 0 && !overridden(*e))
                env_store.emplace_back(*e);
        if (module_path)
            env_store.push_back(std::string("ICV_MODULE_PATH=") + module_path);
        env_store.insert(env_store.end(), env.begin(), env.end());
        std::vector<std::string> command = icv_test::target_command(program, args);
        std::vector<char *> argv = icv_test::argv_of(command), envp;
        for (std::string &e : env_store)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        Result r;
        if (as_user != 0 && geteuid() == 0) {
            pid = fork();
            if (pid == 0) {
                const int fds[] = {open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                                   open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
                for (int i = 0; i < 3; i++)
                    if (fds[i] < 0 || dup2(fds[i], i) < 0)
                        _exit(126);
                if ((!cwd.empty() && chdir(cwd.c_str()) != 0) || setgroups(0, nullptr) != 0 || setgid(as_user) != 0 ||
                    setuid(as_user) != 0)
                    _exit(126);
                execve(argv[0], argv.data(), envp.data());
                _exit(127);
            }
        }
        if (pid > 0 || posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
            int ws = 0;
            waitpid(pid, &ws, 0);
            r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        }
        posix_spawn_file_actions_destroy(&fa);
        if (stdout_file.empty())
            r.out = read_file(out);
        if (stderr_file.empty())
            r.err = read_file(err);
        return r;
    }

    // Starts icvconv with standard input, output and error on a new terminal,
    // whose other side is master; an interrupt ends it as it would from a
    // shell. Returns the process, below 0 if it could not start.
    pid_t start_on_terminal(const std::vector<std::string> &args, int &master) const
    {
        std::vector<std::string> all = icv_test::target_command(icvconv, args);
        std::vector<char *> argv = icv_test::argv_of(all);
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // Runs icvconv with standard input, output and error on a terminal and
    // returns what the terminal showed.
    Result run_on_terminal(const std::vector<std::string> &args) const
    {
        int master = -1;
        const pid_t pid = start_on_terminal(args, master);
        Result r;
        if (pid < 0)
            return r;
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            r.err.append(buf, static_cast<size_t>(n));
        int ws = 0;
        waitpid(pid, &ws, 0);
        close(master);
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        return r;
    }

    std::vector<std::string> hz(std::vector<std::string> extra) const
    {
        std::vector<std::string> args{"--module-dir", module_dir, "-f", "HZ-GB2312", "-t", "UCS-4LE"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::string dir_;
};

} // namespace

#endif
