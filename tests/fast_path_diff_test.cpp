/*
 * A module's specialised loop against the generic loop, its reference: on
 * random and hand-picked inputs with random behaviour bits and buffer
 * splits, a call through the default path leaves exactly what the generic
 * loop leaves (support/fast_path_differ.h says what is compared). Built
 * once for each module with a specialised loop, linked with that module's
 * source; its own test says when the loop is chosen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "encodings/gb2312_tables.h"
#include "generic_iconv/generic_iconv.h"
#include "support/fast_path_differ.h"

namespace {

using fpdiff::seeded;

/* n pairs of level-1 rows (mostly mapped) in their own shifts, at the end
 * of text; the closing shift left to the caller. */
void put_open_run(seeded &c, std::vector<unsigned char> &text, size_t n)
{
    text.push_back('~');
    text.push_back('{');
    for (size_t i = 0; i < n; i++) {
        text.push_back(static_cast<unsigned char>(0x30 + c.pick(0x27)));
        text.push_back(static_cast<unsigned char>(0x21 + c.pick(0x5E)));
    }
}

/* ---- The two loops side by side ----------------------------------------- */

/* Inputs from the edge cases of the reader and the loop, each run with every
 * split of its input and many output rooms. */
using namespace std::string_literals;

const std::string EDGE_INPUTS[] = {
    "A"s,
    "AB"s,
    "~{0!~}"s,
    "~{0!"s,
    "~{0!0\""s,
    "A\x80"
    "B"s,
    "~{*!"s,
    "~{~}~{~}~x"s,
    "A~"s,
    "A\0B"s,
    "~{"s,
    "~}"s,
    "~~"s,
    "~~x"s,
    "~\n"s,
    "~{~\n0!"s,
    "~{\n"s,
    "~{0"s,
    "~{x!"s,
    "~{ !"s,
    "~{!\x7F"s,
    "~{w~"s,
    "~{~{"s,
    "~{~~"s,
    "~{0!~}A~{0\"~}\n"s,
    "IL--7E"s,
    "~{0!~}IL--41B"s,
    "abcdefghijklmnopqrstuvwxyz0123456789"s,
    "\x7F~~\x7F"s,
    "~{0!0!0!0!0!0!0!0!0!0!0!0!0!0!0!0!0!0!~}"s,
    "~{8~~}"s,
    "x~{"s,
    "x~{~"s,
    "~{!!w~~}\0~{0!"s,
    "\0\0A"s,
    "A~\nB"s,
    "~{0!~}~\n~{0\"~}"s,
    "~\n~\n~{0!"s,
    "A~\n~"s,
    "~\n\x80"s,
    "~\n~x"s,
    "abcdefghijklmnop~\nqrstuvwxyz0123456789~\n"s,
    /* cells of two UTF-8 bytes (U+00B7, U+00A4) among three-byte ones, in
     * runs that cross eight-pair steps */
    "~{!$0!!$~}"s,
    "~{!h!$!h!$!h!$!h!$!h~}"s,
    "~{0!0!0!0!0!0!0!!$0!0!0!0!0!0!0!0!!$~}x"s,
    "~{0!0!0!0!0!0!0!0!*!0!0!0!0!0!0!0!~}"s,
    "~{0!0!0!0!0!0!0!0!0!0!0!0!0!0!0!0~}"s,
    "abcdefghijklmno\x80pqrstuvwxyz0123456789"s,
    "abcdefghijklmnopqrstuvwxyz0123456789\0abc"s,
    /* escapes and what only begins like one, behind shifts and in GB2312 mode */
    "abIL--41cd"s,
    "IIL--41"s,
    "IL--4G"s,
    "IL--4a!NI--ff."s,
    "NIL--7e"s,
    "INI--00"s,
    "IL-"s,
    "IL--4"s,
    "I"s,
    "N"s,
    "xI"s,
    "IL~~--41"s,
    "IL\x80--41"s,
    "I\0L"s,
    "~{0!~}IL--41~{0!~}"s,
    "~{IL~}IL--30"s,
    "~\nIL--31~\nNI--32"s,
    "Ix Ny IL NI IL- NI- IL-- NI-- IL--4 NI--F ILx"s,
    "IL--41~{"s,
    "~{0!~}I"s,
    "~{0!~}~{"s,
    "A~{~}~{"s,
    "~{0!0\"0#0$0%0&~}abcdefghIL--42ijklmnopqrstu~{*!"s,
    "abcdefghijklmnopINxIL--43IL--44NI--45abcdefghijklmnopqrstuvwxyz"s,
    /* a doubled tilde every character or two, up to what ends such a stretch */
    "ab~~c~~de~~f~~gh~~\n~~ij~~"s,
    "a~~bc~~I~~dN~~IL--41~~ef~~"s,
    "ab~~c\0~~d~~e\x80~~f~~g~"s,
    "a~~b~~~{0!~}c~~d~~~\ne~~~~f~~~"s,
    /* blocks of them behind a shift's record, ending in a letter in front of a byte from 80 up */
    "~{0!~}~~"s +
        [] {
            std::string s;
            for (int i = 0; i < 17; i++)
                s += "ab~~";
            return s + "ghi\x80" + std::string(68, 'j');
        }(),
    /* two characters and two pairs between shifts, again and again */
    "ab~{0!0\"~}cd~{0#0$~}ef~{0%*!~}gh~{0&0'~}I~{0(0)~}jN~{0*0+~}k\x80~{0,0-~}lm~{0.0/~}\n"s,
    "ab~{0!0\"~}cd~{0#0$~}~{0%0&~}ef~{0'0(~~}gh~{0)0*~}ij~{0+0,~}k"s,
    /* the same, from GB2312 mode */
    "~{0!~}a~{0\"~}b~{0#~}c~{0$~}I~{0%~}d~{*!~}e~{0&~}\x80~{0'~}f~{0(~}g~{0)~"s,
    "~{0!~}ab~{0#0$~}cd~{0%0&~}ef~{0'*!~}gh~{0(0)~}N~{0*0+~}ij~{0,0-~}k~{0.0/~}"s,
    "~{~}a~{0!~}b~{0\"~}~\n"s,
};

