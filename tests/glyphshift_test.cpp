/*
 * glyphshift's table, read through the plug-in's entry point: every
 * stand-in is held by GB2312, fits the engine and is written whole by the
 * reverse module; each kind of character gets its stand-in, and what it
 * has none for is declined.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "support/hz_model.h"
#include "support/module_loader.h"
#include "support/reverse_variants.h"

namespace {

using namespace reverse_variants;

using hz_model::gb2312_holds;
using hz_model::hz_of;

class Glyphshift : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = dlopen(GLYPHSHIFT_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        fn = reinterpret_cast<translit_fn>(dlsym(handle, "transliterate"));
        ASSERT_NE(fn, nullptr);
    }
    void TearDown() override
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    /* The stand-in for cp; ok says whether there is one. */
    std::u32string shift(uint32_t cp, bool &ok) const
    {
        uint32_t result[ICV_TRANSLIT_CAPACITY] = {};
        size_t len = 0;
        ok = fn(result, &len, &cp, 4) != 0;
        return ok ? std::u32string(result, result + len / 4) : std::u32string();
    }
    /* Every code point the plug-in has a stand-in for, with the stand-in. */
    std::vector<std::pair<uint32_t, std::u32string>> entries() const
    {
        std::vector<std::pair<uint32_t, std::u32string>> all;
        for (uint32_t cp = 0; cp < 0x110000; cp++) {
            bool ok = false;
            std::u32string to = shift(cp, ok);
            if (ok)
                all.emplace_back(cp, std::move(to));
        }
        return all;
    }
    void *handle = nullptr;
    translit_fn fn = nullptr;
};

TEST_F(Glyphshift, EveryStandInIsHeldByGb2312AndFitsTheEngine)
{
    const uint32_t CANARY = 0xA5A5A5A5;
    std::vector<uint32_t> cps(0x110000);
    std::iota(cps.begin(), cps.end(), 0u);
    cps.insert(cps.end(), {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu});
    for (uint32_t cp : cps) {
        uint32_t result[ICV_TRANSLIT_CAPACITY + 2];
        std::fill(std::begin(result), std::end(result), CANARY);
        size_t len = 0;
        const int r = fn(result, &len, &cp, 4);
        ASSERT_EQ(result[ICV_TRANSLIT_CAPACITY], CANARY) << std::hex << cp;
        if (r == 0)
            continue;
        // A character GB2312 holds never reaches the plug-in.
        EXPECT_FALSE(gb2312_holds(cp)) << std::hex << cp;
        ASSERT_EQ(len % 4, 0u) << std::hex << cp;
        ASSERT_LE(len / 4, (size_t)ICV_TRANSLIT_CAPACITY) << std::hex << cp;
        for (size_t i = 0; i < len / 4; i++)
            EXPECT_TRUE(gb2312_holds(result[i])) << std::hex << cp << " gives " << result[i];
    }
}

TEST_F(Glyphshift, EveryStandInIsWrittenWholeByTheReverseModule)
{
    // All characters with a stand-in in one stream: the reverse module
    // writes each stand-in in full (a part it could not hold would turn the
    // character into "?"), and the forward module reads the stand-ins back.
    std::vector<uint32_t> text, expected;
    for (const auto &[cp, to] : entries()) {
        text.push_back(cp);
        expected.insert(expected.end(), to.begin(), to.end());
    }
    ASSERT_GT(text.size(), 4000u);
    conversion c(reverse_with_glyphshift(), NON_ID_TRANSLITERATE);
    const std::string in = ucs4le(text);
    const step s = c(in, 8 * in.size());
    EXPECT_EQ(s.result, in.size());
    EXPECT_EQ(s.consumed, in.size());
    const std::string hz = s.out + c.end().out;
    EXPECT_EQ(hz, hz_of(expected));
    EXPECT_EQ(one_call(forward_module(), hz), ucs4le(expected));
}

