/*
 * The cases of the benchmark, each printing its own table of rates and
 * ratios (medians of rounds in which the converters alternate).
 */
#ifndef BENCH_CASES_H
#define BENCH_CASES_H

#include "bench/bench_support.h"
#include "bench/corpus.h"
#include "bench/peers.h"

/* The three throughput corpora, and a table's row for one of them: each
 * contender's median rate. */
constexpr corpus_kind THROUGHPUT_CORPORA[] = {corpus_kind::mixed, corpus_kind::ascii, corpus_kind::gb_run};
struct corpus_rates {
    corpus_kind kind;
    std::vector<double> mbps;
};

/* HZ-GB2312 to UCS-4LE on the three throughput corpora. */
void run_forward_case(const options &o, const module_entry_points &m, icu_pair &icu);
/* The same on the shift-heavy shapes. */
void run_shapes_case(const options &o, const module_entry_points &m, icu_pair &icu);
/* UCS-4LE to HZ-GB2312 on the mixed corpus. */
void run_reverse_case(const options &o, const module_entry_points &fwd, const module_entry_points &rev, icu_pair &icu);
/* HZ-GB2312 to UTF-8 on the three throughput corpora, with its own peers. */
void run_utf8_case(const options &o, const module_entry_points &m);
/* HZ-GB2312 to GB2312 and back, and through the gconv adapter where
 * GCONV_PATH names it. */
void run_gb2312_case(const options &o, const module_entry_points &to_euccn, const module_entry_points &to_hz,
                     const module_entry_points &to_utf8);
/* UTF-8 to HZ-GB2312 on the same corpora as UTF-8 (written by to_utf8). */
void run_utf8_hz_case(const options &o, const module_entry_points &to_utf8, const module_entry_points &m);
/* The gconv adapter both ways through iconv(3) and iconv(1), in a child. */
void run_adapter_case(const options &o, const module_entry_points &to_utf8, const module_entry_points &utf8_hz);
/* The cases of the dispatched loops again for each ICV_ISA, in children. */
void run_builds_case(const options &o);
/* The modules against the same modules in o.baseline, side by side. */
void run_baseline_case(const options &o, const module_entry_points &fwd, const module_entry_points &rev,
                       const module_entry_points &utf8, const module_entry_points &utf8_hz);
/* Open, convert about 40 bytes, reset and close, per operation. */
void run_short_case(const options &o);
/* Only one contender's cycles of the short case, for a profiler (o.profile:
 * short-installed, short-absent or short-names); short-adapter prints the
 * adapter's table, in a process that has GCONV_PATH set. */
int profile_short(const options &o);
/* Each behaviour bit on valid text, against no bits. */
void run_policy_case(const options &o, const module_entry_points &m);
/* Threads converting at once, and the peak memory of a long stream. */
void run_threads_case(const options &o, const module_entry_points &m);
void run_memory_case(const options &o, const char *self);
int stream_child(const std::string &module, size_t mib);

#endif