struct flag_case {
    uint32_t flags;
    bool one_shot;
};

const flag_case FLAG_CASES[] = {
    {0, false},
    {ILLEGAL_DISCARD, false},
    {STR_REPLACE_INVALID, false},
    {ILLEGAL_REPLACE_HEX, false},
    {ILLEGAL_HEX_TO_BYTE, false},
    {0, true},
    {STR_IGNORE_NUL, true},
    {STR_REPLACE_INVALID, true},
    {ILLEGAL_DISCARD | STR_IGNORE_NUL, true},
};

/* The hex bits in more combinations. */
const flag_case HEX_FLAG_CASES[] = {
    {NON_ID_REPLACE_HEX, false},
    {NON_ID_HEX_TO_BYTE, false},
    {ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE, false},
    {ILLEGAL_REPLACE_HEX | ILLEGAL_HEX_TO_BYTE, false},
    {NON_ID_DISCARD | NON_ID_TRANSLITERATE, false},
    {ILLEGAL_REPLACE_HEX | NON_ID_HEX_TO_BYTE, true},
    {ILLEGAL_HEX_TO_BYTE | STR_IGNORE_NUL, true},
};

/* Every edge input with every flag case, every split of the input and many
 * output rooms; counts the calls, and those the specialised loop took. */
template <size_t N>
void run_edge_cases(const flag_case (&cases)[N], size_t &fast, size_t &calls)
{
    for (const std::string &s : EDGE_INPUTS) {
        const std::vector<unsigned char> text(s.begin(), s.end());
        for (const flag_case &fc : cases)
            for (size_t cut = 0; cut <= text.size(); cut++)
                for (size_t room : {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 24, 4096}) {
                    fpdiff::differ d(fc.flags, fc.one_shot);
                    fpdiff::run_split(d, text, cut, room);
                    ASSERT_TRUE(d.ok()) << d.failure() << "\n  input \"" << std::string(text.begin(), text.end())
                                        << "\" flags " << fc.flags << " one-shot " << fc.one_shot << " cut " << cut
                                        << " room " << room;
                    fast += d.counts().fast_calls;
                    calls += d.counts().calls;
                }
    }
}

TEST(FastPathDifferential, EveryInputSplitAndOutputRoomOfTheEdgeCases)
{
    size_t fast = 0, calls = 0;
    run_edge_cases(FLAG_CASES, fast, calls);
    EXPECT_GT(fast, calls / 2);
}

TEST(FastPathDifferential, EveryInputSplitAndOutputRoomOfTheEdgeCasesUnderMoreHexBits)
{
    size_t fast = 0, calls = 0;
    run_edge_cases(HEX_FLAG_CASES, fast, calls);
    EXPECT_GT(fast, calls / 2);
}

