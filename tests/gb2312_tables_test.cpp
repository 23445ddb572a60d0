/*
 * Checks the generated GB2312 tables without trusting their generator: which
 * of the 8178 cells are mapped, against a table of column ranges written out
 * here; every mapped value, against glibc's GB18030 converter; and the reverse
 * table, against the forward one.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <vector>

#include "encodings/gb2312_tables.h"

namespace {

// Cells are addressed in two ways here: as an index counted row by row, which the loops over the
// tables use, and as a two-byte code, which the range table, the converter and the failure
// messages use. code_of_cell turns an index into a code, and forward looks a code up. The range
// table is first checked against separate counts of empty cells and then decides which cells must
// be mapped. With the forward table compared to it and to glibc, the 16-bit and reverse tables are
// compared to the forward one. Row and column bytes both start at this value.
constexpr unsigned kFirstByte = 0xA1;

// Mapped cells as blocks of rows and inclusive column ranges. Rows A1, A3 and
// B0..F7 are full and AA..AF are empty; every cell outside these blocks is
// empty, even where GB 18030 has a character for it.
struct MappedBlock {
    unsigned first_row, last_row, first_col, last_col;
};
// Blocks do not overlap, and a row with gaps takes several. Row A2 has 50 + 10 + 12 = 72 mapped
// cells, which leaves 22 of its 94 empty.
constexpr MappedBlock kMappedBlocks[] = {
    {0xA1, 0xA1, 0xA1, 0xFE}, {0xA2, 0xA2, 0xB1, 0xE2}, {0xA2, 0xA2, 0xE5, 0xEE}, {0xA2, 0xA2, 0xF1, 0xFC},
    {0xA3, 0xA3, 0xA1, 0xFE}, {0xA4, 0xA4, 0xA1, 0xF3}, {0xA5, 0xA5, 0xA1, 0xF6}, {0xA6, 0xA6, 0xA1, 0xB8},
    {0xA6, 0xA6, 0xC1, 0xD8}, {0xA7, 0xA7, 0xA1, 0xC1}, {0xA7, 0xA7, 0xD1, 0xF1}, {0xA8, 0xA8, 0xA1, 0xBA},
    {0xA8, 0xA8, 0xC5, 0xE9}, {0xA9, 0xA9, 0xA4, 0xEF}, {0xB0, 0xF7, 0xA1, 0xFE},
};

bool should_be_mapped(unsigned row, unsigned col)
{
    for (const MappedBlock &b : kMappedBlocks)
        if (row >= b.first_row && row <= b.last_row && col >= b.first_col && col <= b.last_col)
            return true;
    return false;
}

// Inverse of the index arithmetic in forward. Index 1410 is 15 * 94 + 0, so it gives row byte 0xB0
// and column byte 0xA1, code 0xB0A1. The index must be below GB2312_CELLS, or the row byte runs
// past 0xF7.
unsigned code_of_cell(std::size_t index)
{
    return ((kFirstByte + index / GB2312_COLS) << 8) | (kFirstByte + index % GB2312_COLS);
}

// Both bytes must lie in the table's ranges, 0xA1..0xF7 and 0xA1..0xFE. Nothing is checked here,
// and a smaller byte would wrap in the unsigned subtraction and index far outside the table.
uint32_t forward(unsigned code)
{
    std::size_t row = ((code >> 8) & 0xFF) - kFirstByte;
    std::size_t col = (code & 0xFF) - kFirstByte;
    return gb2312_unicode_tab[row * GB2312_COLS + col];
}

// glibc's GB18030 converter, one two-byte code at a time.
class Gb18030Reference {
public:
    Gb18030Reference() : cd_(iconv_open("UCS-4LE", "GB18030")) {}
    // iconv_open reports failure as (iconv_t)-1, which must not be passed to iconv_close.
    ~Gb18030Reference()
    {
        if (ok())
            iconv_close(cd_);
    }
    // The object owns its descriptor; a copy would close it a second time.
    Gb18030Reference(const Gb18030Reference &) = delete;
    Gb18030Reference &operator=(const Gb18030Reference &) = delete;

    // Must hold before decode is called, since a failed open is only recorded in cd_.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The single code point glibc gives for the code, or nothing.
    std::optional<uint32_t> decode(unsigned code)
    {
        char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        // Room for four code points, so that a code that decodes to more than one is seen by its
        // length and not reported as a full buffer.
        unsigned char out[16] = {};
        char *inp = in;
        char *outp = reinterpret_cast<char *>(out);
        size_t in_left = sizeof in, out_left = sizeof out;
        // A call without buffers puts the converter back in its initial state, so nothing from an
        // earlier code, even a failed one, affects this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &inp, &in_left, &outp, &out_left) == static_cast<size_t>(-1))
            return std::nullopt;
        // Success means both input bytes were consumed and exactly one four-byte code point came
        // out.
        if (in_left != 0 || sizeof out - out_left != 4)
            return std::nullopt;
        // Assembled byte by byte from little-endian output, so the result does not depend on the
        // host's byte order.
        return uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
    }

private:
    iconv_t cd_;
};

// Tests the range table itself, before other tests rely on it: a mistyped column bound changes a
// row's count. The listed counts add up to 728, and 8178 - 728 = 7450 mapped cells.
TEST(Gb2312Tables, RangeTableLeavesTheKnownNumberOfEmptyCellsPerRow)
{
    // Empty cells per row byte; rows not listed are full.
    const std::array<std::pair<unsigned, unsigned>, 13> empty_per_row = {{
        {0xA2, 22},
        {0xA4, 11},
        {0xA5, 8},
        {0xA6, 46},
        {0xA7, 28},
        {0xA8, 31},
        {0xA9, 18},
        {0xAA, 94},
        {0xAB, 94},
        {0xAC, 94},
        {0xAD, 94},
        {0xAE, 94},
        {0xAF, 94},
    }};
    unsigned total_mapped = 0;
    for (unsigned row = kFirstByte; row < kFirstByte + GB2312_ROWS; row++) {
        unsigned empty = 0;
        for (unsigned col = kFirstByte; col < kFirstByte + GB2312_COLS; col++)
            empty += !should_be_mapped(row, col);
        unsigned expected = 0;
        for (const auto &[r, n] : empty_per_row)
            if (r == row)
                expected = n;
        EXPECT_EQ(empty, expected) << "row " << std::hex << row;
        total_mapped += GB2312_COLS - empty;
    }
    EXPECT_EQ(total_mapped, unsigned{GB2312_MAPPED});
}

TEST(Gb2312Tables, EveryCellIsMappedExactlyWhereTheRangeTableSays)
{
    // 87 rows of 94 columns.
    static_assert(std::size(gb2312_unicode_tab) == 8178);
    for (std::size_t i = 0; i < GB2312_CELLS; i++) {
        unsigned code = code_of_cell(i);
        bool mapped = gb2312_unicode_tab[i] != GB2312_UNMAPPED;
        EXPECT_EQ(mapped, should_be_mapped(code >> 8, code & 0xFF))
            << "cell " << std::hex << code << " holds " << gb2312_unicode_tab[i];
    }
}

TEST(Gb2312Tables, EveryMappedCellHoldsWhatGlibcGb18030Gives)
{
    Gb18030Reference glibc;
    ASSERT_TRUE(glibc.ok()) << "glibc has no GB18030 to UCS-4LE converter";
    unsigned checked = 0;
    for (std::size_t i = 0; i < GB2312_CELLS; i++) {
        if (gb2312_unicode_tab[i] == GB2312_UNMAPPED)
            continue;
        unsigned code = code_of_cell(i);
        std::optional<uint32_t> expected = glibc.decode(code);
        // Has to be an ASSERT: it leaves the test before the empty optional would be dereferenced
        // below.
        ASSERT_TRUE(expected.has_value()) << "glibc cannot decode " << std::hex << code;
        EXPECT_EQ(gb2312_unicode_tab[i], *expected) << "cell " << std::hex << code;
        checked++;
    }
    // Unmapped cells are skipped above, so without this count a table with too many empty cells
    // would pass.
    EXPECT_EQ(checked, unsigned{GB2312_MAPPED});
}

// Distinct values are what makes a one-to-one reverse table possible. The bounds are the code
// points of that table's first and last entries.
TEST(Gb2312Tables, MappedValuesAreDistinctAndBetweenA4AndFFE5)
{
    std::set<uint32_t> seen;
    for (std::size_t i = 0; i < GB2312_CELLS; i++) {
        uint32_t v = gb2312_unicode_tab[i];
        if (v == GB2312_UNMAPPED)
            continue;
        EXPECT_GE(v, 0x00A4u) << "cell " << std::hex << code_of_cell(i);
        EXPECT_LE(v, 0xFFE5u) << "cell " << std::hex << code_of_cell(i);
        EXPECT_TRUE(seen.insert(v).second) << "U+" << std::hex << v << " appears twice";
    }
    EXPECT_EQ(seen.size(), std::size_t{GB2312_MAPPED});
}

// Fixed values that hold whatever the installed glibc says. 0xF7FE is the very last cell: row 86,
// column 93, index 86 * 94 + 93 = 8177.
TEST(Gb2312Tables, SampleCellsHoldTheirCodePoints)
{
    const std::pair<unsigned, uint32_t> samples[] = {
        {0xA1A1, 0x3000}, {0xA1A4, 0x00B7}, // MIDDLE DOT, not U+30FB
        {0xA1AA, 0x2014},                   // EM DASH, not U+2015
        {0xA3A4, 0xFFE5}, {0xB0A1, 0x554A}, {0xD7F9, 0x5EA7}, {0xF7FE, 0x9F44},
    };
    for (const auto &[code, value] : samples)
        EXPECT_EQ(forward(code), value) << "cell " << std::hex << code;
}

// These five cells end row D7, right after 0xD7F9. They count as mapped, which is why the range
// table can treat B0..F7 as one full block.
TEST(Gb2312Tables, CellsD7FAToD7FEHoldPrivateUseE810ToE814)
{
    for (unsigned i = 0; i < 5; i++)
        EXPECT_EQ(forward(0xD7FA + i), 0xE810u + i) << "cell " << std::hex << 0xD7FA + i;
}

// Each range stays within one row, so adding 1 to the code moves to the next column and never
// leaves the valid column bytes.
TEST(Gb2312Tables, CellsThatOnlyGb18030FillsAreEmpty)
{
    for (unsigned code = 0xA2A1; code <= 0xA2AA; code++)
        EXPECT_EQ(forward(code), GB2312_UNMAPPED) << std::hex << code;
    for (unsigned code = 0xA6E0; code <= 0xA6F5; code++)
        EXPECT_EQ(forward(code), GB2312_UNMAPPED) << std::hex << code;
    for (unsigned code = 0xA8BB; code <= 0xA8C0; code++)
        EXPECT_EQ(forward(code), GB2312_UNMAPPED) << std::hex << code;
    EXPECT_EQ(forward(0xAAA1), GB2312_UNMAPPED);
}

TEST(Gb2312Tables, SixteenBitTableHoldsTheSameCells)
{
    for (std::size_t i = 0; i < GB2312_CELLS; i++) {
        const uint32_t wide = gb2312_unicode_tab[i];
        EXPECT_NE(wide, 0u) << std::hex << code_of_cell(i); /* 0 in the 16-bit table: an empty cell */
        // The two tables mark empty cells with different constants, so the marker is translated
        // before comparing. Mapped values are compared as they are; none exceeds 0xFFE5, so they
        // fit 16 bits.
        EXPECT_EQ(gb2312_unicode16_tab[i], wide == GB2312_UNMAPPED ? GB2312_UNMAPPED16 : wide)
            << std::hex << code_of_cell(i);
    }
}

