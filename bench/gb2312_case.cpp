/*
 * HZ-GB2312 and GB2312 (EUC-CN) into each other: the modules
 * HZ-GB2312%EUC-CN.so and EUC-CN%HZ-GB2312.so against ICU ("HZ" with
 * "GBK" through ucnv_convertEx: ICU's "GB2312", ibm-1383, reads 736 cells
 * otherwise than its HZ, whose table is GBK's, and GB2312's cells are
 * GBK's too) and glibc's nearest route, ISO-2022-CN
 * (GB2312 between 7-bit shifts, as HZ) to and from EUC-CN, and a plain copy
 * of the output's size in the same 64 KiB chunks, the limit for a loop that
 * only turns bytes over. Where GCONV_PATH names the folder of the gconv
 * adapter, the system iconv(3) runs beside them through the adapter's
 * direct steps, and HZ-GB2312 to UTF-8 through the adapter against glibc's
 * EUC-CN to UTF-8. On the three throughput corpora; the outputs are checked
 * to be identical before timing.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "bench/cases.h"

namespace {

enum class check { same_bytes, same_text, none };

struct contender {
    const char *name;
    bool iso2022_input; /* reads glibc's ISO-2022-CN spelling */
    check held_to;      /* the module's bytes, or HZ that reads as the same text */
    std::function<void(const char *, size_t, sink &)> run;
};

/* count bytes of in copied in 64 KiB chunks, as a converter drains them. */
void copy_chunks(const char *in, size_t count, sink &out)
{
    static char buf[OUT_CHUNK];
    while (count > 0) {
        const size_t n = count < OUT_CHUNK ? count : OUT_CHUNK;
        memcpy(buf, in, n);
        __asm__ volatile("" : : "r"(buf) : "memory");
        out.drain(buf, n);
        in += n;
        count -= n;
    }
}

iconv_t open_or_null(const char *to, const char *from)
{
    const iconv_t cd = iconv_open(to, from);
    return cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

struct icu_gb2312 {
    UConverter *hz = nullptr;
    UConverter *gb = nullptr;
    icu_gb2312()
    {
        UErrorCode e = U_ZERO_ERROR;
        hz = ucnv_open("HZ", &e);
        if (U_SUCCESS(e))
            gb = ucnv_open("GBK", &e);
        if (U_FAILURE(e))
            die("ucnv_open", u_errorName(e));
    }
    ~icu_gb2312()
    {
        ucnv_close(hz);
        ucnv_close(gb);
    }
    icu_gb2312(const icu_gb2312 &) = delete;
    icu_gb2312 &operator=(const icu_gb2312 &) = delete;
};

std::string converted(const contender &k, const std::string &in)
{
    std::string out;
    sink s{&out};
    k.run(in.data(), in.size(), s);
    return out;
}

/* One direction on the three corpora: checks, times, prints a table of
 * input MB/s with the module's ratio to each other contender. */
void run_direction(const options &o, const char *title, std::vector<contender> ks, bool from_hz,
                   const contender &reader)
{
    printf("\n%s. Input MB/s (10^6 bytes of the module's input per second; medians):\n\n", title);
    printf("| corpus     |");
    for (const contender &k : ks)
        printf(" %s |", k.name);
    for (size_t i = 1; i < ks.size(); i++)
        printf(" module/%s |", ks[i].name);
    printf("\n|------------|");
    for (size_t i = 0; i < 2 * ks.size() - 1; i++)
        printf("---:|");
    printf("\n");
    for (corpus_kind kind : {corpus_kind::mixed, corpus_kind::ascii, corpus_kind::gb_run}) {
        const corpus c = make_corpus(kind, o.size_mib << 20);
        const std::string &own = from_hz ? c.hz : c.euc;
        const std::string &target = from_hz ? c.euc : c.hz;
        std::string iso2022;
        {
            const iconv_t cd = open_or_null("ISO-2022-CN", "EUC-CN");
            if (cd == nullptr)
                die("iconv_open", "EUC-CN to ISO-2022-CN");
            sink s{&iso2022};
            glibc_convert(cd, c.euc.data(), c.euc.size(), s);
            iconv_close(cd);
        }
        const auto input_of = [&](const contender &k) -> const std::string & {
            return k.iso2022_input ? iso2022 : own;
        };
        /* The module writes the corpus's other spelling; the others are
         * held to it (ICU's HZ begins with a "~}" of its own: to HZ that
         * reads as the same text), but for a copy and for glibc writing
         * ISO-2022-CN. */
        const std::string reference = converted(ks[0], own);
        if (reference != target)
            die("the module's output is not the corpus's other spelling",
                std::to_string(first_difference(reference, target)));
        for (size_t i = 1; i < ks.size(); i++) {
            if (ks[i].held_to == check::none)
                continue;
            std::string other = converted(ks[i], input_of(ks[i]));
            if (ks[i].held_to == check::same_text && other.rfind("~}", 0) == 0)
                other.erase(0, 2); /* ICU's, which our reader takes for a stray shift */
            if (ks[i].held_to == check::same_text ? converted(reader, other) != own : other != reference)
                die("outputs differ",
                    std::string(ks[i].name) + " at byte " + std::to_string(first_difference(other, reference)));
        }
        const size_t copy_bytes = reference.size();
        for (contender &k : ks)
            if (k.run == nullptr)
                k.run = [copy_bytes](const char *p, size_t, sink &s) { copy_chunks(p, copy_bytes, s); };
        const std::vector<std::vector<double>> times = time_in_rotation(ks.size(), o.rounds, [&](size_t i, sink &s) {
            const std::string &in = input_of(ks[i]);
            ks[i].run(in.data(), in.size(), s);
        });
        std::vector<double> mbps;
        for (const std::vector<double> &t : times)
            mbps.push_back(static_cast<double>(own.size()) / 1e6 / median(t));
        printf("| %-10s |", corpus_name(kind));
        for (double r : mbps)
            printf(" %.0f |", r);
        for (size_t i = 1; i < mbps.size(); i++)
            printf(" %.2f |", mbps[0] / mbps[i]);
        printf("\n");
        fflush(stdout);
    }
}

} // namespace

