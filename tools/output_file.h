/*
 * The file named by icvconv -o. A regular file (or a name not yet taken)
 * is never seen half written, and a run that fails leaves it as it was:
 * the output goes to a temporary file, which the end of a complete run
 * puts in place, and any failure (a write, read or sync error, an input
 * that cannot be read, a signal) removes. Putting it in place:
 *
 * - by rename, the temporary file beside FILE with FILE's permissions,
 *   owner and group (as far as the process may set them);
 * - by copying over FILE, when FILE has other hard links (every name
 *   sees the new text) or FILE's directory is not writable (the
 *   temporary file then lies in $TMPDIR). Space is reserved first, so a
 *   full file system fails before FILE is touched; a copy that fails
 *   later says so and keeps the temporary file with the whole text.
 *
 * A symbolic link stays and the file it names is written, even one that
 * does not exist yet. Other files (devices, FIFOs) are written directly.
 * An output that is also an input is refused before anything is written.
 */
#ifndef ICVCONV_OUTPUT_FILE_H
#define ICVCONV_OUTPUT_FILE_H

#include <string>
#include <sys/types.h>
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
    // Before the descriptor is closed: brings what was written to the
    // disk, so that a late write error shows here. False (reported) on failure.
    bool sync();
    // After the descriptor is closed: puts the written file in place.
    // False (reported) when that fails.
    bool commit();
    // Instead of commit(): drops the temporary file, so that FILE stays as
    // it was, and says so.
    void abandon();

private:
    bool resolve_target();
    bool create_temp(bool exists);
    bool copy_over();
    void discard_temp();

    std::string name_;
    std::string shown_;  // name_ in messages
    std::string target_; // the file written: name_, or what a symbolic link names
    std::string temp_;   // empty when writing directly
    bool copy_ = false;  // put in place by copying over target_, not by rename
    int fd_ = -1;
};

#endif
