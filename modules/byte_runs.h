/*
 * Runs of plain ASCII copied byte for byte, for the loops whose output
 * holds ASCII as it stands in the input (HZ-GB2312 to UTF-8, to EUC-CN and
 * back): a byte below 0x80 that is neither the tilde nor a NUL that ends a
 * one-shot conversion (plain_ascii of hz_forward_cycle.h) is the same
 * character on both sides. Sixteen bytes a step where there is SSE2.
 */
#ifndef BYTE_RUNS_H
#define BYTE_RUNS_H

#include <string.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/hz_forward_cycle.h"

namespace byte_runs {

using hz_fwd::plain_ascii;
using hz_fwd::TILDE_BYTE;

/* Copies k bytes, k below 16, from p (at least 16 readable bytes) with
 * stores that overlap rather than a loop per byte: the end of a short run
 * is not predictable, a loop's exit would be mispredicted every time. */
inline void copy_short(unsigned char *o, const unsigned char *p, size_t k)
{
    if (k >= 8) {
        uint64_t a, b;
        memcpy(&a, p, 8);
        memcpy(&b, p + k - 8, 8);
        memcpy(o, &a, 8);
        memcpy(o + k - 8, &b, 8);
    } else if (k >= 4) {
        uint32_t a, b;
        memcpy(&a, p, 4);
        memcpy(&b, p + k - 4, 4);
        memcpy(o, &a, 4);
        memcpy(o + k - 4, &b, 4);
    } else if (k >= 2) {
        uint16_t a, b;
        memcpy(&a, p, 2);
        memcpy(&b, p + k - 2, 2);
        memcpy(o, &a, 2);
        memcpy(o + k - 2, &b, 2);
    } else if (k == 1) {
        o[0] = p[0];
    }
}

#if defined(__SSE2__)
/* Stores the first k (below 16) bytes of v at o, with room for k + 16
 * there: all sixteen, then the caller's own bytes back over the ones past
 * k, so that the end of a short run costs no branch on its length. */
inline void put16_first(unsigned char *o, __m128i v, size_t k)
{
    const __m128i behind = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o + k));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + k), behind);
}
#endif

/* Copies the plain ASCII bytes at the start of p[0..avail), at most room
 * of them, and returns how many. Nothing past them is left changed. */
[[gnu::always_inline]] inline size_t ascii_run(const unsigned char *p, size_t avail, unsigned char *o, size_t room,
                                               bool nul_is_plain)
{
    const size_t limit = avail < room ? avail : room;
    size_t n = 0;
#if defined(__SSE2__)
    while (n + 16 <= avail) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n));
        unsigned mask = hz_fwd::not_plain_mask(v, nul_is_plain);
        if (limit - n < 16)
            mask |= 1u << (limit - n); /* the room ends inside these sixteen */
        if (mask != 0) {
            const size_t k = static_cast<size_t>(std::countr_zero(mask));
            if (room - n >= k + 16)
                put16_first(o + n, v, k);
            else
                copy_short(o + n, p + n, k);
            return n + k;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + n), v);
        n += 16;
    }
#endif
    while (n < limit && plain_ascii(p[n], nul_is_plain)) {
        o[n] = p[n];
        n++;
    }
    return n;
}

/* What a forward loop's output (hz_forward_kernel.h) needs when it writes
 * ASCII as one byte and each pair as bytes of its own: the ASCII side,
 * which the UTF-8 and EUC-CN outputs share. */
struct ascii_as_bytes {
    static constexpr size_t GB_BYTES = 0;
    static constexpr size_t ASCII_BYTES = 1;
    /* The generic loop begins a cycle with any room. */
    static constexpr size_t MIN_ROOM = 1;
    /* Pairs and ASCII of other lengths: the mixed steps' whole blocks do
     * not fit. */
    static constexpr bool MIXED_STEPS = false;
    static constexpr bool BLOCKS = false;
    static constexpr bool TILDE_BLOCKS = false;

    static size_t put_code(unsigned char *o, uint32_t c)
    {
        o[0] = static_cast<unsigned char>(c);
        return 1;
    }

#if defined(__SSE2__)
    static void put_ascii16(__m128i v, unsigned char *o)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
    }
    static void put_ascii_prefix(const unsigned char *p, unsigned char *o, size_t k)
    {
        copy_short(o, p, k);
    }
#endif

    [[gnu::always_inline]] static size_t ascii_run(const unsigned char *p, size_t avail, unsigned char *o, size_t room,
                                                   bool nul_is_plain)
    {
        return byte_runs::ascii_run(p, avail, o, room, nul_is_plain);
    }

    static void chars_written(iconv_state *) {}
};

} // namespace byte_runs

#endif
