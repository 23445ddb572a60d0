/*
 * How a fuzz target reports a finding: the message on standard error, then
 * abort(), so that libFuzzer keeps the input that led to it.
 */
#ifndef FUZZ_FINDING_H
#define FUZZ_FINDING_H

#include <cstdarg>

#include "tests/support/report_and_abort.h"

namespace fuzz {

[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report_and_abort("FINDING: ", fmt, ap);
}

} // namespace fuzz

#define FUZZ_CHECK(cond, ...)                                                                                          \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::fuzz::fail(__VA_ARGS__);                                                                                 \
    } while (0)

#endif
