/*
 * hz_bench: the modules side by side with the converters packaged for
 * Debian that do the same job (ICU's HZ, glibc iconv), on this machine, in
 * one process. Cases (bench/README.md):
 *   forward  HZ-GB2312 to UCS-4LE on mixed, ASCII and one-run text, with a
 *            vectorised widening loop as the limit;
 *   shapes   the same where nearly every character crosses a shift;
 *   reverse  UCS-4LE to HZ-GB2312;
 *   utf8     HZ-GB2312 to UTF-8 on the three throughput corpora;
 *   gb2312   HZ-GB2312 to GB2312 and back, with a plain copy as the limit,
 *            and the system iconv through the gconv adapter where
 *            GCONV_PATH names it;
 *   short    open + convert ~40 bytes + reset + close, per operation, with
 *            the plug-in installed and absent, by names through libicvhost,
 *            and through the gconv adapter;
 *   policy   each behaviour bit on valid text, against none;
 *   threads  aggregate throughput on 1, 2, 4 and 8 threads;
 *   memory   peak resident memory of a 1 GiB stream.
 * Converters alternate within each round; medians of the rounds are shown.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "bench/cases.h"

namespace {

const char *const CASES[] = {"forward", "shapes", "reverse", "utf8",    "utf8-hz", "gb2312",  "adapter",
                             "builds",  "short",  "policy",  "threads", "memory",  "baseline"};

[[noreturn]] void usage()
{
    die("usage: hz_bench [--module HZ-GB2312%UCS-4LE.so] [--reverse-module UCS-4LE%HZ-GB2312.so]\n"
        "    [--utf8-module HZ-GB2312%UTF-8.so] [--utf8-hz-module UTF-8%HZ-GB2312.so] [--baseline MODULE_DIR]\n"
        "    [--short-installed MODULE] [--short-absent MODULE] [--case NAME]... [--quick]\n"
        "    [--no-threads] [--no-rss]\n"
        "    [--size-mib N] [--rounds N] [--thread-rounds N] [--short-ops N] [--profile "
        "CORPUS|short-installed|short-absent|short-names|short-adapter] [--profile-bits N]\n"
        "  cases: forward shapes reverse utf8 utf8-hz gb2312 adapter builds short policy threads memory (default: "
        "all),\n"
        "         baseline (with --baseline: the modules against those in MODULE_DIR)\n"
        "  --quick: 8 MiB corpora, 3 rounds, 5000 short operations, no threads or memory\n"
        "           unless named with --case");
}

std::string sibling(const std::string &path, const char *name)
{
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

options parse(int argc, char **argv, size_t *stream_mib)
{
    options o;
    o.module = BENCH_MODULE_DIR "/HZ-GB2312%UCS-4LE.so";
    o.short_installed = BENCH_SHORT_INSTALLED;
    o.short_absent = BENCH_SHORT_ABSENT;
    bool quick = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        /* A count of at least `least`: one for sizes and rounds (a median of
         * no rounds is no figure), none for the stream child, whose empty
         * stream is the load-and-open figure. */
        auto count = [&](unsigned long least = 1) -> unsigned long {
            const std::string v = value();
            char *end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || v[0] == '-' || *end != '\0' || errno != 0 || n < least || n > 1000000000UL)
                usage();
            return n;
        };
        if (a == "--module")
            o.module = value();
        else if (a == "--reverse-module")
            o.reverse_module = value();
        else if (a == "--utf8-module")
            o.utf8_module = value();
        else if (a == "--utf8-hz-module")
            o.utf8_hz_module = value();
        else if (a == "--baseline")
            o.baseline = value();
        else if (a == "--short-installed")
            o.short_installed = value();
        else if (a == "--short-absent")
            o.short_absent = value();
        else if (a == "--size-mib")
            o.size_mib = count();
        else if (a == "--rounds")
            o.rounds = static_cast<int>(count());
        else if (a == "--thread-rounds")
            o.thread_rounds = static_cast<int>(count());
        else if (a == "--short-ops")
            o.short_ops = static_cast<long>(count());
        else if (a == "--case") {
            const std::string c = value();
            if (std::find(std::begin(CASES), std::end(CASES), c) == std::end(CASES))
                usage();
            o.cases.push_back(c);
        } else if (a == "--quick")
            quick = true;
        else if (a == "--no-threads")
            o.skipped.push_back("threads");
        else if (a == "--no-rss")
            o.skipped.push_back("memory");
        else if (a == "--profile")
            o.profile = value();
        else if (a == "--profile-bits") {
            const std::string v = value();
            char *end = nullptr;
            errno = 0;
            const unsigned long bits = std::strtoul(v.c_str(), &end, 0);
            if (v.empty() || *end != '\0' || errno != 0 || bits > 0xFFFFFFFFUL)
                usage();
            o.profile_bits = static_cast<int>(bits);
        } else if (a == "--in-child")
            o.in_child = true;
        else if (a == "--stream-mib")
            *stream_mib = count(0);
        else
            usage();
    }
    if (o.baseline.empty() && std::find(o.cases.begin(), o.cases.end(), "baseline") != o.cases.end())
        usage();
    if (o.reverse_module.empty())
        o.reverse_module = sibling(o.module, "UCS-4LE%HZ-GB2312.so");
    if (o.utf8_module.empty())
        o.utf8_module = sibling(o.module, "HZ-GB2312%UTF-8.so");
    if (o.utf8_hz_module.empty())
        o.utf8_hz_module = sibling(o.module, "UTF-8%HZ-GB2312.so");
    if (quick) {
        o.size_mib = std::min<size_t>(o.size_mib, 8);
        o.rounds = std::min(o.rounds, 3);
        o.thread_rounds = std::min(o.thread_rounds, 2);
        o.short_ops = std::min(o.short_ops, 5000L);
        if (o.cases.empty())
            o.cases = {"forward", "shapes", "reverse", "utf8", "utf8-hz", "gb2312", "adapter", "short", "policy"};
    }
    return o;
}

