/*
 * The streaming loop of icvconv and its error messages.
 *
 * The module may be handed any piece of the input: a conversion split into
 * several calls gives the same output as one call. The loop relies on that
 * to keep its buffer fixed (a long unfinished run is fed in shorter pieces)
 * and to point error messages at the bad character rather than at shift
 * sequences in front of it.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <utility>

#include "generic_iconv/generic_iconv.h"
#include "tools/invalid_input_reason.h"
#include "tools/messages.h"
#include "tools/stream_converter.h"

namespace {

constexpr size_t failed_call = static_cast<size_t>(-1);
// Bytes of a bad sequence shown in a message.
constexpr size_t shown_bytes = 4;
// Longest piece tried when narrowing down a failure, and how far a long
// unfinished tail is shortened before it counts as one overlong sequence.
constexpr size_t max_piece = 16;
// The smallest room kept for a carried tail.
constexpr size_t min_reserve = 64;

ssize_t read_some(int fd, char *buf, size_t len)
{
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// "7e 7b 78 ..." for the first bytes of p.
std::string hex_bytes(const char *p, size_t len)
{
    std::string s;
    for (size_t i = 0; i < std::min(len, shown_bytes); i++) {
        char h[4];
        std::snprintf(h, sizeof h, "%s%02x", i ? " " : "", static_cast<unsigned char>(p[i]));
        s += h;
    }
    if (len > shown_bytes)
        s += " ...";
    return s;
}

} // namespace

stream_converter::stream_converter(icv_conv *conv, output_sink &out, size_t read_size, std::string from,
                                   newline_unit newline, progress_line &progress)
    : conv_(conv), out_(out), read_size_(read_size), reserve_(std::max(read_size, min_reserve)),
      in_(read_size + reserve_), from_(std::move(from)), newline_(newline), progress_(progress), lines_(newline)
{}

stream_result stream_converter::convert(int fd, const std::string &name, bool regular, uint64_t size,
                                        bool show_progress)
{
    fd_ = fd;
    name_ = name;
    is_file_ = regular;
    offset_ = 0;
    lines_ = line_counter(newline_);
    pending_ = 0;
    result_ = stream_result::ok;
    progress_.start(name, regular, size, show_progress);
    uint64_t total_read = 0;
    for (;;) {
        // pending_ stays below reserve_, so a whole read always fits.
        ssize_t n = read_some(fd, in_.data() + pending_, read_size_);
        if (n < 0) {
            report_error("%s: read error: %s", name_.c_str(), std::strerror(errno));
            progress_.erase();
            return stream_result::unreadable;
        }
        if (n == 0) {
            // A file cut short while it was read ends early without a read
            // error; its size, smaller now than at the start, tells. (A file
            // whose size says more than it holds, as in /sys, keeps that size.)
            struct stat sb;
            if (regular && fstat(fd, &sb) == 0 && static_cast<uint64_t>(sb.st_size) < size) {
                report_error("%s: read error: the file was cut short while it was read (from %llu to %llu bytes)",
                             name_.c_str(), static_cast<unsigned long long>(size),
                             static_cast<unsigned long long>(sb.st_size));
                progress_.erase();
                return stream_result::unreadable;
            }
            break;
        }
        total_read += static_cast<uint64_t>(n);
        progress_.update(total_read);
        pending_ += static_cast<size_t>(n);
        if (!convert_pending())
            return result_;
    }
    progress_.erase();
    if (pending_ > 0 && settle_tail() && pending_ > 0)
        report(stream_result::incomplete_input, "input ends inside a character or shift sequence");
    return result_;
}

bool stream_converter::convert_pending()
{
    if (!take(pending_))
        return false;
    // A tail this long is no single character cut by the read but a run the
    // module reads in one go (shift sequences): shorter pieces let it finish.
    // The next read needs pending_ below reserve_, so a failure while
    // settling (already reported) ends the conversion too.
    if (pending_ < reserve_)
        return true;
    if (!settle_tail())
        return false;
    if (pending_ >= reserve_) {
        report(stream_result::incomplete_input, "overlong unfinished sequence");
        return false;
    }
    return true;
}

bool stream_converter::take(size_t len)
{
    const size_t before = pending_;
    stop_reason stop = feed(len);
    switch (stop) {
    case stop_reason::all_taken:
    case stop_reason::unfinished:
        return true;
    case stop_reason::invalid:
        // The module stopped at the start of the failed step, its state as
        // it was there: with the bit set it goes on as if set all along.
        if (discard_invalid_ && !dropped_)
            return start_discarding() && take(len - (before - pending_));
        return report_invalid();
    case stop_reason::module_error:
        report(stream_result::conversion_error, module_error_);
        return false;
    case stop_reason::output_failed:
        return false;
    }
    return false;
}

bool stream_converter::settle_tail()
{
    // After each step taken the whole tail goes in again: a module that
    // takes a part and asks for more (one line a call) may take the rest.
    for (size_t cut = 0; cut < pending_ && cut <= max_piece;) {
        size_t before = pending_;
        if (!take(pending_ - cut))
            return false;
        cut = pending_ < before ? 0 : cut + 1;
    }
    return true;
}

bool stream_converter::report_invalid()
{
    // Show a few bytes of the bad sequence even when the read ended just
    // after it; only a file can be read on without waiting for a writer.
    while (is_file_ && pending_ < max_piece) {
        ssize_t n = read_some(fd_, in_.data() + pending_, in_.size() - pending_);
        if (n <= 0)
            break;
        pending_ += static_cast<size_t>(n);
    }
    // The module stopped at the start of its failed step, which may begin
    // with shift sequences. Pieces of growing length let it take those.
    for (size_t len = 1; len <= std::min(pending_, max_piece);) {
        size_t before = pending_;
        stop_reason stop = feed(len);
        if (stop == stop_reason::invalid)
            break;
        if (stop == stop_reason::module_error)
            report(stream_result::conversion_error, module_error_);
        if (stop == stop_reason::module_error || stop == stop_reason::output_failed)
            return false;
        len = pending_ < before ? 1 : len + 1;
    }
    report(stream_result::invalid_input, "invalid input");
    return false;
}

stream_converter::stop_reason stream_converter::feed(size_t len)
{
    const char *p = in_.data();
    size_t left = len;
    stop_reason stop = stop_reason::all_taken;
    while (left > 0) {
        const char *before = p;
        char *op = out_.cursor();
        size_t oleft = out_.room();
        errno = 0;
        size_t r = icv_convert(conv_, &p, &left, &op, &oleft);
        int err = errno;
        bool moved = p != before || op != out_.cursor();
        out_.advance_to(op);
        consumed(before, p);
        non_identical_ += icv_non_identical(conv_);
        if (r != failed_call) {
            if (left > 0 && !moved) {
                module_error_ = "the module stopped without taking input";
                stop = stop_reason::module_error;
                break;
            }
            continue;
        }
        if (err == E2BIG) {
            if (make_room_in_output())
                continue;
            stop = stop_reason::output_failed;
        } else if (err == EINVAL) {
            stop = stop_reason::unfinished;
        } else if (err == EILSEQ) {
            stop = stop_reason::invalid;
        } else {
            module_error_ = std::strerror(err);
            stop = stop_reason::module_error;
        }
        break;
    }
    drop_front(static_cast<size_t>(p - in_.data()));
    return stop;
}

void stream_converter::drop_front(size_t n)
{
    std::memmove(in_.data(), in_.data() + n, pending_ - n);
    pending_ -= n;
}

void stream_converter::consumed(const char *from, const char *to)
{
    lines_.feed(from, static_cast<size_t>(to - from));
    offset_ += static_cast<uint64_t>(to - from);
}

void stream_converter::report(stream_result result, const std::string &what)
{
    std::string reason;
    if (result == stream_result::invalid_input)
        reason = invalid_input_reason(from_, std::string_view(in_.data(), pending_));
    if (!reason.empty())
        reason = " (" + reason + ")";
    report_error("%s: %s at byte offset %llu (line %llu): %s%s", name_.c_str(), what.c_str(),
                 static_cast<unsigned long long>(offset_), static_cast<unsigned long long>(lines_.line()),
                 hex_bytes(in_.data(), pending_).c_str(), reason.c_str());
    result_ = result;
}

bool stream_converter::make_room_in_output()
{
    if (out_.used() == 0) {
        report(stream_result::conversion_error, "a character needs more output room than the whole buffer");
        return false;
    }
    if (!out_.flush()) {
        result_ = stream_result::io_error;
        return false;
    }
    return true;
}

bool stream_converter::start_discarding()
{
    int32_t flags = 0;
    if (icv_control(conv_, CTL_GET_FLAGS, &flags) != 0 ||
        (flags |= ILLEGAL_DISCARD, icv_control(conv_, CTL_SET_FLAGS, &flags) != 0)) {
        report(stream_result::conversion_error, std::string("cannot drop invalid input: ") + std::strerror(errno));
        return false;
    }
    dropped_ = true;
    return true;
}

stream_result stream_converter::finish()
{
    for (;;) {
        char *op = out_.cursor();
        size_t oleft = out_.room();
        errno = 0;
        size_t r = icv_reset(conv_, &op, &oleft);
        int err = errno;
        out_.advance_to(op);
        if (r != failed_call)
            break;
        if (err == E2BIG && make_room_in_output())
            continue;
        if (err != E2BIG) {
            report_error("end of input: %s", std::strerror(err));
            result_ = stream_result::conversion_error;
        }
        return result_;
    }
    return out_.flush() ? stream_result::ok : stream_result::io_error;
}
