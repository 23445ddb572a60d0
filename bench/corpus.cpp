/*
 * The benchmark corpus generator: a seeded xorshift generator picks
 * characters and lengths; only mapped GB2312 cells of the module's own table
 * are used, minus the few that glibc's EUC-CN maps differently or rejects
 * (ICU's HZ converter agrees with the module on every mapped cell; the
 * benchmark checks that again on the text it converts).
 */
#include <algorithm>

#include "bench/corpus.h"
#include "encodings/gb2312_tables.h"

namespace {

/* glibc's EUC-CN follows GB 2312 where the module follows GB 18030, and it
 * has no characters at D7FA..D7FE. */
const std::vector<excluded_cell> EXCLUDED = {
    {0xA1A4, "U+00B7 here, U+30FB in glibc EUC-CN"},   {0xA1AA, "U+2014 here, U+2015 in glibc EUC-CN"},
    {0xD7FA, "U+E810 here, rejected by glibc EUC-CN"}, {0xD7FB, "U+E811 here, rejected by glibc EUC-CN"},
    {0xD7FC, "U+E812 here, rejected by glibc EUC-CN"}, {0xD7FD, "U+E813 here, rejected by glibc EUC-CN"},
    {0xD7FE, "U+E814 here, rejected by glibc EUC-CN"},
};

bool excluded(uint16_t code)
{
    return std::any_of(EXCLUDED.begin(), EXCLUDED.end(), [&](const excluded_cell &e) { return e.code == code; });
}

struct cell_classes {
    std::vector<uint16_t> all, common, rare, symbols;
};

const cell_classes &classes()
{
    static const cell_classes c = [] {
        cell_classes r;
        for (int row = 0; row < GB2312_ROWS; row++)
            for (int col = 0; col < GB2312_COLS; col++) {
                if (gb2312_unicode_tab[row * GB2312_COLS + col] == GB2312_UNMAPPED)
                    continue;
                const uint16_t code = static_cast<uint16_t>(((0xA1 + row) << 8) | (0xA1 + col));
                if (excluded(code))
                    continue;
                r.all.push_back(code);
                const int row_byte = 0xA1 + row;
                if (row_byte >= 0xB0 && row_byte <= 0xD7)
                    r.common.push_back(code); /* level 1 hanzi, by frequency of use */
                else if (row_byte >= 0xD8)
                    r.rare.push_back(code); /* level 2 hanzi */
                else if (row_byte == 0xA1 || row_byte == 0xA3)
                    r.symbols.push_back(code); /* punctuation, full-width forms */
            }
        return r;
    }();
    return c;
}

const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const char PUNCT[] = ".,;:!?'\"()-";

} // namespace

const char *corpus_name(corpus_kind kind)
{
    switch (kind) {
    case corpus_kind::mixed:
        return "mixed";
    case corpus_kind::ascii:
        return "ascii";
    case corpus_kind::gb_run:
        return "gb2312-run";
    case corpus_kind::shift_1:
        return "shift-1";
    case corpus_kind::shift_2:
        return "shift-2";
    case corpus_kind::tilde_3:
        return "tilde-3";
    }
    return "?";
}

const std::vector<uint16_t> &corpus_cells()
{
    return classes().all;
}

const std::vector<excluded_cell> &corpus_excluded_cells()
{
    return EXCLUDED;
}

corpus_stream::corpus_stream(corpus_kind kind, uint64_t seed) : kind_(kind), state_(seed ? seed : 1) {}

uint64_t corpus_stream::random()
{
    /* xorshift64* */
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
}

uint16_t corpus_stream::chinese_cell()
{
    const cell_classes &c = classes();
    const unsigned p = below(100);
    const std::vector<uint16_t> &from = p < 85 ? c.common : p < 95 ? c.rare : c.symbols;
    return from[below(static_cast<unsigned>(from.size()))];
}

void corpus_stream::ascii_word(std::string &hz, std::string &euc, unsigned len)
{
    for (unsigned i = 0; i < len; i++) {
        const char ch = LETTERS[below(sizeof LETTERS - 1)];
        hz.push_back(ch);
        euc.push_back(ch);
    }
}

void corpus_stream::chinese_cells(std::string &hz, std::string &euc, unsigned count)
{
    for (unsigned i = 0; i < count; i++) {
        const uint16_t code = chinese_cell();
        hz.push_back(static_cast<char>((code >> 8) & 0x7F));
        hz.push_back(static_cast<char>(code & 0x7F));
        euc.push_back(static_cast<char>(code >> 8));
        euc.push_back(static_cast<char>(code & 0xFF));
    }
}

const char *corpus_stream::hz_tail() const
{
    return kind_ == corpus_kind::gb_run ? "~}" : "";
}

