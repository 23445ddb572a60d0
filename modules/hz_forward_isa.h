/*
 * Which vector instructions a forward loop's code is built for. The
 * baseline (SSE2 on every x86-64) needs nothing. A translation unit that
 * builds the loop with AVX2 steps defines HZ_FWD_AVX2 to 1 before it
 * includes the kernel and its output: they are then built in a namespace of
 * their own (so that no inline function of that unit is merged with the
 * baseline's), and only the functions marked HZ_FWD_WIDE, the out-of-line
 * loops over long ASCII runs, are built for AVX2 (the compiler's target
 * attribute, not a command-line flag); everything else, the short runs and
 * the bookkeeping, is the baseline's code. A unit that defines
 * HZ_FWD_AVX512 to 1 builds the AVX2 steps and the output's AVX-512 steps
 * (BLOCKS in hz_forward_kernel.h), again only in the functions that carry
 * their target attribute.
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

#endif
