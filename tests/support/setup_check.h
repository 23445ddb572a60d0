/*
 * The one failure check of test set-up (loading a module, opening a
 * conversion, reading a fixture file, starting a program): when it fails,
 * nothing after it would mean anything, so the program says what failed
 * and ends, in GoogleTest suites and plain drivers alike.
 */
#ifndef TEST_SUPPORT_SETUP_CHECK_H
#define TEST_SUPPORT_SETUP_CHECK_H

#include <cstdarg>

#include "report_and_abort.h"

[[noreturn]] __attribute__((format(printf, 1, 2))) inline void setup_failed(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report_and_abort("test set-up failed: ", fmt, ap);
}

#define SETUP_CHECK(cond, ...)                                                                                         \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            setup_failed(__VA_ARGS__);                                                                                 \
    } while (0)

#endif
