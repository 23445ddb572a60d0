/*
 * The specialised HZ-GB2312 to UCS-4LE loop against the generic loop, its
 * reference: when it is chosen and when it must decline, and, on random
 * and hand-picked inputs with random behaviour bits and buffer splits, that
 * a call through the default path leaves exactly what the generic loop
 * leaves (support/fast_path_differ.h says what is compared).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encodings/UCS-4.h"
#include "support/fast_path_differ.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/hz_ucs4le_fast_path.h"

namespace {

/* splitmix64: the scenario's choices from a seed. */
struct seeded : fpdiff::choices {
    explicit seeded(uint64_t seed) : s(seed) {}
    unsigned pick(unsigned n) override
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return n ? static_cast<unsigned>(z % n) : 0;
    }
    uint64_t s;
};

struct opened {
    explicit opened(uint32_t flags = 0) : st(_icv_open_attr(static_cast<int>(flags), nullptr)) {}
    ~opened() { _icv_close(st); }
    iconv_state *st;
};

/* ---- Choosing the loop ------------------------------------------------------ */

TEST(FastPathSelection, TakesPlainConversionsWithAnyPolicyForUnusualInput)
{
    for (uint32_t flags : {0u, ILLEGAL_DISCARD, STR_REPLACE_INVALID, STR_IGNORE_NUL, NON_ID_DISCARD,
                           NON_ID_TRANSLITERATE, ILLEGAL_DISCARD | STR_REPLACE_INVALID | STR_IGNORE_NUL}) {
        opened c(flags);
        EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), hz_ucs4le_fast_iconv) << flags;
    }
}

TEST(FastPathSelection, DeclinesBitsThatActOnEveryCharacter)
{
    for (uint32_t bit : {ILLEGAL_REPLACE_HEX, NON_ID_REPLACE_HEX, ILLEGAL_HEX_TO_BYTE, NON_ID_HEX_TO_BYTE}) {
        opened c(bit | ILLEGAL_DISCARD);
        EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr) << bit;
    }
}

TEST(FastPathSelection, DeclinesWhatOnlyTheGenericLoopHandles)
{
    static const compose_entry tab[1] = {};
    opened c;
    c.st->from_wchar = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->from_wchar = 0;
    c.st->to_wchar = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->to_wchar = 0;
    c.st->inc_converter = [](uint32_t *, uint32_t) { return 1; };
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->inc_converter = nullptr;
    c.st->compose_tab = tab;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->compose_tab = nullptr;
    c.st->hex_buf_len = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->hex_buf_len = 0;
    c.st->compose_buf_len = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->compose_buf_len = 0;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), hz_ucs4le_fast_iconv);
}

TEST(FastPathSelection, DeclinesOtherPairingsAndUnsettledReaders)
{
    opened c;
    const encoding_desc *from = c.st->from_enc;
    c.st->to_enc = from;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->to_enc = &ucs4le_desc;
    c.st->from_enc = &ucs4le_desc;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    c.st->from_enc = from;

    hz_udata *hz = static_cast<hz_udata *>(c.st->from_enc_udata);
    hz->curr_states = {TILDE, G0, ASCII_MODE};
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    hz->curr_states = hz_between_characters(1);
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), hz_ucs4le_fast_iconv);
    hz->curr_states = hz_between_characters(0);

    unicode_udata *uu = static_cast<unicode_udata *>(c.st->to_enc_udata);
    uu->endianness_set = 1;
    uu->little_endian = 0;
    uu->bom_done = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    uu->little_endian = 1;
    uu->bom_done = 0;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), nullptr);
    uu->bom_done = 1;
    EXPECT_EQ(hz_ucs4le_fast_path_for(c.st), hz_ucs4le_fast_iconv);
}

