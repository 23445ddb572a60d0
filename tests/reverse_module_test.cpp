/*
 * The reverse module, UCS-4LE%HZ-GB2312, end to end, and the glyphshift
 * transliteration plug-in as the modules load it. Text encoded to HZ comes
 * back unchanged through the forward module; characters GB2312 lacks get the
 * chosen non-identical policy, counted in the call's result; invalid UCS-4LE
 * gets the illegal-input policy; the end of input closes an open GB2312 run;
 * and each open state holds one reference on the plug-in, which its close
 * gives back, while the module holds one of its own until it is unloaded. Module variants built with other plug-in paths live in
 * REVERSE_VARIANT_DIR.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <random>
#include <string_view>
#include <thread>

#include "encodings/gb2312_tables.h"
#include "support/hz_model.h"
#include "support/library_copies.h"
#include "support/module_loader.h"

namespace {

using hz_model::gb2312_holds;
using hz_model::gb_code;
using hz_model::hz_of;

const size_t FAIL = (size_t)-1;

std::string variant_path(const char *dir, const char *name)
{
    return std::string(REVERSE_VARIANT_DIR) + "/" + dir + "/" + name + ".so";
}

const loaded_module &reverse_with_glyphshift()
{
    return module_at(variant_path("glyphshift", "UCS-4LE%HZ-GB2312"));
}

const loaded_module &forward_with_glyphshift()
{
    return module_at(variant_path("glyphshift", "HZ-GB2312%UCS-4LE"));
}

const loaded_module &reverse_without_entry()
{
    return module_at(variant_path("without-entry", "UCS-4LE%HZ-GB2312"));
}

const loaded_module &reverse_with_probe()
{
    return module_at(variant_path("probe", "UCS-4LE%HZ-GB2312"));
}

const loaded_module &reverse_without_plugin()
{
    return module_at(variant_path("missing", "UCS-4LE%HZ-GB2312"));
}

/* Input and output of one conversion and its end-of-input reset. */
std::string one_call(const loaded_module &m, const std::string &in)
{
    conversion c(m);
    const step s = c(in, 8 * in.size() + 16);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.consumed, in.size());
    return s.out + c.end().out;
}

/* Feeds the input cut at the given offsets, with room bytes of output per
 * call, going on after E2BIG and carrying a cut-off character over to the
 * next part; then the reset. "stuck" when a call makes no progress. */
std::string chunked(const loaded_module &m, const std::string &in, const std::vector<size_t> &cuts, size_t room)
{
    return convert_in_pieces(conversion(m), in, cuts, room);
}

Lmid_t namespace_of(void *handle)
{
    Lmid_t lmid = -1;
    EXPECT_EQ(dlinfo(handle, RTLD_DI_LMID, &lmid), 0) << dlerror();
    return lmid;
}

