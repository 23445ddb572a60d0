/*
 * Which build of a specialised loop a module takes: the widest the
 * processor runs, unless the environment variable ICV_ISA names a narrower
 * one (sse2, avx2 or avx512), so that tests, benchmarks and mixed fleets
 * can run each build on one machine. ICV_ISA only ever lowers the choice;
 * a build the processor lacks is never taken, and any other value is
 * ignored. It is read once, at the first conversion that asks.
 */
#ifndef LOOP_ISA_H
#define LOOP_ISA_H

#include <stdlib.h>
#include <string.h>

enum loop_isa { LOOP_ISA_BASELINE = 0, LOOP_ISA_AVX2 = 1, LOOP_ISA_AVX512 = 2 };

/* The widest build ICV_ISA allows. */
inline loop_isa loop_isa_allowed(void)
{
    static const loop_isa allowed = [] {
        const char *v = getenv("ICV_ISA");
        if (v == nullptr)
            return LOOP_ISA_AVX512;
        if (strcmp(v, "sse2") == 0)
            return LOOP_ISA_BASELINE;
        if (strcmp(v, "avx2") == 0)
            return LOOP_ISA_AVX2;
        return LOOP_ISA_AVX512;
    }();
    return allowed;
}

/* A loop with a baseline and an AVX2 build: the AVX2 one where the
 * processor has AVX2 and ICV_ISA allows it. */
template <typename loop_fn>
inline loop_fn loop_isa_baseline_or_avx2(loop_fn baseline, loop_fn avx2)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (loop_isa_allowed() >= LOOP_ISA_AVX2 && __builtin_cpu_supports("avx2"))
        return avx2;
#endif
    (void)avx2;
    return baseline;
}

/* What the AVX-512 builds use besides AVX-512 itself: the byte permutes
 * and compresses (VBMI, VBMI2), carry-less multiplies and the bit
 * instructions. */
inline bool loop_isa_processor_has_avx512(void)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("pclmul");
#else
    return false;
#endif
}

/* A loop with a baseline, an AVX2 and an AVX-512 build: the widest the
 * processor has and ICV_ISA allows. */
template <typename loop_fn>
inline loop_fn loop_isa_widest(loop_fn baseline, loop_fn avx2, loop_fn avx512)
{
    if (loop_isa_allowed() >= LOOP_ISA_AVX512 && loop_isa_processor_has_avx512())
        return avx512;
    return loop_isa_baseline_or_avx2(baseline, avx2);
}

/* A loop with a baseline and an AVX-512 build, no AVX2 one: the AVX-512
 * one where the processor has it and ICV_ISA allows it. */
template <typename loop_fn>
inline loop_fn loop_isa_baseline_or_avx512(loop_fn baseline, loop_fn avx512)
{
    if (loop_isa_allowed() >= LOOP_ISA_AVX512 && loop_isa_processor_has_avx512())
        return avx512;
    return baseline;
}

#endif
