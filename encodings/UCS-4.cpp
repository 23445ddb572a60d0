/*
 * UCS-4LE: every character is its code point as four bytes, least
 * significant first; the internal code is the code point itself, so the
 * conversions to and from UCS-4 are the identities of ucs_common.h.
 *
 * The writer puts no byte-order mark: the byte order is fixed when the first
 * character is written (and again after each reset) as little-endian with
 * the mark counted as done. The reader skips U+FEFF wherever it stands and
 * rejects the non-characters U+FFFE and U+FFFF, surrogates and values above
 * 0x7FFFFFFF; it accepts everything else up to 0x7FFFFFFF, beyond U+10FFFF
 * too.
 */
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encodings/UCS-4.h"
#include "encodings/encoding_common.h"
#include "encodings/ucs_common.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

static_assert(sizeof(unicode_udata) == sizeof(uint32_t), "one word");

namespace {

constexpr uint32_t BOM = 0xFEFF;

inline uint32_t get32(const unsigned char *p, bool little)
{
    if (little)
        return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void put32(unsigned char *p, uint32_t v, bool little)
{
    if (little && std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
    } else if (little) {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v >> 16);
        p[3] = static_cast<unsigned char>(v >> 24);
    } else {
        p[0] = static_cast<unsigned char>(v >> 24);
        p[1] = static_cast<unsigned char>(v >> 16);
        p[2] = static_cast<unsigned char>(v >> 8);
        p[3] = static_cast<unsigned char>(v);
    }
}

inline bool is_illegal(uint32_t v)
{
    return v == 0xFFFE || v == 0xFFFF || v > 0x7FFFFFFFu || v - 0xD800u < 0x800u;
}

} // namespace

int init_unicode_udata(void **udata_field)
{
    unicode_udata *uu = static_cast<unicode_udata *>(*udata_field);
    if (uu == nullptr) {
        /* malloc, not calloc: glibc's calloc bypasses the thread's cache of
         * freed blocks, which a conversion opened and closed over and over
         * pays for twice per record. */
        uu = static_cast<unicode_udata *>(std::malloc(sizeof *uu));
        if (uu == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        __asm__("" : "+r"(uu));         /* keeps g++ from folding malloc + memset back into calloc */
        std::memset(uu, 0, sizeof *uu); /* the word's unused bits too */
        *udata_field = uu;
    }
    uu->endianness_set = 0;
    uu->little_endian = 0;
    uu->bom_done = 0;
    return 1;
}

void assign_endianness(unicode_udata *uu)
{
    uu->endianness_set = 1;
    uu->little_endian = 1;
    uu->bom_done = 1;
}

void detect_endianness(unicode_udata *uu, const unsigned char *inbuf)
{
    (void)uu;
    (void)inbuf;
}

void set_endianness(unicode_udata *uu, const unsigned char *inbuf)
{
    assign_endianness(uu);
    detect_endianness(uu, inbuf);
}

size_t read_ucs4_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft, uint32_t *inc_out)
{
    assert(st != NULL && inbuf != NULL && inbytesleft != 0);
    unicode_udata *uu = static_cast<unicode_udata *>(st->from_enc_udata);
    assert(uu != NULL);

    if (inbytesleft < 4) {
        st->_errno = EINVAL;
        return 0;
    }
    if (!uu->endianness_set)
        set_endianness(uu, inbuf);

    const uint32_t v = get32(inbuf, uu->little_endian != 0);
    if (v == BOM) {
        *inc_out = ICV_NO_CHAR;
        return 4;
    }
    if (is_illegal(v)) {
        st->_errno = EILSEQ;
        return 4;
    }
    *inc_out = v;
    return 4;
}

int output_ucs4_char(iconv_state *st, uint32_t inc, unsigned char *outp, size_t out_left)
{
    unicode_udata *uu = static_cast<unicode_udata *>(st->to_enc_udata);
    assert(uu != NULL);

    if (!uu->endianness_set)
        assign_endianness(uu);
    const bool little = uu->little_endian != 0;

    if (uu->bom_done) [[likely]] {
        if (out_left < 4) {
            st->_errno = E2BIG;
            return 0;
        }
        put32(outp, inc, little);
        return 4;
    }

    if (out_left < 8) {
        st->_errno = E2BIG;
        return 0;
    }
    put32(outp, BOM, little);
    uu->bom_done = 1;
    put32(outp + 4, inc, little);
    return 8;
}

extern "C" __attribute__((visibility("default"))) const encoding_desc ucs4le_desc = {
    ICV_ASCII_REPLACEMENT_SLOTS,     .init_udata = init_unicode_udata, .save_udata = nullptr,
    .restore_udata = nullptr,        .read_char = read_ucs4_char,      .read_wchar = nullptr,
    .output_char = output_ucs4_char, .output_wchar = nullptr,          .reset_shift_state = nullptr,
    .to_ucs4 = dummy_inc_to_ucs4,    .from_ucs4 = dummy_ucs4_to_inc,
};