void corpus_stream::next(std::string &hz, std::string &euc)
{
    switch (kind_) {
    case corpus_kind::mixed: {
        /* A line of 20..60 characters: Chinese runs of 2..12 characters
         * between short ASCII words, each run in its own "~{" ... "~}". */
        const unsigned target = 20 + below(41);
        unsigned chars = 0;
        bool chinese = below(4) != 0;
        while (chars < target) {
            if (chinese) {
                const unsigned run = std::min(2 + below(11), target - chars);
                hz += "~{";
                chinese_cells(hz, euc, run);
                hz += "~}";
                chars += run;
            } else {
                const unsigned len = std::min(1 + below(8), target - chars);
                const bool spaced = below(2) != 0 && len + 2 <= target - chars;
                if (spaced) {
                    hz.push_back(' ');
                    euc.push_back(' ');
                }
                ascii_word(hz, euc, len);
                if (spaced) {
                    hz.push_back(' ');
                    euc.push_back(' ');
                }
                chars += len + (spaced ? 2 : 0);
            }
            chinese = !chinese;
        }
        hz.push_back('\n');
        euc.push_back('\n');
        break;
    }
    case corpus_kind::ascii: {
        /* Words and punctuation, 20..80 characters a line. */
        const unsigned target = 20 + below(61);
        unsigned chars = 0;
        while (chars < target) {
            const unsigned len = 1 + below(9);
            ascii_word(hz, euc, len);
            chars += len;
            if (below(6) == 0) {
                const char p = PUNCT[below(sizeof PUNCT - 1)];
                hz.push_back(p);
                euc.push_back(p);
                chars++;
            }
            hz.push_back(' ');
            euc.push_back(' ');
            chars++;
        }
        hz.push_back('\n');
        euc.push_back('\n');
        break;
    }
    case corpus_kind::gb_run: {
        /* One GB2312 mode run, no newlines (a newline would need "~" LF,
         * which other HZ readers take for a line continuation). */
        if (!started_)
            hz += "~{";
        chinese_cells(hz, euc, 1024);
        break;
    }
    case corpus_kind::shift_1:
    case corpus_kind::shift_2: {
        /* A line of 40 characters: `every` ASCII letters, then `every`
         * GB2312 characters in their own "~{" ... "~}", and so on. */
        const unsigned every = kind_ == corpus_kind::shift_1 ? 1 : 2;
        for (unsigned chars = 0; chars < 40; chars += 2 * every) {
            ascii_word(hz, euc, every);
            hz += "~{";
            chinese_cells(hz, euc, every);
            hz += "~}";
        }
        hz.push_back('\n');
        euc.push_back('\n');
        break;
    }
    case corpus_kind::tilde_3: {
        /* A line of 60 characters, every third one a tilde. */
        for (unsigned chars = 0; chars < 60; chars += 3) {
            ascii_word(hz, euc, 2);
            hz += "~~";
            euc.push_back('~');
        }
        hz.push_back('\n');
        euc.push_back('\n');
        break;
    }
    }
    started_ = true;
}

corpus make_corpus(corpus_kind kind, size_t bytes)
{
    corpus c{kind, {}, {}};
    c.hz.reserve(bytes + 4096);
    c.euc.reserve(bytes + 4096);
    corpus_stream s(kind);
    while (c.hz.size() < bytes)
        s.next(c.hz, c.euc);
    c.hz += s.hz_tail();
    return c;
}

std::vector<corpus> make_short_strings(size_t count)
{
    /* Each string: a line of the mixed corpus cut to its first piece of at
     * least 40 bytes that ends in ASCII mode, or the whole line. */
    std::vector<corpus> v;
    corpus_stream s(corpus_kind::mixed, 0x5403713);
    while (v.size() < count) {
        corpus c{corpus_kind::mixed, {}, {}};
        s.next(c.hz, c.euc);
        if (c.hz.size() < 40)
            continue;
        /* Cut after the first "~}" or space at or past byte 38; the EUC-CN
         * spelling is cut at the same character. */
        size_t cut = c.hz.size(), euc_cut = c.euc.size();
        bool gb = false;
        size_t euc_at = 0;
        for (size_t i = 0; i < c.hz.size(); i++) {
            if (c.hz.compare(i, 2, "~{") == 0) {
                gb = true;
                i++;
                continue;
            }
            if (c.hz.compare(i, 2, "~}") == 0) {
                gb = false;
                i++;
                if (i + 1 >= 38) {
                    cut = i + 1;
                    euc_cut = euc_at;
                    break;
                }
                continue;
            }
            euc_at += gb ? 2 : 1;
            if (gb)
                i++;
            if (!gb && i + 1 >= 38) {
                cut = i + 1;
                euc_cut = euc_at;
                break;
            }
        }
        c.hz.resize(cut);
        c.euc.resize(euc_cut);
        v.push_back(std::move(c));
    }
    return v;
}
