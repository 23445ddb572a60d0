/*
 * The UCS-4LE to HZ-GB2312 conversion loop, specialised at compile time for
 * ucs4le_desc and hzgb2312_desc. Reading, the mapping and writing are fused
 * into steps of four characters of either kind, each lane writing its own
 * shift, so that mixed text costs no branch per run; a run that proves long
 * goes on in one loop per output mode: ASCII is checked and narrowed four or
 * sixteen characters at a time, and code points are mapped to GB2312 pairs
 * through a direct table (ucs4_hz_pair_table.h, generated from the table the
 * encoder searches) four at a time, in place of a binary search per
 * character. The AVX-512 build takes sixteen characters of either kind a
 * step while they are plain, and the four-character steps where it stops.
 *
 * It converts only plain characters: ASCII (the tilde doubled, a NUL unless
 * it ends a one-shot conversion) and mapped BMP code points, with the shift
 * sequence in front of the first character of each mode. Any other cycle (a
 * byte-order mark, invalid or non-identical input, a character cut off by
 * the end of the input, output room too small for the next character) is
 * handed to the generic loop with the input limited to that one character,
 * so that the generic loop runs exactly that cycle, with the call's output
 * room, and control comes back here right after it.
 *
 * A call therefore leaves what the generic loop leaves: the same bytes at
 * the same positions, the same result, errno and _errno, non_id_count, the
 * UCS-4 reader's record, and the HZ writer's mode and snapshot (the mode in
 * which the last group began). The differential test and fuzz target hold
 * it to that.
 */
#include <string.h>

#include <bit>
#include <cstdint>

#include "modules/ucs4le_hz_fast_path.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
/* Whether this target has the AVX2 build: its long ASCII runs thirty-two
 * characters a step, in one out-of-line function that alone carries the
 * target. */
#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define UCS4LE_HZ_AVX2_BUILD 1
#else
#define UCS4LE_HZ_AVX2_BUILD 0
#endif

#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_encoder_loop.h"
#include "modules/loop_isa.h"
#include "modules/ucs4_hz_pair_table.h"

namespace {

using hz_enc::LITTLE_ENDIAN_HOST;
using hz_enc::put_prefix;
using hz_enc::run_state;
using hz_enc::TILDE;

constexpr size_t CHAR_BYTES = 4; /* one UCS-4LE character */

inline uint32_t get_le32(const unsigned char *p)
{
    if constexpr (LITTLE_ENDIAN_HOST) {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    } else {
        return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
}

/* A code point that is one byte in ASCII mode: below 0x80, not the tilde,
 * and not a NUL when a NUL ends a one-shot conversion. */
inline bool plain_ascii(uint32_t u, bool nul_is_plain)
{
    return u < 0x80 && u != TILDE && (u != 0 || nul_is_plain);
}

#if defined(__SSE2__)
/* Bit i set: character i of the four at p is plain ASCII. */
inline unsigned plain_ascii_lanes(__m128i v, __m128i nul_mask)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i small = _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(~0x7F)), zero);
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi32(v, _mm_set1_epi32(TILDE)), _mm_and_si128(_mm_cmpeq_epi32(v, zero), nul_mask));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(special, small))));
}

/* The four characters of v, each below 0x80, as four bytes. */
inline uint32_t narrowed4(__m128i v)
{
    const __m128i w = _mm_packs_epi32(v, v);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}
#endif

#if UCS4LE_HZ_AVX2_BUILD
/* From character n on, whole steps of thirty-two plain ASCII characters of
 * p[0..limit) narrowed to o; where the next step stops. */
