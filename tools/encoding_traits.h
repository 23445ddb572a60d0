/*
 * What icvconv guesses about an encoding from its name alone: whether its
 * bytes are unreadable on a terminal (the UCS and UTF-16/32 families), and
 * how a newline looks in it, so that error messages can give line numbers
 * for any input encoding.
 */
#ifndef ICVCONV_ENCODING_TRAITS_H
#define ICVCONV_ENCODING_TRAITS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// Code unit of an encoding as far as newlines are concerned.
struct newline_unit {
    size_t size = 1;         // 1, 2 or 4 bytes
    bool big_endian = false; // byte order of multi-byte units
};

// Bytes per character of a fixed-width encoding (the UCS-4 and UTF-32
// families), else 0.
size_t fixed_char_size(std::string_view name);

// True for encodings whose bytes are mostly NULs and control bytes.
bool is_binary_encoding(std::string_view name);
newline_unit newline_unit_of(std::string_view name);

// Counts newline units in a byte stream fed in arbitrary pieces.
class line_counter {
public:
    explicit line_counter(newline_unit unit) : unit_(unit) {}
    void feed(const char *data, size_t len);
    // Line number (from 1) of the next byte.
    uint64_t line() const { return newlines_ + 1; }

private:
    newline_unit unit_;
    uint64_t newlines_ = 0;
    uint32_t partial_ = 0; // bytes of the current unit seen so far, in stream order
    size_t partial_len_ = 0;
};

#endif