void run_gb2312_case(const options &o, const module_entry_points &to_euccn, const module_entry_points &to_hz,
                     const module_entry_points &to_utf8)
{
    printf("\n## gb2312: HZ-GB2312 and GB2312 into each other\n");
    icu_gb2312 icu;
    const iconv_t iso_to_euc = open_or_null("EUC-CN", "ISO-2022-CN");
    const iconv_t euc_to_iso = open_or_null("ISO-2022-CN", "EUC-CN");
    if (iso_to_euc == nullptr || euc_to_iso == nullptr)
        die("iconv_open", "ISO-2022-CN and EUC-CN");
    /* Only there where GCONV_PATH names the adapter: glibc has no HZ. */
    const iconv_t adapter_to_euc = open_or_null("EUC-CN", "HZ-GB2312");
    const iconv_t adapter_to_hz = open_or_null("HZ-GB2312", "EUC-CN");
    const iconv_t adapter_to_utf8 = open_or_null("UTF-8", "HZ-GB2312");
    const iconv_t euc_to_utf8 = open_or_null("UTF-8", "EUC-CN");
    printf("(gconv adapter %s)\n", adapter_to_euc != nullptr ? "found through GCONV_PATH" : "absent: no iconv(3) rows");

    const auto glibc = [](iconv_t cd) {
        return [cd](const char *p, size_t n, sink &s) { glibc_convert(cd, p, n, s); };
    };
    std::vector<contender> forward = {
        {"module", false, check::same_bytes,
         [&](const char *p, size_t n, sink &s) { module_convert(to_euccn, p, n, s); }},
        {"ICU", false, check::same_bytes,
         [&](const char *p, size_t n, sink &s) { icu_convert_ex(icu.gb, icu.hz, p, n, s); }},
        {"glibc ISO-2022-CN", true, check::same_bytes, glibc(iso_to_euc)},
        {"copy", false, check::none, nullptr},
    };
    std::vector<contender> reverse = {
        {"module", false, check::same_bytes, [&](const char *p, size_t n, sink &s) { module_convert(to_hz, p, n, s); }},
        {"ICU", false, check::same_text,
         [&](const char *p, size_t n, sink &s) { icu_convert_ex(icu.hz, icu.gb, p, n, s); }},
        {"glibc ISO-2022-CN", false, check::none, glibc(euc_to_iso)},
        {"copy", false, check::none, nullptr},
    };
    if (adapter_to_euc != nullptr && adapter_to_hz != nullptr) {
        forward.push_back({"iconv(3)", false, check::same_bytes, glibc(adapter_to_euc)});
        reverse.push_back({"iconv(3)", false, check::same_bytes, glibc(adapter_to_hz)});
    }
    run_direction(o, "HZ-GB2312 to GB2312", forward, true, reverse[0]);
    run_direction(o, "GB2312 to HZ-GB2312", reverse, false, forward[0]);

    if (adapter_to_utf8 != nullptr && euc_to_utf8 != nullptr) {
        printf("\nHZ-GB2312 to UTF-8 through iconv(3) and the adapter, against glibc's EUC-CN to UTF-8 (the same\n"
               "characters without shifts) and our module. Input MB/s (HZ text for every contender; medians):\n\n");
        printf("| corpus     | iconv(3) adapter | glibc EUC-CN | module | adapter/glibc |\n");
        printf("|------------|-----------------:|-------------:|-------:|--------------:|\n");
        for (corpus_kind kind : {corpus_kind::mixed, corpus_kind::ascii, corpus_kind::gb_run}) {
            const corpus c = make_corpus(kind, o.size_mib << 20);
            std::string a, g;
            sink sa{&a}, sg{&g};
            glibc_convert(adapter_to_utf8, c.hz.data(), c.hz.size(), sa);
            glibc_convert(euc_to_utf8, c.euc.data(), c.euc.size(), sg);
            if (a != g)
                die("outputs differ", "adapter and glibc EUC-CN to UTF-8");
            const std::vector<std::vector<double>> t = time_in_rotation(3, o.rounds, [&](size_t i, sink &s) {
                if (i == 0)
                    glibc_convert(adapter_to_utf8, c.hz.data(), c.hz.size(), s);
                else if (i == 1)
                    glibc_convert(euc_to_utf8, c.euc.data(), c.euc.size(), s);
                else
                    module_convert(to_utf8, c.hz.data(), c.hz.size(), s);
            });
            const double n = static_cast<double>(c.hz.size()) / 1e6;
            const double ra = n / median(t[0]), rg = n / median(t[1]), rm = n / median(t[2]);
            printf("| %-10s | %16.0f | %12.0f | %6.0f | %13.2f |\n", corpus_name(kind), ra, rg, rm, ra / rg);
            fflush(stdout);
        }
    }
    for (iconv_t cd : {iso_to_euc, euc_to_iso, adapter_to_euc, adapter_to_hz, adapter_to_utf8, euc_to_utf8})
        if (cd != nullptr)
            iconv_close(cd);
}
