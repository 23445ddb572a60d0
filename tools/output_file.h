/*
 * The file named by icvconv -o. A regular file (or a name not yet taken)
 * is written as a temporary file beside it, with the permissions it has
 * or would get, and renamed into place when the conversion ends, so that
 * nothing reads a half-written file under that name and an interrupt
 * leaves it as it was. Other files (devices, FIFOs) are written directly.
 * An output that is also an input is refused before anything is written,
 * and a run that cannot read all its inputs leaves a regular FILE as it was.
 */
#ifndef ICVCONV_OUTPUT_FILE_H
#define ICVCONV_OUTPUT_FILE_H

#include <string>
#include <vector>

#include "tools/messages.h"

enum class output_open_result { ok, same_as_input, failed };

class output_file {
public:
    explicit output_file(std::string name) : name_(std::move(name)), shown_(printable_name(name_)) {}
    ~output_file();
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    // Opens the file to write to; inputs are the input names ("-" is
    // standard input). Reports its own errors.
    output_open_result open(const std::vector<std::string> &inputs);
    int fd() const { return fd_; }
    // Whether a temporary file stands in for FILE until commit().
    bool through_temp_file() const { return !temp_.empty(); }
    // After the descriptor is closed: puts the written file in place.
    // False (reported) when that fails.
    bool commit();
    // Instead of commit(): drops the temporary file, so that FILE stays as it was.
    void abandon();

private:
    void discard_temp();

    std::string name_;
    std::string shown_;   // name_ in messages
    std::string target_;  // the file replaced: name_, or what a symbolic link names
    std::string temp_;    // empty when writing directly
    int fd_ = -1;
};

#endif
