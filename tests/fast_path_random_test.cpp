/*
 * Random inputs through a module's specialised loop against the generic
 * loop, the cases every loop shares: random text of the reader's encoding
 * under random bits and splits (most calls the loop's, and its baseline
 * build's where another build runs); random bytes, mostly of those the
 * reader's encoding uses, under random bits and splits; and long text of
 * plain runs through host-sized buffers, so that the loop's steps meet
 * buffer ends at every alignment. One row per reader's encoding; each test
 * program takes the row of the module it links.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encodings/EUC-CN.h"
#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "encodings/UTF-8.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/generic_iconv.h"
#include "support/fast_path_differ.h"
#include "support/fast_path_pair.h"
#include "support/utf8_text.h"

using namespace std::string_literals;

namespace {

using fpdiff::seeded;

/* HZ text: words and GB2312 runs of up to 200 characters in their shifts,
 * now and then a stretch of everything else the text maker writes. */
std::vector<unsigned char> long_hz_text(seeded &c)
{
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
    return text;
}

/* UCS-4LE text: runs of up to 200 ASCII letters or GB2312 characters, now
 * and then a stretch of everything else the text maker writes. */
std::vector<unsigned char> long_ucs4_text(seeded &c)
{
    std::vector<unsigned char> text;
    while (text.size() < 80000) {
        if (c.pick(8) == 0) {
            const std::vector<unsigned char> part = fpdiff::make_ucs4_text(c, 4);
            text.insert(text.end(), part.begin(), part.end());
        }
        const size_t n = c.pick(200);
        const bool gb = c.pick(2) != 0;
        for (size_t i = 0; i < n; i++) {
            const uint32_t u = gb ? unicode_gb2312_tab[c.pick(GB2312_MAPPED)].ucs4 : 'a' + c.pick(26);
            for (int k = 0; k < 4; k++)
                text.push_back(static_cast<unsigned char>(u >> (8 * k)));
        }
    }
    return text;
}

/* UTF-8 text: runs of up to 200 ASCII letters or GB2312 characters (of
 * two and of three bytes), now and then a stretch of everything else the
 * text maker writes. */
std::vector<unsigned char> long_utf8_text(seeded &c)
{
    std::vector<unsigned char> text;
    while (text.size() < 80000) {
        if (c.pick(8) == 0) {
            const std::vector<unsigned char> part = fpdiff::make_utf8_text(c, 4);
            text.insert(text.end(), part.begin(), part.end());
        }
        const size_t n = c.pick(200);
        const bool gb = c.pick(2) != 0;
        for (size_t i = 0; i < n; i++) {
            const uint32_t u = gb ? unicode_gb2312_tab[c.pick(GB2312_MAPPED)].ucs4 : 'a' + c.pick(26);
            const std::string bytes = utf8_of(u);
            text.insert(text.end(), bytes.begin(), bytes.end());
        }
    }
    return text;
}

/* EUC-CN text: words and runs of up to 200 pairs of the full rows, now and
 * then a stretch of everything else the text maker writes. */
std::vector<unsigned char> long_euccn_text(seeded &c)
{
    std::vector<unsigned char> text;
    while (text.size() < 20000) {
        if (c.pick(8) == 0) {
            const std::vector<unsigned char> part = fpdiff::make_euccn_text(c, 8);
            text.insert(text.end(), part.begin(), part.end());
        }
        const size_t n = c.pick(200);
        const bool gb = c.pick(2) != 0;
        for (size_t i = 0; i < n; i++) {
            if (gb) {
                text.push_back(static_cast<unsigned char>(0xB0 + c.pick(0x48)));
                text.push_back(static_cast<unsigned char>(0xA1 + c.pick(0x5E)));
            } else {
                text.push_back(static_cast<unsigned char>('a' + c.pick(26)));
            }
        }
    }
    return text;
}

struct random_texts {
    const char *name;
    const encoding_desc *reader;
    std::string alphabet; /* two random bytes in three are from here */
    size_t max_bytes;     /* random inputs of 1 up to this many bytes */
    std::vector<unsigned char> (*long_text)(seeded &c);
    uint32_t long_flags[2]; /* the long text's bits: one of these */
    size_t max_part;        /* input bytes a call: 1 up to this many */
    size_t room_unit;       /* output room: a random number of these, and 0..3 bytes */
    size_t room_units;
};