TEST(FastPathDifferential, StopsAtEveryPositionOfAWideBlock)
{
    /* A prefix's first byte, or a whole or partial escape, after k plain
     * bytes, for every k up to beyond two wide blocks, in front of what
     * makes its look-ahead matter: a shift, a byte from 80 up, a prefix's
     * second byte, the end of the input. */
    const std::string tails[] = {"I~{0!~}x"s,    "I\x80x"s,   "N~~x"s, "IL~}x"s, "NI\x80"s,   "I"s,
                                 "IL--4~{0!~}"s, "NI--41~~"s, "ILx"s,  "INx"s,   "NIL--42\n"s};
    const uint32_t bits[] = {ILLEGAL_HEX_TO_BYTE, NON_ID_HEX_TO_BYTE, ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE,
                             ILLEGAL_REPLACE_HEX | ILLEGAL_HEX_TO_BYTE};
    for (size_t k = 0; k <= 70; k++)
        for (const std::string &tail : tails) {
            std::string s(k, 'a');
            for (size_t i = 0; i < k; i++)
                s[i] = static_cast<char>('a' + i % 26);
            s += tail;
            const std::vector<unsigned char> text(s.begin(), s.end());
            for (uint32_t b : bits)
                for (bool one_shot : {false, true})
                    for (size_t cut : {text.size(), k, k + 1})
                        for (size_t room : {4096u, 4u * static_cast<unsigned>(k), 4u * static_cast<unsigned>(k) + 4}) {
                            fpdiff::differ d(b, one_shot);
                            fpdiff::run_split(d, text, cut < text.size() ? cut : text.size(), room);
                            ASSERT_TRUE(d.ok()) << d.failure() << "\n  input \"" << s << "\" bits " << b << " one-shot "
                                                << one_shot << " cut " << cut << " room " << room;
                        }
        }
}

TEST(FastPathDifferential, LongAsciiRunsUnderTheRestoringBits)
{
    /* ASCII runs of hundreds of bytes full of the prefixes' bytes, whole
     * escapes and what only begins like one, so that the wide steps of the
     * widening loop meet every kind of stop at every position of a block,
     * and the block ends of the input and output. */
    const char *const pieces[] = {"I",      "N",   "L",   "IL", "NI",  "IL-",     "NI--", "IL--4", "IL--41",   "NI--7e",
                                  "IL--4G", "INI", "NIL", "~~", "~\n", "I~{0!~}", "\x80", "I\x80", "~{0!0\"~}"};
    const uint32_t bits[] = {ILLEGAL_HEX_TO_BYTE, NON_ID_HEX_TO_BYTE, ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE,
                             ILLEGAL_HEX_TO_BYTE | ILLEGAL_REPLACE_HEX | NON_ID_HEX_TO_BYTE};
    for (uint64_t seed = 1; seed <= 300; seed++) {
        seeded c(seed);
        std::vector<unsigned char> text;
        while (text.size() < 600) {
            const size_t n = c.pick(3) ? c.pick(6) : c.pick(70);
            for (size_t i = 0; i < n; i++)
                text.push_back(static_cast<unsigned char>('a' + c.pick(26)));
            const char *piece = pieces[c.pick(c.pick(4) ? 13 : sizeof pieces / sizeof pieces[0])];
            text.insert(text.end(), piece, piece + strlen(piece));
        }
        fpdiff::differ d(bits[c.pick(4)], c.pick(4) == 0);
        ASSERT_TRUE(fpdiff::run_scenario(d, text, c)) << d.failure() << "\n  seed " << seed;
        d.finish(64, true);
    }
}

