/*
 * HZ-GB2312 to UCS-4LE, the module against ICU, glibc EUC-CN (the same
 * characters without shift sequences), the widening loop and a copy of the
 * output: on the three throughput corpora, and on the shapes where nearly
 * every character crosses a shift sequence or a doubled tilde. Before timing, the outputs of the
 * module, ICU and glibc are checked to be identical.
 */
#include <algorithm>
#include <cstdio>
#include <functional>

#include "bench/cases.h"

namespace {

// One way of converting the text, as the checks and the timing loop see it. Entry 0 of a contender
// list has to be the module, because check_outputs takes its output as the reference without
// looking at the name.
struct contender {
    std::string name;
    bool uses_euc; /* reads the EUC-CN spelling */
    std::function<void(const char *, size_t, sink &)> run;
    bool checked; /* its output must equal the module's */
};

// Both descriptors are opened once per compare call and shared by every corpus in it. The
// destructor closes them, so this object has to outlive the contenders that use them.
struct glibc_cds {
    iconv_t euc = iconv_open("UCS-4LE", "EUC-CN");
    iconv_t ascii = iconv_open("UCS-4LE", "ASCII");
    glibc_cds()
    {
        if (euc == reinterpret_cast<iconv_t>(-1) || ascii == reinterpret_cast<iconv_t>(-1))
            die("iconv_open", "EUC-CN or ASCII to UCS-4LE");
    }
    ~glibc_cds()
    {
        iconv_close(euc);
        iconv_close(ascii);
    }
};

// The lambdas keep references to m and icu, so both must live as long as the returned list. The
// names given here are also the keys that the tables look up through row::rate, which means a
// rename has to be made in both places.
std::vector<contender> contenders_for(corpus_kind kind, const module_entry_points &m, icu_pair &icu, const glibc_cds &g)
{
    std::vector<contender> v;
    v.push_back({"module", false, [&m](const char *p, size_t n, sink &s) { module_convert(m, p, n, s); }, false});
    v.push_back({"ICU convertEx", false,
                 [&icu](const char *p, size_t n, sink &s) { icu_decode_convert_ex(icu, p, n, s); }, true});
    v.push_back({"ICU toUnicode", false,
                 [&icu](const char *p, size_t n, sink &s) { icu_decode_via_utf16(icu, p, n, s); }, true});
    // The handles are copied into locals so that the lambdas capture their values and not a
    // reference to g.
    iconv_t euc = g.euc, ascii = g.ascii;
    v.push_back({"glibc EUC-CN", true, [euc](const char *p, size_t n, sink &s) { glibc_convert(euc, p, n, s); }, true});
    // The ASCII converter rejects bytes with the high bit set, which EUC-CN uses for its two-byte
    // characters, and glibc_convert ends the program on such an error. It therefore joins for the
    // ASCII corpus alone, and rate gives 0 for it elsewhere.
    if (kind == corpus_kind::ascii)
        v.push_back(
            {"glibc ASCII", true, [ascii](const char *p, size_t n, sink &s) { glibc_convert(ascii, p, n, s); }, true});
    v.push_back({"widen", false, [](const char *p, size_t n, sink &s) { widen(p, n, s); }, false});
    return v;
}

// Returns a reference into c, so nothing is copied inside the timed call, and c has to outlive the
// result.
const std::string &input_of(const corpus &c, const contender &k)
{
    return k.uses_euc ? c.euc : c.hz;
}

/* Returns the module's output. */
std::string check_outputs(const corpus &c, std::vector<contender> &ks)
{
    std::string reference;
    sink s{&reference};
    ks[0].run(c.hz.data(), c.hz.size(), s);
    for (size_t i = 1; i < ks.size(); i++) {
        // Unchecked contenders are not even run here; their output is not meant to equal the
        // module's.
        if (!ks[i].checked)
            continue;
        std::string other;
        sink t{&other};
        const std::string &in = input_of(c, ks[i]);
        ks[i].run(in.data(), in.size(), t);
        // A mismatch ends the whole program, so no figures are printed for converters that
        // disagree. The message gives the first differing byte, then the module's size and the
        // other's.
        if (other != reference)
            die("outputs differ", ks[i].name + " from the module at output byte " +
                                      std::to_string(first_difference(other, reference)) + " of " +
                                      std::to_string(reference.size()) + " / " + std::to_string(other.size()));
    }
    printf("  %-11s %zu input bytes -> %zu output bytes; module, ICU and glibc outputs identical\n",
           corpus_name(c.kind), c.hz.size(), reference.size());
    return reference;
}

// The figures of one corpus, in the order of its contender list.
struct row {
    corpus_kind kind;
    std::vector<std::pair<std::string, double>> mbps; /* name, median MB/s */
    // Looks for an exact name and gives 0 when no such contender was timed. Callers must test for
    // that before they divide by the result.
    double rate(const char *name) const
    {
        for (const auto &p : mbps)
            if (p.first == name)
                return p.second;
        return 0;
    }
    double icu() const { return std::max(rate("ICU convertEx"), rate("ICU toUnicode")); }
};

row time_corpus(const corpus &c, std::vector<contender> &ks, int rounds)
{
    // The index passed to the lambda is the position in ks, and times[i] holds the rounds of
    // ks[i].
    const std::vector<std::vector<double>> times = time_in_rotation(ks.size(), rounds, [&](size_t i, sink &s) {
        const std::string &in = input_of(c, ks[i]);
        ks[i].run(in.data(), in.size(), s);
    });
    // For example, 8388608 bytes of HZ text with a median of 0.004 s give 8.388608 / 0.004, about
    // 2097 MB/s.
    row out{c.kind, {}};
    /* Throughput is counted on the HZ input for every contender, so the
     * rates compare the time to convert the same text. */
    for (size_t i = 0; i < ks.size(); i++)
        out.mbps.push_back({ks[i].name, static_cast<double>(c.hz.size()) / 1e6 / median(times[i])});
    return out;
}

std::vector<row> compare(const options &o, const module_entry_points &m, icu_pair &icu,
                         std::initializer_list<corpus_kind> kinds, size_t bytes)
{
    glibc_cds g;
    std::vector<row> rows;
    printf("Checking outputs:\n");
    for (corpus_kind kind : kinds) {
        const corpus c = make_corpus(kind, bytes);
        std::vector<contender> ks = contenders_for(kind, m, icu, g);
        // The copy contender reads this string by reference, so it is declared before the timing
        // and lives to the end of the loop body. Copy can only be added now, since its input is
        // the module's finished output.
        const std::string output = check_outputs(c, ks);
        ks.push_back({"copy", false, [&output](const char *, size_t, sink &s) { copy_out(output, s); }, false});
        // Pushes the check line out before the long timing starts, so that progress shows even
        // when stdout is a pipe or a file.
        fflush(stdout);
        rows.push_back(time_corpus(c, ks, o.rounds));
    }
    return rows;
}

} // namespace

