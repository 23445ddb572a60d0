/*
 * The UTF-8 to HZ-GB2312 conversion loop, specialised at compile time for
 * utf8_desc and hzgb2312_desc. It reads, maps and writes in one pass: ASCII
 * is checked and copied sixteen bytes at a time; a GB2312 run of
 * three-byte sequences (all hanzi and most punctuation) is checked four
 * characters at a time with two masked compares, and its code points are
 * mapped through the direct table of the UCS-4LE loop
 * (ucs4_hz_pair_table.h) in place of a binary search per character.
 *
 * It converts only plain characters: ASCII (the tilde doubled, a NUL unless
 * it ends a one-shot conversion) and well-formed two- and three-byte
 * sequences of code points GB2312 maps, with the shift sequence in front of
 * the first character of each mode. Any other cycle (an ill-formed
 * sequence, a character GB2312 lacks or one beyond the BMP, a sequence cut
 * off by the end of the input, output room too small for the next
 * character) is handed to the generic loop with the input limited to the
 * bytes the UTF-8 reader takes for that one cycle (hz_encoder_loop.h): a
 * call leaves what the generic loop leaves. The differential test and fuzz
 * target hold it to that.
 *
 * Surrogates (ED A0..BF) need no check of their own: the table maps none of
 * them. Overlong three-byte forms (E0 80..9F) decode below U+0800 and are
 * refused by value.
 */
#include <errno.h>
#include <string.h>

#include <bit>
#include <cstdint>

#include "modules/utf8_hz_fast_path.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
/* Whether this target has the AVX2 build: its ASCII runs thirty-two bytes a
 * step, in one out-of-line function that alone carries the target. */
#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define UTF8_HZ_AVX2_BUILD 1
#else
#define UTF8_HZ_AVX2_BUILD 0
#endif

#include "encodings/UTF-8.h"
#include "modules/hz_encoder_loop.h"
#include "modules/loop_isa.h"

namespace {

using hz_enc::LITTLE_ENDIAN_HOST;
using hz_enc::pair_of_bmp;
using hz_enc::run_state;
using hz_enc::TILDE;
using hz_enc::wrote;

inline size_t bytes_left(const run_state &r)
{
    return static_cast<size_t>(r.end - r.p);
}

/* The pair of the well-formed two- or three-byte sequence at p[0..left),
 * and its length in *len; null for any other bytes, and where GB2312
 * lacks the character. */
inline const unsigned char *pair_at(const unsigned char *p, size_t left, size_t *len)
{
    const unsigned b0 = p[0];
    uint32_t cp;
    if ((b0 & 0xF0) == 0xE0) {
        if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
            return nullptr;
        cp = (b0 & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        if (cp < 0x800) /* overlong */
            return nullptr;
        *len = 3;
    } else if (b0 - 0xC2u <= 0xDFu - 0xC2u) {
        if (left < 2 || (p[1] & 0xC0) != 0x80)
            return nullptr;
        cp = (b0 & 0x1Fu) << 6 | (p[1] & 0x3Fu);
        *len = 2;
    } else {
        return nullptr;
    }
    return pair_of_bmp(cp);
}

#if defined(__SSE2__)
/* Bytes 0..15 of row 16 - k: k bytes FF, then 00. */
alignas(32) constexpr unsigned char PREFIX_MASKS[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};
#endif

#if UTF8_HZ_AVX2_BUILD
/* From n on, whole steps of thirty-two plain ASCII bytes of p[0..limit)
 * copied to o; where the next step stops. Only reached once a run has
 * passed a sixteen-byte step, so that mixed text, whose words are short,
 * never pays the call. */
[[gnu::noinline]] __attribute__((target("avx2"))) size_t ascii_steps_avx2(const unsigned char *p, unsigned char *o,
                                                                          size_t n, size_t limit, bool nul_is_plain)
{
    const __m256i tilde = _mm256_set1_epi8(static_cast<char>(TILDE));
    const __m256i nul_mask = nul_is_plain ? _mm256_setzero_si256() : _mm256_set1_epi8(-1);
    while (n + 32 <= limit) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + n));
        const __m256i special = _mm256_or_si256(
            _mm256_cmpeq_epi8(v, tilde), _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()), nul_mask));
        if (_mm256_movemask_epi8(_mm256_or_si256(v, special)) != 0)
            break;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + n), v);
        n += 32;
    }
    return n;
}
#endif

