/*
 * UTF-8 to HZ-GB2312: the module UTF-8%HZ-GB2312.so against ICU's UTF-8 to
 * "HZ" (ucnv_convertEx) and glibc's UTF-8 to EUC-CN, its nearest
 * converter, on the three throughput corpora as UTF-8 (the HZ-GB2312 to
 * UTF-8 module's output). Before timing: the module writes the corpus's own
 * HZ text back, glibc its EUC-CN spelling, and ICU's HZ decodes (by ICU) to
 * the same text. Rates count the UTF-8 input.
 */
#include <cstdio>
#include <functional>

#include "bench/cases.h"

namespace {

struct contender {
    const char *name;
    std::function<void(const char *, size_t, sink &)> run;
};

} // namespace

void run_utf8_hz_case(const options &o, const module_entry_points &to_utf8, const module_entry_points &m)
{
    printf("\n## utf8-hz: UTF-8 to HZ-GB2312\n\n");
    icu_hz_utf8 icu;
    iconv_t euc = iconv_open("EUC-CN", "UTF-8");
    if (euc == reinterpret_cast<iconv_t>(-1))
        die("iconv_open", "UTF-8 to EUC-CN");
    const std::vector<contender> ks = {
        {"module", [&m](const char *p, size_t n, sink &s) { module_convert(m, p, n, s); }},
        {"ICU convertEx", [&icu](const char *p, size_t n, sink &s) { icu_convert_ex(icu.hz, icu.utf8, p, n, s); }},
        {"glibc EUC-CN", [euc](const char *p, size_t n, sink &s) { glibc_convert(euc, p, n, s); }},
    };
    auto output_of = [&](size_t i, const std::string &in) {
        std::string out;
        sink s{&out};
        ks[i].run(in.data(), in.size(), s);
        return out;
    };

    struct row {
        corpus_kind kind;
        std::vector<double> mbps;
    };
    std::vector<row> rows;
    printf("Checking outputs:\n");
    for (corpus_kind kind : {corpus_kind::mixed, corpus_kind::ascii, corpus_kind::gb_run}) {
        const corpus c = make_corpus(kind, o.size_mib << 20);
        std::string text;
        {
            sink s{&text};
            module_convert(to_utf8, c.hz.data(), c.hz.size(), s);
        }
        if (output_of(0, text) != c.hz)
            die("the UTF-8 to HZ-GB2312 module does not write the corpus back", corpus_name(kind));
        const std::string theirs = output_of(1, text);
        if (theirs != c.hz) {
            /* Decoded by ICU itself: its HZ writer may open a text with a
             * "~}" that our reader rejects as a shift into ASCII mode. */
            std::string back;
            sink s{&back};
            ucnv_reset(icu.hz);
            icu_convert_ex(icu.utf8, icu.hz, theirs.data(), theirs.size(), s);
            if (back != text)
                die("ICU's HZ does not decode to the same text", corpus_name(kind));
        }
        if (output_of(2, text) != c.euc)
            die("glibc's EUC-CN differs from the corpus's", corpus_name(kind));
        printf("  %-11s %zu UTF-8 bytes -> %zu HZ bytes; module output is the corpus, ICU's decodes to the same "
               "text, glibc's is the EUC-CN spelling\n",
               corpus_name(kind), text.size(), c.hz.size());
        fflush(stdout);

        const std::vector<std::vector<double>> times =
            time_in_rotation(ks.size(), o.rounds, [&](size_t i, sink &s) { ks[i].run(text.data(), text.size(), s); });
        row out{kind, {}};
        for (const std::vector<double> &t : times)
            out.mbps.push_back(static_cast<double>(text.size()) / 1e6 / median(t));
        rows.push_back(out);
    }
    iconv_close(euc);

    printf("\nInput MB/s (10^6 bytes of UTF-8 per second; medians):\n\n");
    printf("| corpus     | module | ICU convertEx | glibc UTF-8 to EUC-CN | module/ICU | module/glibc |\n");
    printf("|------------|-------:|--------------:|----------------------:|-----------:|-------------:|\n");
    for (const row &r : rows)
        printf("| %-10s | %6.0f | %13.0f | %21.0f | %10.2f | %12.2f |\n", corpus_name(r.kind), r.mbps[0], r.mbps[1],
               r.mbps[2], r.mbps[0] / r.mbps[1], r.mbps[0] / r.mbps[2]);
    fflush(stdout);
}
