/*
 * The modules HZ-GB2312%EUC-CN and EUC-CN%HZ-GB2312 end to end, loaded by
 * path as a host loads them: every GB2312 cell goes either way and back
 * byte for byte (A1A4 and A1AA too, which other converters read otherwise),
 * so do the samples; what EUC-CN input is invalid and what the policies make
 * of it; any cut of the input and any output room give the one-call
 * result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/gb2312_cells.h"
#include "support/module_loader.h"

namespace {

using namespace std::string_literals;

// What iconv returns on failure; the table of invalid input also uses it as a stop value that no
// real offset can equal.
const size_t FAIL = (size_t)-1;

// In a module's name the source encoding stands before the percent sign and the target behind it.
const loaded_module &hz_to_euccn()
{
    return module_at(module_path("HZ-GB2312%EUC-CN"));
}

const loaded_module &euccn_to_hz()
{
    return module_at(module_path("EUC-CN%HZ-GB2312"));
}

// Appends what the reset writes, since an HZ run still open at the end gets its closing shift only
// there. The room covers the worst growth: a lone pair, B0A1, becomes the six bytes "~{0!~}",
// three times its size. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::string one_call(const loaded_module &m, const std::string &in, int flags = -1)
{
    conversion c(m, flags);
    const step s = c(in, 4 * in.size() + 16);
    EXPECT_EQ(s.consumed, in.size());
    EXPECT_NE(s.result, FAIL) << s.err;
    return s.out + c.end().out;
}

// Binary mode keeps the line ends as they are. A file that cannot be opened gives an empty string,
// so the caller has to check for that.
std::string file(const std::string &name)
{
    std::ifstream f(std::string(ICV_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(EuccnRoundTrip, EveryCellGoesEitherWayAndBackByteForByte)
{
    const all_gb2312_cells all;
    ASSERT_EQ(all.euccn.size(), 2u * GB2312_MAPPED);
    // Compared inside EXPECT_TRUE so that a failure does not print both texts, which hold every
    // mapped cell.
    EXPECT_TRUE(one_call(hz_to_euccn(), all.hz) == all.euccn);
    EXPECT_TRUE(one_call(euccn_to_hz(), all.euccn) == all.hz);

    /* Each cell alone, on states reused through the reset. */
    conversion to_euccn(hz_to_euccn()), to_hz(euccn_to_hz());
    for (size_t i = 0; i < all.euccn.size(); i += 2) {
        const std::string euccn = all.euccn.substr(i, 2);
        // all.hz is a single run, two bytes of shift and then the pairs in the order of all.euccn,
        // so the pair at offset i there lies at 2 + i here: the second pair, at 2, is found at 4.
        const std::string hz = "~{" + all.hz.substr(2 + i, 2) + "~}";
        std::string h = to_hz(euccn).out;
        // The writer leaves the run open after the pair, so "~}" comes from the reset. Without it
        // the next cell would start in GB2312 mode and lack its "~{".
        h += to_hz.end().out;
        ASSERT_EQ(h, hz) << hexdump(euccn);
        std::string e = to_euccn(h).out;
        e += to_euccn.end().out;
        ASSERT_EQ(hexdump(e), hexdump(euccn));
    }
}

// Both directions are checked for equality, so hz must be spelled just as the writer spells it:
// one shift around neighbouring pairs, tildes doubled, every run closed.
struct pair_case {
    const char *name;
    std::string hz;
    std::string euccn;
};

std::ostream &operator<<(std::ostream &os, const pair_case &c)
{
    return os << c.name;
}

class EuccnPairs : public testing::TestWithParam<pair_case> {};

TEST_P(EuccnPairs, HzAndEuccnConvertIntoEachOther)
{
    const pair_case &c = GetParam();
    EXPECT_EQ(hexdump(one_call(hz_to_euccn(), c.hz)), hexdump(c.euccn));
    EXPECT_EQ(hexdump(one_call(euccn_to_hz(), c.euccn)), hexdump(c.hz));
}

// A pair's code differs between the two only in the high bits: "0!" is 30 21 and becomes B0 A1. In
// "~{W~W~~}" the first two tildes after the shift are second bytes of pairs (57 7E, so D7 FE), and
// only the last one begins the closing shift.
INSTANTIATE_TEST_SUITE_P(Texts, EuccnPairs,
                         testing::Values(pair_case{"EmDashesAndMiddleDot", "~{!*!*!$~}\n"s,
                                                   "\xA1\xAA\xA1\xAA\xA1\xA4\n"s},
                                         pair_case{"TildesAndAsciiBetweenRuns", "a~~b~{0!~}c~~~{0\"~}"s,
                                                   "a~b\xB0\xA1"
                                                   "c~\xB0\xA2"s},
                                         pair_case{"PrivateUseCells", "~{W~W~~}"s, "\xD7\xFE\xD7\xFE"s},
                                         pair_case{"NulAndControls", "\0\x01~{0!~}\x7F"s, "\0\x01\xB0\xA1\x7F"s}),
                         testing::PrintToStringParamName());