/* Copies the plain ASCII bytes at the start of p[0..left), at most room of
 * them, to o, and returns how many; the AVX2 build (WIDE) takes long runs
 * wider. */
template <bool WIDE>
inline size_t ascii_run(const unsigned char *p, size_t left, unsigned char *o, size_t room, bool nul_is_plain)
{
    const size_t limit = left < room ? left : room;
    size_t n = 0;
#if defined(__SSE2__)
    const __m128i tilde = _mm_set1_epi8(static_cast<char>(TILDE));
    const __m128i nul_mask = nul_is_plain ? _mm_setzero_si128() : _mm_set1_epi8(-1);
    while (n + 16 <= limit) {
#if UTF8_HZ_AVX2_BUILD
        if (WIDE && n == 16)
            n = ascii_steps_avx2(p, o, n, limit, nul_is_plain);
        if (n + 16 > limit)
            break;
#endif
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n));
        const __m128i special =
            _mm_or_si128(_mm_cmpeq_epi8(v, tilde), _mm_and_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), nul_mask));
        const unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, special)));
        __m128i *const dst = reinterpret_cast<__m128i *>(o + n);
        if (stop != 0) {
            /* The bytes in front of the stop over the caller's own: one
             * store whatever the run's length, which mixed text could not
             * predict, and the bytes behind them as they were. */
            const unsigned k = static_cast<unsigned>(std::countr_zero(stop));
            const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(PREFIX_MASKS + 16 - k));
            _mm_storeu_si128(dst, _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, _mm_loadu_si128(dst))));
            return n + k;
        }
        _mm_storeu_si128(dst, v);
        n += 16;
    }
#endif
    for (; n < limit; n++) {
        const unsigned char b = p[n];
        if (b >= 0x80 || b == TILDE || (b == 0 && !nul_is_plain))
            break;
        o[n] = b;
    }
    return n;
}

struct gb_done {
    size_t in;
    size_t out;
};

/* The masks and values of four three-byte sequences in a row, bytes 0..7
 * and 8..11, lead bytes 1110xxxx, the others 10xxxxxx. */
constexpr uint64_t LEADS_MASK_A = 0xC0F0C0C0F0C0C0F0ULL, LEADS_A = 0x80E08080E08080E0ULL;
constexpr uint32_t LEADS_MASK_B = 0xC0C0F0C0u, LEADS_B = 0x8080E080u;
constexpr uint64_t LANE_BIT6 = 0x0040004000400040ULL;

/* The code point of the three-byte sequence in the low 24 bits of x. */
inline uint32_t code_of3(uint64_t x)
{
    return static_cast<uint32_t>((x & 0x0F) << 12 | (x >> 2 & 0xFC0) | (x >> 16 & 0x3F));
}

inline uint64_t pair_bits(uint32_t cp)
{
    uint16_t t;
    memcpy(&t, ucs4_hz_pair_tab[cp], 2);
    return t;
}

/* Converts the mapped characters at the start of p[0..left), as many as
 * room holds pairs, to pairs at o. */
inline gb_done gb_run(const unsigned char *p, size_t left, unsigned char *o, size_t room)
{
    size_t i = 0, w = 0;
    if constexpr (LITTLE_ENDIAN_HOST) {
        while (left - i >= 12 && room - w >= 8) {
            uint64_t a;
            uint32_t b;
            memcpy(&a, p + i, 8);
            memcpy(&b, p + i + 8, 4);
            if ((((a & LEADS_MASK_A) ^ LEADS_A) | ((b & LEADS_MASK_B) ^ LEADS_B)) != 0)
                break; /* the single steps below take what is left */
            const uint32_t c0 = code_of3(a), c1 = code_of3(a >> 24), c2 = code_of3(a >> 48 | uint64_t{b} << 16),
                           c3 = code_of3(b >> 8);
            const uint64_t pairs = pair_bits(c0) | pair_bits(c1) << 16 | pair_bits(c2) << 32 | pair_bits(c3) << 48;
            /* Every row byte has bit 5 or bit 6 set, an unmapped entry is
             * 00 00; a code point below U+0800 is an overlong form. */
            const uint32_t overlong = ((c0 - 0x800) | (c1 - 0x800) | (c2 - 0x800) | (c3 - 0x800)) >> 31;
            if (((pairs | pairs << 1) & LANE_BIT6) != LANE_BIT6 || overlong != 0)
                break;
            memcpy(o + w, &pairs, 8);
            i += 12;
            w += 8;
        }
    }
    while (i < left && room - w >= 2) {
        size_t len;
        const unsigned char *pair = pair_at(p + i, left - i, &len);
        if (pair == nullptr)
            break;
        o[w] = pair[0];
        o[w + 1] = pair[1];
        i += len;
        w += 2;
    }
    return {i, w};
}

