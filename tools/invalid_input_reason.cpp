/*
 * Reasons for invalid input, by encoding.
 *
 * HZ-GB2312: in ASCII mode only bytes from 0x80 and a tilde that no valid
 * byte follows are rejected, so a rejected character that starts with any
 * other 7-bit byte is a GB2312 pair, and a tilde followed by "{" or "~"
 * stands in GB2312 mode, one followed by "}" in ASCII mode.
 */
#include <cstdint>
#include <cstdio>

#include "tools/invalid_input_reason.h"

namespace {

std::string format(const char *fmt, unsigned a, unsigned b = 0)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

std::string hz_reason(std::string_view s)
{
    if (s.empty())
        return "";
    const unsigned b0 = static_cast<unsigned char>(s[0]);
    if (b0 >= 0x80)
        return format("byte 0x%02X is not 7-bit text", b0);
    if (b0 == '~') {
        if (s.size() < 2)
            return "";
        switch (s[1]) {
        case '{':
            return "\"~{\" inside a GB2312 run";
        case '}':
            return "\"~}\" outside a GB2312 run";
        case '~':
            return "\"~~\" inside a GB2312 run, where a tilde cannot be written";
        default:
            return "a tilde must be followed by {, }, ~ or a newline";
        }
    }
    if (b0 < 0x21 || b0 > 0x77)
        return format("row byte 0x%02X is outside GB2312", b0);
    if (s.size() < 2)
        return "";
    const unsigned b1 = static_cast<unsigned char>(s[1]);
    if (b1 >= 0x80)
        return format("byte 0x%02X is not 7-bit text", b1);
    if (b1 < 0x21 || b1 > 0x7E)
        return format("column byte 0x%02X is outside GB2312", b1);
    return format("GB2312 cell 0x%02X%02X is empty", b0, b1);
}

std::string ucs4le_reason(std::string_view s)
{
    if (s.size() < 4)
        return "";
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    if (v >= 0xD800 && v <= 0xDFFF)
        return format("U+%04X is a surrogate, not a character", v);
    if (v == 0xFFFE || v == 0xFFFF)
        return format("U+%04X is not a character", v);
    if (v > 0x7FFFFFFF)
        return format("0x%08X is beyond the range of UCS-4", v);
    return "";
}

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char c = a[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != b[i])
            return false;
    }
    return true;
}

} // namespace

std::string invalid_input_reason(std::string_view encoding, std::string_view bytes)
{
    if (same_name(encoding, "HZ-GB2312"))
        return hz_reason(bytes);
    if (same_name(encoding, "UCS-4LE"))
        return ucs4le_reason(bytes);
    return "";
}