TEST(FastPathDifferential, MixedTextWithSomethingOddAnywhere)
{
    /* Text as HZ encoders write it, short words between short runs in
     * their own shifts, thousands of bytes of it (so that the output goes
     * through several stage flushes), with now and then something that
     * ends such a stretch: in a word, in a run, or in place of a shift. */
    const char *const odd[] = {"~~",
                               "~\n",
                               "\x80",
                               "\x01",
                               "I",
                               "NI--41",
                               "IL--4G",
                               "IL~",
                               "~}",
                               "~{~}",
                               "~x",
                               "~{*!~}",
                               "~{0!~\n0\"~}",
                               "~{0!0\x7F~}",
                               "~{w!~}",
                               "~{0",
                               "~{0!0\"",
                               "\xFF\xFE",
                               "~{0!~}~{0\"~}",
                               "~"};
    for (uint64_t seed = 1; seed <= 400; seed++) {
        seeded c(seed);
        std::vector<unsigned char> text;
        const size_t size = c.pick(4) ? 200 + c.pick(400) : 2000 + c.pick(4000);
        const unsigned odd_every = 1 + c.pick(c.pick(2) ? 8 : 200);
        while (text.size() < size) {
            const size_t word = 1 + c.pick(c.pick(8) ? 8 : 24);
            if (c.pick(2))
                text.push_back(' ');
            for (size_t i = 0; i < word; i++)
                text.push_back(static_cast<unsigned char>(c.pick(10) ? 'a' + c.pick(26) : 'A' + c.pick(26)));
            if (c.pick(5) == 0)
                text.push_back('\n');
            put_open_run(c, text, 1 + c.pick(c.pick(6) ? 12 : 40));
            if (c.pick(odd_every) == 0) {
                const char *piece = odd[c.pick(sizeof odd / sizeof odd[0])];
                text.insert(text.end(), piece, piece + strlen(piece));
            }
            text.push_back('~');
            text.push_back('}');
            if (c.pick(odd_every) == 0) {
                const char *piece = odd[c.pick(sizeof odd / sizeof odd[0])];
                text.insert(text.end(), piece, piece + strlen(piece));
            }
        }
        fpdiff::differ d(fpdiff::pick_flags(c), c.pick(6) == 0);
        if (c.pick(2)) {
            ASSERT_TRUE(fpdiff::run_scenario(d, text, c, 4000)) << d.failure() << "\n  seed " << seed;
        } else {
            /* A host's buffers: long input, output rooms of any size. */
            size_t pos = 0;
            while (pos < text.size() && d.ok()) {
                const size_t len = std::min(text.size() - pos, static_cast<size_t>(1 + c.pick(3000)));
                const size_t used = d.convert(text.data() + pos, len, c.pick(3) ? 4 * c.pick(2000) + c.pick(4) : 8192);
                pos += used;
                if (used == 0)
                    pos++; /* in front of what the bits leave to the host */
            }
            d.finish(64, true);
            ASSERT_TRUE(d.ok()) << d.failure() << "\n  seed " << seed;
        }
    }
}

TEST(FastPathDifferential, MixedTextCutAnywhere)
{
    /* Words and runs cut at every byte, so that a call ends anywhere in
     * or behind the word-and-run steps: inside a shift, a pair, a word. */
    for (uint64_t seed = 1; seed <= 24; seed++) {
        seeded c(seed * 7717);
        std::vector<unsigned char> text;
        while (text.size() < 160) {
            const size_t word = c.pick(4) + (c.pick(3) ? 1 : 0);
            for (size_t i = 0; i < word; i++)
                text.push_back(static_cast<unsigned char>(c.pick(8) ? 'a' + c.pick(26) : "IN \n"[c.pick(4)]));
            put_open_run(c, text, 1 + c.pick(c.pick(4) ? 12 : 20));
            text.push_back('~');
            text.push_back('}');
        }
        const uint32_t flags = seed % 3 == 0   ? ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE
                               : seed % 3 == 1 ? 0
                                               : ILLEGAL_REPLACE_HEX | ILLEGAL_HEX_TO_BYTE;
        for (size_t cut = 0; cut <= text.size(); cut++)
            for (size_t room : {4096, 200}) {
                fpdiff::differ d(flags, false);
                fpdiff::run_split(d, text, cut, room);
                ASSERT_TRUE(d.ok()) << d.failure() << "\n  seed " << seed << " cut " << cut << " room " << room;
            }
    }
}

/* Mixed text: words of 1..8 letters, now and then a space or a newline,
 * between runs of 2..12 pairs in their own shifts, to at least size bytes. */
std::vector<unsigned char> mixed_text(seeded &c, size_t size)
{
    std::vector<unsigned char> text;
    while (text.size() < size) {
        const size_t word = 1 + c.pick(8);
        for (size_t i = 0; i < word; i++)
            text.push_back(static_cast<unsigned char>(c.pick(12) ? 'a' + c.pick(26) : " \nIN"[c.pick(4)]));
        put_open_run(c, text, 2 + c.pick(11));
        text.push_back('~');
        text.push_back('}');
    }
    return text;
}