[[gnu::noinline]] __attribute__((target("avx2"))) size_t ascii_steps_avx2(const unsigned char *p, unsigned char *o,
                                                                          size_t n, size_t limit, bool nul_is_plain)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i high = _mm256_set1_epi32(~0x7F), tilde = _mm256_set1_epi32(TILDE);
    const __m256i nul_mask = nul_is_plain ? zero : _mm256_set1_epi32(-1);
    /* packs and packus work within 128-bit halves: the four characters of
     * each half, as a dword, back in order. */
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    while (n + 32 <= limit) {
        const __m256i *q = reinterpret_cast<const __m256i *>(p + 4 * n);
        const __m256i v0 = _mm256_loadu_si256(q), v1 = _mm256_loadu_si256(q + 1);
        const __m256i v2 = _mm256_loadu_si256(q + 2), v3 = _mm256_loadu_si256(q + 3);
        /* Lanes at 80 and up or holding a tilde, or a NUL where it ends a
         * one-shot conversion. */
        const __m256i all = _mm256_or_si256(_mm256_or_si256(v0, v1), _mm256_or_si256(v2, v3));
        const __m256i big = _mm256_and_si256(all, high);
        __m256i special = zero;
        const __m256i vs[4] = {v0, v1, v2, v3};
        for (const __m256i &v : vs) {
            const __m256i nul = _mm256_and_si256(_mm256_cmpeq_epi32(v, zero), nul_mask);
            special = _mm256_or_si256(special, _mm256_or_si256(_mm256_cmpeq_epi32(v, tilde), nul));
        }
        if (!_mm256_testz_si256(big, big) || !_mm256_testz_si256(special, special))
            break;
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(v0, v1), _mm256_packs_epi32(v2, v3));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + n), _mm256_permutevar8x32_epi32(bytes, order));
        n += 32;
    }
    return n;
}
#endif

/* Converts the plain ASCII characters at the start of p[0..chars), at most
 * max of them, to single bytes at o, and returns how many. Four at a time
 * first, since most runs of mixed text are short; sixteen at a time once a
 * run has proved longer, and in the AVX2 build (WIDE) thirty-two. */
template <bool WIDE>
inline size_t ascii_run(const unsigned char *p, size_t chars, unsigned char *o, size_t max, bool nul_is_plain)
{
    const size_t limit = chars < max ? chars : max;
    size_t n = 0;
#if defined(__SSE2__)
    const __m128i nul_mask = nul_is_plain ? _mm_setzero_si128() : _mm_set1_epi32(-1);
    while (n + 4 <= limit) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * n));
        const unsigned lanes = plain_ascii_lanes(v, nul_mask);
        const uint32_t bytes = narrowed4(v);
        if (lanes != 0xF) {
            /* The plain characters in front of the first other one; stores
             * of their bytes only, nothing past them. */
            const unsigned k = static_cast<unsigned>(std::countr_one(lanes));
            put_prefix(o + n, &bytes, k, 1);
            return n + k;
        }
        memcpy(o + n, &bytes, 4);
        n += 4;
#if UCS4LE_HZ_AVX2_BUILD
        if (WIDE && n == 8)
            n = ascii_steps_avx2(p, o, n, limit, nul_is_plain);
#endif
        while (n >= 8 && n + 16 <= limit) {
            const __m128i *q = reinterpret_cast<const __m128i *>(p + 4 * n);
            const __m128i v0 = _mm_loadu_si128(q), v1 = _mm_loadu_si128(q + 1);
            const __m128i v2 = _mm_loadu_si128(q + 2), v3 = _mm_loadu_si128(q + 3);
            const unsigned all = plain_ascii_lanes(v0, nul_mask) & plain_ascii_lanes(v1, nul_mask) &
                                 plain_ascii_lanes(v2, nul_mask) & plain_ascii_lanes(v3, nul_mask);
            if (all != 0xF)
                break;
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v0, v1), _mm_packs_epi32(v2, v3));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + n), packed);
            n += 16;
        }
    }
#endif
    while (n < limit) {
        const uint32_t u = get_le32(p + 4 * n);
        if (!plain_ascii(u, nul_is_plain))
            break;
        o[n++] = static_cast<unsigned char>(u);
    }
    return n;
}

/* The pair for u, or null when GB2312 lacks it (ASCII included). */
inline const unsigned char *pair_of(uint32_t u)
{
    return u < UCS4_HZ_PAIR_CODE_POINTS ? hz_enc::pair_of_bmp(u) : nullptr;
}

/* The pairs of four code points, as eight bytes in output order, and in
 * bit 6 of each 16-bit lane whether that lane holds a pair: every row byte
 * has bit 5 or bit 6 set, and an unmapped entry is 00 00. Each lane is
 * indexed by its low 16 bits, so no lane needs a bound check of its own; a
 * code point outside the BMP reads some entry, and the callers reject such
 * lanes (in_bmp4, or the step's own check). */
struct four_pairs {
    uint64_t bytes;
    uint64_t mapped;
};
constexpr uint64_t LANE_BIT6 = 0x0040004000400040ULL;
constexpr uint64_t ABOVE_BMP2 = 0xFFFF0000FFFF0000ULL;

inline bool in_bmp4(uint64_t a, uint64_t b)
{
    return ((a | b) & ABOVE_BMP2) == 0;
}