/* Converts plain characters until the input is used up or the next one
 * needs the generic loop; r.p then stands at that character. */
template <bool WIDE>
void convert_runs(run_state &r, bool nul_is_plain)
{
    if (r.gb)
        goto gb_mode;

ascii_mode:
    r.gb = false;
    for (;;) {
        const size_t n = ascii_run<WIDE>(r.p, bytes_left(r), r.o, r.room, nul_is_plain);
        if (n > 0)
            wrote(r, n, n, false);
        if (r.p == r.end)
            return;
        if (*r.p == TILDE) {
            if (r.room < 2)
                return;
            r.o[0] = r.o[1] = TILDE;
            wrote(r, 1, 2, false);
            continue;
        }
        size_t len;
        const unsigned char *pair = pair_at(r.p, bytes_left(r), &len);
        if (pair == nullptr || !hz_enc::put_shift_to_gb(r, pair, len))
            return;
        goto gb_mode;
    }

gb_mode:
    r.gb = true;
    for (;;) {
        const gb_done d = gb_run(r.p, bytes_left(r), r.o, r.room);
        if (d.in > 0)
            wrote(r, d.in, d.out, true);
        if (r.p == r.end)
            return;
        const uint32_t u = *r.p;
        if (u >= 0x80 || (u == 0 && !nul_is_plain) || !hz_enc::put_shift_to_ascii(r, u, 1))
            return;
        goto ascii_mode;
    }
}

/* The UTF-8 reader, for hz_enc::encode_iconv: it keeps no record. */
template <bool WIDE>
struct utf8_reader {
    static constexpr size_t MIN_BYTES = 1;
    static const unsigned char *end_of(const unsigned char *in, size_t n) { return in + n; }
    static void convert_plain(run_state &r, bool nul_is_plain) { convert_runs<WIDE>(r, nul_is_plain); }
    static void read_some(iconv_state *, const unsigned char *) {}
    /* The bytes the reader itself consumes there (a character, or the
     * maximal subpart of an ill-formed sequence), as the reader says. A
     * maximal subpart that ended at the byte behind it was decided by that
     * byte too, so the reads from there on join it until one is decided by
     * its own bytes; all that is left when a read is a beginning cut off
     * by the end of the input. */
    static size_t one_cycle(const unsigned char *in, size_t n)
    {
        size_t s = 0;
        for (;;) {
            const read_result whole = read_at(in + s, n - s);
            if (whole.bytes == 0)
                return n;
            s += whole.bytes;
            if (whole.err != EILSEQ || s == n)
                return s;
            const read_result alone = read_at(in + s - whole.bytes, whole.bytes);
            if (alone.bytes == whole.bytes && alone.err == EILSEQ)
                return s;
        }
    }

    struct read_result {
        size_t bytes;
        int err;
    };
    static read_result read_at(const unsigned char *p, size_t n)
    {
        iconv_state scratch{};
        uint32_t code;
        const size_t k = read_utf8_char(&scratch, p, n, &code);
        return {k, scratch._errno};
    }
};

} // namespace

fast_iconv_fn utf8_hz_fast_kernel(void)
{
    /* Asked once; the processor does not change under a running program. */
    static const fast_iconv_fn kernel =
        loop_isa_baseline_or_avx2<fast_iconv_fn>(utf8_hz_fast_iconv, utf8_hz_fast_iconv_avx2);
    return kernel;
}

fast_iconv_fn utf8_hz_fast_path_for(const iconv_state *st)
{
    return hz_enc::takes_state(st, &utf8_desc) ? utf8_hz_fast_kernel() : nullptr;
}

size_t utf8_hz_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    return hz_enc::encode_iconv<utf8_reader<false>>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

size_t utf8_hz_fast_iconv_avx2(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    return hz_enc::encode_iconv<utf8_reader<UTF8_HZ_AVX2_BUILD != 0>>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

fast_iconv_fn utf8_hz_build_below(fast_iconv_fn loop)
{
    return loop == utf8_hz_fast_iconv_avx2 ? utf8_hz_fast_iconv : nullptr;
}
