/*
 * The streaming loop of icvconv: reads an input in fixed-size pieces,
 * hands them to an open conversion, empties the output whenever it fills,
 * carries a character cut by the end of a piece over to the next piece,
 * and ends the stream with the reset call. Memory use is fixed by the
 * buffer sizes, whatever the length of the input.
 *
 * Several inputs are separate texts: the caller ends each with finish(),
 * which returns the conversion to its initial state, and the next starts
 * there. Input that ends inside a character is an error at the end of the
 * file where it happens.
 */
#ifndef ICVCONV_STREAM_CONVERTER_H
#define ICVCONV_STREAM_CONVERTER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/icv_host.h"
#include "tools/encoding_traits.h"
#include "tools/output_sink.h"
#include "tools/progress_line.h"

enum class stream_result {
    ok,
    invalid_input,    // EILSEQ
    incomplete_input, // input ended inside a character
    unreadable,       // the input could not be opened or read to its end
    io_error,         // write failure
    conversion_error, // any other failure of the module
};

class stream_converter {
public:
    // from: the input encoding's name, for the reasons of error messages.
    stream_converter(icv_conv *conv, output_sink &out, size_t read_size, std::string from, newline_unit newline,
                     progress_line &progress);

    // Converts everything fd delivers; name is used in messages. A regular
    // file can be read on past a bad sequence to show it, and its size
    // shows progress; show_progress is false for input typed on a terminal.
    stream_result convert(int fd, const std::string &name, bool regular, uint64_t size, bool show_progress);
    // The end-of-input call, emptying the output as often as needed.
    stream_result finish();
    // Sum of the module's counts of non-identical conversions (input bytes).
    uint64_t non_identical() const { return non_identical_; }
    // Invalid input is dropped from the first one on: the module gets
    // ILLEGAL_DISCARD when it first meets some, so dropped() tells exactly
    // whether anything was dropped. The module must take control requests.
    void discard_invalid_input() { discard_invalid_ = true; }
    bool dropped() const { return dropped_; }

private:
    // Why the module stopped taking a piece of input.
    enum class stop_reason { all_taken, unfinished, invalid, module_error, output_failed };

    // Converts the pending bytes, keeping an unfinished character for the next read.
    bool convert_pending();
    // Hands in_[0, len) to the module and handles how it stopped; false
    // after a failure (reported).
    bool take(size_t len);
    // Feeds an unfinished tail whole and in shorter pieces so that the
    // module takes the complete shift sequences and characters in it;
    // false after a failure (reported).
    bool settle_tail();
    // Narrows an invalid sequence down to its first byte and reports it.
    bool report_invalid();
    // Hands in_[0, len) to the module, drops what it took from in_.
    stop_reason feed(size_t len);
    void drop_front(size_t n);
    void consumed(const char *from, const char *to);
    // A message about the pending bytes; sets result_.
    void report(stream_result result, const std::string &what);
    // Empties the output for a call that found it full; false when that cannot help.
    bool make_room_in_output();
    // Turns on ILLEGAL_DISCARD for the rest of the stream; false (reported) when the module refuses.
    bool start_discarding();

    icv_conv *conv_;
    output_sink &out_;
    size_t read_size_;
    size_t reserve_;       // room for a carried tail; a longer tail gets special care
    std::vector<char> in_; // carried tail, then the bytes of the latest read
    size_t pending_ = 0;   // bytes at the start of in_ not yet taken by the module
    std::string from_;
    newline_unit newline_;
    progress_line &progress_;
    uint64_t non_identical_ = 0;
    bool discard_invalid_ = false;
    bool dropped_ = false;

    // The current input, and where in it the first pending byte stands.
    int fd_ = -1;
    std::string name_;
    bool is_file_ = false;
    uint64_t offset_ = 0;
    line_counter lines_;
    stream_result result_ = stream_result::ok;
    std::string module_error_;
};

#endif
