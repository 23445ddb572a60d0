/*
 * UTF-8 as the Unicode standard defines it. The well-formed byte sequences
 * are exactly these; the internal code of a character is its code point:
 *
 *   code points          byte 1   byte 2   byte 3   byte 4
 *   U+0000..U+007F       00..7F
 *   U+0080..U+07FF       C2..DF   80..BF
 *   U+0800..U+0FFF       E0       A0..BF   80..BF
 *   U+1000..U+CFFF       E1..EC   80..BF   80..BF
 *   U+D000..U+D7FF       ED       80..9F   80..BF
 *   U+E000..U+FFFF       EE..EF   80..BF   80..BF
 *   U+10000..U+3FFFF     F0       90..BF   80..BF   80..BF
 *   U+40000..U+FFFFF     F1..F3   80..BF   80..BF   80..BF
 *   U+100000..U+10FFFF   F4       80..8F   80..BF   80..BF
 *
 * The narrowed second-byte ranges are what exclude overlong forms (C0, C1,
 * E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and values above U+10FFFF
 * (F4 90..BF, F5..FF). Anything outside the table is ill-formed.
 *
 * What one read covers when the bytes are ill-formed: the maximal subpart,
 * the longest run from the reader's position that starts a row of the table
 * (a stray continuation byte or an impossible lead byte alone is a run of
 * one). The reader rejects exactly that run with EILSEQ and consumes it, so
 * a policy that lets the conversion go on replaces each maximal subpart
 * with one "?" and the byte that broke the run starts the next read. The
 * decision depends only on the bytes up to the first one that breaks the
 * table, never on where the input was cut: a well-formed beginning that the
 * end of the input cuts off is EINVAL with nothing consumed, to be read
 * again when the rest arrives. The reader keeps no record in bad_bytes:
 * the bytes it consumed are exactly the ones a hex replacement escapes.
 *
 * A byte-order mark is the character U+FEFF: read and written like any
 * other, neither added nor removed. Noncharacters such as U+FFFE are
 * well-formed and pass.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "encodings/UTF-8.h"
#include "encodings/encoding_common.h"
#include "encodings/ucs_common.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

namespace {

constexpr uint32_t MAX_CODE_POINT = 0x10FFFF;
constexpr unsigned char REPLACEMENT_BYTE = 0x3F; /* "?" */

inline bool is_surrogate(uint32_t cp)
{
    return cp - 0xD800u < 0x800u;
}

/* A row of the grammar, chosen by the lead byte: the length of the
 * sequence, the payload bits of the lead byte and the range of the second
 * byte (the later ones are always 80..BF). */
struct lead_row {
    unsigned char len; /* 0: not a lead byte */
    unsigned char payload_mask;
    unsigned char second_lo;
    unsigned char second_hi;
};

constexpr lead_row lead_of(unsigned char b)
{
    if (b < 0xC2)
        return {0, 0, 0, 0}; /* continuation bytes and the overlong leads C0, C1 */
    if (b <= 0xDF)
        return {2, 0x1F, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0x0F, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x0F, 0x80, 0x9F};
    if (b <= 0xEF)
        return {3, 0x0F, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x07, 0x90, 0xBF};
    if (b <= 0xF3)
        return {4, 0x07, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x07, 0x80, 0x8F};
    return {0, 0, 0, 0}; /* F5..FF */
}

/* The bytes of a code point that UTF-8 carries; their count. */
inline size_t encode(uint32_t cp, unsigned char *b)
{
    if (cp < 0x80) {
        b[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    b[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace

/* ---- Reader ------------------------------------------------------------ */

size_t read_utf8_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft, uint32_t *inc_out)
{
    assert(st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0);
    const unsigned char b0 = inbuf[0];
    if (b0 < 0x80) [[likely]] {
        *inc_out = b0;
        return 1;
    }
    const lead_row row = lead_of(b0);
    if (row.len == 0) {
        st->_errno = EILSEQ;
        return 1;
    }

    uint32_t cp = b0 & row.payload_mask;
    unsigned char lo = row.second_lo, hi = row.second_hi;
    for (size_t i = 1; i < row.len; i++) {
        if (i == inbytesleft) {
            st->_errno = EINVAL;
            return 0;
        }
        const unsigned char b = inbuf[i];
        if (b < lo || b > hi) {
            st->_errno = EILSEQ;
            return i; /* the maximal subpart ends before the byte that broke it */
        }
        cp = (cp << 6) | (b & 0x3Fu);
        lo = 0x80;
        hi = 0xBF;
    }
    *inc_out = cp;
    return row.len;
}

/* ---- Writer ------------------------------------------------------------ */

/* The engine hands over only codes that ucs4_to_utf8_inc accepted, the
 * replacement "?" and hex escapes; a value UTF-8 cannot carry would come
 * only from a broken caller and becomes "?", so the output stays
 * well-formed whatever the writer is given. */
int output_utf8_char(iconv_state *st, uint32_t inc, unsigned char *outp, size_t out_left)
{
    unsigned char buf[UTF8_MAX_BYTES];
    size_t n;
    if (inc > MAX_CODE_POINT || is_surrogate(inc)) {
        buf[0] = REPLACEMENT_BYTE;
        n = 1;
    } else {
        n = encode(inc, buf);
    }
    if (n > out_left) {
        st->_errno = E2BIG;
        return 0;
    }
    std::memcpy(outp, buf, n);
    return static_cast<int>(n);
}

int ucs4_to_utf8_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len)
{
    assert(ucs4_len == sizeof(unsigned));
    const uint32_t cp = *ucs4;
    if (cp > MAX_CODE_POINT || is_surrogate(cp))
        return 0;
    *inc = cp;
    return 4;
}

extern "C" __attribute__((visibility("default"))) const encoding_desc utf8_desc = {
    ICV_ASCII_REPLACEMENT_SLOTS,     .init_udata = nullptr,         .save_udata = nullptr,
    .restore_udata = nullptr,        .read_char = read_utf8_char,   .read_wchar = nullptr,
    .output_char = output_utf8_char, .output_wchar = nullptr,       .reset_shift_state = nullptr,
    .to_ucs4 = dummy_inc_to_ucs4,    .from_ucs4 = ucs4_to_utf8_inc,
};