/* ASCII lines with a "~~" every third character, to at least size bytes. */
std::vector<unsigned char> doubled_tilde_text(seeded &c, size_t size)
{
    std::vector<unsigned char> text;
    while (text.size() < size) {
        for (int i = 0; i < 2; i++)
            text.push_back(static_cast<unsigned char>(c.pick(12) ? 'a' + c.pick(26) : " IN"[c.pick(3)]));
        text.push_back('~');
        text.push_back('~');
        if (c.pick(16) == 0)
            text.push_back('\n');
    }
    return text;
}

TEST(FastPathDifferential, MixedTextMeetsSomethingOddAtEveryPositionOfABlock)
{
    /* Whatever ends a stretch of plain words and runs, or of ASCII that
     * doubles its tildes, at every position of the sixty-four-byte blocks
     * the widest build takes such text in, and of the next block, in
     * either mode (or in the middle of a shift, a pair or a "~~"): the
     * blocks must stop in front of it and leave the generic loop's state. */
    const std::string odd[] = {"~~"s,      "~\n"s, "\x80"s,   "\0"s,      "I"s,     "IL--41"s, "NI--7e"s,
                               "N~{0!~}"s, "I~~"s, "~{*!~}"s, "~{\"!~}"s, "~}~{"s,  "~{~}"s,   "~"s,
                               "{"s,       "}"s,   "0~"s,     "~~~"s,     "~{0!~}"s};
    const flag_case cases[] = {{0, false},
                               {0, true},
                               {ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE, false},
                               {ILLEGAL_REPLACE_HEX | ILLEGAL_HEX_TO_BYTE, false},
                               {NON_ID_REPLACE_HEX, false},
                               {ILLEGAL_DISCARD | STR_IGNORE_NUL, true}};
    seeded c(8675309);
    const std::vector<unsigned char> bases[] = {mixed_text(c, 320), doubled_tilde_text(c, 320)};
    for (const std::vector<unsigned char> &base : bases)
        for (size_t at = 0; at < 140; at++)
            for (size_t k = 0; k < sizeof odd / sizeof odd[0]; k++) {
                std::vector<unsigned char> text(base.begin(), base.begin() + static_cast<ptrdiff_t>(at));
                text.insert(text.end(), odd[k].begin(), odd[k].end());
                text.insert(text.end(), base.begin() + static_cast<ptrdiff_t>(at), base.end());
                for (const flag_case &fc : cases)
                    for (size_t room : {4096u, 4u * static_cast<unsigned>(at) + 8}) {
                        fpdiff::differ d(fc.flags, fc.one_shot);
                        fpdiff::run_split(d, text, text.size(), room);
                        ASSERT_TRUE(d.ok()) << d.failure() << "\n  piece " << k << " at " << at << " flags " << fc.flags
                                            << " one-shot " << fc.one_shot << " room " << room;
                    }
            }
}

TEST(FastPathDifferential, EmptyCellFirstInTheBlockBehindAWholeBlock)
{
    /* A block that stops at its last byte (a pair whose column byte is a
     * tilde, across the blocks' border), the block from there whole, then
     * an empty cell, its shift in front of it or across the border, first
     * in the next block, which then converts nothing: the whole block must
     * be accounted for all the same. */
    const std::string run = "abcdef~{0!1\"2#3$4%5&6'7(8)9*~}"s;
    const std::string to_border = run + "abcdefg~{" + std::string(24, '0') + "0~~}"; /* "0~" at 63 */
    for (const std::string &empty : {"*!"s, "\"!"s})
        for (size_t fill = 0; fill < 6; fill++)
            for (const flag_case &fc :
                 {flag_case{0, false}, flag_case{ILLEGAL_DISCARD, false}, flag_case{ILLEGAL_REPLACE_HEX, true}}) {
                const std::string s = to_border + run + run + std::string(fill, 'x') + "~{" + empty + "~}" + run + run;
                const std::vector<unsigned char> text(s.begin(), s.end());
                fpdiff::differ d(fc.flags, fc.one_shot);
                fpdiff::run_split(d, text, text.size(), 4096);
                ASSERT_TRUE(d.ok()) << d.failure() << "\n  cell " << empty << " behind " << fill << " letters, flags "
                                    << fc.flags;
            }
}

