/*
 * The progress line of icvconv, drawn on standard error when it is a
 * terminal and redrawn at most once per interval: for a file of known size
 * the percentage, the bytes done and in all, the speed and the time left;
 * for a pipe the bytes done and the speed. It is erased when the input is
 * done, before any message, and on an interrupt.
 */
#ifndef ICVCONV_PROGRESS_LINE_H
#define ICVCONV_PROGRESS_LINE_H

#include <cstdint>
#include <ctime>
#include <string>

class progress_line {
public:
    // enabled: draw at all (standard error is a terminal, --quiet not given).
    progress_line(bool enabled, long interval_ms);

    // A new input; total is its size when known_size. show: false for an
    // input where the line would get in the way (one typed on the terminal).
    void start(const std::string &name, bool known_size, uint64_t total, bool show);
    // done bytes of the current input have been read.
    void update(uint64_t done);
    // Erases the line if one is shown.
    void erase();

private:
    void set_shown(bool shown);

    bool enabled_;
    long interval_ms_;
    std::string name_;
    bool show_ = false;
    bool known_size_ = false;
    uint64_t total_ = 0;
    timespec started_{};
    timespec last_drawn_{};
    bool shown_ = false;
};

#endif