TEST(FastPathSelection, TheModulesDefaultPathIsTheSpecialisedLoop)
{
    /* Converted through _icv_iconv, a plain text leaves the writer fixed and
     * the reader in GB2312 mode, as the generic loop would; the check that
     * the specialised loop ran is that the module's hook hands it the call. */
    opened c;
    ASSERT_EQ(icv_module_fast_path(c.st), hz_ucs4le_fast_iconv);
    char in[] = "A~{0!", out[16];
    char *ip = in, *op = out;
    size_t il = 5, ol = sizeof out;
    EXPECT_EQ(_icv_iconv(c.st, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(ol, 8u);
    EXPECT_EQ(memcmp(out, "A\0\0\0\x4A\x55\0\0", 8), 0);
}

/* ---- The two loops side by side ----------------------------------------- */

/* Inputs from the edge cases of the reader and the loop, each run with every
 * split of its input and many output rooms. */
using namespace std::string_literals;

const std::string EDGE_INPUTS[] = {
    "A"s, "AB"s, "~{0!~}"s, "~{0!"s, "~{0!0\""s, "A\x80" "B"s, "~{*!"s, "~{~}~{~}~x"s, "A~"s, "A\0B"s,
    "~{"s, "~}"s, "~~"s, "~~x"s, "~\n"s, "~{~\n0!"s, "~{\n"s, "~{0"s, "~{x!"s, "~{ !"s, "~{!\x7F"s,
    "~{w~"s, "~{~{"s, "~{~~"s, "~{0!~}A~{0\"~}\n"s, "IL--7E"s, "~{0!~}IL--41B"s,
    "abcdefghijklmnopqrstuvwxyz0123456789"s, "\x7F~~\x7F"s, "~{0!0!0!0!0!0!0!0!0!0!0!0!0!0!0!0!0!0!~}"s,
    "~{8~~}"s, "x~{"s, "x~{~"s, "~{!!w~~}\0~{0!"s, "\0\0A"s,
    "A~\nB"s, "~{0!~}~\n~{0\"~}"s, "~\n~\n~{0!"s, "A~\n~"s, "~\n\x80"s, "~\n~x"s,
    "abcdefghijklmnop~\nqrstuvwxyz0123456789~\n"s,
};

struct flag_case {
    uint32_t flags;
    bool one_shot;
};

const flag_case FLAG_CASES[] = {
    {0, false}, {ILLEGAL_DISCARD, false}, {STR_REPLACE_INVALID, false}, {ILLEGAL_REPLACE_HEX, false},
    {ILLEGAL_HEX_TO_BYTE, false}, {0, true}, {STR_IGNORE_NUL, true}, {STR_REPLACE_INVALID, true},
    {ILLEGAL_DISCARD | STR_IGNORE_NUL, true},
};

TEST(FastPathDifferential, EveryInputSplitAndOutputRoomOfTheEdgeCases)
{
    size_t fast = 0, calls = 0;
    for (const std::string &s : EDGE_INPUTS) {
        const std::vector<unsigned char> text(s.begin(), s.end());
        for (const flag_case &fc : FLAG_CASES)
            for (size_t cut = 0; cut <= text.size(); cut++)
                for (size_t room : {0, 1, 3, 4, 5, 7, 8, 12, 24, 4096}) {
                    fpdiff::differ d(fc.flags, fc.one_shot);
                    size_t pos = d.convert(text.data(), cut, room);
                    /* the host carries what was not consumed into the next call */
                    pos += d.convert(text.data() + pos, text.size() - pos, 4096);
                    if (pos < text.size())
                        pos += d.convert(text.data() + pos, text.size() - pos, room);
                    d.finish(room, true);
                    ASSERT_TRUE(d.ok()) << d.failure() << "\n  input \"" << std::string(text.begin(), text.end())
                                        << "\" flags " << fc.flags << " one-shot " << fc.one_shot << " cut "
                                        << cut << " room " << room;
                    fast += d.counts().fast_calls;
                    calls += d.counts().calls;
                }
    }
    EXPECT_GT(fast, calls / 2);
}

TEST(FastPathDifferential, RandomTextBitsAndSplits)
{
    size_t fast = 0, calls = 0;
    for (uint64_t seed = 1; seed <= 4000; seed++) {
        seeded c(seed);
        const uint32_t flags = fpdiff::pick_flags(c);
        const bool one_shot = c.pick(4) == 0;
        const std::vector<unsigned char> text = fpdiff::make_text(c, 1 + c.pick(40));
        fpdiff::differ d(flags, one_shot);
        ASSERT_TRUE(fpdiff::run_scenario(d, text, c)) << d.failure() << "\n  seed " << seed;
        fast += d.counts().fast_calls;
        calls += d.counts().calls;
    }
    /* Most of the calls must have been the specialised loop's. */
    EXPECT_GT(fast, calls / 3);
}

TEST(FastPathDifferential, RandomBytes)
{
    for (uint64_t seed = 1; seed <= 1500; seed++) {
        seeded c(seed * 7919);
        std::vector<unsigned char> text(1 + c.pick(80));
        /* Mostly the bytes HZ uses, so that the reader gets past the first one. */
        const char alphabet[] = "~{}\n!0Aw\x7E\x21\x77\x7F";
        for (unsigned char &b : text)
            b = c.pick(3) ? static_cast<unsigned char>(alphabet[c.pick(sizeof alphabet - 1)])
                          : static_cast<unsigned char>(c.pick(256));
        fpdiff::differ d(fpdiff::pick_flags(c), c.pick(4) == 0);
        ASSERT_TRUE(fpdiff::run_scenario(d, text, c)) << d.failure() << "\n  seed " << seed;
    }
}

TEST(FastPathDifferential, LongTextThroughHostSizedBuffers)
{
    /* Long plain runs, so that the sixteen-byte ASCII steps and long GB2312
     * runs meet buffer ends at every alignment. */
    for (uint64_t seed = 1; seed <= 40; seed++) {
        seeded c(seed);
        std::vector<unsigned char> text;
        while (text.size() < 20000) {
            const std::vector<unsigned char> part = fpdiff::make_text(c, 8);
            if (c.pick(8) == 0)
                text.insert(text.end(), part.begin(), part.end());
            const size_t n = c.pick(200);
            if (c.pick(2)) {
                for (size_t i = 0; i < n; i++)
                    text.push_back(static_cast<unsigned char>('a' + c.pick(26)));
            } else {
                text.push_back('~');
                text.push_back('{');
                for (size_t i = 0; i < n; i++) {
                    text.push_back(static_cast<unsigned char>(0x30 + c.pick(0x27)));
                    text.push_back(static_cast<unsigned char>(0x21 + c.pick(0x5E)));
                }
                text.push_back('~');
                text.push_back('}');
            }
        }
        fpdiff::differ d(c.pick(2) ? 0 : ILLEGAL_DISCARD, false);
        size_t pos = 0;
        while (pos < text.size() && d.ok()) {
            const size_t len = std::min(text.size() - pos, static_cast<size_t>(1 + c.pick(9000)));
            const size_t room = 4 * c.pick(3000) + c.pick(4);
            const size_t used = d.convert(text.data() + pos, len, room);
            pos += used;
            if (used == 0 && room >= 8)
                pos++; /* an invalid byte without a policy: skip it */
        }
        d.finish(64, true);
        ASSERT_TRUE(d.ok()) << d.failure() << "\n  seed " << seed;
    }
}

} // namespace
