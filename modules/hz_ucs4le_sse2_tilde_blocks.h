/*
 * The SSE2 build's blocks of ASCII that doubles its tildes
 * (ascii_tilde_blocks of hz_ucs4le_blocks.h, whose rules they follow),
 * sixteen bytes a step. SSE2 has no byte shuffle; but of each "~~" either
 * tilde may go, as the same character comes out, and dropping the one at
 * an odd place leaves at most one byte to drop in each two. Then no kept
 * byte is more than three places from where it goes within its eight, and
 * two shifts of the bytes a table marks (by one, then by two) move them
 * there, both halves of a block at once; a table of 256 entries covers
 * every block, as each half drops at most four bytes, all at odd places.
 * The usual loop took a character or two and a "~~" a turn. Included by
 * hz_ucs4le_output.h for the baseline build.
 */
#ifndef HZ_UCS4LE_SSE2_TILDE_BLOCKS_H
#define HZ_UCS4LE_SSE2_TILDE_BLOCKS_H

#include <string.h>

#include <bit>
#include <cstdint>

#include "modules/hz_forward_cycle.h"

#if defined(__SSE2__) && !HZ_FWD_AVX2
#include <emmintrin.h>

#define HZ_UCS4LE_SSE2_TILDE_BLOCKS 1

namespace hz_ucs4le {
inline namespace HZ_FWD_ISA {

/* For the odd bytes a block drops: the bytes that stay and those that move
 * down one place, then those that move down two (moving by the low bit of
 * each byte's distance first never lands a byte on one still in place), so
 * that each half's kept bytes end up at its front, zeros behind; and how
 * many bytes the front half and the block keep. */
struct alignas(64) tilde_compaction {
    uint64_t stay[2], by1[2], by2[2];
    uint64_t front_kept, kept;
};

/* Bit b of the index: the block drops byte b + 1 for an even b (of its
 * front half), byte b + 8 for an odd one (of its back half). */
constexpr auto TILDE_COMPACTIONS = [] {
    struct table {
        tilde_compaction at[256];
    } t{};
    for (unsigned index = 0; index < 256; index++) {
        tilde_compaction c{};
        unsigned kept[2] = {};
        for (unsigned half = 0; half < 2; half++) {
            unsigned distance = 0;
            for (unsigned i = 0; i < 8; i++) {
                if (i % 2 == 1 && ((index >> (i - 1 + half)) & 1)) {
                    distance++;
                    continue;
                }
                kept[half]++;
                const uint64_t byte = uint64_t{0xFF} << (8 * i);
                (distance & 1 ? c.by1 : c.stay)[half] |= byte;
                if (distance & 2)
                    c.by2[half] |= uint64_t{0xFF} << (8 * (i - (distance & 1)));
            }
        }
        c.front_kept = kept[0];
        c.kept = kept[0] + kept[1];
        t.at[index] = c;
    }
    return t;
}();

/* The eight characters of the low half of v, widened, at o. */
inline void put_widened8(__m128i v, unsigned char *o)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(v, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_unpackhi_epi16(lo, zero));
}

/* The block x without the bytes c drops, as characters at o: each half's
 * eight, the back half's behind the front half's kept ones. Up to 64 bytes
 * from o are written, characters or not; returns where the characters end. */
inline unsigned char *put_compacted(__m128i x, const tilde_compaction &c, unsigned char *o)
{
    const __m128i *const m = reinterpret_cast<const __m128i *>(&c);
    __m128i v = _mm_or_si128(_mm_and_si128(x, m[0]), _mm_srli_epi64(_mm_and_si128(x, m[1]), 8));
    const __m128i moving = _mm_and_si128(v, m[2]);
    v = _mm_or_si128(_mm_xor_si128(v, moving), _mm_srli_epi64(moving, 16));
    put_widened8(v, o);
    put_widened8(_mm_unpackhi_epi64(v, v), o + 4 * c.front_kept);
    return o + 4 * c.kept;
}

/* The caller's bytes back from end up to theirs, which the last whole
 * block wrote over, from the 32 read in front of theirs (end is at most 32
 * bytes in front: the block's characters). */
inline void put_back(unsigned char *end, unsigned char *theirs, __m128i their0, __m128i their1)
{
    if (end >= theirs)
        return;
    alignas(16) unsigned char saved[32];
    _mm_store_si128(reinterpret_cast<__m128i *>(saved), their0);
    _mm_store_si128(reinterpret_cast<__m128i *>(saved + 16), their1);
    memcpy(end, saved + 32 - (theirs - end), static_cast<size_t>(theirs - end));
}

/* The steps of the AVX2 build's ascii_tilde_blocks on sixteen bytes, with
 * the same results. A "~~" whose first tilde is a block's last byte drops
 * that one and keeps the next block's first. A block writes up to eight
 * characters' room past its own (never past 64 bytes from where it
 * starts), which the next block's writes cover; the bytes there are read
 * first and put back where the blocks stop. */
template <bool NulIsPlain>
[[gnu::noinline]] inline hz_fwd::tilde_blocks_done ascii_tilde_blocks(const unsigned char *p, size_t avail,
                                                                      unsigned char *o, size_t room)
{
    constexpr size_t BLOCK = 16;
    const __m128i tilde = _mm_set1_epi8(static_cast<char>(hz_fwd::TILDE_BYTE));
    /* Kept in registers: the output's stores could alias a struct. */
    const unsigned char *q = p;
    unsigned char *out = o;
    unsigned carry = 0;   /* 1: the block's first byte is the second tilde of the last block's last "~~" */
    unsigned doubled = 0; /* the firsts of the whole blocks */
    unsigned tail = 0;    /* the last whole block's tildes of a "~~" */
    unsigned firsts, seconds, bad;
    __m128i x;
    /* The caller's 32 bytes from theirs - 32, read before the last whole
     * block wrote over them. */
    unsigned char *theirs = o;
    __m128i their0 = _mm_setzero_si128(), their1 = _mm_setzero_si128();
    const auto index_of = [](unsigned f) {
        const unsigned pairs = f | (f >> 1); /* bit 2j: byte 2j + 1 goes */
        return (pairs & 0x55) | ((pairs >> 7) & 0xAA);
    };
    for (;;) {
        /* Blocks that surely fit the input and the room; then again. */
        const size_t left = avail - static_cast<size_t>(q - p), fit = (room - static_cast<size_t>(out - o)) / 64;
        if (left < BLOCK + 1 || fit == 0)
            break;
        for (size_t blocks = (left - 1) / BLOCK < fit ? (left - 1) / BLOCK : fit; blocks > 0; blocks--) {
            x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
            const unsigned t = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, tilde)));
            const unsigned t1 = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 1)), tilde)));
            firsts = t & t1 & ~((t << 1) | carry);
            seconds = (firsts << 1) | carry;
            bad = static_cast<unsigned>(_mm_movemask_epi8(x)) | (t & ~(firsts | seconds));
            if constexpr (!NulIsPlain)
                bad |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
            if (bad != 0)
                goto last_block;
            /* The block's characters take 32 bytes or more: what it may
             * write past them lies in the 32 behind. */
            their0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + 32));
            their1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + 48));
            theirs = out + 64;
            out = put_compacted(x, TILDE_COMPACTIONS.at[index_of(firsts)], out);
            doubled |= firsts;
            tail = firsts | seconds;
            /* The next block sixteen bytes on, whatever this one holds: its
             * loads do not wait for this block's masks. */
            q += BLOCK;
            carry = firsts >> (BLOCK - 1);
        }
    }
    /* Stopped by the input or the room behind a whole block, or before any:
     * a "~~" across the end is this block's last character. */
    if (carry) {
        const uint32_t c = hz_fwd::TILDE_BYTE; /* x86: little-endian */
        memcpy(out, &c, 4);
        out += 4;
    }
    put_back(out, theirs, their0, their1);
    return {static_cast<size_t>(q - p) + carry, static_cast<size_t>(out - o) / 4, ((tail >> (BLOCK - 1)) & 1) != 0,
            doubled != 0};