const random_texts ROWS[] = {
    /* Mostly the bytes HZ uses, so that the reader gets past the first one. */
    {"HzGb2312", &hzgb2312_desc, "~{}\n!0Aw\x7E\x21\x77\x7F", 80, long_hz_text, {0, ILLEGAL_DISCARD}, 9000, 4, 3000},
    /* Mostly bytes of small and of BMP code points, so that whole
     * characters occur. */
    {"Ucs4le",
     &ucs4le_desc,
     "\x00\x00\x00\x41\x7E\x0A\x4A\x55\x4E\xFE\xFF\x30\xD8\x80"s,
     120,
     long_ucs4_text,
     {NON_ID_DISCARD, ILLEGAL_DISCARD | STR_REPLACE_INVALID},
     30000,
     1,
     9000},
    /* Mostly lead and continuation bytes of the sequences the loops take,
     * so that they meet every way. */
    {"Utf8",
     &utf8_desc,
     "\x41\x7E\x0A\x00\xE5\x95\x8A\xE4\xB8\x80\xC2\xB7\xE0\xED\xA0\xF0\x9F\xC0"s,
     120,
     long_utf8_text,
     {NON_ID_DISCARD, ILLEGAL_DISCARD | STR_REPLACE_INVALID},
     30000,
     1,
     9000},
    /* Mostly first and second bytes of pairs, in rows full and not, and
     * bytes that start nothing. */
    {"Euccn",
     &euccn_desc,
     "\x00\x41\x7E\x0A\xB0\xA1\xA2\xD7\xFE\xF7\xF8\x80\xFF"s,
     120,
     long_euccn_text,
     {ILLEGAL_DISCARD, STR_REPLACE_INVALID},
     9000,
     2,
     3000},
};

/* The row of the reader of the module this program links. */
const random_texts &this_row()
{
    const fpdiff::opened c;
    for (const random_texts &row : ROWS)
        if (row.reader == c.st->from_enc)
            return row;
    ADD_FAILURE() << "no row for this module's reader";
    return ROWS[0];
}

TEST(FastPathDifferential, RandomTextBitsAndSplits)
{
    const random_texts &row = this_row();
    SCOPED_TRACE(row.name);
    size_t fast = 0, calls = 0, baseline = 0;
    bool runs_baseline = false;
    for (uint64_t seed = 1; seed <= 4000; seed++) {
        seeded c(seed);
        const uint32_t flags = fpdiff::pick_flags(c);
        const bool one_shot = c.pick(4) == 0;
        const std::vector<unsigned char> text = fpdiff::make_text_for(row.reader, c, 1 + c.pick(40));
        fpdiff::differ d(flags, one_shot);
        ASSERT_TRUE(fpdiff::run_scenario(d, text, c)) << d.failure() << "\n  seed " << seed;
        fast += d.counts().fast_calls;
        calls += d.counts().calls;
        baseline += d.counts().baseline_calls;
        runs_baseline = runs_baseline || d.runs_baseline();
    }
    /* Most of the calls must have been the specialised loop's, and where
     * the processor takes another build of it, its baseline's too. */
    EXPECT_GT(fast, calls / 3);
    if (runs_baseline) {
        EXPECT_EQ(baseline, fast);
    }
}

TEST(FastPathDifferential, RandomBytes)
{
    const random_texts &row = this_row();
    SCOPED_TRACE(row.name);
    for (uint64_t seed = 1; seed <= 1500; seed++) {
        seeded c(seed * 7919);
        std::vector<unsigned char> text(1 + c.pick(row.max_bytes));
        for (unsigned char &b : text)
            b = c.pick(3) ? static_cast<unsigned char>(row.alphabet[c.pick(row.alphabet.size())])
                          : static_cast<unsigned char>(c.pick(256));
        fpdiff::differ d(fpdiff::pick_flags(c), c.pick(4) == 0);
        ASSERT_TRUE(fpdiff::run_scenario(d, text, c)) << d.failure() << "\n  seed " << seed;
    }
}

TEST(FastPathDifferential, LongTextThroughHostSizedBuffers)
{
    const random_texts &row = this_row();
    SCOPED_TRACE(row.name);
    for (uint64_t seed = 1; seed <= 40; seed++) {
        seeded c(seed);
        const std::vector<unsigned char> text = row.long_text(c);
        fpdiff::differ d(row.long_flags[c.pick(2) ? 0 : 1], false);
        size_t pos = 0;
        while (pos < text.size() && d.ok()) {
            const size_t len = std::min(text.size() - pos, static_cast<size_t>(1 + c.pick(row.max_part)));
            const size_t room = row.room_unit * c.pick(row.room_units) + c.pick(4);
            const size_t used = d.convert(text.data() + pos, len, room);
            pos += used;
            if (used == 0 && room >= 8)
                pos++; /* input the bits do not cover: skip a byte */
        }
        d.finish(64, true);
        ASSERT_TRUE(d.ok()) << d.failure() << "\n  seed " << seed;
    }
}

} // namespace
