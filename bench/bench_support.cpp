/* The shared helpers of the benchmark's cases. */
#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

void die(const char *what, const std::string &detail)
{
    fprintf(stderr, "hz_bench: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    exit(1);
}

double now_seconds()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Sorts its own copy, so the caller's order survives. v must not be empty; an even count averages
// the middle two, so 1, 2, 4, 9 gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

size_t first_difference(const std::string &a, const std::string &b)
{
    // If one string is a prefix of the other, the result is the shorter length.
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        at++;
    return at;
}

bool options::wants(const char *name) const
{
    // A skip wins even over a case named explicitly.
    if (std::find(skipped.begin(), skipped.end(), name) != skipped.end())
        return false;
    return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
}
