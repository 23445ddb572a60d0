/*
 * Short strings: open a conversion, convert one string of about 40 bytes,
 * make the end-of-input call and close, over and over, as a program that
 * converts many small fields does. The module is measured twice, built to
 * load a plug-in that is there and built with a path where nothing is; its
 * one-shot _icv_iconvstr beside it; the same module opened by names through
 * libicvhost (icv_open "hz" to "ucs-4le" on the module built without a
 * plug-in: names, module directory and alias file resolved, module given
 * back at every close); and glibc's iconv_open from HZ-GB2312 through our
 * gconv adapter. glibc reads GCONV_PATH, which it needs to find the adapter
 * in the build tree, at its first iconv_open, and then reads its
 * configuration files instead of its cache, which slows its own opens: the
 * adapter is measured in a child process with GCONV_PATH set, against
 * glibc's EUC-CN in that same process. The peers: glibc iconv_open / iconv
 * / iconv_close from EUC-CN, and ICU ucnv_open / ucnv_toUnicode / ucnv_close.
 */

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "bench/cases.h"
#include "generic_iconv/generic_iconv.h"
#include "host/icv_host.h"

namespace {

// Times whole open-to-close cycles on short strings, where setup weighs as much as conversion may.
// Each contender is wrapped as a function that writes UCS-4LE into a caller's buffer of ROOM bytes
// and returns the length, so one loop can compare them and another can time them. The plug-in
// check and the output comparison come before any timing. ROOM holds 128 characters of four bytes,
// and the converters get no second buffer: a string that needs more ends in die.
constexpr size_t ROOM = 512;

using one_string = std::function<size_t(const corpus &, char *)>; /* returns bytes written */

size_t module_cycle(const module_entry_points &m, const corpus &c, char *out)
{
    void *st = m.open();
    if (st == reinterpret_cast<void *>(-1))
        die("_icv_open failed", strerror(errno));
    char *ip = const_cast<char *>(c.hz.data());
    size_t il = c.hz.size();
    char *op = out;
    size_t ol = ROOM;
    // Both calls advance the same op and ol, so whatever the reset writes lands behind the text
    // and is counted in the return value. The test is for nonzero, not just -1, so a reported
    // count of irreversible conversions is refused too.
    if (m.iconv(st, &ip, &il, &op, &ol) != 0 || m.iconv(st, nullptr, nullptr, &op, &ol) != 0)
        die("the module failed on a short string", strerror(errno));
    m.close(st);
    return ROOM - ol;
}

// There is no state to open, reset or close: the one call covers the whole string, and ol comes
// back as the room left.
size_t module_one_shot(const module_entry_points &m, const corpus &c, char *out)
{
    size_t il = c.hz.size(), ol = ROOM;
    if (m.iconvstr(const_cast<char *>(c.hz.data()), &il, out, &ol, 0) != 0)
        die("_icv_iconvstr failed on a short string", strerror(errno));
    return ROOM - ol;
}

size_t host_cycle(const char *module_dir, const corpus &c, char *out)
{
    icv_conv *conv = nullptr;
    icv_error err{};
    if (icv_open("hz", "ucs-4le", module_dir, 0, &conv, &err) != ICV_OK)
        die("icv_open by names failed", err.detail);
    const char *ip = c.hz.data();
    size_t il = c.hz.size();
    char *op = out;
    size_t ol = ROOM;
    if (icv_convert(conv, &ip, &il, &op, &ol) != 0 || icv_reset(conv, &op, &ol) != 0)
        die("icv_convert failed on a short string", strerror(errno));
    icv_close(conv);
    return ROOM - ol;
}

size_t iconv3_cycle(const char *from, const std::string &text, const corpus &, char *out)
{
    iconv_t cd = iconv_open("UCS-4LE", from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        die("iconv_open", strerror(errno));
    char *ip = const_cast<char *>(text.data());
    size_t il = text.size();
    char *op = out;
    size_t ol = ROOM;
    if (iconv(cd, &ip, &il, &op, &ol) != 0 || iconv(cd, nullptr, nullptr, &op, &ol) != 0)
        die("iconv(3) failed on a short string", from);
    iconv_close(cd);
    return ROOM - ol;
}

// Reads the EUC-CN spelling of the string, c.euc, where the other cycles read c.hz; the output
// must still match theirs.
size_t glibc_cycle(const corpus &c, char *out)
{
    iconv_t cd = iconv_open("UCS-4LE", "EUC-CN");
    if (cd == reinterpret_cast<iconv_t>(-1))
        die("iconv_open", strerror(errno));
    char *ip = const_cast<char *>(c.euc.data());
    size_t il = c.euc.size();
    char *op = out;
    size_t ol = ROOM;
    if (iconv(cd, &ip, &il, &op, &ol) != 0 || iconv(cd, nullptr, nullptr, &op, &ol) != 0)
        die("glibc failed on a short string", strerror(errno));
    iconv_close(cd);
    return ROOM - ol;
}

size_t icu_cycle(const corpus &c, char *out)
{
    UErrorCode e = U_ZERO_ERROR;
    UConverter *cv = ucnv_open("HZ", &e);
    UChar u16[ROOM / 4];
    UChar *target = u16;
    const char *src = c.hz.data();
    // If ucnv_open failed, e already holds the error and this call returns at once, so the single
    // check below covers both. The flush argument marks the end of input, in place of a separate
    // reset call.
    ucnv_toUnicode(cv, &target, u16 + ROOM / 4, &src, c.hz.data() + c.hz.size(), nullptr, true, &e);
    if (U_FAILURE(e))
        die("ICU failed on a short string", u_errorName(e));
    ucnv_close(cv);
    /* The text holds no surrogates: GB2312 is all in the BMP. */
    const size_t n = static_cast<size_t>(target - u16);
    for (size_t i = 0; i < n; i++) {
        const uint32_t v = u16[i];
        // 128 units widened to four bytes fill ROOM exactly. Copying by memcpy asks no alignment
        // of out.
        memcpy(out + 4 * i, &v, 4);
    }
    return 4 * n;
}

// Looks inside the state the module returns, so the iconv_state this program is built with must
// have the module's layout. A mismatch with the expected plug-in stops the run before a row could
// carry the wrong label.
void check_plugin_field(const module_entry_points &m, bool present, const char *what)
{
    auto *st = static_cast<iconv_state *>(m.open());
    if (st == reinterpret_cast<iconv_state *>(-1))
        die("_icv_open failed", what);
    if ((st->translit_func != nullptr) != present)
        die(present ? "the plug-in is not loaded by" : "a plug-in is loaded by", what);
    m.close(st);
}

struct contender {
    const char *name;
    one_string run;
};

/* Medians over o.rounds rounds of o.short_ops operations, in microseconds;
 * checks first that every contender writes what the first one does. */
std::vector<double> time_contenders(const options &o, const std::vector<contender> &ks,
                                    const std::vector<corpus> &strings)
{
    for (const corpus &c : strings) {
        char ref[ROOM], other[ROOM];
        const size_t n = ks[0].run(c, ref);
        for (size_t i = 1; i < ks.size(); i++)
            if (ks[i].run(c, other) != n || memcmp(ref, other, n) != 0)
                die("short-string outputs differ", ks[i].name);
    }
    std::vector<std::vector<double>> times(ks.size());
    char out[ROOM];
    for (int r = 0; r < o.rounds; r++)
        for (size_t j = 0; j < ks.size(); j++) {
            const size_t i = (j + static_cast<size_t>(r)) % ks.size();
            const double t0 = now_seconds();
            for (long k = 0; k < o.short_ops; k++)
                ks[i].run(strings[static_cast<size_t>(k) % strings.size()], out);
            times[i].push_back((now_seconds() - t0) / static_cast<double>(o.short_ops) * 1e6);
        }
    std::vector<double> us;
    for (const auto &t : times)
        us.push_back(median(t));
    return us;
}

std::string absent_module_dir(const options &o)
{
    return o.short_absent.substr(0, o.short_absent.rfind('/'));
}

/* The adapter's table, in a process that has GCONV_PATH set. */
int adapter_table(const options &o)
{
    iconv_t cd = iconv_open("UCS-4LE", "HZ-GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        printf("  (the gconv adapter is not measured: glibc does not find it through GCONV_PATH=%s)\n",
               getenv("GCONV_PATH") ? getenv("GCONV_PATH") : "");
        return 0;
    }
    iconv_close(cd);
    const std::vector<corpus> strings = make_short_strings(1024);
    const std::vector<contender> ks = {
        {"adapter, iconv_open HZ-GB2312",
         [](const corpus &c, char *out) { return iconv3_cycle("HZ-GB2312", c.hz, c, out); }},
        {"glibc EUC-CN, same process", glibc_cycle},
    };
    const std::vector<double> us = time_contenders(o, ks, strings);
    printf("\nThrough glibc's iconv(3), GCONV_PATH=%s (glibc then reads its configuration files, not its cache):\n\n",
           getenv("GCONV_PATH"));
    printf("| converter                       | us per op | glibc/this |\n");
    printf("|---------------------------------|----------:|-----------:|\n");
    for (size_t i = 0; i < ks.size(); i++)
        printf("| %-31s | %9.3f | %10.2f |\n", ks[i].name, us[i], us[1] / us[i]);
    fflush(stdout);
    return 0;
}

/* Runs this program again as "--profile short-adapter" with GCONV_PATH set. */
void run_adapter_child(const options &o)
{
    const std::vector<std::string> args = {
        "--profile", "short-adapter", "--short-ops", std::to_string(o.short_ops), "--rounds", std::to_string(o.rounds)};
    if (run_program("/proc/self/exe", args, {"GCONV_PATH=" BENCH_GCONV_DIR}, false) != 0)
        die("the adapter's measuring process failed");
}

} // namespace