// Strict order also rules out a code point listed twice, and it is the order a binary search by
// code point needs.
TEST(Gb2312Tables, ReverseTableIsStrictlyAscendingByCodePoint)
{
    static_assert(std::size(unicode_gb2312_tab) == 7450);
    for (std::size_t i = 1; i < GB2312_MAPPED; i++)
        EXPECT_LT(unicode_gb2312_tab[i - 1].ucs4, unicode_gb2312_tab[i].ucs4) << "entry " << i;
}

// Each entry must lead to a forward cell with the same code point, and no two entries to the same
// cell. For example, 0xA1E8 is row 0, column 71, so cell 71 must hold U+00A4.
TEST(Gb2312Tables, ReverseEntriesInvertTheForwardCellsOneToOne)
{
    std::vector<bool> covered(GB2312_CELLS, false);
    for (std::size_t i = 0; i < GB2312_MAPPED; i++) {
        const unicode_gb2312_entry &e = unicode_gb2312_tab[i];
        unsigned row = e.gb >> 8, col = e.gb & 0xFF;
        // Stops the test before an out-of-range code is used as an index into the table and into
        // covered.
        ASSERT_TRUE(e.gb <= 0xFFFF && row >= kFirstByte && row < kFirstByte + GB2312_ROWS && col >= kFirstByte &&
                    col < kFirstByte + GB2312_COLS)
            << "entry " << i << " has code " << std::hex << e.gb;
        std::size_t cell = (row - kFirstByte) * GB2312_COLS + (col - kFirstByte);
        EXPECT_EQ(gb2312_unicode_tab[cell], e.ucs4) << "entry " << i << ", code " << std::hex << e.gb;
        EXPECT_FALSE(covered[cell]) << "code " << std::hex << e.gb << " appears twice";
        covered[cell] = true;
    }
    // The other direction: a mapped cell that no entry reached shows up here.
    for (std::size_t i = 0; i < GB2312_CELLS; i++)
        EXPECT_EQ(covered[i], gb2312_unicode_tab[i] != GB2312_UNMAPPED) << "cell " << std::hex << code_of_cell(i);
}

