/*
 * Why icvconv's input is invalid, in words a user understands. A module
 * only says EILSEQ; the reason is worked out from the bytes where the
 * rejected character starts (after any shift sequences in front of it),
 * which for the encodings we know is enough to tell the cases apart.
 */
#ifndef ICVCONV_INVALID_INPUT_REASON_H
#define ICVCONV_INVALID_INPUT_REASON_H

#include <string>
#include <string_view>

// The reason for invalid input that begins with bytes, in the named input
// encoding; "" when the encoding or the bytes give no reason.
std::string invalid_input_reason(std::string_view encoding, std::string_view bytes);

#endif
