/*
 * The modules against the same modules of another build (--baseline DIR,
 * e.g. an older commit's or one built with other flags), in one process and
 * in the same rotating rounds, so that both see the same load: HZ-GB2312 to
 * UCS-4LE on every corpus, UCS-4LE to HZ-GB2312 on the mixed one, HZ-GB2312
 * to UTF-8 and back on the throughput corpora. Both must write identical
 * bytes.
 */
#include <cstdio>

#include "bench/cases.h"

namespace {

struct row {
    const char *direction;
    const char *corpus;
    double mbps_this, mbps_base;
    double round_ratio; /* median over rounds of baseline time / this time */
};

row compare(const options &o, const char *direction, const char *corpus_label, const module_entry_points &mine,
            const module_entry_points &base, const std::string &in)
{
    std::string a, b;
    {
        sink s{&a};
        module_convert(mine, in.data(), in.size(), s);
        sink t{&b};
        module_convert(base, in.data(), in.size(), t);
    }
    if (a != b)
        die("outputs differ", std::string(direction) + " on " + corpus_label + " at output byte " +
                                  std::to_string(first_difference(a, b)));
    const module_entry_points *ms[] = {&mine, &base};
    const std::vector<std::vector<double>> times =
        time_in_rotation(2, o.rounds, [&](size_t i, sink &s) { module_convert(*ms[i], in.data(), in.size(), s); });
    std::vector<double> ratios;
    for (size_t r = 0; r < times[0].size(); r++)
        ratios.push_back(times[1][r] / times[0][r]);
    const double mb = static_cast<double>(in.size()) / 1e6;
    return {direction, corpus_label, mb / median(times[0]), mb / median(times[1]), median(ratios)};
}

} // namespace

void run_baseline_case(const options &o, const module_entry_points &fwd, const module_entry_points &rev,
                       const module_entry_points &utf8, const module_entry_points &utf8_hz)
{
    printf("\n## baseline: these modules against %s\n\n", o.baseline.c_str());
    const module_entry_points base_fwd(o.baseline + "/HZ-GB2312%UCS-4LE.so");
    const module_entry_points base_rev(o.baseline + "/UCS-4LE%HZ-GB2312.so");
    const module_entry_points base_utf8(o.baseline + "/HZ-GB2312%UTF-8.so");
    const module_entry_points base_utf8_hz(o.baseline + "/UTF-8%HZ-GB2312.so");
    std::vector<row> rows;
    for (corpus_kind kind : {corpus_kind::mixed, corpus_kind::ascii, corpus_kind::gb_run, corpus_kind::shift_1,
                             corpus_kind::shift_2, corpus_kind::tilde_3}) {
        const corpus c = make_corpus(kind, o.size_mib << 20);
        rows.push_back(compare(o, "forward", corpus_name(kind), fwd, base_fwd, c.hz));
        if (kind == corpus_kind::mixed) {
            std::string text;
            sink s{&text};
            module_convert(fwd, c.hz.data(), c.hz.size(), s);
            rows.push_back(compare(o, "reverse", corpus_name(kind), rev, base_rev, text));
        }
        if (kind == corpus_kind::mixed || kind == corpus_kind::ascii || kind == corpus_kind::gb_run) {
            rows.push_back(compare(o, "utf8", corpus_name(kind), utf8, base_utf8, c.hz));
            std::string text;
            sink s{&text};
            module_convert(utf8, c.hz.data(), c.hz.size(), s);
            rows.push_back(compare(o, "utf8-hz", corpus_name(kind), utf8_hz, base_utf8_hz, text));
        }
    }
    printf("Input MB/s (medians); outputs identical. this/baseline: the median over rounds of the time ratio,\n"
           "within a round the two run back to back (above 1 this build is faster):\n\n");
    printf("| case    | corpus     |   this | baseline | this/baseline |\n");
    printf("|---------|------------|-------:|---------:|--------------:|\n");
    for (const row &r : rows)
        printf("| %-7s | %-10s | %6.0f | %8.0f | %13.3f |\n", r.direction, r.corpus, r.mbps_this, r.mbps_base,
               r.round_ratio);
    fflush(stdout);
}
