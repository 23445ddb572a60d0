/*
 * The widening loop: every input byte becomes a 32-bit little-endian code,
 * built for the widest vector instructions the processor has (AVX-512:
 * sixteen bytes to one 64-byte register; AVX2: eight bytes to one 32-byte
 * register; SSE2, part of every x86-64: sixteen bytes in four unpacks), so
 * that its rate is a real upper bound for a decoder that writes UCS-4 and
 * not the rate of a scalar loop the compiler may or may not vectorise.
 */
#include <cstdint>
#include <cstring>

#include "bench/peers.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__x86_64__) && defined(__SSE2__)
#define WIDEN_WIDER_BUILDS 1
#else
#define WIDEN_WIDER_BUILDS 0
#endif

namespace {

using widen_fn = void (*)(const unsigned char *, uint32_t *, size_t);

void widen_tail(const unsigned char *__restrict p, uint32_t *__restrict q, size_t i, size_t n)
{
    for (; i < n; i++)
        q[i] = p[i];
}

void widen_sse2(const unsigned char *__restrict p, uint32_t *__restrict q, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i), _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i + 4), _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i + 8), _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q + i + 12), _mm_unpackhi_epi16(hi, zero));
    }
#endif
    widen_tail(p, q, i, n);
}

#if WIDEN_WIDER_BUILDS
__attribute__((target("avx2"))) void widen_avx2(const unsigned char *__restrict p, uint32_t *__restrict q, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + i), _mm256_cvtepu8_epi32(b));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + i + 8), _mm256_cvtepu8_epi32(_mm_srli_si128(b, 8)));
    }
    widen_tail(p, q, i, n);
}

__attribute__((target("avx512f"))) void widen_avx512(const unsigned char *__restrict p, uint32_t *__restrict q,
                                                     size_t n)
{
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16));
        /* The masked form: the plain one starts from an undefined value
         * that g++ 12 warns of. */
        _mm512_storeu_si512(q + i, _mm512_maskz_cvtepu8_epi32(0xFFFF, a));
        _mm512_storeu_si512(q + i + 16, _mm512_maskz_cvtepu8_epi32(0xFFFF, b));
    }
    widen_tail(p, q, i, n);
}
#endif

struct widest {
    widen_fn fn;
    const char *name;
};

widest widest_build()
{
#if WIDEN_WIDER_BUILDS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return {widen_avx512, "AVX-512"};
    if (__builtin_cpu_supports("avx2"))
        return {widen_avx2, "AVX2"};
#endif
    return {widen_sse2, "SSE2"};
}

const widest WIDEST = widest_build();

} // namespace

const char *widen_build_name()
{
    return WIDEST.name;
}

void widen(const char *in, size_t len, sink &out)
{
    uint32_t buf[OUT_CHUNK / 4];
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
    while (len > 0) {
        const size_t n = len < OUT_CHUNK / 4 ? len : OUT_CHUNK / 4;
        WIDEST.fn(p, buf, n);
        out.drain(reinterpret_cast<const char *>(buf), n * 4);
        p += n;
        len -= n;
    }
}

void copy_out(const std::string &output, sink &out)
{
    char buf[OUT_CHUNK];
    for (size_t at = 0; at < output.size(); at += OUT_CHUNK) {
        const size_t n = output.size() - at < OUT_CHUNK ? output.size() - at : OUT_CHUNK;
        memcpy(buf, output.data() + at, n);
        out.drain(buf, n);
    }
}
