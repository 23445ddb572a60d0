/*
 * Messages of icvconv on standard error, each prefixed with the program's
 * name. A progress line on the terminal is erased before any message, so
 * the two never share a line.
 */
#ifndef ICVCONV_MESSAGES_H
#define ICVCONV_MESSAGES_H

#include <string>
#include <string_view>

// Called before each message, e.g. to erase a progress line; may be null.
void set_message_hook(void (*hook)());

void report_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// A line of its own on standard error, without the program's name.
void report_plain(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A file name as messages show it: control bytes in C escapes ("\n",
// "\033") and a backslash doubled, so that a name can neither drive the
// terminal nor fake a line of its own. Other bytes stay as they are.
std::string printable_name(std::string_view name);

#endif
