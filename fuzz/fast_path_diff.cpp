/*
 * Fuzz target: a module's specialised loop against the generic loop, built
 * once per module that has one (fast_path_diff: HZ-GB2312 to UCS-4LE,
 * fast_path_diff_utf8: HZ-GB2312 to UTF-8, ucs4le_hz_fast_path_diff:
 * UCS-4LE to HZ-GB2312, fast_path_diff_euccn: HZ-GB2312 to EUC-CN,
 * euccn_hz_fast_path_diff: EUC-CN to HZ-GB2312). The fuzz input chooses
 * the text (raw bytes, or text built from tokens in the module's input
 * encoding), the behaviour bits, one-shot mode, and every input split,
 * output room, skipped byte, flag change and end-of-input call of a host's
 * run;
 * tests/support/fast_path_differ.h runs it on two states, one through the
 * default path and one through the generic loop alone, and any difference
 * in results, errno, positions, output bytes or state is a finding.
 *
 * Built with clang++ -fsanitize=fuzzer,address,undefined together with the
 * engine, the encodings, the module's source and its loop with any table it
 * generates (.ci/steps/45-fuzz-fast-path).
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/held_plugin.h"
#include "tests/support/fast_path_differ.h"

namespace {

/* Choices read from the fuzz input; once it is used up, every choice is
 * the last option, which the differ makes the plain one (whole input,
 * ample room), so a run always ends. */
struct fuzz_choices : fpdiff::choices {
    fuzz_choices(const uint8_t *d, size_t n) : p(d), left(n) {}
    unsigned pick(unsigned n) override
    {
        if (n <= 1)
            return 0;
        if (left == 0)
            return n - 1;
        unsigned v = *p++;
        left--;
        if (n > 256 && left > 0) {
            v = (v << 8) | *p++;
            left--;
        }
        return v % n;
    }
    const uint8_t *p;
    size_t left;
};

} // namespace

FUZZ_HOLD_PLUGIN_FROM_THE_START()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* Layout: a flags byte (bit 0: build the text from tokens), the text's
     * length in two bytes, the text, then the choices. A shorter input is
     * all text. */
    const bool structured = size >= 3 && (data[0] & 1);
    size_t text_len = size;
    const uint8_t *rest = data;
    size_t rest_len = size;
    if (size >= 3) {
        text_len = (static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8) % (size - 2);
        rest = data + 3;
        rest_len = size - 3;
    }

    static const encoding_desc *const reader = fpdiff::linked_reader();
    std::vector<unsigned char> text;
    if (!structured) {
        if (text_len > rest_len)
            text_len = rest_len;
        text.assign(rest, rest + text_len);
        rest += text_len;
        rest_len -= text_len;
    }
    fuzz_choices c(rest, rest_len);
    if (structured)
        text = fpdiff::make_text_for(reader, c, 1 + text_len % 48);
    const uint32_t flags = fpdiff::pick_flags(c);
    const bool one_shot = c.pick(4) == 0;

    fpdiff::differ d(flags, one_shot);
    if (!fpdiff::run_scenario(d, text, c)) {
        fprintf(stderr, "FINDING: %s\n", d.failure().c_str());
        abort();
    }
    return 0;
}