/* Loaded in this program's namespace. */
bool plugin_loaded(const char *path)
{
    void *h = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

const uint32_t AH = 0x554A;     /* GB2312 B0A1, "0!" in HZ */
const uint32_t EURO = 0x20AC;   /* GB2312 lacks it */
const std::string EURO_HEX = "NI--ACNI--20NI--00NI--00";

/* ---- Round trips ------------------------------------------------------- */

TEST(ReverseRoundTrip, EveryGb2312CharacterRoundTrips)
{
    std::vector<uint32_t> all;
    for (const unicode_gb2312_entry &e : unicode_gb2312_tab)
        all.push_back(e.ucs4);
    ASSERT_EQ(all.size(), (size_t)GB2312_MAPPED);

    // All in one run: one "~{", the pairs, the "~}" of the reset.
    const std::string ucs = ucs4le(all);
    const std::string hz = one_call(reverse_module(), ucs);
    EXPECT_EQ(hz, hz_of(all));
    EXPECT_TRUE(one_call(forward_module(), hz) == ucs);

    // Each alone, on states reused through the reset.
    conversion enc(reverse_module()), dec(forward_module());
    for (uint32_t cp : all) {
        const std::string one = ucs4le({cp});
        std::string h = enc(one).out;
        h += enc.end().out;
        ASSERT_EQ(h, hz_of({cp})) << std::hex << cp;
        std::string back = dec(h).out;
        back += dec.end().out;
        ASSERT_EQ(hexdump(back), hexdump(one)) << std::hex << cp;
    }
}

TEST(ReverseRoundTrip, EveryAsciiCharacterRoundTripsWithTheTildeDoubled)
{
    std::vector<uint32_t> ascii;
    for (uint32_t c = 0; c < 0x80; c++)
        ascii.push_back(c);
    const std::string hz = one_call(reverse_module(), ucs4le(ascii));
    std::string want;
    for (uint32_t c : ascii)
        want += c == '~' ? std::string("~~") : std::string(1, (char)c);
    EXPECT_EQ(hz, want);
    EXPECT_EQ(hexdump(one_call(forward_module(), hz)), hexdump(ucs4le(ascii)));
}

std::vector<uint32_t> random_text(std::mt19937 &rng, size_t len)
{
    // Runs of one kind, so that long GB2312 runs and frequent mode changes
    // both occur; tilde and newline come often among the ASCII.
    std::vector<uint32_t> t;
    int kind = 0;
    while (t.size() < len) {
        if (rng() % 3 == 0)
            kind = (int)(rng() % 3);
        switch (kind) {
        case 0:
            t.push_back(rng() % 0x80);
            break;
        case 1:
            t.push_back(rng() % 2 ? '~' : '\n');
            break;
        default:
            t.push_back(unicode_gb2312_tab[rng() % GB2312_MAPPED].ucs4);
            break;
        }
    }
    return t;
}

std::vector<size_t> random_cuts(std::mt19937 &rng, size_t size)
{
    std::vector<size_t> cuts(rng() % 5);
    for (size_t &c : cuts)
        c = rng() % (size + 1);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

TEST(ReverseRoundTrip, RandomMixedTextRoundTripsWhereverItIsCut)
{
    // Four bytes of room hold any one character, shift sequence included.
    const size_t rooms[] = {4, 5, 6, 7, 9, 16, 64, 4096};
    std::mt19937 rng(1843);
    for (int trial = 0; trial < 400; trial++) {
        const size_t len = trial < 50 ? (size_t)trial : rng() % 400;
        const std::vector<uint32_t> text = random_text(rng, len);
        const std::string ucs = ucs4le(text);
        const std::string hz = hz_of(text);

        const std::vector<size_t> cuts = random_cuts(rng, ucs.size());
        const size_t room = rooms[rng() % std::size(rooms)];
        ASSERT_EQ(chunked(reverse_module(), ucs, cuts, room), hz) << "trial " << trial << " room " << room;

        const std::vector<size_t> hz_cuts = random_cuts(rng, hz.size());
        const size_t hz_room = rooms[rng() % std::size(rooms)];
        ASSERT_EQ(hexdump(chunked(forward_module(), hz, hz_cuts, hz_room)), hexdump(ucs))
            << "trial " << trial << " room " << hz_room;
    }
}

/* ---- Non-identical characters ------------------------------------------ */

struct non_id_case {
    const char *name;
    const loaded_module &(*module)();
    uint32_t flags;
    std::vector<uint32_t> text;
    std::string hz; /* reset included */
    size_t count;   /* the call's result: input bytes of non-identical characters */
};

std::vector<non_id_case> non_id_cases()
{
    const uint32_t T = NON_ID_TRANSLITERATE, D = NON_ID_DISCARD, H = NON_ID_REPLACE_HEX;
    const std::vector<uint32_t> euro = {'A', EURO, 'B'};
    return {
        {"DefaultIsTheReplacementCharacter", reverse_with_glyphshift, 0, euro, "A?B", 4},
        {"DiscardDropsIt", reverse_with_glyphshift, D, euro, "AB", 4},
        {"HexWritesEachOfTheFourBytes", reverse_with_glyphshift, H, euro, "A" + EURO_HEX + "B", 4},
        {"TransliterateUsesThePlugin", reverse_with_glyphshift, T, euro, "AEURB", 4},
        {"DiscardIsTriedBeforeHex", reverse_with_glyphshift, D | H, euro, "AB", 4},
        {"DiscardIsTriedBeforeTransliterate", reverse_with_glyphshift, D | T, euro, "AB", 4},
        {"HexIsTriedBeforeTransliterate", reverse_with_glyphshift, H | T, euro, "A" + EURO_HEX + "B", 4},
        {"AllThreeDiscard", reverse_with_glyphshift, D | H | T, euro, "AB", 4},
        {"IllegalInputBitsDoNotApply", reverse_with_glyphshift, ILLEGAL_DISCARD | ILLEGAL_REPLACE_HEX | STR_REPLACE_INVALID,
         euro, "A?B", 4},
        {"DeclineFallsBackToTheDefault", reverse_with_glyphshift, T, {'A', 0x0E01, 'B'}, "A?B", 4},
        {"EmptyResultDropsTheCharacter", reverse_with_glyphshift, T, {'A', 0x200B, 'B'}, "AB", 4},
        {"StandInStaysInsideTheGbRun", reverse_with_glyphshift, T, {AH, 0x2027, AH}, "~{0!!$0!~}", 4},
        {"StandInOfTwoModes", reverse_with_glyphshift, T, {'A', 0x2109, 'B'}, "A~{!c~}FB", 4},
        {"DefaultEndsAndReopensTheGbRun", reverse_with_glyphshift, 0, {AH, EURO, AH}, "~{0!~}?~{0!~}", 4},
        {"HexEndsTheGbRun", reverse_with_glyphshift, H, {AH, EURO}, "~{0!~}" + EURO_HEX, 4},
        {"EveryCharacterCounts", reverse_with_glyphshift, T, {EURO, 0x0E01, 0x1F600, 'A'}, "EUR??A", 12},
        {"CodeBeyondUnicodeIsNonIdentical", reverse_with_glyphshift, 0, {0x110000, 0x7FFFFFFF}, "??", 8},
        {"MissingPluginFallsBackToTheDefault", reverse_without_plugin, T, euro, "A?B", 4},
        {"PluginWithoutEntryFallsBackToTheDefault", reverse_without_entry, T, euro, "A?B", 4},
        {"ResultTheTargetCannotHoldFallsBack", reverse_with_probe, T, {'A', 0xE000, 'B'}, "A?B", 4},
        {"ResultFillingTheWholeRoom", reverse_with_probe, T, {0xE001}, "ABCDEFGHIJK", 4},
        {"ResultLongerThanTheRoomIsADecline", reverse_with_probe, T, {0xE002}, "?", 4},
        {"ResultOfPartCodePointsIsADecline", reverse_with_probe, T, {0xE003}, "?", 4},
        {"ResultIsWrittenThroughTheHzWriter", reverse_with_probe, T, {'A', 0xE004, 'B'}, "A~{0!~}~~B", 4},
    };
}

// Cases show up in test listings by their name.
void PrintTo(const non_id_case &c, std::ostream *os) { *os << c.name; }

class ReverseNonIdentical : public ::testing::TestWithParam<non_id_case> {};

TEST_P(ReverseNonIdentical, PolicyGivesTheSubstituteAndTheCountIsTheResult)
{
    const non_id_case &k = GetParam();
    for_each_ascii_prefix_reverse([&](const ascii_prefix &p) {
        conversion c(k.module(), (int)k.flags);
        const std::string in = p.in + ucs4le(k.text);
        const step s = c(in);
        EXPECT_EQ(s.result, k.count);
        EXPECT_EQ(c.st->non_id_count, k.count);
        EXPECT_EQ(s.err, 0);
        EXPECT_EQ(s.consumed, in.size());
        EXPECT_EQ(s.out + c.end().out, p.out + k.hz);
    });
}

INSTANTIATE_TEST_SUITE_P(Reverse, ReverseNonIdentical, ::testing::ValuesIn(non_id_cases()),
                         [](const ::testing::TestParamInfo<non_id_case> &i) { return std::string(i.param.name); });

TEST(ReverseNonIdentical, CountBelongsToOneCall)
{
    conversion c(reverse_module());
    EXPECT_EQ(c(ucs4le({EURO, EURO})).result, 8u);
    const step s = c(ucs4le({'A'}));
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(c.st->non_id_count, 0u);
}

/* ---- Invalid UCS-4LE --------------------------------------------------- */

class ReverseIllegal : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ReverseIllegal, PolicyDecidesAndNonIdentityBitsDoNotApply)
{
    const std::string bad = ucs4le({GetParam()});
    const std::string in = ucs4le({'A'}) + bad + ucs4le({'B'});
    std::string hex;
    for (unsigned char b : bad) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02X", b);
        hex += std::string("IL--") + digits;
    }
    struct {
        uint32_t flags;
        std::string out;
    } const policies[] = {
        {ILLEGAL_DISCARD, "AB"},
        {STR_REPLACE_INVALID, "A?B"},
        {ILLEGAL_REPLACE_HEX, "A" + hex + "B"},
    };
    for (const auto &p : policies) {
        conversion c(reverse_module(), (int)p.flags);
        const step s = c(in);
        EXPECT_EQ(s.result, 0u) << p.flags;
        EXPECT_EQ(s.consumed, in.size()) << p.flags;
        EXPECT_EQ(s.out + c.end().out, p.out) << p.flags;
    }
    for (uint32_t flags : {0u, NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE}) {
        conversion c(reverse_module(), (int)flags);
        const step s = c(in);
        EXPECT_EQ(s.result, FAIL) << flags;
        EXPECT_EQ(s.err, EILSEQ) << flags;
        EXPECT_EQ(s.consumed, 4u) << flags;
        EXPECT_EQ(s.out, "A") << flags;
    }
}