TEST(Gb2312Tables, ReverseTableStartsAndEndsWithTheKnownEntries)
{
    const unicode_gb2312_entry first[] = {{0x00A4, 0xA1E8}, {0x00A7, 0xA1EC}, {0x00A8, 0xA1A7}};
    const unicode_gb2312_entry last[] = {{0xFFE0, 0xA1E9}, {0xFFE1, 0xA1EA}, {0xFFE3, 0xA3FE}, {0xFFE5, 0xA3A4}};
    for (std::size_t i = 0; i < std::size(first); i++) {
        EXPECT_EQ(unicode_gb2312_tab[i].ucs4, first[i].ucs4) << "entry " << i;
        EXPECT_EQ(unicode_gb2312_tab[i].gb, first[i].gb) << "entry " << i;
    }
    // Index of the first of the last four entries: 7450 - 4 = 7446.
    const std::size_t tail = GB2312_MAPPED - std::size(last);
    for (std::size_t i = 0; i < std::size(last); i++) {
        EXPECT_EQ(unicode_gb2312_tab[tail + i].ucs4, last[i].ucs4) << "entry " << tail + i;
        EXPECT_EQ(unicode_gb2312_tab[tail + i].gb, last[i].gb) << "entry " << tail + i;
    }
}

} // namespace