inline four_pairs pairs_of4(uint64_t a, uint64_t b)
{
    const auto pair = [](uint64_t two, int half) {
        uint16_t t;
        memcpy(&t, ucs4_hz_pair_tab[static_cast<uint16_t>(two >> (32 * half))], 2);
        return uint64_t{t};
    };
    const uint64_t w = pair(a, 0) | pair(a, 1) << 16 | pair(b, 0) << 32 | pair(b, 1) << 48;
    return {w, (w | w << 1) & LANE_BIT6};
}

/* Converts the mapped characters at the start of p[0..chars), at most max
 * of them, to pairs at o, and returns how many. Four at a time, the last
 * step of a run included, so that its length costs no loop exit of its
 * own. */
inline size_t gb_run(const unsigned char *p, size_t chars, unsigned char *o, size_t max)
{
    const size_t limit = chars < max ? chars : max;
    size_t n = 0;
    if constexpr (LITTLE_ENDIAN_HOST) {
        while (n + 4 <= limit) {
            uint64_t a, b;
            memcpy(&a, p + 4 * n, 8);
            memcpy(&b, p + 4 * n + 8, 8);
            if (!in_bmp4(a, b))
                break; /* the single steps below stop at the first such one */
            const four_pairs f = pairs_of4(a, b);
            if (f.mapped != LANE_BIT6) {
                /* The pairs in front of the first other character, and
                 * nothing past them. */
                const unsigned k = static_cast<unsigned>(std::countr_zero(~f.mapped & LANE_BIT6)) / 16;
                put_prefix(o + 2 * n, &f.bytes, k, 2);
                return n + k;
            }
            memcpy(o + 2 * n, &f.bytes, 8);
            n += 4;
        }
    }
    for (; n < limit; n++) {
        const unsigned char *pair = pair_of(get_le32(p + 4 * n));
        if (pair == nullptr)
            break;
        o[2 * n] = pair[0];
        o[2 * n + 1] = pair[1];
    }
    return n;
}

inline size_t chars_left(const run_state &r)
{
    return static_cast<size_t>(r.end - r.p) / CHAR_BYTES;
}

inline void wrote_chars(run_state &r, size_t chars, size_t bytes, bool began_gb)
{
    hz_enc::wrote(r, CHAR_BYTES * chars, bytes, began_gb);
}

#if defined(__SSE2__)
/* Mixed text switches mode every few characters, and the end of each run
 * costs the run loops a mispredicted exit. A step takes four characters of
 * either kind without a branch per character: each lane works out its
 * shift (when its kind differs from the one before it), its one or two
 * bytes and its length, and each is then written with one store of four
 * bytes at its offset. A step needs at most STEP_ROOM of room. The step
 * writes nothing when any of the four needs more than that (see
 * convert_runs). */
constexpr size_t STEP_CHARS = 4;
constexpr size_t STEP_ROOM = 4 * STEP_CHARS + 4;

constexpr unsigned STEP_FAILED = 0x10;

/* Returns STEP_FAILED, or a bit for each lane that wrote a shift. Inlined
 * by force: with two builds calling it g++ takes it out of line, which cost
 * mixed text a tenth. */