void run_short_case(const options &o)
{
    printf("\n## short: open + convert ~40 bytes + reset + close\n\n");
    const std::string absent_dir = absent_module_dir(o);
    const module_entry_points installed(o.short_installed), absent(o.short_absent);
    check_plugin_field(installed, true, o.short_installed.c_str());
    check_plugin_field(absent, false, o.short_absent.c_str());
    const std::vector<corpus> strings = make_short_strings(1024);
    size_t bytes = 0;
    for (const corpus &c : strings)
        bytes += c.hz.size();

    const std::vector<contender> ks = {
        {"module, plug-in installed", [&](const corpus &c, char *out) { return module_cycle(installed, c, out); }},
        {"module, plug-in absent", [&](const corpus &c, char *out) { return module_cycle(absent, c, out); }},
        {"module _icv_iconvstr, installed",
         [&](const corpus &c, char *out) { return module_one_shot(installed, c, out); }},
        {"glibc EUC-CN", glibc_cycle},
        {"ICU", icu_cycle},
        {"icv_open by names, absent",
         [&](const corpus &c, char *out) { return host_cycle(absent_dir.c_str(), c, out); }},
    };
    const std::vector<double> us = time_contenders(o, ks, strings);
    printf("  %zu strings of %.1f HZ bytes on average; every converter writes the same UCS-4LE\n", strings.size(),
           static_cast<double>(bytes) / static_cast<double>(strings.size()));
    fflush(stdout);

    const double glibc = us[3], icu = us[4];
    printf("\nMicroseconds per operation (medians of %d rounds of %ld); the ratios are peer time / module time, "
           "above 1 the module is faster:\n\n",
           o.rounds, o.short_ops);
    printf("| converter                       | us per op | glibc/this | ICU/this |\n");
    printf("|---------------------------------|----------:|-----------:|---------:|\n");
    for (size_t i = 0; i < ks.size(); i++)
        printf("| %-31s | %9.3f | %10.2f | %8.2f |\n", ks[i].name, us[i], glibc / us[i], icu / us[i]);
    fflush(stdout);
    run_adapter_child(o);
}

int profile_short(const options &o)
{
    if (o.profile == "short-adapter")
        return adapter_table(o);
    const std::vector<corpus> strings = make_short_strings(1024);
    char out[ROOM];
    const double t0 = now_seconds();
    std::string what;
    if (o.profile == "short-names") {
        what = "icv_open by names in " + absent_module_dir(o);
        for (long k = 0; k < o.short_ops; k++)
            host_cycle(absent_module_dir(o).c_str(), strings[static_cast<size_t>(k) % strings.size()], out);
    } else if (o.profile == "short-installed" || o.profile == "short-absent") {
        what = o.profile == "short-installed" ? o.short_installed : o.short_absent;
        const module_entry_points m(what);
        for (long k = 0; k < o.short_ops; k++)
            module_cycle(m, strings[static_cast<size_t>(k) % strings.size()], out);
    } else {
        die("unknown short-string profile", o.profile.c_str());
    }
    printf("%s: %ld cycles, %.3f us each\n", what.c_str(), o.short_ops,
           (now_seconds() - t0) / static_cast<double>(o.short_ops) * 1e6);
    return 0;
}
