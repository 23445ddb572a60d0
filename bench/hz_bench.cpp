/*
 * Side-by-side throughput of HZ-GB2312 decoding on this machine:
 *   (a) the module, loaded by path and driven through its entry points as a
 *       host drives it (64 KiB output buffer drained in a loop, then the
 *       end-of-input call);
 *   (b) ICU's "HZ" converter into "UTF-32LE" through ucnv_convertEx, with the
 *       same output chunking, and through ucnv_toUnicode with the UTF-16
 *       widened here (the better of the two is ICU's figure);
 *   (c) glibc iconv(3) from EUC-CN (the same text without shift sequences)
 *       to UCS-4LE, and for the ASCII corpus also from ASCII;
 *   (d) a loop that widens each input byte to 32 bits, a rough memory bound.
 * Before timing it checks that (a), (b) and (c) write identical bytes. Runs
 * alternate between converters within each round; medians are reported.
 * Then: aggregate throughput of the module with 1, 2, 4 and 8 threads (each
 * its own copy and its own state), and the peak resident memory of a child
 * process that converts a 1 GiB stream generated on the fly in fixed
 * buffers.
 */
#include <dlfcn.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/corpus.h"

extern char **environ;

namespace {

constexpr size_t OUT_CHUNK = 64 * 1024;

[[noreturn]] void die(const char *what, const std::string &detail = "")
{
    fprintf(stderr, "hz_bench: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    exit(1);
}

double now_seconds()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* Where converted output goes when a 64 KiB chunk is full: counted, and
 * kept when a check needs the bytes. */
struct sink {
    std::string *keep = nullptr;
    uint64_t bytes = 0;
    void drain(const char *p, size_t n)
    {
        bytes += n;
        if (keep != nullptr)
            keep->append(p, n);
    }
};

/* ---- (a) the module ------------------------------------------------------ */

struct module_entry_points {
    void *handle = nullptr;
    void *(*open)(void) = nullptr;
    size_t (*iconv)(void *, char **, size_t *, char **, size_t *) = nullptr;
    void (*close)(void *) = nullptr;

    explicit module_entry_points(const std::string &path)
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            die("cannot load the module", dlerror());
        bind(open, "_icv_open");
        bind(iconv, "_icv_iconv");
        bind(close, "_icv_close");
    }
    template <typename T> void bind(T &slot, const char *name)
    {
        void *p = dlsym(handle, name);
        if (p == nullptr)
            die("module lacks", name);
        slot = reinterpret_cast<T>(p);
    }
};

/* Converts in[0..len) on a fresh state, as a host does. */
void module_convert(const module_entry_points &m, const char *in, size_t len, sink &out)
{
    void *st = m.open();
    if (st == reinterpret_cast<void *>(-1))
        die("_icv_open failed", strerror(errno));
    char buf[OUT_CHUNK];
    char *ip = const_cast<char *>(in);
    size_t il = len;
    while (il > 0) {
        char *op = buf;
        size_t ol = sizeof buf;
        const size_t r = m.iconv(st, &ip, &il, &op, &ol);
        out.drain(buf, static_cast<size_t>(op - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG)
            die("the module failed", strerror(errno));
    }
    char *op = buf;
    size_t ol = sizeof buf;
    if (m.iconv(st, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
        die("the module's reset failed", strerror(errno));
    out.drain(buf, static_cast<size_t>(op - buf));
    m.close(st);
}

/* ---- (b) ICU ------------------------------------------------------------- */

struct icu_pair {
    UConverter *hz = nullptr;
    UConverter *utf32 = nullptr;
    icu_pair()
    {
        UErrorCode e = U_ZERO_ERROR;
        hz = ucnv_open("HZ", &e);
        if (U_FAILURE(e))
            die("ucnv_open(HZ)", u_errorName(e));
        utf32 = ucnv_open("UTF-32LE", &e);
        if (U_FAILURE(e))
            die("ucnv_open(UTF-32LE)", u_errorName(e));
    }
    ~icu_pair()
    {
        ucnv_close(hz);
        ucnv_close(utf32);
    }
    icu_pair(const icu_pair &) = delete;
    icu_pair &operator=(const icu_pair &) = delete;
};

void icu_convert(icu_pair &icu, const char *in, size_t len, sink &out)
{
    char buf[OUT_CHUNK];
    UChar pivot[4096];
    UChar *pivot_source = pivot, *pivot_target = pivot;
    const char *src = in;
    bool first = true;
    for (;;) {
        char *target = buf;
        UErrorCode e = U_ZERO_ERROR;
        ucnv_convertEx(icu.utf32, icu.hz, &target, buf + sizeof buf, &src, in + len, pivot, &pivot_source,
                       &pivot_target, pivot + 4096, first, true, &e);
        first = false;
        out.drain(buf, static_cast<size_t>(target - buf));
        if (e == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(e))
            die("ICU failed", u_errorName(e));
        break;
    }
}

/* The same through ucnv_toUnicode into a UTF-16 buffer, widened here: often
 * faster than the pivot of ucnv_convertEx, so the comparison uses the better
 * of the two. */
void icu_convert_via_utf16(icu_pair &icu, const char *in, size_t len, sink &out)
{
    UChar u16[OUT_CHUNK / 4];
    uint32_t buf[OUT_CHUNK / 4];
    ucnv_resetToUnicode(icu.hz);
    const char *src = in;
    uint32_t high = 0; /* a high surrogate whose partner is in the next chunk */
    for (;;) {
        UChar *target = u16;
        UErrorCode e = U_ZERO_ERROR;
        ucnv_toUnicode(icu.hz, &target, u16 + OUT_CHUNK / 4, &src, in + len, nullptr, true, &e);
        size_t n = 0;
        for (const UChar *q = u16; q < target; q++) {
            const uint32_t c = *q;
            if (high != 0 && c >= 0xDC00 && c < 0xE000) {
                buf[n++] = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
                high = 0;
            } else if (c >= 0xD800 && c < 0xDC00) {
                high = c;
            } else {
                buf[n++] = c;
            }
        }
        out.drain(reinterpret_cast<const char *>(buf), n * 4);
        if (e == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(e))
            die("ICU failed", u_errorName(e));
        break;
    }
}

/* ---- (c) glibc iconv ----------------------------------------------------- */

void glibc_convert(iconv_t cd, const char *in, size_t len, sink &out)
{
    char buf[OUT_CHUNK];
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(in);
    size_t il = len;
    while (il > 0) {
        char *op = buf;
        size_t ol = sizeof buf;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.drain(buf, static_cast<size_t>(op - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG)
            die("glibc iconv failed", strerror(errno));
    }
    char *op = buf;
    size_t ol = sizeof buf;
    iconv(cd, nullptr, nullptr, &op, &ol);
    out.drain(buf, static_cast<size_t>(op - buf));
}

/* ---- (d) widening loop ----------------------------------------------------- */

void widen(const char *in, size_t len, sink &out)
{
    uint32_t buf[OUT_CHUNK / 4];
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
    while (len > 0) {
        const size_t n = std::min(len, OUT_CHUNK / 4);
        for (size_t i = 0; i < n; i++)
            buf[i] = p[i];
        out.drain(reinterpret_cast<const char *>(buf), n * 4);
        p += n;
        len -= n;
    }
}

/* ---- The comparison -------------------------------------------------------- */

struct contender {
    std::string name;
    bool uses_euc; /* reads the EUC-CN spelling */
    std::function<void(const char *, size_t, sink &)> run;
    bool checked; /* its output must equal the module's */
};

struct options {
    std::string module;
    size_t size_mib = 64;
    int rounds = 7;
    int thread_rounds = 5;
    bool threads = true;
    bool rss = true;
    std::string profile; /* a corpus name: convert it once with the module only */
};

std::vector<contender> contenders_for(corpus_kind kind, const module_entry_points &m, icu_pair &icu,
                                      iconv_t euc_cd, iconv_t ascii_cd)
{
    std::vector<contender> v;
    v.push_back({"module", false, [&m](const char *p, size_t n, sink &s) { module_convert(m, p, n, s); }, false});
    v.push_back({"ICU convertEx", false, [&icu](const char *p, size_t n, sink &s) { icu_convert(icu, p, n, s); }, true});
    v.push_back({"ICU toUnicode", false, [&icu](const char *p, size_t n, sink &s) { icu_convert_via_utf16(icu, p, n, s); }, true});
    v.push_back({"glibc EUC-CN", true, [euc_cd](const char *p, size_t n, sink &s) { glibc_convert(euc_cd, p, n, s); }, true});
    if (kind == corpus_kind::ascii)
        v.push_back({"glibc ASCII", true, [ascii_cd](const char *p, size_t n, sink &s) { glibc_convert(ascii_cd, p, n, s); }, true});
    v.push_back({"widen", false, [](const char *p, size_t n, sink &s) { widen(p, n, s); }, false});
    return v;
}

const std::string &input_of(const corpus &c, const contender &k) { return k.uses_euc ? c.euc : c.hz; }

void check_outputs(const corpus &c, std::vector<contender> &ks)
{
    std::string reference;
    sink s{&reference};
    ks[0].run(c.hz.data(), c.hz.size(), s);
    for (size_t i = 1; i < ks.size(); i++) {
        if (!ks[i].checked)
            continue;
        std::string other;
        sink t{&other};
        const std::string &in = input_of(c, ks[i]);
        ks[i].run(in.data(), in.size(), t);
        if (other != reference) {
            size_t at = 0;
            while (at < other.size() && at < reference.size() && other[at] == reference[at])
                at++;
            die("outputs differ", ks[i].name + " from the module at output byte " + std::to_string(at) + " of " +
                                      std::to_string(reference.size()) + " / " + std::to_string(other.size()));
        }
    }
    printf("  %-11s %zu input bytes -> %zu output bytes; module, ICU and glibc outputs identical\n",
           corpus_name(c.kind), c.hz.size(), reference.size());
}

struct row {
    corpus_kind kind;
    size_t bytes;
    std::vector<std::pair<std::string, double>> mbps; /* name, median MB/s */
};

row time_corpus(const corpus &c, std::vector<contender> &ks, int rounds)
{
    std::vector<std::vector<double>> times(ks.size());
    for (int r = 0; r < rounds; r++) {
        /* Each round starts with a different contender, so none always runs
         * right after the same neighbour. */
        for (size_t j = 0; j < ks.size(); j++) {
            const size_t i = (j + static_cast<size_t>(r)) % ks.size();
            const std::string &in = input_of(c, ks[i]);
            sink s;
            const double t0 = now_seconds();
            ks[i].run(in.data(), in.size(), s);
            times[i].push_back(now_seconds() - t0);
        }
    }
    row out{c.kind, c.hz.size(), {}};
    for (size_t i = 0; i < ks.size(); i++) {
        /* Throughput is counted on the HZ input for every contender, so the
         * rates compare the time to convert the same text. */
        out.mbps.push_back({ks[i].name, static_cast<double>(c.hz.size()) / 1e6 / median(times[i])});
    }
    return out;
}

double rate(const row &r, const char *name)
{
    for (const auto &p : r.mbps)
        if (p.first == name)
            return p.second;
    return 0;
}

void print_table(const std::vector<row> &rows)
{
    printf("\nInput MB/s (10^6 bytes of HZ text per second; medians). ICU is the better of its two ways:\n\n");
    printf("| corpus     | module | ICU convertEx | ICU toUnicode | glibc EUC-CN | glibc ASCII | widen | module/ICU | "
           "module/glibc EUC-CN | module/glibc ASCII |\n");
    printf("|------------|-------:|--------------:|--------------:|-------------:|------------:|------:|-----------:|"
           "--------------------:|-------------------:|\n");
    for (const row &r : rows) {
        const double a = rate(r, "module"), b1 = rate(r, "ICU convertEx"), b2 = rate(r, "ICU toUnicode"),
                     c = rate(r, "glibc EUC-CN"), ga = rate(r, "glibc ASCII"), w = rate(r, "widen");
        const double b = b1 > b2 ? b1 : b2;
        char ascii_col[32] = "", ascii_ratio[32] = "";
        if (ga > 0) {
            snprintf(ascii_col, sizeof ascii_col, "%.0f", ga);
            snprintf(ascii_ratio, sizeof ascii_ratio, "%.2f", a / ga);
        }
        printf("| %-10s | %6.0f | %13.0f | %13.0f | %12.0f | %11s | %5.0f | %10.2f | %19.2f | %18s |\n",
               corpus_name(r.kind), a, b1, b2, c, ascii_col, w, a / b, a / c, ascii_ratio);
    }
}

/* ---- Threads --------------------------------------------------------------- */

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string load_average()
{
    FILE *f = fopen("/proc/loadavg", "r");
    char buf[64] = "?";
    if (f != nullptr) {
        if (fgets(buf, sizeof buf, f) == nullptr)
            buf[0] = 0;
        fclose(f);
    }
    std::string s(buf);
    return s.substr(0, s.find(' '));
}

/* Aggregate wall-clock throughput, and the CPU time each thread spent: when
 * that stays flat as threads are added, the conversions do not slow each
 * other down, and a wall-clock shortfall means the machine had fewer free
 * cores than threads. */
void thread_scaling(const module_entry_points &m, const corpus &c, int rounds)
{
    const int counts[] = {1, 2, 4, 8};
    const int reps = 2;
    std::vector<std::string> copies(8, c.hz);
    std::vector<std::vector<double>> times(4), cpu(4);
    const std::string load_before = load_average();
    for (int r = 0; r < rounds; r++) {
        for (int j = 0; j < 4; j++) {
            const int ci = (j + r) % 4;
            const int n = counts[ci];
            std::atomic<int> ready{0};
            std::atomic<bool> go{false};
            std::vector<double> thread_cpu(static_cast<size_t>(n));
            std::vector<std::thread> pool;
            for (int t = 0; t < n; t++)
                pool.emplace_back([&, t] {
                    ready++;
                    while (!go.load(std::memory_order_acquire))
                        std::this_thread::yield();
                    const double c0 = thread_cpu_seconds();
                    for (int k = 0; k < reps; k++) {
                        sink s;
                        module_convert(m, copies[t].data(), copies[t].size(), s);
                    }
                    thread_cpu[static_cast<size_t>(t)] = thread_cpu_seconds() - c0;
                });
            while (ready.load() < n)
                std::this_thread::yield();
            const double t0 = now_seconds();
            go.store(true, std::memory_order_release);
            for (auto &th : pool)
                th.join();
            times[ci].push_back(now_seconds() - t0);
            double sum = 0;
            for (double x : thread_cpu)
                sum += x;
            cpu[ci].push_back(sum / n);
        }
    }
    printf("\nModule on the %s corpus, threads each converting their own copy %d times on their own state:\n\n",
           corpus_name(c.kind), reps);
    printf("| threads | aggregate MB/s | vs 1 thread | CPU seconds per thread |\n"
           "|--------:|---------------:|------------:|-----------------------:|\n");
    double one = 0;
    for (int ci = 0; ci < 4; ci++) {
        const double mbps = static_cast<double>(c.hz.size()) * reps * counts[ci] / 1e6 / median(times[ci]);
        if (ci == 0)
            one = mbps;
        printf("| %7d | %14.0f | %10.2fx | %22.3f |\n", counts[ci], mbps, mbps / one, median(cpu[ci]));
    }
    printf("\n(hardware threads: %u; load average before and after: %s, %s)\n", std::thread::hardware_concurrency(),
           load_before.c_str(), load_average().c_str());
}

/* ---- Peak memory of a long stream ------------------------------------------ */

/* The high-water mark of this process's resident memory. It is read in the
 * child itself: the rusage a parent gets also counts the parent's pages,
 * which the child shared until it called exec. */
long peak_rss_kib()
{
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    fclose(f);
    return kib;
}

/* Child mode: converts `mib` MiB of mixed text generated on the fly, in a
 * 64 KiB input buffer refilled as a host refills it (a character cut by the
 * buffer's end is carried over), with a 64 KiB output buffer. */
int stream_child(const std::string &module, size_t mib)
{
    module_entry_points m(module);
    void *st = m.open();
    if (st == reinterpret_cast<void *>(-1))
        die("_icv_open failed", strerror(errno));
    corpus_stream gen(corpus_kind::mixed);
    std::string pending_hz, pending_euc;
    pending_hz.reserve(4096);
    pending_euc.reserve(4096);
    static char in[64 * 1024];
    static char out[OUT_CHUNK];
    size_t have = 0, fed = 0, written = 0;
    const size_t total = mib << 20;
    const double t0 = now_seconds();
    /* Whole lines, so that the stream ends in ASCII mode. */
    auto more = [&] { return fed < total || !pending_hz.empty(); };
    while (more() || have > 0) {
        while (have < sizeof in && more()) {
            if (pending_hz.empty()) {
                gen.next(pending_hz, pending_euc);
                pending_euc.clear();
            }
            const size_t n = std::min(sizeof in - have, pending_hz.size());
            memcpy(in + have, pending_hz.data(), n);
            pending_hz.erase(0, n);
            have += n;
            fed += n;
        }
        char *ip = in;
        size_t il = have;
        for (;;) {
            char *op = out;
            size_t ol = sizeof out;
            const size_t r = m.iconv(st, &ip, &il, &op, &ol);
            written += static_cast<size_t>(op - out);
            if (r != static_cast<size_t>(-1))
                break;
            if (errno == E2BIG)
                continue;
            if (errno == EINVAL && more())
                break; /* a character cut by the buffer's end: refill behind it */
            die("the module failed on the stream", strerror(errno));
        }
        memmove(in, ip, il);
        have = il;
    }
    char *op = out;
    size_t ol = sizeof out;
    m.iconv(st, nullptr, nullptr, &op, &ol);
    m.close(st);
    const double dt = now_seconds() - t0;
    printf("%zu %zu %.3f %ld\n", fed, written, dt, peak_rss_kib());
    return 0;
}

struct child_result {
    size_t fed = 0, written = 0;
    double seconds = 0;
    long peak_rss_kib = 0;
};

child_result run_child(const char *self, const std::string &module, size_t mib)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        die("pipe", strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    const std::string mib_s = std::to_string(mib);
    std::vector<char *> argv = {const_cast<char *>(self), const_cast<char *>("--stream-mib"),
                                const_cast<char *>(mib_s.c_str()), const_cast<char *>("--module"),
                                const_cast<char *>(module.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self, &fa, nullptr, argv.data(), environ) != 0)
        die("posix_spawn", strerror(errno));
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    std::string text;
    char b[256];
    ssize_t n;
    while ((n = read(pipefd[0], b, sizeof b)) > 0)
        text.append(b, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("the stream child failed");
    child_result res;
    if (sscanf(text.c_str(), "%zu %zu %lf %ld", &res.fed, &res.written, &res.seconds, &res.peak_rss_kib) != 4)
        die("unexpected stream child output", text);
    return res;
}

void peak_memory(const char *self, const std::string &module)
{
    const child_result idle = run_child(self, module, 0);
    const child_result full = run_child(self, module, 1024);
    printf("\nPeak resident memory (VmHWM) of a child process converting a mixed stream generated on the fly,\n"
           "64 KiB input and output buffers:\n\n");
    printf("| run | bytes in | bytes out | MB/s, generation included | peak RSS |\n|---|---:|---:|---:|---:|\n");
    printf("| load and open only | 0 | 0 | - | %.1f MiB |\n", idle.peak_rss_kib / 1024.0);
    printf("| 1 GiB stream | %zu | %zu | %.0f | %.1f MiB |\n", full.fed, full.written,
           full.fed / 1e6 / full.seconds, full.peak_rss_kib / 1024.0);
}

options parse(int argc, char **argv, size_t *stream_mib)
{
    options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die("missing value for", a);
            return argv[++i];
        };
        if (a == "--module")
            o.module = value();
        else if (a == "--size-mib")
            o.size_mib = std::stoul(value());
        else if (a == "--rounds")
            o.rounds = std::stoi(value());
        else if (a == "--thread-rounds")
            o.thread_rounds = std::stoi(value());
        else if (a == "--no-threads")
            o.threads = false;
        else if (a == "--no-rss")
            o.rss = false;
        else if (a == "--profile")
            o.profile = value();
        else if (a == "--stream-mib")
            *stream_mib = std::stoul(value());
        else
            die("usage: hz_bench --module <HZ-GB2312%UCS-4LE.so> [--size-mib N] [--rounds N] "
                "[--thread-rounds N] [--no-threads] [--no-rss] [--profile mixed|ascii|gb2312-run]");
    }
    if (o.module.empty())
        die("--module <path of HZ-GB2312%UCS-4LE.so> is required");
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    size_t stream_mib = SIZE_MAX;
    const options o = parse(argc, argv, &stream_mib);
    if (stream_mib != SIZE_MAX)
        return stream_child(o.module, stream_mib);

    module_entry_points m(o.module);
    if (!o.profile.empty()) {
        /* The module alone converting one corpus --rounds times, for a
         * profiler such as valgrind --tool=callgrind or perf. */
        for (corpus_kind kind : {corpus_kind::mixed, corpus_kind::ascii, corpus_kind::gb_run})
            if (o.profile == corpus_name(kind)) {
                const corpus c = make_corpus(kind, o.size_mib << 20);
                sink s;
                std::vector<double> times;
                for (int r = 0; r < o.rounds; r++) {
                    const double t0 = now_seconds();
                    module_convert(m, c.hz.data(), c.hz.size(), s);
                    times.push_back(now_seconds() - t0);
                }
                printf("%s: %zu bytes in, %llu bytes out, median %.0f MB/s\n", corpus_name(kind), c.hz.size(),
                       static_cast<unsigned long long>(s.bytes), c.hz.size() / 1e6 / median(times));
                return 0;
            }
        die("unknown corpus", o.profile);
    }
    icu_pair icu;
    iconv_t euc_cd = iconv_open("UCS-4LE", "EUC-CN");
    iconv_t ascii_cd = iconv_open("UCS-4LE", "ASCII");
    if (euc_cd == reinterpret_cast<iconv_t>(-1) || ascii_cd == reinterpret_cast<iconv_t>(-1))
        die("iconv_open", strerror(errno));

    printf("hz_bench: %s\n", o.module.c_str());
    printf("corpora of %zu MiB, %d rounds; GB2312 cells used: %zu (left out:", o.size_mib, o.rounds,
           corpus_cells().size());
    for (const excluded_cell &e : corpus_excluded_cells())
        printf(" %04X", e.code);
    printf(")\n\nChecking outputs:\n");

    std::vector<row> rows;
    const corpus_kind kinds[] = {corpus_kind::mixed, corpus_kind::ascii, corpus_kind::gb_run};
    corpus mixed_copy;
    for (corpus_kind kind : kinds) {
        corpus c = make_corpus(kind, o.size_mib << 20);
        std::vector<contender> ks = contenders_for(kind, m, icu, euc_cd, ascii_cd);
        check_outputs(c, ks);
        fflush(stdout);
        rows.push_back(time_corpus(c, ks, o.rounds));
        if (kind == corpus_kind::mixed)
            mixed_copy = std::move(c);
    }
    print_table(rows);
    fflush(stdout);

    if (o.threads)
        thread_scaling(m, mixed_copy, o.thread_rounds);
    fflush(stdout);
    if (o.rss)
        peak_memory("/proc/self/exe", o.module);
    iconv_close(euc_cd);
    iconv_close(ascii_cd);
    return 0;
}