void run_forward_case(const options &o, const module_entry_points &m, icu_pair &icu)
{
    printf("\n## forward: HZ-GB2312 to UCS-4LE\n\n");
    // The shift turns MiB into bytes: 8 << 20 is 8388608.
    const std::vector<row> rows =
        compare(o, m, icu, {corpus_kind::mixed, corpus_kind::ascii, corpus_kind::gb_run}, o.size_mib << 20);
    printf("\nInput MB/s (10^6 bytes of HZ text per second; medians). ICU is the better of its two ways; widen is\n"
           "its %s build, copy a memcpy of the module's output into the same chunks:\n\n",
           widen_build_name());
    printf("| corpus     | module | ICU convertEx | ICU toUnicode | glibc EUC-CN | glibc ASCII | widen |  copy | "
           "module/ICU | "
           "module/glibc EUC-CN | module/glibc ASCII | module/widen | module/copy |\n");
    printf("|------------|-------:|--------------:|--------------:|-------------:|------------:|------:|------:|-------"
           "----:|"
           "--------------------:|-------------------:|-------------:|------------:|\n");
    for (const row &r : rows) {
        const double a = r.rate("module"), c = r.rate("glibc EUC-CN"), ga = r.rate("glibc ASCII"), w = r.rate("widen"),
                     k = r.rate("copy");
        // Both cells stay empty for a corpus without an ASCII contender, and the test below also
        // keeps the ratio from dividing by zero.
        char ascii_col[32] = "", ascii_ratio[32] = "";
        if (ga > 0) {
            snprintf(ascii_col, sizeof ascii_col, "%.0f", ga);
            snprintf(ascii_ratio, sizeof ascii_ratio, "%.2f", a / ga);
        }
        // Each ratio is the module's rate over the other's, so a value above 1 means the module is
        // faster: 3000 against 1500 MB/s prints 2.00.
        printf("| %-10s | %6.0f | %13.0f | %13.0f | %12.0f | %11s | %5.0f | %5.0f | %10.2f | %19.2f | %18s | %12.2f | "
               "%11.2f |\n",
               corpus_name(r.kind), a, r.rate("ICU convertEx"), r.rate("ICU toUnicode"), c, ascii_col, w, k,
               a / r.icu(), a / c, ascii_ratio, a / w, a / k);
    }
    fflush(stdout);
}

void run_shapes_case(const options &o, const module_entry_points &m, icu_pair &icu)
{
    printf("\n## shapes: shift-heavy HZ-GB2312 to UCS-4LE\n\n");
    // compare times the widening loop and the copy here too, though this table leaves them out.
    const std::vector<row> rows =
        compare(o, m, icu, {corpus_kind::shift_1, corpus_kind::shift_2, corpus_kind::tilde_3}, o.size_mib << 20);
    printf("\nInput MB/s of HZ text (medians); glibc reads the same characters in EUC-CN:\n\n");
    printf("| shape   | module | ICU (better) | glibc EUC-CN | module/glibc EUC-CN | module/ICU |\n");
    printf("|---------|-------:|-------------:|-------------:|--------------------:|-----------:|\n");
    for (const row &r : rows) {
        const double a = r.rate("module"), c = r.rate("glibc EUC-CN");
        printf("| %-7s | %6.0f | %12.0f | %12.0f | %19.2f | %10.2f |\n", corpus_name(r.kind), a, r.icu(), c, a / c,
               a / r.icu());
    }
    fflush(stdout);
}
