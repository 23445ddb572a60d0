/*
 * The widening loop: every input byte becomes a 32-bit little-endian code,
 * sixteen bytes a step with SSE2 (part of every x86-64), so that its rate is
 * a real upper bound for a decoder that writes UCS-4 and not the rate of a
 * scalar loop the compiler may or may not vectorise.
 */
#include <cstdint>

#include "bench/peers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

void widen_block(const unsigned char *__restrict p, uint32_t *__restrict q, size_t n)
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
    for (; i < n; i++)
        q[i] = p[i];
}

} // namespace

void widen(const char *in, size_t len, sink &out)
{
    uint32_t buf[OUT_CHUNK / 4];
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
    while (len > 0) {
        const size_t n = len < OUT_CHUNK / 4 ? len : OUT_CHUNK / 4;
        widen_block(p, buf, n);
        out.drain(reinterpret_cast<const char *>(buf), n * 4);
        p += n;
        len -= n;
    }
}
