/*
 * EUC-CN (GB2312, RFC 1922's CN-GB): ASCII as it is, and each GB2312
 * character as its row and column bytes with bit 7 set. No shift state.
 * The bytes mean:
 *
 *   00..7F          the ASCII character
 *   A1..FE A1..FE   a pair: row, column; rows A1..F7 hold the table, a
 *                   pair in a cell without a character is invalid, both
 *                   bytes together
 *   A1..FE, other   invalid, the first byte alone; the other byte is read
 *                   again as what it is
 *   A1..FE at end   incomplete
 *   80..A0, FF      invalid
 *
 * The internal code of a character is the same as HZ-GB2312's: the ASCII
 * byte, or the pair as it stands (0xA1A1..0xF7FE). So both encodings share
 * the GB2312 tables and the conversion of codes to and from UCS-4, and a
 * conversion between the two gives back every byte it was given. The reader
 * keeps no record in bad_bytes: the bytes it consumed are the ones a hex
 * replacement escapes.
 */
#include <cerrno>
#include <cstdint>

#include "encodings/EUC-CN.h"
#include "encodings/HZ-GB2312.h"
#include "encodings/encoding_common.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

namespace {

enum class first_byte { ascii, pair, invalid };

inline first_byte class_of(unsigned char b)
{
    return b < 0x80 ? first_byte::ascii : euccn_pair_byte(b) ? first_byte::pair : first_byte::invalid;
}

} // namespace

size_t read_euccn_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft, uint32_t *inc_out)
{
    assert(st != NULL && inbuf != NULL && inbytesleft != 0);
    const unsigned char b = inbuf[0];
    switch (class_of(b)) {
    case first_byte::ascii:
        *inc_out = b;
        return 1;
    case first_byte::pair:
        if (inbytesleft == 1) {
            st->_errno = EINVAL;
            return 0;
        }
        if (euccn_pair_byte(inbuf[1])) {
            *inc_out = (static_cast<uint32_t>(b) << 8) | inbuf[1];
            return 2;
        }
        break; /* the next byte starts the next read */
    case first_byte::invalid:
        break;
    }
    st->_errno = EILSEQ;
    return 1;
}

int output_euccn_char(iconv_state *st, uint32_t inc, unsigned char *outp, size_t out_left)
{
    const size_t n = inc < 0x80 ? 1 : 2;
    if (n > out_left) {
        st->_errno = E2BIG;
        return 0;
    }
    if (n == 1) {
        outp[0] = static_cast<unsigned char>(inc);
    } else {
        outp[0] = static_cast<unsigned char>(inc >> 8);
        outp[1] = static_cast<unsigned char>(inc);
    }
    return static_cast<int>(n);
}

/* The conversion of codes is HZ-GB2312's: the same codes, the same tables. */
extern "C" __attribute__((visibility("default"))) const encoding_desc euccn_desc = {
    ICV_ASCII_REPLACEMENT_SLOTS,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_euccn_char,
    .read_wchar = nullptr,
    .output_char = output_euccn_char,
    .output_wchar = nullptr,
    .reset_shift_state = nullptr,
    .to_ucs4 = hzgb2312_inc_to_ucs4,
    .from_ucs4 = ucs4_to_hzgb2312_inc,
};