[[gnu::always_inline]] inline unsigned mixed_step(run_state &r, __m128i nul_mask)
{
    uint64_t a, b;
    memcpy(&a, r.p, 8);
    memcpy(&b, r.p + 8, 8);
    /* Looked up before the lanes are checked: a lane outside the BMP reads
     * some entry and fails the check below. */
    const uint64_t w = pairs_of4(a, b).bytes;

    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi32(-1);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r.p));
    const __m128i t = _mm_unpacklo_epi16(_mm_set_epi64x(0, static_cast<long long>(w)), zero);
    const __m128i gb = _mm_xor_si128(_mm_cmpeq_epi32(t, zero), ones);
    const __m128i tilde = _mm_cmpeq_epi32(v, _mm_set1_epi32(TILDE));
    const __m128i in_bmp = _mm_cmpeq_epi32(_mm_srli_epi32(v, 16), zero);
    const __m128i ascii =
        _mm_andnot_si128(_mm_and_si128(_mm_cmpeq_epi32(v, zero), nul_mask), _mm_cmplt_epi32(v, _mm_set1_epi32(0x80)));
    const unsigned good =
        static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(in_bmp, _mm_or_si128(gb, ascii)))));
    if (good != 0xF)
        return STEP_FAILED;

    const __m128i one_byte =
        _mm_or_si128(_mm_and_si128(tilde, _mm_set1_epi32(TILDE * 0x101)), _mm_andnot_si128(tilde, v));
    const __m128i body = _mm_or_si128(_mm_and_si128(gb, t), _mm_andnot_si128(gb, one_byte));
    /* The kind of the character in front of each lane. */
    const __m128i before = _mm_or_si128(_mm_slli_si128(gb, 4), _mm_cvtsi32_si128(r.gb ? -1 : 0));
    const __m128i shift = _mm_xor_si128(gb, before);
    /* "~}", or "~{" in front of a pair */
    const __m128i seq = _mm_xor_si128(_mm_set1_epi32(0x7D7E), _mm_and_si128(gb, _mm_set1_epi32(0x0600)));
    const __m128i shifted = _mm_or_si128(_mm_slli_epi32(body, 16), seq);
    const __m128i word = _mm_or_si128(_mm_and_si128(shift, shifted), _mm_andnot_si128(shift, body));
    /* 1, 2 for a pair or a doubled tilde, and 2 more for a shift */
    const __m128i len =
        _mm_sub_epi32(_mm_sub_epi32(_mm_set1_epi32(1), _mm_or_si128(gb, tilde)), _mm_add_epi32(shift, shift));
    const __m128i len8 = _mm_packus_epi16(_mm_packs_epi32(len, len), zero);
    const uint32_t lens = static_cast<uint32_t>(_mm_cvtsi128_si32(len8));
    const uint32_t offsets = lens * 0x01010100u; /* byte i: the lengths in front of lane i */
    const size_t total = (lens * 0x01010101u) >> 24;

    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(words), word);
    unsigned char *const o = r.o;
    uint32_t tail; /* the bytes the last store covers past the end */
    memcpy(&tail, o + total, 4);
    memcpy(o, &words[0], 4);
    memcpy(o + ((offsets >> 8) & 0xFF), &words[1], 4);
    memcpy(o + ((offsets >> 16) & 0xFF), &words[2], 4);
    memcpy(o + (offsets >> 24), &words[3], 4);
    memcpy(o + total, &tail, 4);

    const unsigned kinds = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(gb)));
    const unsigned shifts = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(shift)));
    r.p += CHAR_BYTES * STEP_CHARS;
    r.o = o + total;
    r.room -= total;
    r.last_gb = (kinds & 4) != 0;
    r.gb = (kinds & 8) != 0;
    return shifts;
}
#endif

/* Converts plain characters until the input is used up or the next one
 * needs the generic loop; r.p then stands at that character. */
template <bool WIDE>
void convert_runs(run_state &r, bool nul_is_plain);

/* convert on the next chars characters alone (a step's, which a narrower
 * loop takes where the step stopped); whether it took them all. */
inline bool converted_all(run_state &r, size_t chars, void (*convert)(run_state &, bool), bool nul_is_plain)
{
    const unsigned char *const end = r.end;
    r.end = r.p + CHAR_BYTES * chars;
    convert(r, nul_is_plain);
    const bool all = r.p == r.end;
    r.end = end;
    return all;
}

template <bool WIDE>
void convert_plain(run_state &r, bool nul_is_plain)
{
#if defined(__SSE2__)
    if constexpr (LITTLE_ENDIAN_HOST) {
        const __m128i nul_mask = nul_is_plain ? _mm_setzero_si128() : _mm_set1_epi32(-1);
        /* Steps in a row without a shift, counted without a branch, which
         * mixed text would mispredict; the state stays in registers. */
        unsigned unshifted = 0;
        run_state q = r;
        while (chars_left(q) >= STEP_CHARS && q.room >= STEP_ROOM) {
            const unsigned shifts = mixed_step(q, nul_mask);
            if (shifts != STEP_FAILED) {
                unshifted = (unshifted + 1) & (0u - static_cast<unsigned>(shifts == 0));
                if (unshifted < 4)
                    continue;
                /* A long run, which the run loops take wider. */
                unshifted = 0;
                const size_t n = q.gb ? gb_run(q.p, chars_left(q), q.o, q.room / 2)
                                      : ascii_run<WIDE>(q.p, chars_left(q), q.o, q.room, nul_is_plain);
                if (n > 0)
                    wrote_chars(q, n, q.gb ? 2 * n : n, q.gb);
                continue;
            }
            r = q;
            /* The runs stop at the character that failed the step. */
            if (!converted_all(r, STEP_CHARS, convert_runs<WIDE>, nul_is_plain))
                return;
            q = r;
        }
        r = q;
    }
#endif
    convert_runs<WIDE>(r, nul_is_plain);
}