TEST_F(Glyphshift, EachKindOfCharacterGetsItsStandIn)
{
    const struct {
        uint32_t cp;
        std::u32string_view to;
    } cases[] = {
        // clang-format off
        // A letter with marks: the held letter with most of them, else the base.
        {0x00C4, U"A"}, {0x00E4, U"a"}, {0x0150, U"O"}, {0x01D5, U"U"}, {0x01A1, U"o"},
        {0x01B0, U"u"}, {0x1EDD, U"\u00F2"}, {0x1EBF, U"\u00EA"}, {0x1EC7, U"\u00EA"},
        {0x0386, U"\u0391"}, {0x3094, U"\u3046"},
        // Canonical equivalents: ohm, kelvin, a compatibility ideograph.
        {0x2126, U"\u03A9"}, {0x212A, U"K"}, {0xF9D1, U"\u516D"},
        // Compatibility forms: ligatures, fonts, super- and subscripts,
        // fractions, squares, circled forms, spaces, width variants.
        {0xFB01, U"fi"}, {0x0132, U"IJ"}, {0x01C4, U"DZ"}, {0x0140, U"l\u00B7"}, {0x1D400, U"A"},
        {0x2122, U"TM"}, {0x00B2, U"2"}, {0x2081, U"1"}, {0x00BD, U"1/2"}, {0x2109, U"\u00B0F"},
        {0x338F, U"kg"}, {0x3318, U"\u30B0\u30E9\u30E0"}, {0x24D0, U"(a)"}, {0x246A, U"(11)"},
        {0x00A0, U" "}, {0x2003, U" "}, {0xFF71, U"\u30A2"}, {0xFF64, U"\u3001"}, {0xFF65, U"\u00B7"},
        {0x2025, U".."}, {0x2F00, U"\u4E00"},
        // Letters named after a base letter, ligature and digraph letters.
        {0x0142, U"l"}, {0x00D8, U"O"}, {0x0111, U"d"}, {0x0180, U"b"}, {0x0192, U"f"}, {0x01FF, U"o"},
        {0x0491, U"\u0433"}, {0x00E6, U"ae"}, {0x0152, U"OE"}, {0x02A6, U"ts"}, {0x1D00, U"A"},
        // Hand-kept: symbols, quotes, dashes, what decompositions lack.
        {0x20AC, U"EUR"}, {0x00A9, U"(C)"}, {0x201E, U",,"}, {0x201A, U","}, {0x00AB, U"<<"},
        {0x2013, U"-"}, {0x00A3, U"\uFFE1"}, {0x00DF, U"ss"}, {0x03C2, U"\u03C3"},
        {0x3007, U"\u25CB"},
        // Dropped: combining marks, variation selectors, invisible characters.
        {0x0301, U""}, {0xFE0F, U""}, {0x00AD, U""}, {0x200B, U""}, {0x200F, U""},
        // clang-format on
    };
    for (const auto &k : cases) {
        bool ok = false;
        const std::u32string got = shift(k.cp, ok);
        EXPECT_TRUE(ok) << std::hex << k.cp;
        EXPECT_TRUE(got == k.to) << std::hex << k.cp;
    }
}

TEST_F(Glyphshift, DeclinesWhatItHasNoStandInFor)
{
    // Characters GB2312 holds, scripts it lacks, spacing diacritics, letters
    // without an obvious base, values beyond Unicode.
    for (uint32_t cp :
         {0x41u, 0x7Eu, 0x554Au, 0x2014u, 0x2026u, 0x00E9u, 0x0E01u, 0x1F600u, 0xAC00u, 0x02D8u, 0x0259u, 0x110000u}) {
        bool ok = true;
        shift(cp, ok);
        EXPECT_FALSE(ok) << std::hex << cp;
    }
    // Anything but one code point of text, even of characters it knows.
    const uint32_t two[2] = {0x20AC, 0x2013};
    uint32_t result[ICV_TRANSLIT_CAPACITY];
    size_t len = 0;
    for (size_t text_len : {0, 3, 5, 8})
        EXPECT_EQ(fn(result, &len, two, text_len), 0) << text_len;
    EXPECT_EQ(fn(nullptr, &len, two, 4), 0);
    EXPECT_EQ(fn(result, nullptr, two, 4), 0);
}

} // namespace
