/*
 * Every build of the dispatched loops on this machine: the cases whose
 * loops have builds for more than one instruction set (HZ-GB2312 to
 * UCS-4LE: SSE2, AVX2, AVX-512; UCS-4LE and UTF-8 to HZ-GB2312: SSE2,
 * AVX2; HZ-GB2312 and GB2312 both ways: SSE2, AVX-512), run again by a
 * child hz_bench for each value of ICV_ISA (sse2, avx2, avx512), which the
 * modules read once and which never raises a build above what the
 * processor has: where it lacks AVX-512, avx512 measures the AVX2 build
 * again.
 */
#include <cstdio>

#include "bench/cases.h"

void run_builds_case(const options &o)
{
    printf("\n## builds: each build of the loops through ICV_ISA\n");
    for (const char *isa : {"sse2", "avx2", "avx512"}) {
        printf("\n### build: ICV_ISA=%s\n", isa);
        std::vector<std::string> args = child_options(o);
        args.insert(args.end(), {"--case", "forward", "--case", "shapes", "--case", "reverse", "--case", "utf8-hz",
                                 "--case", "gb2312"});
        if (run_program("/proc/self/exe", args, {std::string("ICV_ISA=") + isa}, false) != 0)
            die("the builds case's child failed", isa);
    }
}
