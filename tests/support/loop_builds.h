/*
 * Which build of the specialised loops a test expects to run, found
 * without asking what the dispatcher asks: the processor's flags as the
 * kernel reports them in /proc/cpuinfo (which also leaves out what the
 * kernel does not enable), lowered by ICV_ISA as its users set it.
 */
#ifndef TEST_SUPPORT_LOOP_BUILDS_H
#define TEST_SUPPORT_LOOP_BUILDS_H

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace loop_builds {

enum build { baseline = 0, avx2 = 1, avx512 = 2 };

inline const char *name_of(build b)
{
    return b == avx512 ? "AVX-512" : b == avx2 ? "AVX2" : "baseline";
}

/* The flags of the first processor; empty where there is no such file. */
inline std::set<std::string> cpuinfo_flags()
{
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::set<std::string> flags;
            for (std::string w; words >> w;)
                flags.insert(w);
            return flags;
        }
    return {};
}

/* The widest build the processor runs: the AVX-512 build uses the byte
 * permutes and compresses (VBMI, VBMI2), carry-less multiplies and the
 * bit instructions besides AVX-512 itself. */
inline build widest_on_this_processor()
{
#if defined(__x86_64__)
    const std::set<std::string> f = cpuinfo_flags();
    bool all = true;
    for (const char *want : {"avx512f", "avx512bw", "avx512vl", "avx512dq", "avx512vbmi", "avx512_vbmi2", "bmi1",
                             "bmi2", "popcnt", "pclmulqdq"})
        all = all && f.count(want) != 0;
    if (all)
        return avx512;
    return f.count("avx2") != 0 ? avx2 : baseline;
#else
    return baseline;
#endif
}

/* What ICV_ISA allows: sse2, avx2, avx512; unset or anything else, all. */
inline build allowed_by_environment()
{
    const char *v = std::getenv("ICV_ISA");
    const std::string s = v != nullptr ? v : "";
    return s == "sse2" ? baseline : s == "avx2" ? avx2 : avx512;
}

inline build expected()
{
    const build a = widest_on_this_processor(), b = allowed_by_environment();
    return a < b ? a : b;
}

} // namespace loop_builds

#endif