// Surrogates, the two non-characters, values above 0x7FFFFFFF (the
// big-endian byte-order mark among them).
INSTANTIATE_TEST_SUITE_P(Reverse, ReverseIllegal,
                         ::testing::Values(0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0xFFFEu, 0xFFFFu, 0x80000000u,
                                           0xFFFE0000u, 0xFFFFFFFFu),
                         [](const ::testing::TestParamInfo<uint32_t> &i) {
                             char name[16];
                             snprintf(name, sizeof name, "Value%08X", i.param);
                             return std::string(name);
                         });

TEST(ReverseIllegalInput, SubstituteEndsTheGbRun)
{
    conversion c(reverse_module(), ILLEGAL_REPLACE_HEX);
    const step s = c(ucs4le({AH, 0xD800, AH}));
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.out + c.end().out, "~{0!~}IL--00IL--D8IL--00IL--00~{0!~}");
}

TEST(ReverseIllegalInput, FailedCallKeepsTheGbRunOpenForTheNextCall)
{
    conversion c(reverse_module());
    step s = c(ucs4le({AH, 0xDC00, AH}));
    EXPECT_EQ(s.result, FAIL);
    EXPECT_EQ(s.err, EILSEQ);
    EXPECT_EQ(s.consumed, 4u);
    EXPECT_EQ(s.out, "~{0!");
    s = c(ucs4le({AH})); // the caller skipped the bad character
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.out + c.end().out, "0!~}");
}

