/*
 * Writing to-encoding codes: a group of codes goes out all or nothing,
 * decomposing composed codes on the way, and codes the engine holds (from
 * an unfinished hex escape or composition) go out converted, as one group.
 */
#include <errno.h>
#include <string.h>

#include "generic_iconv/engine_internal.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"

namespace {

// Moves outbuf and outbytesleft together, and only when the writer reports bytes written, so a
// failed code leaves both where they were.
inline bool write_code(iconv_state *st, output_char_fn writer, uint32_t code, char **outbuf, size_t *outbytesleft)
{
    int n = writer(st, code, reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft);
    if (n <= 0)
        return false;
    *outbuf += n;
    *outbytesleft -= (size_t)n;
    return true;
}

} // namespace

// len counts bytes, so 24 means six codes. Nothing is returned: a caller learns of a failure from
// st->_errno, as write_held_codes does.
void generic_output_str(iconv_state *st, const uint32_t *codes, size_t len, char **outbuf, size_t *outbytesleft)
{
    const encoding_desc *to = st->to_enc;
    // This snapshot, the output pointer and the room left are the three things rollback puts back.
    // They must be taken before the first write.
    if (to->save_udata != nullptr)
        to->save_udata(st->to_enc_udata);
    char *const out_start = *outbuf;
    const size_t left_start = *outbytesleft;
    const output_char_fn writer = st->to_wchar ? to->output_wchar : to->output_char;
    const bool decompose = st->compose_tab != nullptr && st->compose_mode == 1;
    const size_t n = len / 4;
    for (size_t i = 0; i < n; i++) {
        const uint32_t code = codes[i];
        if (decompose && code >= ICV_COMPOSED_FIRST) {
            // A code without an entry writes nothing and does not fail the group.
            const compose_entry *e = find_decomposition(st, code);
            if (e == nullptr)
                continue;
            uint32_t seq[4];
            // The bound is the size of seq, so an entry with a larger seq_len yields its first
            // four codes.
            const uint32_t seq_len = e->seq_len <= 4 ? e->seq_len : 4;
            memcpy(seq, e->seq, sizeof seq);
            for (uint32_t j = 0; j < seq_len; j++)
                if (!write_code(st, writer, seq[j], outbuf, outbytesleft))
                    goto rollback;
            continue;
        }
        if (!write_code(st, writer, code, outbuf, outbytesleft))
            goto rollback;
    }
    return;
// Bytes already stored stay in the buffer but no longer count. The encoder's state has to go back
// with the pointer, or a retry would leave out a shift sequence that was never delivered.
rollback:
    *outbuf = out_start;
    *outbytesleft = left_start;
    if (to->restore_udata != nullptr)
        to->restore_udata(st->to_enc_udata);
}

// Both lengths are in bytes. The direct converter, where there is one, gives one code for each
// code; otherwise each code goes through UCS-4 and may become several.
void incs_to_incs(iconv_state *st, uint32_t *outp, size_t *out_len, const uint32_t *codes, size_t len)
{
    *out_len = 0;
    size_t filled = 0;
    for (size_t i = 0; i < len / 4; i++) {
        uint32_t *slot = outp + filled / 4;
        if (st->inc_converter != nullptr) {
            int ret_len = st->inc_converter(slot, codes[i]);
            assert(ret_len > 0);
            filled += 4;
        } else {
            uint32_t ucs4[ICV_UCS4_CODES];
            size_t ucs4_len = 0;
            int ret_len = st->from_enc->to_ucs4(ucs4, &ucs4_len, codes[i]);
            assert(ret_len > 0);
            ret_len = st->to_enc->from_ucs4(slot, ucs4, ucs4_len);
            assert(ret_len > 0);
            // Rounds down to whole codes, so that filled / 4 is the next free slot: a result of 8
            // bytes moves on by two slots.
            filled += (size_t)ret_len & ~(size_t)3;
        }
    }
    *out_len = filled;
}

// Here count is in codes, while the functions it calls take bytes, hence the factor 4. With the
// same encoding on both sides the codes need no conversion.
bool write_held_codes(iconv_state *st, const uint32_t *codes, size_t count, char **outbuf, size_t *outbytesleft)
{
    if (st->from_enc == st->to_enc) {
        generic_output_str(st, codes, count * 4, outbuf, outbytesleft);
    } else {
        uint32_t converted[ICV_HEX_BUF_CODES];
        size_t len = 0;
        if (count > ICV_HEX_BUF_CODES)
            count = ICV_HEX_BUF_CODES;
        incs_to_incs(st, converted, &len, codes, count * 4);
        generic_output_str(st, converted, len, outbuf, outbytesleft);
    }
    // Only a lack of room counts as failure, so _errno must not hold an old E2BIG on entry;
    // settle_escape clears it first. After false the output stands where it was, and settle_escape
    // still has the codes in hex_buf for another try.
    return st->_errno != E2BIG;
}
