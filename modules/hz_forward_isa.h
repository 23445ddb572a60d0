/*
 * Which vector instructions a forward loop's code is built for. The
 * baseline (SSE2 on every x86-64) needs nothing. A translation unit built
 * for AVX2 includes this header and every header the kernel and its output
 * include first, defines HZ_FWD_AVX2 to 1, and then includes the kernel and
 * the output between HZ_FWD_AVX2_BEGIN and HZ_FWD_AVX2_END: only the code
 * in between is built for AVX2 (the compiler's target switch, not a
 * command-line flag), and it lives in a namespace of its own, so that no
 * inline function of it is merged with, or stands in for, the baseline's.
 */
#ifndef HZ_FORWARD_ISA_H
#define HZ_FORWARD_ISA_H

/* Whether this target has an AVX2 build of the loops at all. */
#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define HZ_FWD_HAVE_AVX2_BUILD 1
#else
#define HZ_FWD_HAVE_AVX2_BUILD 0
#endif

#if defined(__clang__)
#define HZ_FWD_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define HZ_FWD_AVX2_END _Pragma("clang attribute pop")
#else
#define HZ_FWD_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define HZ_FWD_AVX2_END _Pragma("GCC pop_options")
#endif

#endif
