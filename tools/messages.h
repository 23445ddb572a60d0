/*
 * Messages of icvconv on standard error, each prefixed with the program's
 * name. A progress line on the terminal is erased before any message, so
 * the two never share a line.
 */
#ifndef ICVCONV_MESSAGES_H
#define ICVCONV_MESSAGES_H

// Called before each message, e.g. to erase a progress line; may be null.
void set_message_hook(void (*hook)());

void report_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