last_block : {
    /* Its characters up to what stops it (a "~~" lies on one side of the
     * stop: its second tilde is never the stop), exactly, from a stage. */
    const unsigned keep = ((1u << std::countr_zero(bad)) - 1) & ~seconds;
    alignas(16) unsigned char stage[4 * BLOCK];
    put_compacted(x, TILDE_COMPACTIONS.at[index_of(firsts)], stage);
    const size_t count = static_cast<size_t>(std::popcount(keep)) + carry;
    memcpy(out, stage, 4 * count);
    out += 4 * count;
    put_back(out, theirs, their0, their1);
    if (keep == 0)
        return {static_cast<size_t>(q - p) + carry, static_cast<size_t>(out - o) / 4, ((tail >> (BLOCK - 1)) & 1) != 0,
                doubled != 0};
    const unsigned last = static_cast<unsigned>(std::bit_width(keep)) - 1;
    const bool last_doubled = (firsts >> last) & 1;
    return {static_cast<size_t>(q - p) + last + (last_doubled ? 2 : 1), static_cast<size_t>(out - o) / 4, last_doubled,
            doubled != 0 || (firsts & keep) != 0};
}
}

} // namespace HZ_FWD_ISA
} // namespace hz_ucs4le

#else
#define HZ_UCS4LE_SSE2_TILDE_BLOCKS 0
#endif

#endif