TEST(ReverseIllegalInput, PartialCharacterWaitsForItsRestWhateverThePolicy)
{
    const std::string ah = ucs4le({AH});
    for (uint32_t flags : {0u, ILLEGAL_DISCARD, STR_REPLACE_INVALID, ILLEGAL_REPLACE_HEX}) {
        conversion c(reverse_module(), (int)flags);
        step s = c(ucs4le({'A'}) + ah.substr(0, 3));
        EXPECT_EQ(s.result, FAIL) << flags;
        EXPECT_EQ(s.err, EINVAL) << flags;
        EXPECT_EQ(s.consumed, 4u) << flags;
        EXPECT_EQ(s.out, "A") << flags;
        s = c(ah);
        EXPECT_EQ(s.result, 0u) << flags;
        EXPECT_EQ(s.out + c.end().out, "~{0!~}") << flags;
    }
}

TEST(ReverseIllegalInput, ByteOrderMarkIsSkippedWhereverItStands)
{
    conversion c(reverse_module());
    const std::string in = ucs4le({0xFEFF, 'A', 0xFEFF, AH, 0xFEFF, AH, 0xFEFF});
    const step s = c(in);
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.consumed, in.size());
    EXPECT_EQ(s.out + c.end().out, "A~{0!0!~}");
}

