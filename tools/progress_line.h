/*
 * The progress line of icvconv: percent done and speed of the current
 * input file, drawn on standard error when it is a terminal, redrawn at
 * most once per interval and erased when the file is done. Files of
 * unknown size (pipes, terminals) get no progress line.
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

    // A new input of total bytes; 0 means the size is unknown.
    void start(const std::string &name, uint64_t total);
    // done bytes of the current input have been read.
    void update(uint64_t done);
    // Erases the line if one is shown.
    void erase();

private:
    bool enabled_;
    long interval_ms_;
    std::string name_;
    uint64_t total_ = 0;
    timespec started_{};
    timespec last_drawn_{};
    bool shown_ = false;
};

#endif
