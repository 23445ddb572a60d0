/*
 * Fuzz target: the UTF-8 modules, HZ-GB2312 to UTF-8 and back, through the
 * engine's entry points. The first byte of the text chooses the direction.
 *
 * The fuzz input chooses the behaviour bits, the chunking and the output
 * room. Checks: the cut run gives what the one call gives (HZ shift
 * sequences are the only units without a character); what one direction
 * writes is read by the other without error, unless escapes are turned
 * back into raw bytes; and each direction agrees with its UCS-4LE
 * counterpart: HZ decoded to UTF-8 is the UCS-4LE decoding re-encoded, and
 * well-formed UTF-8 encodes to the HZ that the same text in UCS-4LE does
 * (where the UCS-4LE reader treats every character alike).
 */
#include <algorithm>
#include <cstdint>

#include "encodings/UTF-8.h"
#include "fuzz/split_harness.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/open_pairing.h"
#include "tests/support/bytes.h"
#include "tests/support/utf8_text.h"

namespace {

/* The pairing a run opens; set before each run. */
const encoding_desc *run_from = nullptr;
const encoding_desc *run_to = nullptr;

iconv_state *open_run(uint32_t flags)
{
    iconv_state *st = open_pairing(run_from, run_to);
    if (st != reinterpret_cast<iconv_state *>(-1))
        st->conv_flags = flags;
    return st;
}

fuzz::outcome run_whole(const encoding_desc *from, const encoding_desc *to, uint32_t flags, const std::string &in)
{
    run_from = from;
    run_to = to;
    fuzz::module_calls m{open_run, _icv_iconv, _icv_close, nullptr};
    return fuzz::run_whole(m, flags, in);
}

fuzz::outcome run_split(const encoding_desc *from, const encoding_desc *to, const fuzz::plan &p)
{
    run_from = from;
    run_to = to;
    fuzz::module_calls m{open_run, _icv_iconv, _icv_close, nullptr};
    return fuzz::run_split(m, p);
}

/* The code points of well-formed UTF-8, found by decoding the bit layout
 * loosely and keeping only what encodes back to the same bytes; false for
 * anything else. */
bool decode_strictly(const std::string &s, std::vector<uint32_t> &cps)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = (unsigned char)s[i];
        const size_t len = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; k < len; k++) {
            if (((unsigned char)s[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | ((unsigned char)s[i + k] & 0x3F);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || utf8_of(cp) != s.substr(i, len))
            return false;
        cps.push_back(cp);
        i += len;
    }
    return true;
}

/* Everything written must read back through the other direction. */
void check_readable(const encoding_desc *from, const encoding_desc *to, const std::string &text, const char *what)
{
    iconv_state *st = open_pairing(from, to);
    FUZZ_CHECK(st != reinterpret_cast<iconv_state *>(-1), "open failed");
    std::string in = text;
    std::vector<char> ob(fuzz::ample_room(text.size()));
    char *ip = in.data(), *op = ob.data();
    size_t il = in.size(), ol = ob.size();
    const size_t r = _icv_iconv(st, &ip, &il, &op, &ol);
    FUZZ_CHECK(in.empty() || (r != (size_t)-1 && il == 0), "%s written does not read back: errno %d at %zu", what,
               errno, in.size() - il);
    _icv_close(st);
}

} // namespace

FUZZ_HOLD_PLUGIN_FROM_THE_START()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzz::MAX_PLAN_INPUT)
        return 0;
    fuzz::plan p = fuzz::read_plan(data, size);
    if (p.input.empty())
        return 0;
    const bool decoding = (p.input[0] & 1) != 0;
    p.input.erase(0, 1);
    const encoding_desc *from = decoding ? &hzgb2312_desc : &utf8_desc;
    const encoding_desc *to = decoding ? &utf8_desc : &hzgb2312_desc;
    const bool raw_bytes = fuzz::restores_hex(p.flags);

    const fuzz::outcome whole = run_whole(from, to, p.flags, p.input);
    if (!raw_bytes)
        check_readable(to, from, whole.out, decoding ? "UTF-8" : "HZ");

    if (decoding && !raw_bytes) {
        const fuzz::outcome ucs4 = run_whole(&hzgb2312_desc, &ucs4le_desc, p.flags, p.input);
        FUZZ_CHECK(ucs4.err == whole.err && ucs4.stop == whole.stop,
                   "UCS-4LE ends with %d at %zu, UTF-8 with %d at %zu", ucs4.err, ucs4.stop, whole.err, whole.stop);
        std::string want;
        for (size_t i = 0; i + 4 <= ucs4.out.size(); i += 4) {
            uint32_t v = 0;
            for (int k = 3; k >= 0; k--)
                v = v << 8 | (unsigned char)ucs4.out[i + k];
            want += utf8_of(v);
        }
        FUZZ_CHECK(want == whole.out, "UTF-8 output differs from the UCS-4LE output re-encoded");
    }
    std::vector<uint32_t> cps;
    const bool escapes_bytes = (p.flags & NON_ID_REPLACE_HEX) && !(p.flags & NON_ID_DISCARD);
    /* The UCS-4LE reader skips U+FEFF and rejects U+FFFE and U+FFFF, which
     * UTF-8 reads as characters: such text has no counterpart there. */
    const auto ucs4_reads_alike = [&] {
        return std::none_of(cps.begin(), cps.end(),
                            [](uint32_t c) { return c == 0xFEFF || c == 0xFFFE || c == 0xFFFF; });
    };
    if (!decoding && !raw_bytes && !escapes_bytes && decode_strictly(p.input, cps) && ucs4_reads_alike()) {
        const fuzz::outcome ucs4 = run_whole(&ucs4le_desc, &hzgb2312_desc, p.flags, ucs4le(cps));
        FUZZ_CHECK(ucs4.err == whole.err, "UCS-4LE ends with %d, UTF-8 with %d", ucs4.err, whole.err);
        FUZZ_CHECK(ucs4.out == whole.out, "HZ from UTF-8 differs from HZ from UCS-4LE");
    }

    /* Units of HZ that carry no character: the shift sequences and the line
     * continuation ("~" LF in ASCII mode). */
    const std::vector<std::string> no_char =
        decoding ? std::vector<std::string>{"~{", "~}", "~\n"} : std::vector<std::string>{};
    const fuzz::plan bytewise = fuzz::byte_by_byte(p);
    for (const fuzz::plan *sp : {(const fuzz::plan *)&p, &bytewise}) {
        const fuzz::outcome split = run_split(from, to, *sp);
        fuzz::compare_runs(*sp, whole, split, no_char);
    }
    return 0;
}