/* ---- End of input ------------------------------------------------------ */

TEST(ReverseReset, ClosesAnOpenGbRunWithACleanRetryOnE2big)
{
    conversion c(reverse_module());
    EXPECT_EQ(c(ucs4le({AH})).out, "~{0!");
    for (size_t room : {0, 1}) {
        const step e = c.end(room);
        EXPECT_EQ(e.result, FAIL) << room;
        EXPECT_EQ(e.err, E2BIG) << room;
        EXPECT_EQ(e.out, "") << room;
    }
    step e = c.end(2);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, "~}");
    e = c.end(2);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(c(ucs4le({AH})).out, "~{0!");
}

TEST(ReverseReset, WritesNothingInAsciiMode)
{
    conversion c(reverse_module());
    EXPECT_EQ(c(ucs4le({AH, '~'})).out, "~{0!~}~~");
    const step e = c.end(0);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, "");
}

TEST(ReverseReset, ClosesTheRunAfterACallThatFilledTheOutput)
{
    conversion c(reverse_module());
    const step s = c(ucs4le({AH, AH}), 5);
    EXPECT_EQ(s.result, FAIL);
    EXPECT_EQ(s.err, E2BIG);
    EXPECT_EQ(s.consumed, 4u);
    EXPECT_EQ(s.out, "~{0!");
    const step e = c.end();
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.out, "~}");
}

