/*
 * Name-based traits of encodings and the newline counter.
 */
#include "tools/encoding_traits.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

std::string upper(std::string_view s)
{
    std::string u(s);
    for (char &c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool starts_with_any(const std::string &s, std::initializer_list<const char *> prefixes)
{
    for (const char *p : prefixes)
        if (s.rfind(p, 0) == 0)
            return true;
    return false;
}

}  // namespace

bool is_binary_encoding(std::string_view name)
{
    std::string u = upper(name);
    return starts_with_any(u, {"UCS", "UTF-16", "UTF16", "UTF-32", "UTF32"});
}

size_t fixed_char_size(std::string_view name)
{
    return starts_with_any(upper(name), {"UCS-4", "UCS4", "UTF-32", "UTF32"}) ? 4 : 0;
}

newline_unit newline_unit_of(std::string_view name)
{
    std::string u = upper(name);
    newline_unit unit;
    if (starts_with_any(u, {"UCS-4", "UCS4", "UTF-32", "UTF32"}))
        unit.size = 4;
    else if (starts_with_any(u, {"UCS-2", "UCS2", "UTF-16", "UTF16"}))
        unit.size = 2;
    unit.big_endian = !(u.size() >= 2 && u.compare(u.size() - 2, 2, "LE") == 0);
    return unit;
}

void line_counter::feed(const char *data, size_t len)
{
    if (unit_.size == 1) {
        for (const char *p = data, *end = data + len;
             (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p))));
             ++p)
            ++newlines_;
        return;
    }
    const uint32_t newline = unit_.big_endian ? 0x0Au : 0x0Au << (8 * (unit_.size - 1));
    for (size_t i = 0; i < len; i++) {
        partial_ = (partial_ << 8) | static_cast<unsigned char>(data[i]);
        if (++partial_len_ == unit_.size) {
            newlines_ += partial_ == newline;
            partial_ = 0;
            partial_len_ = 0;
        }
    }
}
