/*
 * Output buffer and full-write loop of icvconv.
 */
#include "tools/output_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/messages.h"

long write_all(int fd, const char *data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, data + done, len - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0) {  // no progress and no error: treat like a full device
            errno = ENOSPC;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

output_sink::output_sink(int fd, std::string name, size_t capacity)
    : fd_(fd), name_(std::move(name)), buf_(capacity)
{
}

bool output_sink::flush()
{
    if (failed_)
        return false;
    if (used_ > 0 && write_all(fd_, buf_.data(), used_) < 0) {
        failed_ = true;
        report_error("write error on %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    used_ = 0;
    return true;
}

bool output_sink::close()
{
    bool ok = flush();
    if (fd_ != STDOUT_FILENO) {
        if (::close(fd_) != 0 && ok) {
            failed_ = true;
            report_error("write error on %s: %s", name_.c_str(), std::strerror(errno));
            ok = false;
        }
        fd_ = -1;
    }
    return ok;
}