TEST(ReverseReset, WithoutOutputBufferStartsAFreshStream)
{
    conversion c(reverse_module());
    EXPECT_EQ(c(ucs4le({AH})).out, "~{0!");
    errno = 0;
    EXPECT_EQ(reverse_module().iconv(c.st, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(c(ucs4le({AH})).out, "~{0!");
}

TEST(ReverseReset, ClosesTheRunAfterACallThatFailedOnItsInput)
{
    const std::string bad[] = {ucs4le({0xDC00}), ucs4le({'A'}).substr(0, 3)}; // EILSEQ, EINVAL
    for (const std::string &b : bad) {
        conversion c(reverse_module());
        const step s = c(ucs4le({AH}) + b);
        EXPECT_EQ(s.result, FAIL);
        EXPECT_EQ(s.out, "~{0!");
        step e = c.end(1);
        EXPECT_EQ(e.err, E2BIG); // no room: the run stays open for the retry
        EXPECT_EQ(e.out, "");
        e = c.end(2);
        EXPECT_EQ(e.result, 0u);
        EXPECT_EQ(e.out, "~}");
        EXPECT_EQ(c(ucs4le({'A'})).out, "A"); // written in ASCII mode, as it is read
    }
}

TEST(ReverseOneShot, OutputAfterInvalidInputEndsInAsciiMode)
{
    const std::string in = ucs4le({AH, 0xDC00, AH});
    const struct {
        size_t room;
        int err;
        std::string out;
    } cases[] = {
        {16, EILSEQ, "~{0!~}"},
        {6, EILSEQ, "~{0!~}"},
        {5, E2BIG, "~{0!"}, // no room to close the run: the output is short, not the input bad
    };
    for (const auto &c : cases) {
        std::string buf = in;
        char out[16];
        size_t il = in.size(), ol = c.room;
        errno = 0;
        EXPECT_EQ(reverse_module().iconvstr(buf.data(), &il, out, &ol, 0), FAIL) << c.room;
        EXPECT_EQ(errno, c.err) << c.room;
        EXPECT_EQ(il, 8u) << c.room;
        EXPECT_EQ(std::string(out, c.room - ol), c.out) << c.room;
    }
}

TEST(ReverseNonIdentical, CountCoversOnlyWhatTheCallConsumed)
{
    // The second euro's "?" does not fit: it is counted by the call that takes it.
    conversion c(reverse_module());
    step s = c(ucs4le({EURO, EURO}), 1);
    EXPECT_EQ(s.err, E2BIG);
    EXPECT_EQ(s.consumed, 4u);
    EXPECT_EQ(c.st->non_id_count, 4u);
    s = c(ucs4le({EURO}), 1);
    EXPECT_EQ(s.result, 4u);
    EXPECT_EQ(c.st->non_id_count, 4u);
}

/* ---- The plug-in's life with the states -------------------------------- */

struct plugin_variant {
    const char *dir;
    const char *module;
    const char *plugin;
    bool has_entry;
    bool needs_nothing; /* needs no other library */
};

/* Whether a module puts the plug-in into a namespace of its own (and then
 * stays loaded). */
bool alone(const plugin_variant &v)
{
    return PLUGIN_NAMESPACE_OF_ITS_OWN && v.needs_nothing;
}

/* The lifecycle checks load their own instance of a module variant, so that
 * unloading it at the end of the check leaves nothing of this process
 * holding the plug-in, where the module can be unloaded. */
std::unique_ptr<loaded_module> own_instance(const char *dir, const char *module)
{
    return std::make_unique<loaded_module>(variant_path(dir, module));
}

TEST(PluginLifecycle, LoadedWhileAnyStateIsOpenAndHeldByTheModule)
{
    const plugin_variant variants[] = {
        {"glyphshift", "UCS-4LE%HZ-GB2312", GLYPHSHIFT_PATH, true, true},
        {"glyphshift", "HZ-GB2312%UCS-4LE", GLYPHSHIFT_PATH, true, true},
        {"probe", "UCS-4LE%HZ-GB2312", PROBE_PLUGIN_PATH, true, false},
        {"without-entry", "UCS-4LE%HZ-GB2312", NO_ENTRY_PLUGIN_PATH, false, true},
    };
    for (const plugin_variant &v : variants) {
        SCOPED_TRACE(std::string(v.dir) + "/" + v.module);
        // Another module of this check may hold a copy in a namespace of
        // its own.
        const int before = library_copies(v.plugin);
        std::unique_ptr<loaded_module> mod = own_instance(v.dir, v.module);
        const loaded_module &m = *mod;
        EXPECT_EQ(library_copies(v.plugin), before); // loading the module loads no plug-in
        // The bits are stored after the plug-in is loaded: every open loads it.
        iconv_state *st[] = {m.open(), m.open_attr(0, nullptr), m.open_attr(NON_ID_TRANSLITERATE, nullptr)};
        for (iconv_state *s : st) {
            ASSERT_NE(s, OPEN_FAILED);
            ASSERT_NE(s->translit_handle, nullptr);
            EXPECT_EQ(s->translit_handle, st[0]->translit_handle);
            EXPECT_EQ((void *)s->translit_func, v.has_entry ? dlsym(s->translit_handle, "transliterate") : nullptr);
            EXPECT_EQ(s->translit_func == nullptr, !v.has_entry);
        }
        EXPECT_EQ(library_copies(v.plugin), before + 1);
        void *const handle = st[0]->translit_handle;
        // Alone where later loads need search no other object; else where a
        // plain load from the module puts it.
        EXPECT_EQ(namespace_of(handle) != LM_ID_BASE, alone(v));
        m.close(st[1]);
        m.close(st[0]);
        m.close(st[2]);
        // The module keeps one reference of its own, so that the next open
        // does not load the library from scratch.
        EXPECT_EQ(library_copies(v.plugin), before + 1);
        iconv_state *again = m.open();
        ASSERT_NE(again, OPEN_FAILED);
        EXPECT_EQ(again->translit_handle, handle);
        m.close(again);
        // Unloading the module gives that reference back; had any close kept
        // its state's reference, the plug-in would stay. A module that keeps
        // the plug-in in a namespace of its own stays loaded, with its
        // reference, so as not to lose the namespace.
        mod.reset();
        EXPECT_EQ(library_copies(v.plugin), before + (alone(v) ? 1 : 0));
    }
}

TEST(PluginLifecycle, CloseGivesBackOnlyTheStatesOwnReference)
{
    // The program loaded the plug-in first: the states share its copy, even
    // one that could have a namespace of its own.
    if (library_copies(GLYPHSHIFT_PATH) != 0)
        GTEST_SKIP() << "an earlier test of this process keeps the module loaded; ctest runs each test alone";
    std::unique_ptr<loaded_module> m = own_instance("glyphshift", "UCS-4LE%HZ-GB2312");
    void *own = dlopen(GLYPHSHIFT_PATH, RTLD_LAZY);
    ASSERT_NE(own, nullptr);
    for (int i = 0; i < 3; i++) {
        conversion c(*m);
        EXPECT_EQ(c.st->translit_handle, own);
    }
    m.reset();
    EXPECT_TRUE(plugin_loaded(GLYPHSHIFT_PATH));
    dlclose(own);
    EXPECT_EQ(library_copies(GLYPHSHIFT_PATH), 0);
}

TEST(PluginLifecycle, OneShotConversionLoadsAndClosesThePlugin)
{
    // With a plug-in the module can give back when it is unloaded.
    ASSERT_FALSE(plugin_loaded(PROBE_PLUGIN_PATH));
    std::unique_ptr<loaded_module> m = own_instance("probe", "UCS-4LE%HZ-GB2312");
    std::string in = ucs4le({AH, EURO});
    char out[16];
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(m->iconvstr(in.data(), &il, out, &ol, 0), 4u);
    EXPECT_EQ(std::string(out, sizeof out - ol), "~{0!~}?");
    EXPECT_TRUE(plugin_loaded(PROBE_PLUGIN_PATH)); // the module's own reference
    m.reset();
    EXPECT_FALSE(plugin_loaded(PROBE_PLUGIN_PATH));
}

/* Eight threads that start together, each opening and closing a state
 * opens times; the opens that failed or found no plug-in. */
int opens_on_threads_at_once(const loaded_module &m, int opens)
{
    std::atomic<int> ready{0}, failed{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; t++)
        pool.emplace_back([&] {
            ready++;
            while (ready.load(std::memory_order_acquire) < 8)
                ;
            for (int k = 0; k < opens; k++) {
                iconv_state *st = m.open();
                if (st == OPEN_FAILED || st->translit_func == nullptr)
                    failed++;
                else
                    m.close(st);
            }
        });
    for (std::thread &th : pool)
        th.join();
    return failed.load();
}

TEST(PluginLifecycle, FirstOpensOnManyThreadsLeaveOneModuleReference)
{
    // The module's reference is taken by whichever first open wins; the
    // others must give their extra load back, or the plug-in would outlive
    // the module. With the plug-in already loaded by this test, every
    // thread's first open is quick, so that they meet on the reference.
    for (int round = 0; round < 100; round++) {
        ASSERT_FALSE(plugin_loaded(GLYPHSHIFT_PATH));
        void *own = dlopen(GLYPHSHIFT_PATH, RTLD_LAZY);
        ASSERT_NE(own, nullptr);
        std::unique_ptr<loaded_module> m = own_instance("glyphshift", "HZ-GB2312%UCS-4LE");
        EXPECT_EQ(opens_on_threads_at_once(*m, 4), 0);
        m.reset();
        dlclose(own);
        EXPECT_FALSE(plugin_loaded(GLYPHSHIFT_PATH)) << "round " << round;
    }
}

TEST(PluginLifecycle, FirstOpensOnManyThreadsLeaveOneCopyInANamespaceOfItsOwn)
{
    // Each first open may load the plug-in into a namespace of its own; the
    // namespaces of all but the one the module keeps go with their states.
    if (library_copies(GLYPHSHIFT_PATH) != 0)
        GTEST_SKIP() << "an earlier test of this process keeps the module loaded; ctest runs each test alone";
    std::unique_ptr<loaded_module> m = own_instance("glyphshift", "HZ-GB2312%UCS-4LE");
    EXPECT_EQ(opens_on_threads_at_once(*m, 1), 0);
    EXPECT_EQ(library_copies(GLYPHSHIFT_PATH), 1);
    conversion c(*m);
    EXPECT_EQ(namespace_of(c.st->translit_handle) != LM_ID_BASE, PLUGIN_NAMESPACE_OF_ITS_OWN);
}

TEST(PluginLifecycle, MissingPluginLeavesBothFieldsNull)
{
    conversion c(reverse_without_plugin(), NON_ID_TRANSLITERATE);
    EXPECT_EQ(c.st->translit_handle, nullptr);
    EXPECT_EQ(c.st->translit_func, nullptr);
}

TEST(PluginLifecycle, SuccessfulOpenLeavesNoLoaderErrorBehind)
{
    // A host that checks dlerror() after a successful open must not find the
    // message of the plug-in's failed load or failed look-up there.
    const std::pair<const char *, const loaded_module *> variants[] = {
        {"missing", &reverse_without_plugin()}, {"without-entry", &reverse_without_entry()}};
    for (const auto &[name, m] : variants) {
        SCOPED_TRACE(name);
        (void)dlerror();
        iconv_state *st = m->open();
        ASSERT_NE(st, OPEN_FAILED);
        EXPECT_STREQ(dlerror(), nullptr);
        m->close(st);
        (void)dlerror();
        char in[] = "A\0\0", out[8]; // U+0041 in UCS-4LE
        size_t il = sizeof in, ol = sizeof out;
        EXPECT_EQ(m->iconvstr(in, &il, out, &ol, 0), 0u);
        EXPECT_STREQ(dlerror(), nullptr);
    }
}

TEST(PluginLifecycle, TransliterationCanBeSwitchedOnAfterOpen)
{
    conversion c(reverse_with_glyphshift());
    EXPECT_EQ(c(ucs4le({EURO})).out, "?");
    int on = 1;
    ASSERT_EQ(reverse_with_glyphshift().iconvctl(c.st, CTL_SET_TRANSLITERATE, &on), 0);
    EXPECT_EQ(c(ucs4le({EURO})).out, "EUR");
}

TEST(PluginLifecycle, PluginGetsTheCharactersUcs4Text)
{
    conversion c(reverse_with_probe(), NON_ID_TRANSLITERATE);
    EXPECT_EQ(c(ucs4le({0xE0FF})).out, "?");
    void *h = dlopen(PROBE_PLUGIN_PATH, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    const auto *len = static_cast<const size_t *>(dlsym(h, "reverse_probe_last_len"));
    const auto *text = static_cast<const uint32_t *>(dlsym(h, "reverse_probe_last_text"));
    ASSERT_TRUE(len != nullptr && text != nullptr);
    EXPECT_EQ(*len, 4u);
    EXPECT_EQ(text[0], 0xE0FFu);
    dlclose(h);
}

TEST(PluginLifecycle, ForwardModuleLoadsItButNeverNeedsIt)
{
    conversion c(forward_with_glyphshift(), NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE);
    EXPECT_NE(c.st->translit_func, nullptr);
    const step s = c("~{0!~}A");
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(hexdump(s.out), hexdump(ucs4le({AH, 'A'})));
}

/* ---- glyphshift's table ------------------------------------------------ */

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
    for (uint32_t cp : {0x41u, 0x7Eu, 0x554Au, 0x2014u, 0x2026u, 0x00E9u, 0x0E01u, 0x1F600u, 0xAC00u,
                         0x02D8u, 0x0259u, 0x110000u}) {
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
