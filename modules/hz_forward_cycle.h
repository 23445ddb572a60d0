/*
 * One cycle of the forward loops, as the generic loop reads it: the bytes a
 * cycle reads (plain ASCII, GB2312 pairs in range), and what completing
 * cycles leaves behind, the same as the generic loop would (the run_state
 * bookkeeping, the reader's byte record, the escape look-ahead's first
 * code). The words are those of hz_forward_kernel.h's glossary.
 */
#ifndef HZ_FORWARD_CYCLE_H
#define HZ_FORWARD_CYCLE_H

#include <stddef.h>

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encodings/HZ-GB2312.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_forward_isa.h"

/* The unit's instruction set (hz_forward_isa.h) names the namespace. The
 * AVX-512 build has the AVX2 steps too. */
#ifndef HZ_FWD_AVX512
#define HZ_FWD_AVX512 0
#endif
#if HZ_FWD_AVX512
#undef HZ_FWD_AVX2
#define HZ_FWD_AVX2 1
#endif
#ifndef HZ_FWD_AVX2
#define HZ_FWD_AVX2 0
#endif
#if HZ_FWD_AVX512
#define HZ_FWD_ISA avx512
#define HZ_FWD_WIDE __attribute__((target("avx2")))
#elif HZ_FWD_AVX2
#define HZ_FWD_ISA avx2
#define HZ_FWD_WIDE __attribute__((target("avx2")))
#else
#define HZ_FWD_ISA sse2
#define HZ_FWD_WIDE
#endif

namespace hz_fwd {
inline namespace HZ_FWD_ISA {

constexpr unsigned char TILDE_BYTE = 0x7E;

/* A byte that is a whole character in ASCII mode: below 0x80, not the
 * tilde, and not a NUL when a NUL ends a one-shot conversion. */
inline bool plain_ascii(unsigned char b, bool nul_is_plain)
{
    return b < 0x80 && b != TILDE_BYTE && (b != 0 || nul_is_plain);
}

#if defined(__SSE2__)
/* Bit i set: byte i of v is not plain ASCII (at or above 0x80, a tilde, or
 * a NUL that is not plain). */
inline unsigned not_plain_mask(__m128i v, bool nul_is_plain)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i tilde = _mm_set1_epi8(static_cast<char>(TILDE_BYTE));
    const __m128i nul_mask = nul_is_plain ? zero : _mm_set1_epi8(-1);
    const __m128i bad =
        _mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(v, tilde), _mm_and_si128(_mm_cmpeq_epi8(v, zero), nul_mask)));
    return static_cast<unsigned>(_mm_movemask_epi8(bad));
}

/* For sixteen bytes taken as eight pairs: the mask of bytes in range (row
 * byte 21..77, column byte 21..7E; signed compares, bytes from 80 up count
 * as below 21), and each pair's index in the GB2312 tables. */
inline unsigned pairs_in_range_mask(__m128i v)
{
    const __m128i above = _mm_set1_epi8(0x20);
    const __m128i below = _mm_set1_epi16(0x7F78); /* row byte below 78, column byte below 7F */
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, above), _mm_cmplt_epi8(v, below))));
}

inline __m128i pair_indexes(__m128i v)
{
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const __m128i cols = _mm_set1_epi16(GB2312_COLS);
    const __m128i bias = _mm_set1_epi16(0x21 * GB2312_COLS + 0x21);
    return _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, low_byte), cols), _mm_srli_epi16(v, 8)), bias);
}
#endif

/* The index of a pair in the GB2312 tables: the row byte runs 21..77 and
 * the column byte 21..7E, and the tables start at row 21, column 21. */
inline unsigned pair_index(const unsigned char *pair)
{
    return (pair[0] - 0x21u) * GB2312_COLS + (pair[1] - 0x21u);
}

/* The code the escape look-ahead stores for the pair at pair: its bytes
 * with the high bit set, as the GB2312 code. */
inline uint32_t pair_code(const unsigned char *pair)
{
    return ((static_cast<uint32_t>(pair[0]) << 8) | pair[1]) | 0x8080u;
}

/* Both bytes of the pair are in range. */
inline bool in_range(const unsigned char *pair)
{
    return pair[0] - 0x21u <= 0x77u - 0x21u && pair[1] - 0x21u <= 0x7Eu - 0x21u;
}

/* What a run of pairs wrote. */
struct pairs_done {
    size_t pairs;
    size_t bytes;
};

/* What the output's blocks of ASCII with "~~" took: input bytes,
 * characters written, whether the last of them was a "~~", and whether any
 * was. */
struct tilde_blocks_done {
    size_t in, chars;
    bool last_doubled, any_doubled;
};

/* What the behaviour bits of a call make the generic loop do to plain
 * characters; the specialised loop does the same to them. */
