/*
 * Byte and hex helpers for every test and fuzz target: building input and
 * expected output, and showing bytes when a comparison fails.
 */
#ifndef TEST_SUPPORT_BYTES_H
#define TEST_SUPPORT_BYTES_H

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

// The bytes given as numbers (or characters).
inline std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int x : b)
        s.push_back((char)x);
    return s;
}

// One UCS-4LE unit.
inline std::string le32(uint32_t v)
{
    return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}

// The UCS-4LE unit at s[i..i+4).
inline uint32_t le32_at(const std::string &s, size_t i)
{
    return (unsigned char)s[i] | (uint32_t)(unsigned char)s[i + 1] << 8 | (uint32_t)(unsigned char)s[i + 2] << 16 |
           (uint32_t)(unsigned char)s[i + 3] << 24;
}

// UCS-4LE bytes of the code points.
inline std::string ucs4le(const std::vector<uint32_t> &cps)
{
    std::string s;
    for (uint32_t c : cps)
        s += le32(c);
    return s;
}

// The code points of UCS-4LE bytes (a partial unit at the end is left out).
inline std::vector<uint32_t> code_points_of_ucs4le(const std::string &ucs4)
{
    std::vector<uint32_t> cps;
    for (size_t i = 0; i + 4 <= ucs4.size(); i += 4)
        cps.push_back(le32_at(ucs4, i));
    return cps;
}

// UCS-4LE bytes of an ASCII text.
inline std::string ucs4le_text(const std::string &ascii)
{
    std::string s;
    for (unsigned char c : ascii)
        s += le32(c);
    return s;
}

// Two-byte little-endian units.
inline std::string le16(std::initializer_list<uint32_t> codes)
{
    std::string s;
    for (uint32_t c : codes) {
        s.push_back((char)(c & 0xFF));
        s.push_back((char)(c >> 8));
    }
    return s;
}

// "41 42 " for "AB": bytes as a failure message shows them.
inline std::string hexdump(const std::string &s)
{
    std::string r;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X ", c);
        r += b;
    }
    return r;
}

// Each byte as an escape with the given prefix ("IL--" or "NI--") and two
// upper-case hex digits: as ASCII text, and as UCS-4LE text.
inline std::string hex_escapes_text(const char *prefix, const std::string &raw)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : raw) {
        s += prefix;
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline std::string hex_escapes_ucs4le(const char *prefix, const std::string &raw)
{
    return ucs4le_text(hex_escapes_text(prefix, raw));
}

#endif
