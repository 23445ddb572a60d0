/*
 * Fuzz target: HZ-GB2312 to UCS-4LE through the module's entry points.
 *
 * The fuzz input chooses the behaviour bits, the input chunking and the
 * output room of every call. The target checks that the cut, restarted
 * conversion gives the bytes, the outcome and the stop offset of the one-call
 * conversion (but for the one intended difference, see split_harness.h);
 * that the one call stops where and how the grammar says; and that every
 * call writes whole UCS-4LE characters of text the reader can produce,
 * between which stand exactly the bytes of the hex escapes in the input,
 * each written by the call that read the escape's last character.
 */
#include <cstdint>
#include <unordered_set>

#include "fuzz/split_harness.h"
#include "generic_iconv/generic_iconv.h"
#include "tests/support/hz_model.h"

namespace {

using fuzz::fail;

/* The reader's grammar and the characters it can produce come from the
 * reference model the tests share. */
using hz_model::hex_value;
using hz_model::reads_of;
using hz_model::token;

struct escape {
    unsigned char byte;
    size_t end; /* input offset just past its last character */
};

/* Where a one-call conversion stops and which escapes it turns into bytes:
 * the leftmost first, since every cycle looks for one at its start. */
struct model {
    int err = 0;
    size_t stop = 0;
    std::vector<escape> escapes;
};

model model_of(uint32_t flags, const std::string &input)
{
    model md;
    md.stop = input.size();
    std::vector<token> t = reads_of(input);
    size_t n = t.size();
    for (size_t i = 0; i < t.size(); i++) {
        const bool bad = t[i].kind == token::REJECTED || t[i].kind == token::UNMAPPED;
        if (t[i].kind == token::INCOMPLETE || (bad && !fuzz::has_illegal_policy(flags))) {
            md.err = t[i].kind == token::INCOMPLETE ? EINVAL : EILSEQ;
            md.stop = t[i].start;
            n = i;
            break;
        }
    }
    if (!fuzz::restores_hex(flags))
        return md;
    for (size_t i = 0; i < n;) {
        const char *prefix = nullptr;
        if (t[i].kind == token::CODE && t[i].code == 'N' && (flags & NON_ID_HEX_TO_BYTE))
            prefix = "NI--";
        if (t[i].kind == token::CODE && t[i].code == 'I' && (flags & ILLEGAL_HEX_TO_BYTE))
            prefix = "IL--";
        bool match = prefix != nullptr && i + 6 <= n;
        for (size_t k = 1; match && k < 6; k++)
            match = t[i + k].kind == token::CODE &&
                    (k < 4 ? t[i + k].code == (uint32_t)prefix[k] : hex_value(t[i + k].code) >= 0);
        if (match) {
            md.escapes.push_back(
                {(unsigned char)(hex_value(t[i + 4].code) * 16 + hex_value(t[i + 5].code)), t[i + 5].end});
            i += 6;
        } else {
            i++;
        }
    }
    return md;
}

/* Whether w is whole producible UCS-4LE characters with exactly the bytes
 * raw[0..nraw) standing between them, in order. */
bool parses(const char *w, size_t len, const escape *raw, size_t nraw)
{
    auto unit_ok = [&](size_t pos) {
        if (pos + 4 > len)
            return false;
        const uint32_t v = (unsigned char)w[pos] | (uint32_t)(unsigned char)w[pos + 1] << 8 |
                           (uint32_t)(unsigned char)w[pos + 2] << 16 | (uint32_t)(unsigned char)w[pos + 3] << 24;
        return hz_model::carried(v);
    };
    if (nraw == 0) {
        for (size_t pos = 0; pos < len; pos += 4)
            if (!unit_ok(pos))
                return false;
        return true;
    }
    std::vector<std::pair<size_t, size_t>> todo = {{0, 0}};
    std::unordered_set<uint64_t> seen;
    while (!todo.empty()) {
        auto [pos, k] = todo.back();
        todo.pop_back();
        if (!seen.insert((uint64_t)pos << 32 | k).second)
            continue;
        if (pos == len && k == nraw)
            return true;
        if (k < nraw && pos < len && (unsigned char)w[pos] == raw[k].byte)
            todo.push_back({pos + 1, k + 1});
        if (unit_ok(pos))
            todo.push_back({pos + 4, k});
    }
    return false;
}

iconv_state *open_hz(uint32_t flags)
{
    return _icv_open_attr((int)flags, nullptr);
}

/* Runs a conversion with the per-call checks of this target. */
template <typename Run>
fuzz::outcome checked(const model &md, Run run)
{
    size_t k = 0; /* escapes written so far */
    fuzz::module_calls m{open_hz, _icv_iconv, _icv_close, nullptr};
    m.on_call = [&](const fuzz::call_record &c, const char *w) {
        size_t r = 0;
        while (!c.reset && k + r < md.escapes.size() && md.escapes[k + r].end <= c.in_after) {
            FUZZ_CHECK(md.escapes[k + r].end > c.in_before, "escape ending at %zu not written", md.escapes[k + r].end);
            r++;
        }
        FUZZ_CHECK(c.err != 0 || c.result == 0, "result %zu without a non-identical character", c.result);
        FUZZ_CHECK(parses(w, c.out_after - c.out_before, md.escapes.data() + k, r),
                   "call at input %zu wrote %zu bytes that are not whole characters and %zu restored bytes",
                   c.in_before, c.out_after - c.out_before, r);
        k += r;
    };
    fuzz::outcome o = run(m);
    FUZZ_CHECK(k == md.escapes.size(), "%zu of %zu escapes restored", k, md.escapes.size());
    return o;
}

} // namespace

FUZZ_HOLD_PLUGIN_FROM_THE_START()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* Units that carry no character: the shift sequences and the line
     * continuation (only in ASCII mode; in GB2312 mode "~" LF is a newline,
     * which a cut run never consumes beyond what one call does). */
    static const std::vector<std::string> shifts = {"~{", "~}", "~\n"};
    return fuzz::test_plan(
        data, size, model_of, [](const fuzz::plan &, const model &md, auto run) { return checked(md, run); },
        [](const model &, const fuzz::outcome &) {}, shifts);
}