TEST(EuccnRoundTrip, TheSamplesGoToEuccnAndBackByteForByte)
{
    for (const char *name : {"sample.hz", "rfc1843_continuation.hz"}) {
        SCOPED_TRACE(name);
        const std::string hz = file(name);
        ASSERT_FALSE(hz.empty());
        const std::string euccn = one_call(hz_to_euccn(), hz);
        /* What the writer writes is what it reads: once through, the HZ
         * stays as it is. */
        const std::string hz2 = one_call(euccn_to_hz(), euccn);
        // hz2 is not compared with the sample, which can hold forms the writer does not produce; a
        // lost character would show in the EUC-CN instead.
        EXPECT_TRUE(one_call(hz_to_euccn(), hz2) == euccn);
        EXPECT_TRUE(one_call(euccn_to_hz(), one_call(hz_to_euccn(), hz2)) == hz2);
    }
}

/* ---- Invalid EUC-CN ------------------------------------------------------- */

struct invalid_case {
    const char *name;
    std::string in;
    int flags;
    // Otherwise the offset of the first bad byte, which is also the count consumed: 2 for an empty
    // cell behind one pair.
    size_t stop;     /* FAIL: the call goes through */
    int err;         /* errno at the stop */
    std::string out; /* written, with the reset when the call goes through */
};

std::ostream &operator<<(std::ostream &os, const invalid_case &c)
{
    return os << c.name;
}

class EuccnInvalid : public testing::TestWithParam<invalid_case> {};

TEST_P(EuccnInvalid, StopsAtTheBadBytesOrGivesThePolicysResult)
{
    const invalid_case &c = GetParam();
    conversion conv(euccn_to_hz(), c.flags);
    const step s = conv(c.in);
    // Only a call that goes through is followed by the reset. After a stop the output is compared
    // as it stands, so a run may still be open, as in "~{0!".
    if (c.stop == FAIL) {
        EXPECT_NE(s.result, FAIL);
        EXPECT_EQ(s.consumed, c.in.size());
        EXPECT_EQ(s.out + conv.end().out, c.out);
    } else {
        EXPECT_EQ(s.result, FAIL);
        EXPECT_EQ(s.err, c.err);
        EXPECT_EQ(s.consumed, c.stop);
        EXPECT_EQ(s.out, c.out);
    }
}

// What is dropped depends on why the bytes are bad. B0 before "A" loses only B0, and the "A" is
// read afresh; A2A1 is a well-formed pair without a character and goes as a whole. A replacement
// is ASCII, so it closes the run around it and the next pair opens another. The hex form spells
// each byte of the cell on its own.
INSTANTIATE_TEST_SUITE_P(Bytes, EuccnInvalid,
                         testing::Values(invalid_case{"ByteThatStartsNothing",
                                                      "a\x80"
                                                      "b"s,
                                                      0, 1, EILSEQ, "a"},
                                         invalid_case{"EmptyCellAfterAPair", "\xB0\xA1\xA2\xA1"s, 0, 2, EILSEQ, "~{0!"},
                                         invalid_case{"PairPastTheLastRow", "\xF8\xA1"s, 0, 0, EILSEQ, ""},
                                         invalid_case{"FirstByteAtTheEnd", "a\xB0"s, 0, 1, EINVAL, "a"},
                                         invalid_case{"DroppedFirstByteLeavesTheNextByte",
                                                      "\xB0"
                                                      "A\xB0\xA1"s,
                                                      ILLEGAL_DISCARD, FAIL, 0, "A~{0!~}"},
                                         invalid_case{"DroppedEmptyCellIsBothBytes", "\xA2\xA1\xB0\xA1"s,
                                                      ILLEGAL_DISCARD, FAIL, 0, "~{0!~}"},
                                         invalid_case{"ReplacedInsideARun", "\xB0\xA1\xFF\xB0\xA1"s,
                                                      STR_REPLACE_INVALID, FAIL, 0, "~{0!~}?~{0!~}"},
                                         invalid_case{"HexOfAnEmptyCell", "\xA2\xA1"s, ILLEGAL_REPLACE_HEX, FAIL, 0,
                                                      "IL--A2IL--A1"}),
                         testing::PrintToStringParamName());

/* ---- Splits ------------------------------------------------------------- */

TEST(EuccnSplits, AnyCutAndAnyRoomGiveTheOneCallResult)
{
    // Holds doubled tildes, neighbouring pairs, a newline and a pair ending in a tilde right
    // before a closing shift, so that some cut falls inside each kind of sequence.
    const std::string hz = "ab~~c~{0!0\"!*!$~}d\n~{W~~}~~e"s;
    const std::string euccn = one_call(hz_to_euccn(), hz);
    // Pointers to the modules, so that the pairs do not copy them.
    for (const auto &[m, in] : {std::pair{&hz_to_euccn(), hz}, std::pair{&euccn_to_hz(), euccn}}) {
        const std::string whole = one_call(*m, in);
        // Both ends are included, so one piece is empty at cut 0 and at cut in.size().
        for (size_t cut = 0; cut <= in.size(); cut++)
            for (size_t room : {4, 5, 7, 64}) {
                // The smallest room, 4, is exactly what a shift and its first pair take, as in
                // "~{0!".
                const std::vector<size_t> cuts = {cut};
                // Each combination gets a new conversion, so no shift state carries over from the
                // one before. The expected text includes the reset's bytes, so the pieces must
                // deliver those too.
                ASSERT_EQ(convert_in_pieces(conversion(*m), in, cuts, room), whole)
                    << "cut " << cut << " room " << room;
            }
    }
}

} // namespace
