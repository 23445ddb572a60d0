/*
 * Deterministic benchmark text, in two spellings of the same characters:
 * HZ-GB2312 (what the module reads) and EUC-CN (the same GB2312 bytes with
 * bit 7 set and no shift sequences, what glibc's nearest converter reads).
 *
 * The main kinds: mixed Chinese text with short ASCII words and a newline every
 * 20 to 60 characters, written as an HZ encoder writes it (one "~{" ... "~}"
 * pair around each Chinese run, newlines in ASCII mode); plain ASCII text;
 * one long GB2312 run. The same seed gives the same bytes on every machine.
 * The generator is a stream, so a corpus of any length can be made in fixed
 * memory.
 */
#ifndef BENCH_CORPUS_H
#define BENCH_CORPUS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* mixed, ascii, gb_run: the throughput corpora. shift_1, shift_2: ASCII and
 * GB2312 alternating every character / every two characters, so that nearly
 * every character crosses a shift sequence; tilde_3: ASCII with a doubled
 * tilde as every third character. */
enum class corpus_kind { mixed, ascii, gb_run, shift_1, shift_2, tilde_3 };

const char *corpus_name(corpus_kind kind);

/* The GB2312 cells the generator draws from, as EUC-CN codes (0xB0A1...):
 * every mapped cell except those another converter in the comparison maps
 * differently or not at all, so that all of them write the same bytes. */
const std::vector<uint16_t> &corpus_cells();
/* The cells left out, and why, for the report. */
struct excluded_cell {
    uint16_t code;
    const char *reason;
};
const std::vector<excluded_cell> &corpus_excluded_cells();

class corpus_stream {
public:
    explicit corpus_stream(corpus_kind kind, uint64_t seed = 0x48A5C0FFEE2312ULL);

    /* Appends the next piece of text (a line, or a stretch of the GB2312
     * run) to both strings. */
    void next(std::string &hz, std::string &euc);
    /* What ends the HZ text in ASCII mode: "~}" for the GB2312 run. */
    const char *hz_tail() const;

private:
    uint64_t random();
    unsigned below(unsigned n) { return static_cast<unsigned>(random() % n); }
    uint16_t chinese_cell();
    void ascii_word(std::string &hz, std::string &euc, unsigned len);
    /* count GB2312 cells, as HZ pairs and as EUC-CN pairs */
    void chinese_cells(std::string &hz, std::string &euc, unsigned count);

    corpus_kind kind_;
    uint64_t state_;
    bool started_ = false;
};

struct corpus {
    corpus_kind kind;
    std::string hz;
    std::string euc;
};

/* A corpus whose HZ text holds at least `bytes` bytes and ends in ASCII mode. */
corpus make_corpus(corpus_kind kind, size_t bytes);

/* count short strings of about 40 bytes of HZ text each, mixed Chinese and
 * ASCII, each ending in ASCII mode, with their EUC-CN spelling. */
std::vector<corpus> make_short_strings(size_t count);

#endif
