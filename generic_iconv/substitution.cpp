/*
 * What the engine writes in place of a character it cannot convert: hex
 * escapes of the input bytes ("IL--" for invalid input, "NI--" for a
 * character the target lacks), a transliteration from the plug-in, or the
 * target's replacement characters. The substitute is built in the cycle's
 * work buffer and written by the loop like any other character.
 */
#include <string.h>

#include "generic_iconv/engine_internal.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

namespace {

const uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[4] = {0x49, 0x4C, 0x2D, 0x2D}; /* IL-- */
const uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[4] = {0x4E, 0x49, 0x2D, 0x2D};  /* NI-- */
const char HEX_DIGITS[] = "0123456789ABCDEF";

/* The plug-in's result converted into work; false when the target cannot
 * hold all of it. */
bool convert_transliteration(iconv_state *st, uint32_t *work, const uint32_t *result, size_t result_len)
{
    const encoding_desc *to = st->to_enc;
    const uint32_t *place = result;
    size_t remaining = result_len;
    size_t pos = 0;
    while (remaining > 0) {
        int n = to->from_ucs4(&work[pos], place, remaining);
        if (n <= 0)
            return false;
        place += (size_t)n / 4;
        if ((size_t)n >= remaining)
            break;
        remaining -= (size_t)n;
        pos++;
    }
    return true;
}

} // namespace

void replace_with_hex_string(iconv_state *st, uint32_t *work, size_t *work_len, const unsigned char *bytes,
                             size_t count, int selector)
{
    const encoding_desc *to = st->to_enc;
    const uint32_t *prefix = selector ? GENERIC_NON_ID_UCS4_REPLACE_PREFIX : GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX;
    uint32_t prefix_codes[4];
    for (int k = 0; k < 4; k++) {
        size_t len = (size_t)to->from_ucs4(&prefix_codes[k], &prefix[k], 4);
        assert(len == sizeof(unsigned));
    }
    uint32_t *out = work;
    for (size_t i = 0; i < count; i++) {
        memcpy(out, prefix_codes, sizeof prefix_codes);
        const uint32_t hi = (unsigned char)HEX_DIGITS[bytes[i] >> 4];
        const uint32_t lo = (unsigned char)HEX_DIGITS[bytes[i] & 0x0F];
        size_t len = (size_t)to->from_ucs4(&out[4], &hi, 4);
        assert(len == sizeof(unsigned));
        len = (size_t)to->from_ucs4(&out[5], &lo, 4);
        assert(len == sizeof(unsigned));
        out += ICV_HEX_ESCAPE_CODES;
    }
    *work_len = count * ICV_HEX_ESCAPE_CODES * 4;
}

void replace_input_with_hex_string(iconv_state *st, uint32_t *work, size_t *work_len, const unsigned char *bytes,
                                   size_t count, int selector)
{
    if (st->bad_bytes_len > 0) {
        size_t n = st->bad_bytes_len < ICV_BAD_BYTES_SIZE ? st->bad_bytes_len : ICV_BAD_BYTES_SIZE;
        replace_with_hex_string(st, work, work_len, st->bad_bytes, n, selector);
        return;
    }
    /* A read may consume any number of shift sequences before the bytes it
     * rejects; the escapes of its last bytes, the rejected ones among them,
     * are what fits the cycle's all-or-nothing write. */
    if (count > ICV_MAX_HEX_BYTES) {
        bytes += count - ICV_HEX_WINDOW_BYTES;
        count = ICV_HEX_WINDOW_BYTES;
    }
    replace_with_hex_string(st, work, work_len, bytes, count, selector);
}

void process_non_identical(iconv_state *st, uint32_t *work, size_t *work_len, const unsigned char *bytes, size_t count,
                           const uint32_t *ucs4, size_t ucs4_len)
{
    const uint32_t flags = st->conv_flags;
    *work_len = 0;
    st->non_id_count += count;

    if (flags & NON_ID_DISCARD)
        return;
    if (flags & NON_ID_REPLACE_HEX) {
        replace_input_with_hex_string(st, work, work_len, bytes, count, ICV_HEX_NON_IDENTICAL);
        return;
    }
    if ((flags & NON_ID_TRANSLITERATE) && st->translit_func != nullptr && ucs4_len != 0) {
        /* The plug-in gets ICV_TRANSLIT_CAPACITY code points of room; a result
         * it reports as longer, or not made of whole code points, is a decline. */
        uint32_t result[ICV_TRANSLIT_CAPACITY];
        size_t result_len = 0;
        if (st->translit_func(result, &result_len, ucs4, ucs4_len) != 0 && result_len <= sizeof result &&
            result_len % 4 == 0) {
            *work_len = result_len;
            if (result_len == 0)
                return;
            if (convert_transliteration(st, work, result, result_len))
                return;
        }
    }
    const encoding_desc *to = st->to_enc;
    size_t len = to->non_id_chars_len;
    if (len > ICV_WORK_CODES * 4)
        len = ICV_WORK_CODES * 4;
    memcpy(work, to->non_id_chars, len);
    *work_len = len;
}
