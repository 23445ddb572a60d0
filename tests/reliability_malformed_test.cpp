/*
 * Malformed HZ-GB2312 through the module: every kind of byte the reader
 * rejects, a stray tilde before every kind of byte that cannot follow it
 * (and a well-formed pair that GB2312 leaves empty), placed at the
 * start, in the middle and at the end of a stream, with the stream cut at
 * every input position and the output filled one character at a time, under
 * no policy and under each illegal-input policy. The error, the offset at
 * which it is reported, and the output around it must be right in each case.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/module_loader.h"

namespace {

const size_t FAIL = (size_t)-1;

// A rejected read: the mode it happens in and the bytes of the read from its
// first byte through the byte that is refused. Behind a stray tilde, the
// byte it cannot take is read again as what it is: a character, or (when
// behind_rejected) one more rejected byte.
struct bad_read {
    const char *name;
    bool gb_mode;
    std::string bytes;
    std::string behind = "";     // read again after the rejected bytes
    std::string behind_out = ""; // its UCS-4LE, unless rejected
    bool behind_rejected = false;
};

// One case per rejecting row of the reader's grammar, with both ends of the
// byte ranges that a row covers.
const bad_read BAD_READS[] = {
    {"AsciiModeHighBitByte80", false, "\x80"},
    {"AsciiModeHighBitByteFF", false, "\xFF"},
    {"AsciiModeShiftOut", false, "~", "}", ucs4le({'}'})},
    {"AsciiModeTildeLetter", false, "~", "x", ucs4le({'x'})},
    {"AsciiModeTildeNul", false, "~", std::string("\0", 1), ucs4le({0})},
    {"AsciiModeTildeHighBit", false, "~", "\xFF", "", true},
    {"GbModeShiftIn", true, "~", "{", "", true},
    {"GbModeDoubledTilde", true, "~", "~\n", ucs4le({'\n'})},
    {"GbModeTildeLetter", true, "~", "x", "", true},
    {"GbModeTildeHighBit", true, "~", "\x80", "", true},
    {"GbModeRowByteNul", true, std::string("\0", 1)},
    {"GbModeRowByteSpace", true, " "},
    {"GbModeBareNewline", true, "\n"},
    {"GbModeRowByte78", true, "x"},
    {"GbModeRowByte7D", true, "}"},
    {"GbModeRowByte7F", true, "\x7F"},
    {"GbModeRowByte80", true, "\x80"},
    {"GbModeRowByteFF", true, "\xFF"},
    {"GbModeColumnByteNul", true, std::string("0\0", 2)},
    {"GbModeColumnByteSpace", true, "0 "},
    {"GbModeColumnByte7F", true, "0\x7F"},
    {"GbModeColumnByteFF", true, "0\xFF"},
    // Well-formed, but the cell is empty: rejected by the conversion, not the reader.
    {"GbModeUnmappedCell", true, "*!"},
};

enum placement { AT_START, IN_MIDDLE, AT_END };

const char *const PLACEMENT_NAMES[] = {"AtStart", "InMiddle", "AtEnd"};

void PrintTo(const bad_read &r, std::ostream *os)
{
    *os << r.name;
}
void PrintTo(placement p, std::ostream *os)
{
    *os << PLACEMENT_NAMES[p];
}

// A stream with the bad read in it, and what is known about it.
struct stream {
    std::string bytes;
    size_t cycle_start;    // where the failing cycle begins: the offset reported
    size_t bad_end;        // just past the rejected bytes
    bool opens_with_shift; // the failing cycle begins with the shift into GB2312 mode
    std::string before;    // UCS-4LE written before the bad read
    std::string after;     // UCS-4LE of the text after it
};

stream build(const bad_read &r, placement p)
{
    // Text in front ends in the bad read's mode right after a character; the
    // text behind continues in that mode, since a rejected read leaves it.
    const std::string lead = r.gb_mode ? "ab~{0!" : "ab~{0!~}c";
    const std::string lead_out = r.gb_mode ? ucs4le({'a', 'b', 0x554A}) : ucs4le({'a', 'b', 0x554A, 'c'});
    const std::string tail = r.gb_mode ? "0\"~}z" : "yz";
    const std::string tail_out = r.gb_mode ? ucs4le({0x963F, 'z'}) : ucs4le({'y', 'z'});

    stream s;
    if (p == AT_START) {
        // In GB2312 mode the shift into it is read with the bad bytes.
        s.bytes = (r.gb_mode ? "~{" : "") + r.bytes + r.behind + tail;
        s.cycle_start = 0;
        s.bad_end = (r.gb_mode ? 2 : 0) + r.bytes.size();
        s.opens_with_shift = r.gb_mode;
        s.after = tail_out;
    } else {
        s.bytes = lead + r.bytes + r.behind + (p == IN_MIDDLE ? tail : "");
        s.cycle_start = lead.size();
        s.bad_end = lead.size() + r.bytes.size();
        s.opens_with_shift = false;
        s.before = lead_out;
        s.after = p == IN_MIDDLE ? tail_out : "";
    }
    return s;
}

struct result {
    int err = 0;       // 0, or the error that stopped the conversion
    size_t offset = 0; // input consumed when it stopped
    std::string out;   // everything written, the end-of-input call included
};

// The stream in two calls cut at `cut`, with `room` bytes of output per call;
// a call that finds too little room is repeated after the output is drained,
// with more room when it made no progress at all.
result convert(uint32_t flags, const std::string &in, size_t cut, size_t room)
{
    iconv_state *st = forward_module().open_attr((int)flags, nullptr);
    EXPECT_NE(st, OPEN_FAILED);
    result res;
    size_t pos = 0;
    for (size_t fed : {cut, in.size()}) {
        for (;;) {
            step s = call(forward_module(), st, in.substr(pos, fed - pos), room);
            if (s.err == E2BIG && s.consumed == 0 && s.out.empty())
                s = call(forward_module(), st, in.substr(pos, fed - pos), 4096);
            pos += s.consumed;
            res.out += s.out;
            if (s.err == E2BIG)
                continue;
            if (s.err == EILSEQ) {
                res.err = EILSEQ;
                res.offset = pos;
                res.out += finish(forward_module(), st, 4096).out;
                forward_module().close(st);
                return res;
            }
            break;
        }
    }
    res.err = pos < in.size() ? EINVAL : 0;
    res.offset = pos;
    res.out += finish(forward_module(), st, 4096).out;
    forward_module().close(st);
    return res;
}

struct policy {
    const char *name;
    uint32_t flags;
};

const policy POLICIES[] = {
    {"none", 0},
    {"ILLEGAL_DISCARD", ILLEGAL_DISCARD},
    {"STR_REPLACE_INVALID", STR_REPLACE_INVALID},
    {"ILLEGAL_REPLACE_HEX", ILLEGAL_REPLACE_HEX},
};

// What the conversion of s, which holds r, must give under the policy.
result expected(const bad_read &r, const stream &s, uint32_t flags)
{
    const std::string behind_out = r.behind_rejected ? "" : r.behind_out;
    switch (flags) {
    case 0:
        return {EILSEQ, s.cycle_start, s.before};
    case ILLEGAL_DISCARD:
        return {0, s.bytes.size(), s.before + behind_out + s.after};
    case STR_REPLACE_INVALID:
        return {0, s.bytes.size(),
                s.before + ucs4le({'?'}) + (r.behind_rejected ? ucs4le({'?'}) : behind_out) + s.after};
    default:
        // The hex form of every byte of the failing cycle, shift into GB2312
        // mode included (the lead ends in the mode of the bad bytes), then
        // of a rejected byte behind it, in the same mode.
        return {0, s.bytes.size(),
                s.before + hex_escapes_ucs4le("IL--", s.bytes.substr(s.cycle_start, s.bad_end - s.cycle_start)) +
                    (r.behind_rejected ? hex_escapes_ucs4le("IL--", r.behind) : behind_out) + s.after};
    }
}

class MalformedHz : public ::testing::TestWithParam<std::tuple<bad_read, placement>> {};

TEST_P(MalformedHz, ErrorOffsetAndOutputAreRightWhereverTheStreamIsCut)
{
    const auto &[bad, where] = GetParam();
    const stream s = build(bad, where);
    for (const policy &pol : POLICIES) {
        const result want = expected(bad, s, pol.flags);
        for (size_t cut = 0; cut <= s.bytes.size(); cut++) {
            // A call that ends right after the shift in front of the bad bytes
            // has consumed it: the error is then reported behind it.
            result want_here = want;
            if (want.err == EILSEQ && s.opens_with_shift && cut == s.cycle_start + 2)
                want_here.offset = cut;
            for (size_t room : {(size_t)4096, (size_t)4}) {
                SCOPED_TRACE(testing::Message() << "policy " << pol.name << ", cut at " << cut << ", room " << room);
                const result got = convert(pol.flags, s.bytes, cut, room);
                EXPECT_EQ(got.err, want_here.err);
                EXPECT_EQ(got.offset, want_here.offset);
                EXPECT_EQ(hexdump(got.out), hexdump(want_here.out));
                if (HasFailure())
                    return; // the first failing split tells enough
            }
        }
    }
}

TEST_P(MalformedHz, OneShotConversionStopsOrReplacesAtTheSameOffset)
{
    const auto &[bad, where] = GetParam();
    const stream s = build(bad, where);
    for (uint32_t flags : {0u, (uint32_t)STR_REPLACE_INVALID}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        result want = expected(bad, s, flags);
        if (bad.behind == std::string("\0", 1) && flags != 0) {
            // A NUL ends a one-shot conversion, successfully, in front of it.
            want.offset = s.bad_end;
            want.out = s.before + ucs4le({'?'});
        }
        std::vector<char> in(s.bytes.begin(), s.bytes.end()), out(4096);
        size_t il = in.size(), ol = out.size();
        errno = 0;
        const size_t r = forward_module().iconvstr(in.data(), &il, out.data(), &ol, (int)flags);
        EXPECT_EQ(r, want.err ? FAIL : 0u);
        EXPECT_EQ(errno, want.err);
        EXPECT_EQ(s.bytes.size() - il, want.offset);
        EXPECT_EQ(hexdump(std::string(out.data(), out.size() - ol)), hexdump(want.out));
    }
}

std::string case_name(const testing::TestParamInfo<std::tuple<bad_read, placement>> &info)
{
    return std::string(std::get<0>(info.param).name) + PLACEMENT_NAMES[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryRejectingRow, MalformedHz,
                         ::testing::Combine(::testing::ValuesIn(BAD_READS),
                                            ::testing::Values(AT_START, IN_MIDDLE, AT_END)),
                         case_name);

} // namespace
