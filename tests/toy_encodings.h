/*
 * Two small encodings for testing the engine without HZ-GB2312.
 *
 * toy_shift: one byte per character with a shift state, shaped like HZ.
 *   0E selects the upper page, 0F the lower one (shift bytes; a read that
 *   sees only shift bytes up to the end of its input delivers no character).
 *   A byte b below 0xF0 is the code b on the lower page and 0x100 + b on the
 *   upper page. FE x is a two-byte character, code 0x1000 + x (FE at the end
 *   of the input is incomplete). FF is invalid. The code 0x7E has no UCS-4
 *   value. Codes are their own code points; code points from 0x200 up (other
 *   than 0x1000..0x10FF) have no toy_shift code. The writer puts a shift byte
 *   in front of a character of the other page and 0F at the end of input.
 *
 * toy16: two bytes per character, little-endian, no state; code points up to
 *   0xFFFF.
 */
#ifndef TOY_ENCODINGS_H
#define TOY_ENCODINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "support/bytes.h"

struct toy_state {
    int page; // 0 lower, 1 upper
    int saved_page;
};

extern const encoding_desc toy_shift_desc;
extern const encoding_desc toy16_desc;

// Counters the tests look at.
struct toy_counters {
    int init_calls = 0;
    int fail_init = 0; // init_udata fails while non-zero
};
extern toy_counters toy_shift_counters;
extern toy_counters toy16_counters;

// A state opened on the two descriptors, closed at the end of the scope.
class toy_conversion {
public:
    toy_conversion(const encoding_desc *from, const encoding_desc *to, uint32_t flags = 0);
    ~toy_conversion();
    toy_conversion(const toy_conversion &) = delete;
    toy_conversion &operator=(const toy_conversion &) = delete;
    iconv_state *st;
    int from_page() const { return static_cast<toy_state *>(st->from_enc_udata)->page; }
    int to_page() const { return static_cast<toy_state *>(st->to_enc_udata)->page; }
};

// One converting call on a byte string, with its outcome.
struct call_result {
    size_t result;
    int err;
    size_t in_left;  // *inbytesleft afterwards
    size_t consumed; // bytes the input moved
    std::string out; // bytes written
    size_t out_left; // *outbytesleft afterwards
};

call_result convert(iconv_state *st, const std::string &in, size_t room);
call_result reset(iconv_state *st, size_t room);

#endif
