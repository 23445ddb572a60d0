/*
 * Error messages of icvconv.
 */
#include <cstdarg>
#include <cstdio>

#include "tools/messages.h"

namespace {
// Null until set_message_hook is called, and one hook at a time: a later call replaces the earlier
// hook.
void (*message_hook)() = nullptr;
} // namespace

void set_message_hook(void (*hook)())
{
    message_hook = hook;
}

namespace {
// Takes a va_list so that both variadic reporters can share it. vfprintf uses ap up, so it can be
// formatted only once here; the caller does va_start and va_end.
void report_line(const char *prefix, const char *fmt, va_list ap)
{
    // The hook must not report a message itself: that would come back here and call it again
    // without end.
    if (message_hook)
        message_hook();
    std::fputs(prefix, stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
}
} // namespace

void report_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report_line("icvconv: ", fmt, ap);
    va_end(ap);
}

void report_plain(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report_line("", fmt, ap);
    va_end(ap);
}

std::string printable_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        // Unsigned, because where char is signed a byte such as 0xC3 would be negative, pass the c
        // < 0x20 test and be escaped.
        const auto c = static_cast<unsigned char>(ch);
        const char *escape = nullptr;
        switch (c) {
        case '\a':
            escape = "\\a";
            break;
        case '\b':
            escape = "\\b";
            break;
        case '\t':
            escape = "\\t";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\v':
            escape = "\\v";
            break;
        case '\f':
            escape = "\\f";
            break;
        case '\r':
            escape = "\\r";
            break;
        case '\\':
            escape = "\\\\";
            break;
        default:
            break;
        }
        if (escape) {
            out += escape;
        } else if (c < 0x20 || c == 0x7F) {
            // Three digits, so a digit that follows in the name cannot be read as part of the
            // escape: 0x1B then "7" gives "\0337".
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += ch;
        }
    }
    return out;
}
