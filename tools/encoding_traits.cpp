/*
 * Name-based traits of encodings and the newline counter.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "tools/encoding_traits.h"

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

} // namespace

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

namespace {

// Newline bytes in p[0, len), sixteen bytes a step: counting at memory speed
// keeps line numbers for messages nearly free on the conversion path.
uint64_t count_newline_bytes(const char *p, size_t len)
{
    typedef unsigned char bytes16 __attribute__((vector_size(16)));
    const bytes16 newline = {'\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
                             '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'};
    uint64_t total = 0;
    while (len >= 16) {
        // Each lane counts to at most 255 before it is added up.
        bytes16 lanes = {};
        const size_t steps = std::min<size_t>(len / 16, 255);
        for (size_t i = 0; i < steps; i++, p += 16) {
            bytes16 v;
            std::memcpy(&v, p, sizeof v);
            lanes -= reinterpret_cast<bytes16>(v == newline);
        }
        for (int k = 0; k < 16; k++)
            total += lanes[k];
        len -= steps * 16;
    }
    for (; len > 0; --len)
        total += *p++ == '\n';
    return total;
}

// The units of data[0..whole) of sizeof(unit) bytes that equal the one at
// pattern, compared a whole unit at a time.
template <typename unit>
uint64_t count_units(const char *data, size_t whole, const unsigned char *pattern)
{
    unit want;
    std::memcpy(&want, pattern, sizeof want);
    uint64_t n = 0;
    for (size_t i = 0; i < whole; i += sizeof want) {
        unit u;
        std::memcpy(&u, data + i, sizeof u);
        n += u == want;
    }
    return n;
}

} // namespace

void line_counter::feed(const char *data, size_t len)
{
    if (unit_.size == 1) {
        newlines_ += count_newline_bytes(data, len);
        return;
    }
    // Finish a unit cut by the previous piece, then take whole units.
    const uint32_t newline = unit_.big_endian ? 0x0Au : 0x0Au << (8 * (unit_.size - 1));
    while (partial_len_ > 0 && len > 0) {
        partial_ = (partial_ << 8) | static_cast<unsigned char>(*data++);
        --len;
        if (++partial_len_ == unit_.size) {
            newlines_ += partial_ == newline;
            partial_ = 0;
            partial_len_ = 0;
        }
    }
    // The newline unit as it lies in memory, compared a whole unit at a time.
    unsigned char pattern[4] = {};
    pattern[unit_.big_endian ? unit_.size - 1 : 0] = '\n';
    const size_t whole = len / unit_.size * unit_.size;
    newlines_ +=
        unit_.size == 4 ? count_units<uint32_t>(data, whole, pattern) : count_units<uint16_t>(data, whole, pattern);
    for (size_t i = whole; i < len; i++) {
        partial_ = (partial_ << 8) | static_cast<unsigned char>(data[i]);
        ++partial_len_;
    }
}