#if UCS4LE_HZ_AVX2_BUILD
#define UCS4LE_HZ_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

constexpr size_t WIDE_STEP_CHARS = 16;
constexpr size_t WIDE_STEP_ROOM = 64; /* the step's one store */

/* Sixteen characters of either kind a step, while all sixteen are plain:
 * the four-character step's lanes, each a dword of up to four bytes (the
 * shift sequence, then the character's one or two), the bytes a lane does
 * not write dropped by one byte compress. The lookups are one gather of the
 * four bytes at each code point's entry; U+FFFF, whose entry is the table's
 * last, is left out of it, and GB2312 lacks it anyway. A lane that is not
 * plain ends the steps in front of its step; a step in ASCII mode without a
 * shift hands the rest of its run to the ASCII run loop. */
[[gnu::noinline]] UCS4LE_HZ_AVX512 void wide_steps_avx512(run_state &r, bool nul_is_plain)
{
    const __m512i zero = _mm512_setzero_si512(), low16 = _mm512_set1_epi32(0xFFFF);
    const __mmask16 nul_is_bad = nul_is_plain ? 0 : 0xFFFF;
    run_state q = r;
    while (chars_left(q) >= WIDE_STEP_CHARS && q.room >= WIDE_STEP_ROOM) {
        const __m512i v = _mm512_loadu_si512(q.p);
        const __mmask16 in_table = _mm512_cmplt_epu32_mask(v, low16);
        const __m512i t = _mm512_and_si512(
            _mm512_mask_i32gather_epi32(zero, in_table, v, static_cast<const void *>(ucs4_hz_pair_tab), 2), low16);
        const __mmask16 gb = _mm512_test_epi32_mask(t, t);
        const __mmask16 ascii =
            _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(0x80)) & ~(_mm512_cmpeq_epi32_mask(v, zero) & nul_is_bad);
        if (static_cast<__mmask16>(gb | ascii) != 0xFFFF)
            break;
        const __mmask16 tilde = _mm512_cmpeq_epi32_mask(v, _mm512_set1_epi32(TILDE));
        /* A lane whose kind differs from the one in front of it shifts. */
        const __mmask16 shift = gb ^ static_cast<__mmask16>((gb << 1) | (q.gb ? 1 : 0));
        /* word = [7E 7B|7D where it shifts, else 00 00][body], body the
         * pair, "~~" or the byte (and 00): every byte kept is nonzero but
         * the body's first, an ASCII NUL where it is plain. */
        const __m512i body =
            _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(v, tilde, _mm512_set1_epi32(TILDE * 0x101)), gb, t);
        const __m512i seq =
            _mm512_maskz_mov_epi32(shift, _mm512_mask_xor_epi32(_mm512_set1_epi32(0x7D7E), gb,
                                                                _mm512_set1_epi32(0x7D7E), _mm512_set1_epi32(0x0600)));
        const __m512i word = _mm512_or_si512(_mm512_maskz_slli_epi32(0xFFFF, body, 16), seq);
        const __mmask64 keep = _mm512_test_epi8_mask(word, word) | 0x4444444444444444ULL;
        const __m512i packed = _mm512_maskz_compress_epi8(keep, word);
        const size_t total = static_cast<size_t>(_mm_popcnt_u64(keep));
        /* One store, of the step's bytes alone. */
        _mm512_mask_storeu_epi8(q.o, _bzhi_u64(~0ULL, static_cast<unsigned>(total)), packed);
        q.p += CHAR_BYTES * WIDE_STEP_CHARS;
        q.o += total;
        q.room -= total;
        q.last_gb = (gb >> 14) & 1;
        q.gb = (gb >> 15) & 1;
        if (shift == 0 && !q.gb) {
            const size_t n = ascii_run<true>(q.p, chars_left(q), q.o, q.room, nul_is_plain);
            if (n > 0)
                wrote_chars(q, n, n, false);
        }
    }
    r = q;
}

/* The AVX-512 build: the wide steps while they go, the four-character
 * steps for the sixteen characters where one stopped, and for the end. */
