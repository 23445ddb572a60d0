/*
 * glibc's iconv_open/iconv/iconv_close in this process, with GCONV_PATH set
 * before the first iconv_open, converting HZ-GB2312 in both directions:
 * streams split at every byte position and output buffers of every small
 * size give our modules' results; invalid input, //IGNORE, //TRANSLIT and
 * the two kinds of reset behave as glibc's converters do; and descriptors
 * keep their states apart although glibc shares the steps among them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gconv_support.h"

namespace {

using namespace gconv_support;

// glibc reads GCONV_PATH once, at the first iconv_open of the process.
const bool gconv_path_set = [] { return setenv("GCONV_PATH", ICV_GCONV_DIR, 1) == 0; }();

const size_t FAIL = (size_t)-1;

class descriptor {
public:
    descriptor(const char *from, const char *to) : cd_(iconv_open(to, from))
    {
        SETUP_CHECK(cd_ != (iconv_t)-1, "iconv_open %s to %s: %d", from, to, errno);
    }
    ~descriptor() { iconv_close(cd_); }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;

    struct result {
        size_t value;
        int err;
        size_t consumed;
        std::string out;
    };

    // One call with the given output room; a null input is the reset.
    result operator()(const std::string *in, size_t room, bool with_output = true)
    {
        std::vector<char> ib = in != nullptr ? std::vector<char>(in->begin(), in->end()) : std::vector<char>();
        ib.push_back('\0');
        std::vector<char> ob(room + 1);
        char *ip = ib.data(), *op = ob.data();
        size_t il = in != nullptr ? in->size() : 0, ol = room;
        errno = 0;
        const size_t v = iconv(cd_, in != nullptr ? &ip : nullptr, in != nullptr ? &il : nullptr,
                               with_output ? &op : nullptr, with_output ? &ol : nullptr);
        return {v, v == FAIL ? errno : 0, (size_t)(ip - ib.data()), std::string(ob.data(), op)};
    }
    result convert(const std::string &in, size_t room = 1 << 16) { return (*this)(&in, room); }
    result reset(size_t room = 64) { return (*this)(nullptr, room); }
    result reset_without_output() { return (*this)(nullptr, 0, false); }

private:
    iconv_t cd_;
};

// Feeds the pieces one after the other as a program reading a stream does,
// keeping an incomplete tail for the next piece and draining the output in
// buffers of `room` bytes; a buffer too small for the next character gets a
// larger one for that call. Ends with the reset. Any error ends it early,
// marked in the result.
std::string stream(const char *from, const char *to, const std::vector<std::string> &pieces, size_t room)
{
    descriptor d(from, to);
    std::string out, pending;
    auto drain = [&](const std::string *in) -> bool {
        std::string rest = in != nullptr ? *in : std::string();
        for (;;) {
            descriptor::result r = d(in != nullptr ? &rest : nullptr, room);
            if (r.err == E2BIG && r.consumed == 0 && r.out.empty()) {
                r = d(in != nullptr ? &rest : nullptr, 64);
                if (r.err == E2BIG && r.consumed == 0 && r.out.empty()) {
                    out += "<stalled>";
                    return false;
                }
            }
            out += r.out;
            if (in != nullptr)
                rest.erase(0, r.consumed);
            if (r.err == 0)
                return true;
            if (r.err == EINVAL) {
                pending = rest;
                return true;
            }
            if (r.err != E2BIG) {
                out += "<error " + std::to_string(r.err) + ">";
                return false;
            }
        }
    };
    for (const std::string &piece : pieces) {
        const std::string in = pending + piece;
        pending.clear();
        if (!drain(&in))
            return out;
    }
    if (!pending.empty())
        return out + "<incomplete>";
    drain(nullptr);
    return out;
}

// A conversion through glibc and the result our modules give for it.
struct case_ {
    const char *from;
    const char *to;
    std::string input;
    std::string expected;
};

// From HZ: our step alone (WCHAR_T is INTERNAL), followed by a step built
// into glibc and by one of glibc's modules. To HZ: our step alone, and after
// one of glibc's modules. Our direct steps to UTF-8 and to and from GB2312.
std::vector<case_> cases()
{
    std::vector<case_> all;
    for (const std::string &hz : {sample_hz(), tricky_hz()}) {
        const std::string ucs4 = module_convert(forward_module(), hz).out;
        for (const char *to : {"WCHAR_T", "UCS-4LE", "UTF-16LE", "UTF-8"})
            all.push_back({"HZ-GB2312", to, hz, glibc_convert("UCS-4LE", to, ucs4)});
        const std::string back = module_convert(reverse_module(), ucs4).out;
        for (const char *from : {"WCHAR_T", "UTF-16LE"})
            all.push_back({from, "HZ-GB2312", glibc_convert("UCS-4LE", from, ucs4), back});
        const std::string euccn = module_convert(module_at(module_path("HZ-GB2312%EUC-CN")), hz).out;
        all.push_back({"HZ-GB2312", "GB2312", hz, euccn});
        all.push_back({"GB2312", "HZ-GB2312", euccn, back});
    }
    return all;
}

std::string label(const case_ &c)
{
    return std::string(c.from) + " to " + c.to + ", " + std::to_string(c.input.size()) + " bytes";
}

TEST(GconvIconv3, WholeInputGivesOurModulesResult)
{
    ASSERT_TRUE(gconv_path_set);
    for (const case_ &c : cases())
        EXPECT_EQ(stream(c.from, c.to, {c.input}, 1 << 16), c.expected) << label(c);
}

TEST(GconvIconv3, InputSplitAtEveryByteGivesTheSameResult)
{
    for (const case_ &c : cases())
        for (size_t k = 0; k <= c.input.size(); k++) {
            const std::vector<std::string> pieces = {c.input.substr(0, k), c.input.substr(k)};
            ASSERT_EQ(stream(c.from, c.to, pieces, 1 << 16), c.expected) << label(c) << ", split at " << k;
            ASSERT_EQ(stream(c.from, c.to, pieces, 1), c.expected) << label(c) << ", split at " << k << ", room 1";
        }
}

TEST(GconvIconv3, EverySmallOutputBufferGivesTheSameResult)
{
    for (const case_ &c : cases())
        for (size_t room = 1; room <= 24; room++)
            ASSERT_EQ(stream(c.from, c.to, {c.input}, room), c.expected) << label(c) << ", room " << room;
}

TEST(GconvIconv3, ByteAtATimeGivesTheSameResult)
{
    for (const case_ &c : cases()) {
        std::vector<std::string> bytes;
        for (char b : c.input)
            bytes.emplace_back(1, b);
        EXPECT_EQ(stream(c.from, c.to, bytes, 7), c.expected) << label(c);
    }
}

// glibc hands a step in front of another a buffer of 8160 characters; text
// much longer than that makes our step fill it and go round several times in
// one call, and with little output room the step behind takes only part of
// a round, which our step then converts again up to what was taken.
TEST(GconvIconv3, TextLongerThanTheBufferBetweenStepsGoesRoundExactly)
{
    // Both texts, the second without the shift sequence it ends in.
    const std::string unit = sample_hz() + tricky_hz().substr(0, tricky_hz().size() - 2);
    std::string hz;
    while (hz.size() < 12 * 8160)
        hz += unit;
    const outcome decoded = module_convert(forward_module(), hz);
    ASSERT_EQ(decoded.err, 0);
    const std::string ucs4 = decoded.out;
    ASSERT_GT(ucs4.size() / 4, 3 * 8160u);
    const std::string back = module_convert(reverse_module(), ucs4).out;
    struct chain {
        const char *from, *to;
        std::string in, expected;
    };
    const chain chains[] = {
        {"HZ-GB2312", "UTF-8", hz, glibc_convert("UCS-4LE", "UTF-8", ucs4)},
        {"HZ-GB2312", "UTF-16LE", hz, glibc_convert("UCS-4LE", "UTF-16LE", ucs4)},
        {"HZ-GB2312", "HZ-GB2312", hz, back},
        {"UTF-8", "HZ-GB2312", glibc_convert("UCS-4LE", "UTF-8", ucs4), back},
    };
    for (const chain &c : chains) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        descriptor d(c.from, c.to);
        const descriptor::result r = d.convert(c.in, c.expected.size() + 64);
        EXPECT_EQ(r.value, 0u);
        EXPECT_EQ(r.consumed, c.in.size());
        EXPECT_TRUE(r.out + d.reset().out == c.expected);
        EXPECT_TRUE(stream(c.from, c.to, {c.in}, 4099) == c.expected);
        EXPECT_TRUE(stream(c.from, c.to, {c.in.substr(0, 20001), c.in.substr(20001)}, 1 << 16) == c.expected);
    }
}

// glibc's ISO-2022-CN writer repeats its SO when an output buffer is too
// small for the character after it, so it is left out of the small buffers.
TEST(GconvIconv3, StatefulNextStepIsFlushedThroughOurStep)
{
    const std::string ucs4 = module_convert(forward_module(), sample_hz()).out;
    EXPECT_EQ(stream("HZ-GB2312", "ISO-2022-CN", {sample_hz()}, 1 << 16),
              glibc_convert("UCS-4LE", "ISO-2022-CN", ucs4));
    descriptor d("HZ-GB2312", "ISO-2022-CN");
    const std::string run = d.convert("~{0!").out;
    const descriptor::result end = d.reset();
    EXPECT_EQ(end.value, 0u);
    EXPECT_EQ(end.out, "\x0f"); // SI, back to ASCII
    EXPECT_EQ(run + end.out, glibc_convert("UCS-4LE", "ISO-2022-CN", ucs4le({0x554A})));
}

TEST(GconvIconv3, DescriptorsKeepTheirOwnShiftState)
{
    // glibc builds the steps once and shares them; the HZ mode belongs to
    // each descriptor.
    descriptor a("HZ-GB2312", "UCS-4LE"), b("HZ-GB2312", "UCS-4LE");
    EXPECT_EQ(a.convert("~{").value, 0u);
    EXPECT_EQ(b.convert("0!").out, ucs4le({0x30, 0x21}));
    EXPECT_EQ(a.convert("0!").out, ucs4le({0x554A}));
}

struct bad_case {
    const char *name;
    std::string hz;
    size_t bad_at; // the bad bytes, past any shift sequences in front of them
};

const std::vector<bad_case> &bad_hz()
{
    static const std::vector<bad_case> cases = {
        {"byte with the high bit set",
         "ab\x80"
         "cd",
         2},
        {"byte outside a GB2312 pair",
         "ab~{0!\xff"
         "0\"~}x",
         6},
        {"escape not allowed in the mode", "x~}y~{~{0!", 1},
        {"GB2312 code without a character", "a~{*!0!~}b", 3},
        {"bad byte behind shift sequences", "A~{0!~}~{\x80", 9},
        {"bad escape behind a continuation", "A~\n~}~{0!", 3},
        {"several",
         "\x80~{0!\xff\xfe"
         "0!~}~x~~",
         0},
    };
    return cases;
}

TEST(GconvIconv3, InvalidHzStopsAtTheBadBytesWithTheShiftsInFrontInEffect)
{
    for (const char *to : {"WCHAR_T", "UTF-16LE"})
        for (const bad_case &c : bad_hz()) {
            const outcome expected = module_convert(forward_module(), c.hz);
            ASSERT_EQ(expected.err, EILSEQ) << c.name;
            descriptor d("HZ-GB2312", to);
            const descriptor::result r = d.convert(c.hz);
            EXPECT_EQ(r.value, FAIL) << c.name;
            EXPECT_EQ(r.err, EILSEQ) << c.name;
            EXPECT_EQ(r.consumed, c.bad_at) << to << ", " << c.name;
            EXPECT_EQ(r.out, glibc_convert("UCS-4LE", to, expected.out)) << to << ", " << c.name;
        }
    // The caller skips the bad byte and goes on in the mode in effect there.
    descriptor d("HZ-GB2312", "UCS-4LE");
    ASSERT_EQ(d.convert("A~{0!~}~{\x80").consumed, 9u);
    EXPECT_EQ(d.convert("0!~}B").out, ucs4le({0x554A, 'B'}));
}

TEST(GconvIconv3, LineContinuationInAsciiModeYieldsNothing)
{
    descriptor d("HZ-GB2312", "UCS-4LE");
    const descriptor::result r = d.convert("A~\nB~{0!~}~\n~{0\"~}\n");
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(r.out, ucs4le({'A', 'B', 0x554A, 0x963F, '\n'}));
}

TEST(GconvIconv3, ByteOrderMarkCharacterIsOneGb2312Lacks)
{
    // INTERNAL has no byte-order marks: U+FEFF is an ordinary character,
    // also first, where the UCS-4LE reader our step wraps takes it for one.
    const struct {
        std::vector<uint32_t> text;
        size_t stop;
        std::string out;
    } cases[] = {{{'A', 0xFEFF, 'B'}, 4, "A"}, {{0xFEFF, 'A'}, 0, ""}, {{0x554A, 0x554A, 0xFEFF}, 8, "~{0!0!"}};
    for (const auto &c : cases) {
        descriptor strict("UCS-4LE", "HZ-GB2312");
        const descriptor::result r = strict.convert(ucs4le(c.text));
        EXPECT_EQ(r.value, FAIL);
        EXPECT_EQ(r.err, EILSEQ);
        EXPECT_EQ(r.consumed, c.stop);
        EXPECT_EQ(r.out, c.out);
    }
    descriptor ignore("UTF-8", "HZ-GB2312//IGNORE");
    descriptor::result r = ignore.convert("A\xef\xbb\xbf"
                                          "B");
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.out, "AB");
}

TEST(GconvIconv3, IgnoreDropsInvalidHzAndStillReportsIt)
{
    for (const char *to : {"WCHAR_T//IGNORE", "UTF-16LE//IGNORE"})
        for (const bad_case &c : bad_hz()) {
            const std::string target = std::string(to).substr(0, std::string(to).find('/'));
            descriptor d("HZ-GB2312", to);
            const descriptor::result r = d.convert(c.hz);
            // glibc's own converters consume everything and still say EILSEQ.
            EXPECT_EQ(r.value, FAIL) << c.name;
            EXPECT_EQ(r.err, EILSEQ) << c.name;
            EXPECT_EQ(r.consumed, c.hz.size()) << to << ", " << c.name;
            EXPECT_EQ(r.out, glibc_convert("UCS-4LE", target.c_str(),
                                           module_convert(forward_module(), c.hz, ILLEGAL_DISCARD).out))
                << to << ", " << c.name;
        }
}

// U+9AD4, which GB2312 lacks, between characters it has.
const std::string LACKING = ucs4le({'a', 0x9AD4, 0x554A, 0x9AD4, 'b'});

TEST(GconvIconv3, CharacterGb2312LacksIsInvalidForGlibc)
{
    descriptor d("UCS-4LE", "HZ-GB2312");
    const descriptor::result r = d.convert(LACKING);
    EXPECT_EQ(r.value, FAIL);
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.consumed, 4u);
    EXPECT_EQ(r.out, "a");
}

TEST(GconvIconv3, IgnoreDropsWhatGb2312Lacks)
{
    descriptor d("UCS-4LE", "HZ-GB2312//IGNORE");
    const descriptor::result r = d.convert(LACKING);
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.consumed, LACKING.size());
    EXPECT_EQ(r.out + d.reset().out, module_convert(reverse_module(), LACKING, NON_ID_DISCARD).out);
}

TEST(GconvIconv3, TranslitCountsEachQuestionMarkAsIrreversible)
{
    descriptor d("UCS-4LE", "HZ-GB2312//TRANSLIT");
    const descriptor::result r = d.convert(LACKING);
    EXPECT_EQ(r.value, 2u);
    EXPECT_EQ(r.out + d.reset().out, module_convert(reverse_module(), LACKING).out);
    EXPECT_EQ(r.out, "a?~{0!~}?b");
}

TEST(GconvIconv3, TranslitWritesThePluginsStandIns)
{
    // The euro sign, a-umlaut, a low double quote, o with horn, a character
    // the table lacks and one it drops: the same output as the reverse
    // module with the plug-in, each of the six counted as irreversible.
    const std::string text = ucs4le({'a', 0x20AC, 0x00E4, 0x201E, 0x01A1, 0x9AD4, 0x200B, 0x554A, 'b'});
    descriptor d("UCS-4LE", "HZ-GB2312//TRANSLIT");
    const descriptor::result r = d.convert(text);
    EXPECT_EQ(r.value, 6u);
    const std::string out = r.out + d.reset().out;
    EXPECT_EQ(out, "aEURa,,o?~{0!~}b");
    static const loaded_module with_plugin(ICV_GLYPHSHIFT_REVERSE_MODULE);
    EXPECT_EQ(out, module_convert(with_plugin, text, NON_ID_TRANSLITERATE).out);
}

TEST(GconvIconv3, IncompleteInputIsEinvalAtItsStart)
{
    for (const std::string &hz : {std::string("ab~"), std::string("ab~{0"), std::string("ab~{0!~")}) {
        descriptor d("HZ-GB2312", "UTF-16LE");
        const descriptor::result r = d.convert(hz);
        EXPECT_EQ(r.err, EINVAL) << hz;
        EXPECT_EQ(r.consumed, module_convert(forward_module(), hz).consumed) << hz;
    }
    descriptor d("UCS-4LE", "HZ-GB2312");
    const descriptor::result r = d.convert(ucs4le({'a'}) + "\x41\x00");
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_EQ(r.consumed, 4u);
}

TEST(GconvIconv3, ResetWritesTheClosingShiftOnlyWhenItFits)
{
    descriptor d("UCS-4LE", "HZ-GB2312");
    EXPECT_EQ(d.convert(ucs4le({0x554A})).out, "~{0!");
    descriptor::result r = d.reset(1);
    EXPECT_EQ(r.value, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "");
    r = d.reset(2);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(r.out, "~}");
    EXPECT_EQ(d.reset(2).out, "");
    EXPECT_EQ(d.convert(ucs4le({'A', 0x554A})).out, "A~{0!");
}

TEST(GconvIconv3, ResetWithoutOutputReturnsToAsciiMode)
{
    for (const char *to : {"WCHAR_T", "UCS-4LE", "UTF-16LE"}) {
        descriptor d("HZ-GB2312", to);
        EXPECT_EQ(d.convert("~{").value, 0u);
        EXPECT_EQ(d.reset_without_output().value, 0u);
        EXPECT_EQ(d.convert("0!").out, glibc_convert("UCS-4LE", to, ucs4le({0x30, 0x21}))) << to;
    }
    descriptor d("UCS-4LE", "HZ-GB2312");
    EXPECT_EQ(d.convert(ucs4le({0x554A})).out, "~{0!");
    EXPECT_EQ(d.reset_without_output().value, 0u);
    EXPECT_EQ(d.convert(ucs4le({'A'})).out, "A");
}

} // namespace
