/*
 * Fuzz target: UCS-4LE to HZ-GB2312 through the reverse module's entry
 * points.
 *
 * As for the forward target, the fuzz input chooses the behaviour bits, the
 * chunking and the output room, and the cut run must give what the one call
 * gives. Further checks: the one call stops where the input says (an illegal
 * value without a policy, a partial unit at the end); every successful call
 * reports 4 for each character GB2312 lacks that it consumed; and, unless
 * escapes are being turned back into raw bytes, everything written decodes
 * back through the forward pairing without error, call by call (so every
 * call ends on a character boundary), to the input's characters where
 * GB2312 holds them and to the chosen replacement elsewhere, the plug-in's
 * transliteration included.
 */
#include <cstdint>

#include "fuzz/split_harness.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/open_pairing.h"
#include "tests/support/bytes.h"
#include "tests/support/hz_model.h"

namespace {

using fuzz::fail;

using hz_model::carried;

/* What the plug-in the module loads makes of v, as UCS-4LE: its result when
 * GB2312 holds all of it, else the replacement "?". */
std::string transliteration(uint32_t v)
{
    using translit_fn = int (*)(uint32_t *, size_t *, const uint32_t *, size_t);
    static const translit_fn plugin = reinterpret_cast<translit_fn>(dlsym(fuzz::held_plugin(), "transliterate"));
    uint32_t result[64];
    size_t len = 0;
    if (plugin == nullptr || plugin(result, &len, &v, 4) == 0 || len > ICV_TRANSLIT_CAPACITY * 4 || len % 4)
        return le32('?');
    std::string s;
    for (size_t i = 0; i < len / 4; i++) {
        if (result[i] >= 0x10000 || !carried(result[i]))
            return le32('?');
        s += le32(result[i]);
    }
    return s;
}

/* The one-call conversion worked out from the input: where it stops, its
 * result, and what the output decodes back to (as UCS-4LE). */
struct model {
    int err = 0;
    size_t stop = 0;
    size_t non_id_bytes = 0;
    std::string decoded;
    std::vector<size_t> non_id_ends; /* input offset past each character GB2312 lacks */
};

model model_of(uint32_t flags, const std::string &in)
{
    model md;
    size_t i = 0;
    for (; i + 4 <= in.size(); i += 4) {
        const uint32_t v = le32_at(in, i);
        const std::string raw = in.substr(i, 4);
        if (v == 0xFEFF)
            continue;
        if (v == 0xFFFE || v == 0xFFFF || v > 0x7FFFFFFFu || (v >= 0xD800 && v <= 0xDFFF)) {
            if (flags & ILLEGAL_DISCARD) {
            } else if (flags & STR_REPLACE_INVALID) {
                md.decoded += le32('?');
            } else if (flags & ILLEGAL_REPLACE_HEX) {
                md.decoded += hex_escapes_ucs4le("IL--", raw);
            } else {
                md.err = EILSEQ;
                md.stop = i;
                return md;
            }
            continue;
        }
        if (carried(v)) {
            md.decoded += le32(v);
            continue;
        }
        if (const uint32_t as = hz_model::written_also_reads_as(v)) {
            md.decoded += le32(as);
            continue;
        }
        md.non_id_bytes += 4;
        md.non_id_ends.push_back(i + 4);
        if (flags & NON_ID_DISCARD) {
        } else if (flags & NON_ID_REPLACE_HEX) {
            md.decoded += hex_escapes_ucs4le("NI--", raw);
        } else if (flags & NON_ID_TRANSLITERATE) {
            md.decoded += transliteration(v);
        } else {
            md.decoded += le32('?');
        }
    }
    md.stop = i;
    if (i < in.size())
        md.err = EINVAL;
    return md;
}

/* Decodes HZ text, one piece per call of the reverse run. */
struct decoder {
    iconv_state *st = open_pairing(&hzgb2312_desc, &ucs4le_desc);
    std::string out;
    ~decoder() { _icv_close(st); }
    void feed(const char *p, size_t len, size_t at)
    {
        std::string in(p, len);
        std::vector<char> ob(fuzz::ample_room(len));
        char *ip = in.data(), *op = ob.data();
        size_t il = len, ol = ob.size();
        const size_t r = _icv_iconv(st, &ip, &il, &op, &ol);
        FUZZ_CHECK(r == 0 && il == 0, "HZ written at output offset %zu does not decode: errno %d, %zu bytes left", at,
                   errno, il);
        out.append(ob.data(), ob.size() - ol);
    }
    void end()
    {
        std::vector<char> ob(64);
        char *op = ob.data();
        size_t ol = ob.size();
        FUZZ_CHECK(_icv_iconv(st, nullptr, nullptr, &op, &ol) == 0, "decoder reset failed");
        out.append(ob.data(), ob.size() - ol);
    }
};

iconv_state *open_reverse(uint32_t flags)
{
    return _icv_open_attr((int)flags, nullptr);
}

template <typename Run>
fuzz::outcome checked(uint32_t flags, const model &md, Run run)
{
    const bool decodable = !fuzz::restores_hex(flags);
    decoder dec;
    fuzz::module_calls m{open_reverse, _icv_iconv, _icv_close, nullptr};
    m.on_call = [&](const fuzz::call_record &c, const char *w) {
        if (!c.reset && c.err == 0) {
            size_t n = 0;
            for (size_t end : md.non_id_ends)
                n += end > c.in_before && end <= c.in_after;
            FUZZ_CHECK(c.result == 4 * n, "call at input %zu reports %zu, consumed %zu characters GB2312 lacks",
                       c.in_before, c.result, n);
        }
        if (decodable)
            dec.feed(w, c.out_after - c.out_before, c.out_before);
    };
    fuzz::outcome o = run(m);
    if (decodable) {
        dec.end();
        FUZZ_CHECK(dec.out == md.decoded, "decodes back to %zu bytes of UCS-4LE, expected %zu", dec.out.size(),
                   md.decoded.size());
    }
    return o;
}

} // namespace

FUZZ_HOLD_PLUGIN_FROM_THE_START()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::vector<std::string> boms = {std::string("\xFF\xFE\0\0", 4)};
    return fuzz::test_plan(
        data, size, model_of, [](const fuzz::plan &p, const model &md, auto run) { return checked(p.flags, md, run); },
        [](const model &md, const fuzz::outcome &whole) {
            FUZZ_CHECK(whole.err != 0 || whole.result == md.non_id_bytes, "result %zu, expected %zu", whole.result,
                       md.non_id_bytes);
        },
        boms);
}