struct policy_view {
    bool record;    /* a hex replacement bit: the reader records each character's bytes */
    unsigned stops; /* the prefixes the hex restoring bits enable (STOPS_...); with any, every
                     * cycle first looks for an escape */
};

/* The run over the input, and the bookkeeping the generic loop would have
 * done per cycle: where the cycle now being read began and in which mode,
 * and the mode the last completed cycle began in (the reader's snapshot).
 * A run begins in the mode of the last character read (the loop leaves any
 * other state to the generic loop), so every cycle begins in the mode of
 * the character before it, which the reader's record is relative to. */
struct run_state {
    const unsigned char *p;
    const unsigned char *end;
    unsigned char *o;
    size_t room;
    bool gb; /* GB2312 mode now */
    const unsigned char *cycle_start;
    bool cycle_gb;
    iconv_state *st;
    /* Unused, set false where the run begins: without this byte (or with
     * a default for it) g++ keeps the mode machine's copy of the run
     * otherwise, and text that shifts every character or two converted
     * 5-14% slower, ASCII text to UTF-8 25%. */
    bool layout_pad;
    bool any_cycle = false; /* a cycle was completed */
    bool last_cycle_gb = false;
    bool any_char = false;           /* a character went through the writer (a restored byte does not) */
    bool trailing_shift = false;     /* the input ended after shift sequences alone */
    bool trailing_shift_due = false; /* and the reader recorded one for them */
};

/* A run's record field by field: copied whole, g++ builds it on the stack
 * from its fields and moves it in sixteen-byte pieces, loads the processor
 * cannot forward from the narrower stores before them. */
inline void copy_run_state(run_state &to, const run_state &from)
{
    to.p = from.p;
    to.end = from.end;
    to.o = from.o;
    to.room = from.room;
    to.gb = from.gb;
    to.cycle_start = from.cycle_start;
    to.cycle_gb = from.cycle_gb;
    to.st = from.st;
    to.layout_pad = from.layout_pad;
    to.any_cycle = from.any_cycle;
    to.last_cycle_gb = from.last_cycle_gb;
    to.any_char = from.any_char;
    to.trailing_shift = from.trailing_shift;
    to.trailing_shift_due = from.trailing_shift_due;
}

/* Whether the reader, reading the cycle now ending, puts the shift sequence
 * into the current mode in front of the character's bytes in its record. */
inline bool shift_due(const run_state &r)
{
    return hz_record_shift_due(r.gb, r.cycle_gb);
}

/* The reader's record of one character's bytes, as it writes it. */
inline void note_record(run_state &r, bool shift, const unsigned char *bytes, size_t len)
{
    hz_write_record(r.st->bad_bytes, r.gb, shift, bytes, len);
}

/* The cycles ending at r.p, which wrote out_bytes, were completed; chars is
 * their number. */
inline void complete_cycles(run_state &r, size_t chars, size_t out_bytes)
{
    r.o += out_bytes;
    r.room -= out_bytes;
    r.any_cycle = true;
    /* Only the first character's cycle may have begun with shift sequences
     * in the other mode. */
    r.last_cycle_gb = chars == 1 ? r.cycle_gb : r.gb;
    r.cycle_start = r.p;
    r.cycle_gb = r.gb;
}

/* n characters of unit input bytes each, ending at r.p, were written as
 * out_bytes. Under the bits, the reader's record and the escape look-ahead
 * leave what the last of them leaves: the record of the first (possibly
 * behind a shift), then the last one's over it; the look-ahead's first
 * code. */
template <bool Record, bool Hex>
inline void complete_run(run_state &r, size_t n, size_t unit, size_t out_bytes)
{
    const unsigned char *last = r.p - unit;
    if constexpr (Record) {
        note_record(r, shift_due(r), r.p - n * unit, unit);
        if (n > 1)
            note_record(r, false, last, unit);
    }
    if constexpr (Hex) {
        r.st->hex_buf[0] = unit == 1 ? last[0] : pair_code(last);
    }
    r.any_char = true;
    complete_cycles(r, n, out_bytes);
}

/* One two-byte sequence standing for one character ("~~", or "~" LF in
 * GB2312 mode), ending at r.p, was written as code in out_bytes. */
template <bool Record, bool Hex>
inline void complete_pair_sequence(run_state &r, uint32_t code, size_t out_bytes)
{
    if constexpr (Record)
        note_record(r, shift_due(r), r.p - 2, 2);
    if constexpr (Hex)
        r.st->hex_buf[0] = code;
    (void)code;
    r.any_char = true;
    complete_cycles(r, 1, out_bytes);
}

} // namespace HZ_FWD_ISA
} // namespace hz_fwd

#endif
