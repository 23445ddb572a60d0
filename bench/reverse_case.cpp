/*
 * UCS-4LE to HZ-GB2312 on the mixed corpus (as UCS-4LE): the reverse module
 * against ICU's UTF-32LE to HZ (two ways, the better one counts) and glibc's
 * UCS-4LE to EUC-CN, its nearest converter. Before timing: the module writes
 * the corpus's own HZ text back, glibc its EUC-CN spelling, and ICU's HZ
 * decodes to the same text.
 */
#include <algorithm>
#include <cstdio>
#include <functional>

#include "bench/cases.h"

namespace {

struct contender {
    const char *name;
    // The callable may hold references or a raw descriptor from run_reverse_case, so it must not
    // run after those are gone.
    std::function<void(const char *, size_t, sink &)> run;
};

} // namespace

// Decodes the corpus's HZ with fwd to get the UCS-4LE text, then feeds that one text to every
// converter, first for the checks and then for the timing.
void run_reverse_case(const options &o, const module_entry_points &fwd, const module_entry_points &rev, icu_pair &icu)
{
    printf("\n## reverse: UCS-4LE to HZ-GB2312\n\n");
    const corpus c = make_corpus(corpus_kind::mixed, o.size_mib << 20);
    std::string text;
    {
        sink s{&text};
        module_convert(fwd, c.hz.data(), c.hz.size(), s);
    }
    // iconv_open takes the target encoding first. The descriptor is opened once here, so the timed
    // runs leave out the cost of opening it.
    iconv_t euc = iconv_open("EUC-CN", "UCS-4LE");
    if (euc == reinterpret_cast<iconv_t>(-1))
        die("iconv_open", "UCS-4LE to EUC-CN");

    // The order is fixed: the checks, the medians and the table columns below pick entries by
    // index, 0 for the module, 1 and 2 for ICU, 3 for glibc.
    std::vector<contender> ks = {
        {"module", [&rev](const char *p, size_t n, sink &s) { module_convert(rev, p, n, s); }},
        {"ICU convertEx", [&icu](const char *p, size_t n, sink &s) { icu_encode_convert_ex(icu, p, n, s); }},
        {"ICU fromUnicode", [&icu](const char *p, size_t n, sink &s) { icu_encode_via_utf16(icu, p, n, s); }},
        {"glibc EUC-CN", [euc](const char *p, size_t n, sink &s) { glibc_convert(euc, p, n, s); }},
    };

    /* The checks. */
    auto output_of = [&](size_t i) {
        std::string out;
        sink s{&out};
        ks[i].run(text.data(), text.size(), s);
        return out;
    };
    const std::string mine = output_of(0);
    if (mine != c.hz)
        die("the reverse module does not write the corpus back",
            "at byte " + std::to_string(first_difference(mine, c.hz)));
    for (size_t i = 1; i <= 2; i++) {
        const std::string theirs = output_of(i);
        // HZ lets the same characters be written with different shift sequences, so differing
        // bytes are not yet an error; only the decoded text decides.
        if (theirs == c.hz)
            continue;
        std::string back;
        sink s{&back};
        module_convert(fwd, theirs.data(), theirs.size(), s);
        if (back != text)
            die("ICU's HZ does not decode to the same text", ks[i].name);
    }
    if (output_of(3) != c.euc)
        die("glibc's EUC-CN differs from the corpus's");
    printf("  %zu UCS-4LE bytes -> %zu HZ bytes; module output is the corpus, ICU's decodes to the same text, "
           "glibc's is the EUC-CN spelling\n",
           text.size(), mine.size());
    fflush(stdout);

    const std::vector<std::vector<double>> times =
        time_in_rotation(ks.size(), o.rounds, [&](size_t i, sink &s) { ks[i].run(text.data(), text.size(), s); });
    // ks[3] still holds this descriptor, so it must not run from here on.
    iconv_close(euc);
    // Rates count input bytes, the same number for each converter, so differing output sizes do
    // not skew the ratios.
    const std::vector<double> mbps = median_mbps(times, text.size());
    // With ICU at 400 and 500 MB/s and the module at 1000, the ratio printed is 2.00, not 2.50.
    const double icu_best = std::max(mbps[1], mbps[2]);
    printf("\nInput MB/s (10^6 bytes of UCS-4LE per second; medians), mixed corpus:\n\n");
    printf("| module | ICU convertEx | ICU fromUnicode | glibc UCS-4LE to EUC-CN | module/ICU | module/glibc |\n");
    printf("|-------:|--------------:|----------------:|------------------------:|-----------:|-------------:|\n");
    printf("| %6.0f | %13.0f | %15.0f | %23.0f | %10.2f | %12.2f |\n", mbps[0], mbps[1], mbps[2], mbps[3],
           mbps[0] / icu_best, mbps[0] / mbps[3]);
    fflush(stdout);
}