void convert_plain_avx512(run_state &r, bool nul_is_plain)
{
    for (;;) {
        wide_steps_avx512(r, nul_is_plain);
        if (chars_left(r) < WIDE_STEP_CHARS || r.room < WIDE_STEP_ROOM)
            break;
        if (!converted_all(r, WIDE_STEP_CHARS, convert_plain<true>, nul_is_plain))
            return;
    }
    convert_plain<true>(r, nul_is_plain);
}
#endif

/* The UCS-4LE side of hz_enc::convert_runs. */
template <bool WIDE>
struct ucs4le_runs {
    static constexpr size_t ASCII_BYTES = CHAR_BYTES;
    static uint32_t code_at(const unsigned char *p) { return get_le32(p); }
    static void write_ascii(run_state &r, bool nul_is_plain)
    {
        const size_t n = ascii_run<WIDE>(r.p, chars_left(r), r.o, r.room, nul_is_plain);
        if (n > 0)
            wrote_chars(r, n, n, false);
    }
    static void write_gb(run_state &r)
    {
        const size_t n = gb_run(r.p, chars_left(r), r.o, r.room / 2);
        if (n > 0)
            wrote_chars(r, n, 2 * n, true);
    }
    static const unsigned char *pair_here(const run_state &r, unsigned char *, size_t *len)
    {
        *len = CHAR_BYTES;
        return pair_of(get_le32(r.p));
    }
};

template <bool WIDE>
void convert_runs(run_state &r, bool nul_is_plain)
{
    hz_enc::convert_runs<ucs4le_runs<WIDE>>(r, nul_is_plain);
}

} // namespace

namespace {

/* The UCS-4LE reader, for hz_enc::encode_iconv. */
template <void (*PLAIN)(run_state &, bool)>
struct ucs4le_reader {
    static constexpr size_t MIN_BYTES = CHAR_BYTES;
    static const unsigned char *end_of(const unsigned char *in, size_t n) { return in + (n & ~(CHAR_BYTES - 1)); }
    static void convert_plain(run_state &r, bool nul_is_plain) { PLAIN(r, nul_is_plain); }
    static void read_some(iconv_state *st, const unsigned char *in)
    {
        unicode_udata *uu = static_cast<unicode_udata *>(st->from_enc_udata);
        if (!uu->endianness_set)
            set_endianness(uu, in);
    }
    static size_t one_cycle(const unsigned char *, size_t n) { return n < CHAR_BYTES ? n : CHAR_BYTES; }
};

} // namespace

fast_iconv_fn ucs4le_hz_fast_path_for(const iconv_state *st)
{
    if (!hz_enc::takes_state(st, &ucs4le_desc))
        return nullptr;
    const unicode_udata *uu = static_cast<const unicode_udata *>(st->from_enc_udata);
    if (uu == nullptr)
        return nullptr;
    /* The reader fixes little-endian on its first character; a record fixed
     * otherwise is left to it. */
    if (uu->endianness_set && !uu->little_endian)
        return nullptr;
    return ucs4le_hz_fast_kernel();
}

fast_iconv_fn ucs4le_hz_fast_kernel(void)
{
    /* Asked once; the processor does not change under a running program. */
    static const fast_iconv_fn kernel =
        loop_isa_widest<fast_iconv_fn>(ucs4le_hz_fast_iconv, ucs4le_hz_fast_iconv_avx2, ucs4le_hz_fast_iconv_avx512);
    return kernel;
}

size_t ucs4le_hz_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    return hz_enc::encode_iconv<ucs4le_reader<convert_plain<false>>>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

size_t ucs4le_hz_fast_iconv_avx2(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                 size_t *outbytesleft)
{
    return hz_enc::encode_iconv<ucs4le_reader<convert_plain<UCS4LE_HZ_AVX2_BUILD != 0>>>(st, inbuf, inbytesleft, outbuf,
                                                                                         outbytesleft);
}

size_t ucs4le_hz_fast_iconv_avx512(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                   size_t *outbytesleft)
{
#if UCS4LE_HZ_AVX2_BUILD
    return hz_enc::encode_iconv<ucs4le_reader<convert_plain_avx512>>(st, inbuf, inbytesleft, outbuf, outbytesleft);
#else
    return ucs4le_hz_fast_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
#endif
}

fast_iconv_fn ucs4le_hz_build_below(fast_iconv_fn loop)
{
    if (loop == ucs4le_hz_fast_iconv_avx512)
        return ucs4le_hz_fast_iconv_avx2;
    return loop == ucs4le_hz_fast_iconv_avx2 ? ucs4le_hz_fast_iconv : nullptr;
}
