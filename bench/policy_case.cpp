/*
 * The behaviour bits on valid text: the forward module converting each
 * throughput corpus opened with one policy (or the two hex-restoring bits
 * together, as icvconv --restore-hex sets them), against the same module
 * opened without bits. Valid text never needs a policy, so every column
 * should stay near 1. The outputs are checked to equal the bit-less one.
 */
#include <algorithm>
#include <cstdio>

#include "bench/cases.h"
#include "generic_iconv/generic_iconv.h"

namespace {

struct policy {
    const char *name;
    int bits;
};

const policy POLICIES[] = {
    {"none", 0},
    {"ILLEGAL_DISCARD", ILLEGAL_DISCARD},
    {"STR_REPLACE_INVALID", STR_REPLACE_INVALID},
    {"ILLEGAL_REPLACE_HEX", ILLEGAL_REPLACE_HEX},
    {"ILLEGAL_HEX_TO_BYTE", ILLEGAL_HEX_TO_BYTE},
    {"NON_ID_DISCARD", NON_ID_DISCARD},
    {"NON_ID_REPLACE_HEX", NON_ID_REPLACE_HEX},
    {"NON_ID_HEX_TO_BYTE", NON_ID_HEX_TO_BYTE},
    {"NON_ID_TRANSLITERATE", NON_ID_TRANSLITERATE},
    {"STR_IGNORE_NUL", STR_IGNORE_NUL},
    {"both HEX_TO_BYTE", ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE},
};
constexpr size_t N = sizeof POLICIES / sizeof POLICIES[0];

} // namespace

void run_policy_case(const options &o, const module_entry_points &m)
{
    const size_t mib = std::min<size_t>(o.size_mib, 16);
    printf("\n## policy: each behaviour bit on valid text (%zu MiB corpora)\n\n", mib);
    const corpus_kind kinds[] = {corpus_kind::mixed, corpus_kind::ascii, corpus_kind::gb_run};
    double ratio[N][3] = {}, base_mbps[3] = {};
    for (size_t k = 0; k < 3; k++) {
        const corpus c = make_corpus(kinds[k], mib << 20);
        std::string reference;
        {
            sink s{&reference};
            module_convert(m, c.hz.data(), c.hz.size(), s);
        }
        for (const policy &p : POLICIES) {
            std::string out;
            sink s{&out};
            module_convert(m, c.hz.data(), c.hz.size(), s, p.bits);
            if (out != reference)
                die("a policy changed the output of valid text", p.name);
        }
        const std::vector<std::vector<double>> times = time_in_rotation(
            N, o.rounds, [&](size_t i, sink &s) { module_convert(m, c.hz.data(), c.hz.size(), s, POLICIES[i].bits); });
        const double base = median(times[0]);
        base_mbps[k] = static_cast<double>(c.hz.size()) / 1e6 / base;
        for (size_t i = 0; i < N; i++)
            ratio[i][k] = median(times[i]) / base;
        printf("  %-11s outputs identical under every policy\n", corpus_name(kinds[k]));
        fflush(stdout);
    }
    printf("\nTime with the bits / time without (medians; 1.00 = no cost). Without bits: mixed %.0f, ascii %.0f, "
           "gb2312-run %.0f MB/s:\n\n",
           base_mbps[0], base_mbps[1], base_mbps[2]);
    printf("| bits                 |  mixed |  ascii | gb2312-run |\n");
    printf("|----------------------|-------:|-------:|-----------:|\n");
    for (size_t i = 1; i < N; i++)
        printf("| %-20s | %6.2f | %6.2f | %10.2f |\n", POLICIES[i].name, ratio[i][0], ratio[i][1], ratio[i][2]);
    fflush(stdout);
}
