/*
 * The newline counter behind icvconv's line numbers: the same count for any
 * cut of the stream into pieces, for one-, two- and four-byte units in both
 * byte orders, and across the long runs its wide steps take.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/encoding_traits.h"

namespace {

uint64_t count_in_pieces(newline_unit unit, const std::string &bytes, size_t piece)
{
    line_counter lines(unit);
    for (size_t at = 0; at < bytes.size(); at += piece)
        lines.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    return lines.line() - 1;
}

TEST(LineCounter, CountsNewlineUnitsWhateverThePieces)
{
    const std::string many(5000, '\n'); // more than one lane of the wide step can hold
    struct Case {
        const char *what;
        newline_unit unit;
        std::string bytes;
        uint64_t newlines;
    } cases[] = {
        {"bytes", {1, false}, "a\nb\n\nc", 3},
        {"only newlines", {1, false}, many, 5000},
        {"newlines among text", {1, false}, std::string(70, 'x') + many + "y\n", 5001},
        {"UCS-4LE", {4, false}, std::string("\n\0\0\0A\0\0\0\0\0\0\n\n\0\0\0", 16), 2},
        {"UCS-4BE", {4, true}, std::string("\0\0\0\n\n\0\0\0\0\0\0\n", 12), 2},
        {"UTF-16LE", {2, false}, std::string("\n\0\0\n\n\0", 6), 2},
        {"UTF-16BE", {2, true}, std::string("\0\n\n\0\0\n", 6), 2},
        {"UCS-4LE cut unit at the end", {4, false}, std::string("\n\0\0\0\n\0", 6), 1},
    };
    for (const Case &c : cases)
        for (size_t piece :
             {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{16}, size_t{17}, size_t{4097}, c.bytes.size() + 1})
            EXPECT_EQ(count_in_pieces(c.unit, c.bytes, piece), c.newlines) << c.what << ", pieces of " << piece;
}

} // namespace