/* The module alone converting one corpus --rounds times, for a profiler
 * such as valgrind --tool=callgrind or perf. */
int profile(const options &o, const module_entry_points &m)
{
    if (o.profile.rfind("short-", 0) == 0)
        return profile_short(o);
    for (corpus_kind kind : {corpus_kind::mixed, corpus_kind::ascii, corpus_kind::gb_run, corpus_kind::shift_1,
                             corpus_kind::shift_2, corpus_kind::tilde_3})
        if (o.profile == corpus_name(kind)) {
            const corpus c = make_corpus(kind, o.size_mib << 20);
            sink s;
            std::vector<double> times;
            for (int r = 0; r < o.rounds; r++) {
                const double t0 = now_seconds();
                module_convert(m, c.hz.data(), c.hz.size(), s, o.profile_bits);
                times.push_back(now_seconds() - t0);
            }
            printf("%s: %zu bytes in, %llu bytes out, median %.0f MB/s\n", corpus_name(kind), c.hz.size(),
                   static_cast<unsigned long long>(s.bytes), c.hz.size() / 1e6 / median(times));
            return 0;
        }
    die("unknown corpus", o.profile);
}

} // namespace

int main(int argc, char **argv)
{
    size_t stream_mib = SIZE_MAX;
    const options o = parse(argc, argv, &stream_mib);
    if (stream_mib != SIZE_MAX)
        return stream_child(o.module, stream_mib);

    module_entry_points m(o.module);
    if (!o.profile.empty())
        return profile(o, m);

    if (!o.in_child) {
        printf("# hz_bench: %s\n\ncorpora of %zu MiB, %d rounds; GB2312 cells used: %zu (left out:", o.module.c_str(),
               o.size_mib, o.rounds, corpus_cells().size());
        for (const excluded_cell &e : corpus_excluded_cells())
            printf(" %04X", e.code);
        printf(")\n");
        fflush(stdout);
    }

    icu_pair icu;
    if (o.wants("forward"))
        run_forward_case(o, m, icu);
    if (o.wants("shapes"))
        run_shapes_case(o, m, icu);
    if (o.wants("reverse")) {
        const module_entry_points rev(o.reverse_module);
        run_reverse_case(o, m, rev, icu);
    }
    if (o.wants("utf8")) {
        const module_entry_points utf8(o.utf8_module);
        run_utf8_case(o, utf8);
    }
    if (o.wants("gb2312")) {
        const module_entry_points to_euccn(sibling(o.module, "HZ-GB2312%EUC-CN.so"));
        const module_entry_points to_hz(sibling(o.module, "EUC-CN%HZ-GB2312.so"));
        const module_entry_points to_utf8(o.utf8_module);
        run_gb2312_case(o, to_euccn, to_hz, to_utf8);
    }
    if (o.wants("utf8-hz")) {
        const module_entry_points utf8(o.utf8_module), utf8_hz(o.utf8_hz_module);
        run_utf8_hz_case(o, utf8, utf8_hz);
    }
    if (o.wants("adapter")) {
        const module_entry_points utf8(o.utf8_module), utf8_hz(o.utf8_hz_module);
        run_adapter_case(o, utf8, utf8_hz);
    }
    if (o.wants("builds") && !o.in_child)
        run_builds_case(o);
    if (o.wants("short"))
        run_short_case(o);
    if (!o.baseline.empty() && o.wants("baseline")) {
        const module_entry_points rev(o.reverse_module), utf8(o.utf8_module), utf8_hz(o.utf8_hz_module);
        run_baseline_case(o, m, rev, utf8, utf8_hz);
    }
    if (o.wants("policy"))
        run_policy_case(o, m);
    if (o.wants("threads"))
        run_threads_case(o, m);
    if (o.wants("memory"))
        run_memory_case(o, "/proc/self/exe");
    return 0;
}
