/*
 * Drawing the progress line of icvconv.
 */
#include <unistd.h>

#include <cstdio>

#include "tools/interrupt_cleanup.h"
#include "tools/output_sink.h"
#include "tools/progress_line.h"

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

// "12.3 MiB": an amount with a binary unit that keeps the number short.
std::string format_amount(double amount, const char *suffix)
{
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (amount >= 1024.0 && u < 4) {
        amount /= 1024.0;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s%s" : "%.1f %s%s", amount, units[u], suffix);
    return text;
}

// "1:05" or "2:01:05".
std::string format_duration(double seconds)
{
    const auto s = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
    return text;
}

// Clears from the cursor to the end of the line after a carriage return.
constexpr char erase_line[] = "\r\033[K";

} // namespace

progress_line::progress_line(bool enabled, long interval_ms) : enabled_(enabled), interval_ms_(interval_ms) {}

void progress_line::start(const std::string &name, bool known_size, uint64_t total, bool show)
{
    erase();
    name_ = name;
    known_size_ = known_size;
    total_ = total;
    show_ = show;
    started_ = last_drawn_ = now();
}

void progress_line::update(uint64_t done)
{
    if (!enabled_ || !show_)
        return;
    timespec t = now();
    // A short conversion never shows a line: the first one waits an interval too.
    if (seconds_between(last_drawn_, t) * 1000.0 < static_cast<double>(interval_ms_))
        return;
    last_drawn_ = t;
    const double elapsed = seconds_between(started_, t);
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    std::string text = erase_line + name_.substr(0, 200) + ": ";
    if (known_size_) {
        const unsigned percent = static_cast<unsigned>(done >= total_ || total_ == 0 ? 100 : done * 100 / total_);
        char head[8];
        std::snprintf(head, sizeof head, "%3u%% ", percent);
        text += head + format_amount(static_cast<double>(done), "") + " of " +
                format_amount(static_cast<double>(total_), "") + ", " + format_amount(rate, "/s");
        if (rate > 0 && done < total_)
            text += ", " + format_duration(static_cast<double>(total_ - done) / rate) + " left";
    } else {
        text += format_amount(static_cast<double>(done), "") + ", " + format_amount(rate, "/s");
    }
    // Marked before it is drawn: an interrupt that comes as soon as the line
    // is visible must find it marked, or the terminal keeps it.
    set_shown(true);
    write_all(STDERR_FILENO, text.data(), text.size());
}

void progress_line::erase()
{
    if (!shown_)
        return;
    write_all(STDERR_FILENO, erase_line, sizeof erase_line - 1);
    set_shown(false);
}

void progress_line::set_shown(bool shown)
{
    shown_ = shown;
    set_interrupt_progress_shown(shown);
}
