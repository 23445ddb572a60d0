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

#endif
