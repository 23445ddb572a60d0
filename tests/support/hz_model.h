/*
 * HZ-GB2312 worked out from its rules alone, independently of the module:
 * the reader's grammar (what each read yields), the writer's rules (the HZ
 * text of a sequence of code points), and which characters GB2312 holds.
 * The reference of the tests and fuzz targets that check the modules'
 * results; it needs encodings/gb2312_tables.cpp linked in, for the data.
 */
#ifndef TEST_SUPPORT_HZ_MODEL_H
#define TEST_SUPPORT_HZ_MODEL_H

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "encodings/gb2312_tables.h"

namespace hz_model {

// Code points below U+10000 that HZ carries: ASCII and every GB2312 character.
inline const std::bitset<0x10000> &ascii_or_gb2312()
{
    static const std::bitset<0x10000> set = [] {
        std::bitset<0x10000> s;
        for (unsigned c = 0; c < 0x80; c++)
            s.set(c);
        for (uint32_t u : gb2312_unicode_tab)
            if (u != GB2312_UNMAPPED)
                s.set(u);
        return s;
    }();
    return set;
}

inline bool carried(uint32_t cp)
{
    return cp < 0x10000 && ascii_or_gb2312()[cp];
}

// Whether the 7-bit pair (row 21..77, column 21..7E) is a GB2312 character.
inline bool mapped_pair(unsigned b1, unsigned b2)
{
    return gb2312_unicode_tab[(b1 - 0x21) * GB2312_COLS + (b2 - 0x21)] != GB2312_UNMAPPED;
}

// The GB2312 code the writer writes for a code point, row byte in bits
// 8..15: the cell that reads as it, or for U+2015 and U+30FB the cell that
// other converters read as them; 0 for one GB2312 lacks.
inline uint32_t gb_code(uint32_t cp)
{
    const unicode_gb2312_entry *e =
        std::lower_bound(std::begin(unicode_gb2312_tab), std::end(unicode_gb2312_tab), cp,
                         [](const unicode_gb2312_entry &x, uint32_t v) { return x.ucs4 < v; });
    return e != std::end(unicode_gb2312_tab) && e->ucs4 == cp ? e->gb : gb2312_written_also(cp);
}

// What the HZ written for U+2015 and U+30FB reads back as: the reading of
// the cell the writer writes for them (U+2014, U+00B7); 0 for any other
// code point.
inline uint32_t written_also_reads_as(uint32_t cp)
{
    const uint32_t gb = gb2312_written_also(cp);
    return gb != 0 ? gb2312_unicode_tab[((gb >> 8) - 0xA1) * GB2312_COLS + ((gb & 0xFF) - 0xA1)] : 0;
}

inline bool gb2312_holds(uint32_t cp)
{
    return cp < 0x80 || gb_code(cp) != 0;
}

// HZ as the writer's rules give it, the end-of-input reset included: one
// "~{" per GB2312 run, "~}" in front of the next ASCII character and at the
// end of an open run, "~~" for a tilde, and never the tilde-newline escape.
inline std::string hz_of(const std::vector<uint32_t> &cps)
{
    std::string out;
    bool gb = false;
    for (uint32_t c : cps) {
        if (c < 0x80) {
            if (gb)
                out += "~}";
            gb = false;
            if (c == '~')
                out += '~';
            out += (char)c;
        } else {
            if (!gb)
                out += "~{";
            gb = true;
            const uint32_t code = gb_code(c);
            out += (char)((code >> 8) & 0x7F);
            out += (char)(code & 0x7F);
        }
    }
    if (gb)
        out += "~}";
    return out;
}

// What one read of the reader yields, worked out from the grammar.
struct token {
    enum kind_t { CODE, UNMAPPED, REJECTED, INCOMPLETE } kind;
    uint32_t code; // CODE: the ASCII byte, or the pair with bit 7 of both set
    size_t start;  // where the read began, shift sequences included
    size_t end;    // just past its last byte
};

// The reads of the whole text, from the initial state; shift sequences up to
// the end make no token, and an incomplete read is the last one.
inline std::vector<token> reads_of(const std::string &s)
{
    std::vector<token> out;
    bool gb = false;
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        auto emit = [&](token::kind_t k, uint32_t code) { out.push_back({k, code, start, i}); };
        for (;;) {
            if (i == s.size())
                break;
            const unsigned char b = (unsigned char)s[i++];
            if (b == '~') {
                if (i == s.size()) {
                    emit(token::INCOMPLETE, 0);
                    return out;
                }
                const unsigned char c = (unsigned char)s[i++];
                if (!gb && c == '{') {
                    gb = true;
                    continue;
                }
                if (gb && c == '}') {
                    gb = false;
                    continue;
                }
                if (!gb && c == '\n')
                    continue; // a line continuation
                if (!gb && c == '~') {
                    emit(token::CODE, '~');
                } else if (gb && c == '\n') {
                    emit(token::CODE, '\n');
                } else {
                    i--; // the tilde alone is rejected; c is read again
                    emit(token::REJECTED, 0);
                }
                break;
            }
            if (!gb) {
                emit(b < 0x80 ? token::CODE : token::REJECTED, b);
                break;
            }
            if (b < 0x21 || b > 0x77) {
                emit(token::REJECTED, 0);
                break;
            }
            if (i == s.size()) {
                emit(token::INCOMPLETE, 0);
                return out;
            }
            const unsigned char c = (unsigned char)s[i++];
            if (c < 0x21 || c > 0x7E)
                emit(token::REJECTED, 0);
            else
                emit(mapped_pair(b, c) ? token::CODE : token::UNMAPPED, ((uint32_t)b << 8 | c) | 0x8080u);
            break;
        }
    }
    return out;
}

// The value of a hex digit code, or -1.
inline int hex_value(uint32_t c)
{
    if (c >= '0' && c <= '9')
        return (int)(c - '0');
    if (c >= 'A' && c <= 'F')
        return (int)(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return (int)(c - 'a' + 10);
    return -1;
}

} // namespace hz_model

#endif
