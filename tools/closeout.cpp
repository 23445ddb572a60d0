/*
 * Closing standard output and standard error at exit, with their errors.
 */
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/closeout.h"
#include "tools/messages.h"

namespace {

int exit_failure_status = 1;

// 0, or EOF with errno (0 when the error came earlier and its cause is gone).
// A stream closed before the program began is no error if nothing went to it.
int close_stream(FILE *stream)
{
    const bool pending = __fpending(stream) != 0;
    const bool failed_before = std::ferror(stream) != 0;
    const bool close_failed = std::fclose(stream) != 0;
    if (failed_before || (close_failed && (pending || errno != EBADF))) {
        if (!close_failed)
            errno = 0;
        return EOF;
    }
    return 0;
}

void close_standard_streams()
{
    if (close_stream(stdout) != 0) {
        const int err = errno;
        if (err)
            report_error("write error on standard output: %s", std::strerror(err));
        else
            report_error("write error on standard output");
        _exit(exit_failure_status);
    }
    // Nothing is left to tell a failure of standard error to.
    if (close_stream(stderr) != 0)
        _exit(exit_failure_status);
}

} // namespace

void close_standard_streams_at_exit(int failure_status)
{
    exit_failure_status = failure_status;
    std::atexit(close_standard_streams);
}
