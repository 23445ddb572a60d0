/*
 * What every case of the benchmark shares: failing loudly, the clock,
 * medians, rounds that rotate the contenders, the sink that counts (and on request keeps) converted output,
 * and the options the command line sets.
 */
#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t OUT_CHUNK = 64 * 1024;

[[noreturn]] void die(const char *what, const std::string &detail = "");
double now_seconds();
double median(std::vector<double> v);
/* Each contender's median rate, in 10^6 bytes of input per second, from
 * its times for input_bytes of input (as time_in_rotation gives them). */
std::vector<double> median_mbps(const std::vector<std::vector<double>> &times, size_t input_bytes);
/* The first byte offset where a and b differ, for reports. */
size_t first_difference(const std::string &a, const std::string &b);

/* Where converted output goes when a 64 KiB chunk is full: counted, and
 * kept when a check needs the bytes. */
struct sink {
    std::string *keep = nullptr;
    uint64_t bytes = 0;
    void drain(const char *p, size_t n)
    {
        bytes += n;
        if (keep != nullptr)
            keep->append(p, n);
    }
};

/* The times of rounds runs of each of n contenders, run(i, sink) running
 * the i-th. Each round starts with a different contender, so none always
 * runs right after the same neighbour. */
template <typename run_fn>
std::vector<std::vector<double>> time_in_rotation(size_t n, int rounds, run_fn run)
{
    std::vector<std::vector<double>> times(n);
    for (int r = 0; r < rounds; r++)
        for (size_t j = 0; j < n; j++) {
            const size_t i = (j + static_cast<size_t>(r)) % n;
            sink s;
            const double t0 = now_seconds();
            run(i, s);
            times[i].push_back(now_seconds() - t0);
        }
    return times;
}

struct options {
    std::string module;          /* HZ-GB2312%UCS-4LE.so */
    std::string reverse_module;  /* UCS-4LE%HZ-GB2312.so */
    std::string utf8_module;     /* HZ-GB2312%UTF-8.so */
    std::string utf8_hz_module;  /* UTF-8%HZ-GB2312.so */
    std::string short_installed; /* the forward module built to load a present plug-in */
    std::string short_absent;    /* the same, built with a path where nothing is */
    std::string baseline;        /* another build's module directory, for the baseline case */
    size_t size_mib = 64;
    int rounds = 7;
    int thread_rounds = 5;
    long short_ops = 20000;           /* open/convert/reset/close cycles per round */
    std::vector<std::string> cases;   /* empty: all */
    std::vector<std::string> skipped; /* --no-threads, --no-rss */
    std::string profile;              /* a corpus name: convert it once with the module only */
    int profile_bits = 0;             /* the behaviour bits of the --profile conversions */
    bool in_child = false;            /* run by another hz_bench for a case: no heading */
    bool wants(const char *name) const;
};

/* Runs path with args, env ("NAME=value") before the inherited
 * environment, standard output to /dev/null if quiet; its exit status. */
int run_program(const std::string &path, const std::vector<std::string> &args, const std::vector<std::string> &env,
                bool quiet);
/* The options a child hz_bench needs to measure what this one would. */
std::vector<std::string> child_options(const options &o);

#endif
