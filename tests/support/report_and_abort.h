/*
 * The end of a program that found something after which nothing would mean
 * anything: what it found on stderr, after a prefix that says of what
 * kind, then abort(), so that a fuzzer or a test driver keeps the input.
 */
#ifndef TEST_SUPPORT_REPORT_AND_ABORT_H
#define TEST_SUPPORT_REPORT_AND_ABORT_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void report_and_abort(const char *prefix, const char *fmt, va_list ap)
{
    fputs(prefix, stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    abort();
}

#endif
