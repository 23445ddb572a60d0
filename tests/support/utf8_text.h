/*
 * UTF-8 text for tests, built from the bit layout of the encoding alone so
 * that it checks the codec rather than repeats it.
 */
#ifndef TEST_SUPPORT_UTF8_TEXT_H
#define TEST_SUPPORT_UTF8_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

inline std::string utf8_of(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xC0 | cp >> 6);
        s += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += (char)(0xE0 | cp >> 12);
        s += (char)(0x80 | ((cp >> 6) & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    } else {
        s += (char)(0xF0 | cp >> 18);
        s += (char)(0x80 | ((cp >> 12) & 0x3F));
        s += (char)(0x80 | ((cp >> 6) & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    }
    return s;
}

inline std::string utf8_of(const std::vector<uint32_t> &cps)
{
    std::string s;
    for (uint32_t c : cps)
        s += utf8_of(c);
    return s;
}

#endif
