/*
 * The converters the benchmark drives, each the way its users drive it:
 * a conversion module through its entry points (as a host does), ICU's
 * "HZ" converter, glibc iconv(3), and a loop that only widens bytes.
 * Every function converts one whole text into 64 KiB output chunks.
 */
#ifndef BENCH_PEERS_H
#define BENCH_PEERS_H

#include <iconv.h>

#include <cstddef>
#include <string>
#include <unicode/ucnv.h>

#include "bench/bench_support.h"

struct module_entry_points {
    void *handle = nullptr;
    void *(*open)(void) = nullptr;
    void *(*open_attr)(int, void *) = nullptr;
    size_t (*iconv)(void *, char **, size_t *, char **, size_t *) = nullptr;
    void (*close)(void *) = nullptr;
    size_t (*iconvstr)(char *, size_t *, char *, size_t *, int) = nullptr;

    explicit module_entry_points(const std::string &path);
    ~module_entry_points();
    module_entry_points(const module_entry_points &) = delete;
    module_entry_points &operator=(const module_entry_points &) = delete;
};

/* Converts in[0..len) on a fresh state opened with the behaviour bits, as a
 * host does: output drained in a loop, then the end-of-input call. */
void module_convert(const module_entry_points &m, const char *in, size_t len, sink &out, int flags = 0);

/* ICU's HZ converter and a UTF-32LE one, opened once. */
struct icu_pair {
    UConverter *hz = nullptr;
    UConverter *utf32 = nullptr;
    icu_pair();
    ~icu_pair();
    icu_pair(const icu_pair &) = delete;
    icu_pair &operator=(const icu_pair &) = delete;
};

/* ICU's HZ converter and a UTF-8 one, opened once. */
struct icu_hz_utf8 {
    UConverter *hz = nullptr;
    UConverter *utf8 = nullptr;
    icu_hz_utf8();
    ~icu_hz_utf8();
    icu_hz_utf8(const icu_hz_utf8 &) = delete;
    icu_hz_utf8 &operator=(const icu_hz_utf8 &) = delete;
};

/* HZ to UTF-32LE through ucnv_convertEx, and through ucnv_toUnicode with the
 * UTF-16 widened here (often faster than the pivot). */
void icu_decode_convert_ex(icu_pair &icu, const char *in, size_t len, sink &out);
void icu_decode_via_utf16(icu_pair &icu, const char *in, size_t len, sink &out);
/* UTF-32LE to HZ the same two ways: ucnv_convertEx, and narrowing to UTF-16
 * here before ucnv_fromUnicode. */
void icu_encode_convert_ex(icu_pair &icu, const char *in, size_t len, sink &out);
void icu_encode_via_utf16(icu_pair &icu, const char *in, size_t len, sink &out);

/* Any two ICU converters through ucnv_convertEx, its pivot in 4096 UTF-16
 * units, the output in 64 KiB chunks. */
void icu_convert_ex(UConverter *to, UConverter *from, const char *in, size_t len, sink &out);

/* glibc iconv(3) on an open descriptor, reset before and flushed after. */
void glibc_convert(iconv_t cd, const char *in, size_t len, sink &out);

/* Widens every byte to 32 bits, little-endian, with the widest SIMD the
 * processor has (widen_build_name() says which): the rate of a conversion
 * that does nothing else. */
void widen(const char *in, size_t len, sink &out);
const char *widen_build_name();
/* Copies output, already made, into the 64 KiB chunks: the rate of writing
 * that much output and nothing else. */
void copy_out(const std::string &output, sink &out);

#endif
