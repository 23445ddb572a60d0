/*
 * Error messages of icvconv.
 */
#include "tools/messages.h"

#include <cstdarg>
#include <cstdio>

namespace {
void (*message_hook)() = nullptr;
}

void set_message_hook(void (*hook)())
{
    message_hook = hook;
}

void report_error(const char *fmt, ...)
{
    if (message_hook)
        message_hook();
    std::fputs("icvconv: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}
