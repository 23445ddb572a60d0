/*
 * HZ-GB2312 to UTF-8: the module HZ-GB2312%UTF-8.so against ICU's "HZ" into
 * UTF-8 (through ucnv_convertEx to a "UTF-8" converter, and through
 * ucnv_toUnicode with the UTF-16 turned into UTF-8 by u_strToUTF8; the better
 * counts) and glibc's EUC-CN to UTF-8 (the same characters without shift
 * sequences), on the three throughput corpora. Before timing, the outputs
 * are checked to be identical.
 */
#include <algorithm>
#include <cstdio>
#include <functional>
#include <unicode/ustring.h>

#include "bench/cases.h"

namespace {

// The vector position of a contender matters as well: entry 0 supplies the reference output, and
// the result table reads its rates by index.
struct contender {
    const char *name;
    bool uses_euc; /* reads the EUC-CN spelling */
    std::function<void(const char *, size_t, sink &)> run;
};

/* HZ to UTF-16 in chunks, each chunk to UTF-8; a high surrogate that ends a
 * chunk waits for its partner. */
void icu_via_utf16(UConverter *hz, const char *in, size_t len, sink &out)
{
    // Both buffers have room for one carried unit on top of UNITS. A UTF-16 unit needs at most 3
    // UTF-8 bytes (a surrogate pair makes 4 from two units), so buf holds any chunk.
    constexpr size_t UNITS = OUT_CHUNK / 4;
    UChar u16[UNITS + 1];
    char buf[3 * (UNITS + 1)];
    // The converter is reused from run to run; the reset puts it back in its initial state before
    // new input.
    ucnv_resetToUnicode(hz);
    const char *src = in;
    size_t carried = 0;
    for (;;) {
        UChar *target = u16 + carried;
        UErrorCode e = U_ZERO_ERROR;
        // The limit moves with carried, so each call has UNITS free units. The flush flag can be
        // true every time because all remaining input is passed and src keeps the position.
        ucnv_toUnicode(hz, &target, u16 + UNITS + carried, &src, in + len, nullptr, true, &e);
        // A full target is the normal sign that another pass is needed; other failures end the
        // program.
        const bool more = e == U_BUFFER_OVERFLOW_ERROR;
        if (U_FAILURE(e) && !more)
            die("ICU failed", u_errorName(e));
        int32_t n = static_cast<int32_t>(target - u16);
        // If the 100th and last unit of a full chunk is a high surrogate, 99 units are converted
        // now and the next pass writes from u16[1]. On the final pass nothing is held back.
        carried = more && n > 0 && U16_IS_LEAD(u16[n - 1]) ? 1 : 0;
        n -= static_cast<int32_t>(carried);
        int32_t written = 0;
        UErrorCode e8 = U_ZERO_ERROR;
        u_strToUTF8(buf, sizeof buf, &written, u16, n, &e8);
        if (U_FAILURE(e8))
            die("u_strToUTF8 failed", u_errorName(e8));
        out.drain(buf, static_cast<size_t>(written));
        // Moved only after the conversion, since u16[0] still belonged to the chunk until then.
        if (carried)
            u16[0] = u16[n];
        if (!more)
            break;
    }
}

const std::string &input_of(const corpus &c, const contender &k)
{
    return k.uses_euc ? c.euc : c.hz;
}

} // namespace

void run_utf8_case(const options &o, const module_entry_points &m)
{
    printf("\n## utf8: HZ-GB2312 to UTF-8\n\n");
    icu_hz_utf8 icu;
    iconv_t euc = iconv_open("UTF-8", "EUC-CN");
    if (euc == reinterpret_cast<iconv_t>(-1))
        die("iconv_open", "EUC-CN to UTF-8");
    std::vector<contender> ks = {
        {"module", false, [&m](const char *p, size_t n, sink &s) { module_convert(m, p, n, s); }},
        {"ICU convertEx", false,
         [&icu](const char *p, size_t n, sink &s) { icu_convert_ex(icu.utf8, icu.hz, p, n, s); }},
        {"ICU toUnicode", false, [&icu](const char *p, size_t n, sink &s) { icu_via_utf16(icu.hz, p, n, s); }},
        {"glibc EUC-CN", true, [euc](const char *p, size_t n, sink &s) { glibc_convert(euc, p, n, s); }},
    };

    std::vector<corpus_rates> rows;
    printf("Checking outputs:\n");
    for (corpus_kind kind : THROUGHPUT_CORPORA) {
        const corpus c = make_corpus(kind, o.size_mib << 20);
        std::string reference;
        {
            sink s{&reference};
            ks[0].run(c.hz.data(), c.hz.size(), s);
        }
        for (size_t i = 1; i < ks.size(); i++) {
            std::string other;
            sink s{&other};
            const std::string &in = input_of(c, ks[i]);
            ks[i].run(in.data(), in.size(), s);
            if (other != reference)
                die("outputs differ", std::string(ks[i].name) + " from the module at output byte " +
                                          std::to_string(first_difference(other, reference)));
        }
        printf("  %-11s %zu input bytes -> %zu output bytes; module, ICU and glibc outputs identical\n",
               corpus_name(kind), c.hz.size(), reference.size());
        fflush(stdout);

        const std::vector<std::vector<double>> times = time_in_rotation(ks.size(), o.rounds, [&](size_t i, sink &s) {
            const std::string &in = input_of(c, ks[i]);
            ks[i].run(in.data(), in.size(), s);
        });
        /* Rates count the HZ input for every contender: the time to convert
         * the same text. */
        rows.push_back({kind, median_mbps(times, c.hz.size())});
    }
    iconv_close(euc);

    printf("\nInput MB/s (10^6 bytes of HZ text per second; medians). ICU is the better of its two ways:\n\n");
    printf(
        "| corpus     | module | ICU convertEx | ICU toUnicode | glibc EUC-CN | module/ICU | module/glibc EUC-CN |\n");
    printf(
        "|------------|-------:|--------------:|--------------:|-------------:|-----------:|--------------------:|\n");
    for (const corpus_rates &r : rows) {
        const double a = r.mbps[0], icu_best = std::max(r.mbps[1], r.mbps[2]), g = r.mbps[3];
        printf("| %-10s | %6.0f | %13.0f | %13.0f | %12.0f | %10.2f | %19.2f |\n", corpus_name(r.kind), a, r.mbps[1],
               r.mbps[2], g, a / icu_best, a / g);
    }
    fflush(stdout);
}
