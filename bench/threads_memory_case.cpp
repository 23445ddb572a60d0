/*
 * The module on many threads at once, each converting its own copy of the
 * mixed corpus on its own state; and the peak resident memory of a child
 * process that converts a 1 GiB stream generated on the fly in fixed
 * buffers.
 */
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <thread>

#include "bench/cases.h"

extern char **environ;

namespace {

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
} // namespace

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

namespace {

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
    std::vector<char *> argv = {const_cast<char *>(self),           const_cast<char *>("--stream-mib"),
                                const_cast<char *>(mib_s.c_str()),  const_cast<char *>("--module"),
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
    printf("| 1 GiB stream | %zu | %zu | %.0f | %.1f MiB |\n", full.fed, full.written, full.fed / 1e6 / full.seconds,
           full.peak_rss_kib / 1024.0);
}

} // namespace

void run_threads_case(const options &o, const module_entry_points &m)
{
    printf("\n## threads\n");
    const corpus c = make_corpus(corpus_kind::mixed, o.size_mib << 20);
    thread_scaling(m, c, o.thread_rounds);
    fflush(stdout);
}

void run_memory_case(const options &o, const char *self)
{
    printf("\n## memory\n");
    peak_memory(self, o.module);
    fflush(stdout);
}
