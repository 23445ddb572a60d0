/*
 * The converter's output: one fixed buffer that the module writes into
 * directly, emptied to a file descriptor with full-write loops. A write
 * error is reported once, naming the output, and stays sticky. An output
 * someone made non-blocking (O_NONBLOCK on a shared pipe) is waited for
 * rather than failed: the flag belongs to the open file, not to icvconv.
 */
#ifndef ICVCONV_OUTPUT_SINK_H
#define ICVCONV_OUTPUT_SINK_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class output_sink {
public:
    output_sink(int fd, std::string name, size_t capacity);

    char *cursor() { return buf_.data() + used_; }
    size_t room() const { return buf_.size() - used_; }
    size_t used() const { return used_; }
    // The module moved the cursor to here.
    void advance_to(const char *p) { used_ = static_cast<size_t>(p - buf_.data()); }

    // Writes out what the buffer holds; false (with a message) on a write error.
    bool flush();
    // Flushes and closes the descriptor unless it is standard output.
    bool close();
    // Forgets what the buffer holds and closes the descriptor unless it is standard output.
    void drop();
    bool failed() const { return failed_; }

private:
    int fd_;
    std::string name_;
    std::vector<char> buf_;
    size_t used_ = 0;
    bool failed_ = false;
};

// Writes all of data to fd, across short writes, EINTR and EAGAIN; -1 with errno on error.
long write_all(int fd, const char *data, size_t len);

// Writes text to standard output; false (with a message) on a write error.
bool write_to_stdout(std::string_view text);

#endif
