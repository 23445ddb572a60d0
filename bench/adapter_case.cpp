/*
 * The glibc gconv adapter (gconv/, built into BENCH_GCONV_DIR) both ways on
 * the mixed corpus: HZ-GB2312 to UTF-8 and UTF-8 to HZ-GB2312 through
 * iconv(3) in this process, and through iconv(1) as a user runs it, each
 * against glibc's EUC-CN to UTF-8 and UTF-8 to EUC-CN the same way, with our
 * own modules beside them. glibc reads GCONV_PATH once, at its first
 * iconv_open, so the case runs in a child hz_bench whose environment names
 * the folder; the other cases keep glibc's own configuration. Before timing,
 * the adapter must write what the modules write. Rates count the input of
 * our side (HZ text one way, UTF-8 the other).
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench/cases.h"

namespace {

struct contender {
    const char *name;
    const std::string *input;
    std::function<void(const std::string &, sink &)> run;
};

iconv_t open_or_die(const char *to, const char *from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        die("iconv_open", std::string(from) + " to " + to + " (is GCONV_PATH the build's gconv folder?)");
    return cd;
}

/* A temporary file holding text, removed by the destructor. */
struct temp_file {
    std::string path;
    explicit temp_file(const std::string &text)
    {
        char name[] = "/tmp/hz_bench_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            die("mkstemp");
        path = name;
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0)
            die("writing", path);
    }
    ~temp_file() { unlink(path.c_str()); }
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;
};

const char *const ICONV_TOOL = "/usr/bin/iconv";

void iconv_tool(const char *from, const char *to, const std::string &file)
{
    if (run_program(ICONV_TOOL, {"-f", from, "-t", to, file}, {}, true) != 0)
        die("iconv(1) failed", std::string(from) + " to " + to);
}

/* Times the contenders in rotation; MB/s of each one's input. */
std::vector<double> rates(const options &o, const std::vector<contender> &ks)
{
    const std::vector<std::vector<double>> times =
        time_in_rotation(ks.size(), o.rounds, [&](size_t i, sink &s) { ks[i].run(*ks[i].input, s); });
    std::vector<double> r;
    for (size_t i = 0; i < ks.size(); i++)
        r.push_back(static_cast<double>(ks[i].input->size()) / 1e6 / median(times[i]));
    return r;
}

void measure(const options &o, const module_entry_points &to_utf8, const module_entry_points &utf8_hz)
{
    const corpus c = make_corpus(corpus_kind::mixed, o.size_mib << 20);
    std::string utf8;
    {
        sink s{&utf8};
        module_convert(to_utf8, c.hz.data(), c.hz.size(), s);
    }
    iconv_t hz_utf8 = open_or_die("UTF-8", "HZ-GB2312"), utf8_hz_cd = open_or_die("HZ-GB2312", "UTF-8");
    iconv_t euc_utf8 = open_or_die("UTF-8", "EUC-CN"), utf8_euc = open_or_die("EUC-CN", "UTF-8");
    auto glibc = [](iconv_t cd) {
        return [cd](const std::string &in, sink &s) { glibc_convert(cd, in.data(), in.size(), s); };
    };
    auto module = [](const module_entry_points &m) {
        return [&m](const std::string &in, sink &s) { module_convert(m, in.data(), in.size(), s); };
    };
    auto tool = [](const char *from, const char *to, const temp_file &f) {
        return [from, to, &f](const std::string &, sink &) { iconv_tool(from, to, f.path); };
    };
    auto output_of = [](const std::function<void(const std::string &, sink &)> &run, const std::string &in) {
        std::string out;
        sink s{&out};
        run(in, s);
        return out;
    };
    if (output_of(glibc(hz_utf8), c.hz) != utf8)
        die("the adapter's HZ-GB2312 to UTF-8 differs from the module's");
    if (output_of(glibc(utf8_hz_cd), utf8) != c.hz)
        die("the adapter's UTF-8 to HZ-GB2312 differs from the module's");
    printf("  mixed: %zu HZ bytes <-> %zu UTF-8 bytes; the adapter writes what the modules write\n", c.hz.size(),
           utf8.size());

    const std::vector<double> forward = rates(o, {{"module", &c.hz, module(to_utf8)},
                                                  {"adapter", &c.hz, glibc(hz_utf8)},
                                                  {"glibc EUC-CN", &c.euc, glibc(euc_utf8)}});
    const std::vector<double> backward = rates(o, {{"module", &utf8, module(utf8_hz)},
                                                   {"adapter", &utf8, glibc(utf8_hz_cd)},
                                                   {"glibc EUC-CN", &utf8, glibc(utf8_euc)}});
    for (iconv_t cd : {hz_utf8, utf8_hz_cd, euc_utf8, utf8_euc})
        iconv_close(cd);

    /* iconv(1) reads the file and writes to /dev/null; glibc's rate is
     * counted on our side's input, as above. */
    std::vector<double> tool_forward, tool_backward;
    if (access(ICONV_TOOL, X_OK) == 0) {
        const temp_file hz(c.hz), euc(c.euc), u8(utf8);
        tool_forward = rates(o, {{"adapter", &c.hz, tool("HZ-GB2312", "UTF-8", hz)},
                                 {"glibc EUC-CN", &c.hz, tool("EUC-CN", "UTF-8", euc)}});
        tool_backward = rates(o, {{"adapter", &utf8, tool("UTF-8", "HZ-GB2312", u8)},
                                  {"glibc EUC-CN", &utf8, tool("UTF-8", "EUC-CN", u8)}});
    }

    printf("\nInput MB/s (10^6 bytes of HZ text, or of UTF-8 for the way to HZ, per second; medians), mixed corpus;\n"
           "glibc converts the same text from or to EUC-CN:\n\n");
    printf("| route                                  |   ours | glibc EUC-CN | ours/glibc |\n");
    printf("|----------------------------------------|-------:|-------------:|-----------:|\n");
    auto line = [](const char *route, double ours, double g) {
        printf("| %-38s | %6.0f | %12.0f | %10.2f |\n", route, ours, g, ours / g);
    };
    line("module HZ-GB2312%UTF-8", forward[0], forward[2]);
    line("iconv(3) HZ-GB2312 to UTF-8, adapter", forward[1], forward[2]);
    line("module UTF-8%HZ-GB2312", backward[0], backward[2]);
    line("iconv(3) UTF-8 to HZ-GB2312, adapter", backward[1], backward[2]);
    if (!tool_forward.empty()) {
        line("iconv(1) -f HZ-GB2312 -t UTF-8", tool_forward[0], tool_forward[1]);
        line("iconv(1) -f UTF-8 -t HZ-GB2312", tool_backward[0], tool_backward[1]);
    } else {
        printf("\n(no %s: the iconv(1) rows are left out)\n", ICONV_TOOL);
    }
    fflush(stdout);
}

} // namespace

void run_adapter_case(const options &o, const module_entry_points &to_utf8, const module_entry_points &utf8_hz)
{
    if (o.in_child) {
        measure(o, to_utf8, utf8_hz);
        return;
    }
    printf("\n## adapter: the gconv adapter through iconv(3) and iconv(1)\n\n");
    std::vector<std::string> args = child_options(o);
    args.insert(args.end(), {"--case", "adapter"});
    if (run_program("/proc/self/exe", args, {"GCONV_PATH=" BENCH_GCONV_DIR}, false) != 0)
        die("the adapter case's child failed");
}