TEST(FastPathDifferential, AsciiDoublingItsTildesAtEverySpacing)
{
    /* A "~~" behind one to four letters, at times up to twelve, at random,
     * from every position of a sixteen-byte block on: every way a block of
     * such text can hold its tildes, cut by the input and by the output at
     * many places. */
    seeded c(1843);
    for (size_t lead = 0; lead < 16; lead++) {
        std::vector<unsigned char> text(lead, 'x');
        while (text.size() < 2048) {
            for (size_t n = 1 + c.pick(c.pick(5) == 0 ? 12 : 4); n > 0; n--)
                text.push_back(static_cast<unsigned char>('a' + c.pick(26)));
            text.push_back('~');
            text.push_back('~');
        }
        for (size_t cut : {text.size(), size_t{1021}, size_t{1030}})
            for (size_t room : {4096u, 68u, 244u}) {
                fpdiff::differ d(0, false);
                fpdiff::run_split(d, text, cut, room);
                ASSERT_TRUE(d.ok()) << d.failure() << "\n  lead " << lead << " cut " << cut << " room " << room;
            }
    }
}

TEST(FastPathDifferential, EveryGb2312CellInMixedText)
{
    /* Every cell of a row, mapped or empty, in runs between words, so that
     * the blocks of mixed text meet each one at some position. */
    for (unsigned row = 0x21; row <= 0x77; row++) {
        seeded c(row);
        std::vector<unsigned char> text;
        for (unsigned col = 0x21; col <= 0x7E;) {
            const size_t word = 1 + c.pick(6);
            for (size_t i = 0; i < word; i++)
                text.push_back(static_cast<unsigned char>('a' + c.pick(26)));
            text.push_back('~');
            text.push_back('{');
            for (size_t n = 2 + c.pick(10); n > 0 && col <= 0x7E; n--, col++) {
                text.push_back(static_cast<unsigned char>(row));
                text.push_back(static_cast<unsigned char>(col));
            }
            text.push_back('~');
            text.push_back('}');
        }
        for (uint32_t flags :
             {0u, static_cast<uint32_t>(ILLEGAL_DISCARD), static_cast<uint32_t>(ILLEGAL_REPLACE_HEX)}) {
            fpdiff::differ d(flags, false);
            size_t pos = 0;
            while (pos < text.size() && d.ok()) {
                const size_t used = d.convert(text.data() + pos, text.size() - pos, 4096);
                pos += used > 0 ? used : 2; /* past an unmapped pair without a policy */
            }
            d.finish(8, true);
            ASSERT_TRUE(d.ok()) << d.failure() << "\n  row " << std::hex << row << " flags " << flags;
        }
    }
}

TEST(FastPathDifferential, EveryGb2312CellAloneAndInRuns)
{
    /* Each cell, mapped or empty, alone in a run with little and ample
     * room; then all cells of a row in one run, so that each also meets the
     * eight-pair steps, cut by the output at every character boundary. */
    for (unsigned row = 0x21; row <= 0x77; row++) {
        std::vector<unsigned char> run = {'~', '{'};
        for (unsigned col = 0x21; col <= 0x7E; col++) {
            const std::vector<unsigned char> one = {
                '~', '{', static_cast<unsigned char>(row), static_cast<unsigned char>(col), '~', '}', 'A'};
            for (size_t room : {2, 3, 64}) {
                fpdiff::differ d(0, false);
                d.convert(one.data(), one.size(), room);
                d.finish(8, true);
                ASSERT_TRUE(d.ok()) << d.failure() << "\n  cell " << std::hex << row << col << " room " << room;
            }
            if (gb2312_unicode_tab[(row - 0x21) * GB2312_COLS + (col - 0x21)] != GB2312_UNMAPPED) {
                run.push_back(static_cast<unsigned char>(row));
                run.push_back(static_cast<unsigned char>(col));
            }
        }
        run.push_back('~');
        run.push_back('}');
        for (size_t room : {7, 64, 1000}) {
            fpdiff::differ d(0, false);
            size_t pos = 0;
            while (pos < run.size() && d.ok()) {
                const size_t used = d.convert(run.data() + pos, run.size() - pos, room);
                if (used == 0)
                    break;
                pos += used;
            }
            d.finish(8, true);
            ASSERT_TRUE(d.ok()) << d.failure() << "\n  row " << std::hex << row << " room " << std::dec << room;
            EXPECT_EQ(pos, run.size()) << std::hex << row;
        }
    }
}

} // namespace
