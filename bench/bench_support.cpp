/* The shared helpers of the benchmark's cases. */
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

#include "bench/bench_support.h"

// Times, rates and compares the converters' output, and starts child processes with a chosen
// environment. Failures here go through die, which leaves by exit(1): destructors of the callers'
// local objects do not run, and a parent waiting in run_program sees status 1.
void die(const char *what, const std::string &detail)
{
    fprintf(stderr, "hz_bench: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    exit(1);
}

// Steady clock, so only the difference of two readings means anything, and setting the system time
// cannot distort it.
double now_seconds()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Sorts its own copy, so the caller's times stay in round order. v must not be empty; an even
// count averages the middle two: {9, 1, 4, 2} gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> median_mbps(const std::vector<std::vector<double>> &times, size_t input_bytes)
{
    std::vector<double> mbps;
    for (const std::vector<double> &t : times)
        mbps.push_back(static_cast<double>(input_bytes) / 1e6 / median(t));
    return mbps;
}

// Where one string is a prefix of the other, the result is the shorter length.
size_t first_difference(const std::string &a, const std::string &b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        at++;
    return at;
}

// A skipped name loses even when it is also listed in cases.
bool options::wants(const char *name) const
{
    if (std::find(skipped.begin(), skipped.end(), name) != skipped.end())
        return false;
    return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
}

int run_program(const std::string &path, const std::vector<std::string> &args, const std::vector<std::string> &env,
                bool quiet)
{
    std::vector<std::string> envs(env);
    for (char **e = environ; *e != nullptr; e++)
        envs.push_back(*e); /* a name in env comes first, so it wins */
    std::vector<char *> argv{const_cast<char *>(path.c_str())}, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // envp points into envs, so envs must be complete first: a later push_back could move the
    // strings.
    for (const std::string &e : envs)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet)
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // Text still buffered here would otherwise appear after the child's output when stdout is not
    // a terminal.
    fflush(stdout);
    pid_t pid;
    const int err = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0)
        die("posix_spawn", path + ": " + strerror(err));
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        die("waitpid", strerror(errno));
    // A child killed by signal 9 gives 137, so death by signal is never 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Callers append their own "--case" arguments.
std::vector<std::string> child_options(const options &o)
{
    return {"--in-child",
            "--module",
            o.module,
            "--reverse-module",
            o.reverse_module,
            "--utf8-module",
            o.utf8_module,
            "--utf8-hz-module",
            o.utf8_hz_module,
            "--size-mib",
            std::to_string(o.size_mib),
            "--rounds",
            std::to_string(o.rounds)};
}
