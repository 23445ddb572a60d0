/*
 * Output buffer and full-write loop of icvconv.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/messages.h"
#include "tools/output_sink.h"

// On success the result equals len; with len 0 it is 0 and write is not called.
long write_all(int fd, const char *data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, data + done, len - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            // Non-blocking: wait until it takes more. An error or hang-up
            // shows in the next write.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                return -1;
            continue;
        }
        if (n == 0) { // no progress and no error: treat like a full device
            // Callers build their message from errno, which a write returning 0 does not set.
            errno = ENOSPC;
            return -1;
        }
        // After a short write the loop goes on with the rest: if 4 of 10 bytes were taken, the
        // next call offers 6 from data + 4.
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

output_sink::output_sink(int fd, std::string name, size_t capacity) : fd_(fd), name_(std::move(name)), buf_(capacity) {}

bool output_sink::flush()
{
    if (failed_)
        return false;
    // On failure part of the buffer may already be out, so failed_ stops later calls from writing
    // it again from the start.
    if (used_ > 0 && write_all(fd_, buf_.data(), used_) < 0) {
        failed_ = true;
        report_error("write error on %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    used_ = 0;
    return true;
}

void output_sink::drop()
{
    // Emptied without a flush; failed_ keeps its value.
    used_ = 0;
    if (fd_ != STDOUT_FILENO)
        ::close(fd_);
    fd_ = -1;
}

bool output_sink::close()
{
    bool ok = flush();
    if (fd_ != STDOUT_FILENO) {
        // The descriptor is closed even after a failed flush, but a close error is reported only
        // if the flush succeeded, so one failure gives one message.
        if (::close(fd_) != 0 && ok) {
            failed_ = true;
            report_error("write error on %s: %s", name_.c_str(), std::strerror(errno));
            ok = false;
        }
        fd_ = -1;
    }
    return ok;
}

// Goes past any output_sink buffer: text held in a sink on standard output must be flushed first
// to keep its order.
bool write_to_stdout(std::string_view text)
{
    if (write_all(STDOUT_FILENO, text.data(), text.size()) < 0) {
        report_error("write error on standard output: %s", std::strerror(errno));
        return false;
    }
    return true;
}
