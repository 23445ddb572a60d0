/*
 * Drawing the progress line of icvconv.
 */
#include "tools/progress_line.h"

#include <unistd.h>

#include <cstdio>

#include "tools/output_sink.h"

namespace {

timespec now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

double seconds_between(const timespec &a, const timespec &b)
{
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

// "12.3 MiB/s": the rate with a binary unit that keeps the number short.
void format_rate(char *out, size_t size, double bytes_per_second)
{
    static const char *const units[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
    int u = 0;
    while (bytes_per_second >= 1024.0 && u < 3) {
        bytes_per_second /= 1024.0;
        ++u;
    }
    std::snprintf(out, size, "%.1f %s", bytes_per_second, units[u]);
}

// Clears from the cursor to the end of the line after a carriage return.
constexpr char erase_line[] = "\r\033[K";

}  // namespace

progress_line::progress_line(bool enabled, long interval_ms) : enabled_(enabled), interval_ms_(interval_ms)
{
}

void progress_line::start(const std::string &name, uint64_t total)
{
    erase();
    name_ = name;
    total_ = total;
    started_ = last_drawn_ = now();
}

void progress_line::update(uint64_t done)
{
    if (!enabled_ || total_ == 0)
        return;
    timespec t = now();
    // A short conversion never shows a line: the first one waits an interval too.
    if (seconds_between(last_drawn_, t) * 1000.0 < static_cast<double>(interval_ms_))
        return;
    last_drawn_ = t;
    double elapsed = seconds_between(started_, t);
    char rate[32];
    format_rate(rate, sizeof rate, elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0);
    unsigned percent = static_cast<unsigned>(done >= total_ ? 100 : done * 100 / total_);
    char line[512];
    int n = std::snprintf(line, sizeof line, "%s%.200s: %3u%% %s", erase_line, name_.c_str(), percent, rate);
    if (n > 0)
        write_all(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    shown_ = true;
}

void progress_line::erase()
{
    if (!shown_)
        return;
    write_all(STDERR_FILENO, erase_line, sizeof erase_line - 1);
    shown_ = false;
}
