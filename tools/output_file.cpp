/*
 * Opening, and replacing, icvconv's output file.
 */
#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/interrupt_cleanup.h"
#include "tools/messages.h"

namespace {

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The umask can only be read by setting it, so it is cleared for a moment and put back. A mask of
// 022 gives mode 0644.
mode_t default_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

output_file::~output_file()
{
    discard_temp();
}

output_open_result output_file::open(const std::vector<std::string> &inputs)
{
    target_ = name_;
    struct stat out_sb;
    const bool exists = ::stat(name_.c_str(), &out_sb) == 0;
    if (!exists && errno != ENOENT) {
        report_error("cannot open output file %s: %s", shown_.c_str(), std::strerror(errno));
        return output_open_result::failed;
    }
    if (exists && !S_ISREG(out_sb.st_mode)) {
        // There is no O_CREAT here, so nothing is created if the name has vanished since the stat.
        // temp_ stays empty, which makes commit() and discard_temp() leave this file alone.
        fd_ = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            report_error("cannot open output file %s: %s", shown_.c_str(), std::strerror(errno));
            return output_open_result::failed;
        }
        return output_open_result::ok;
    }
    mode_t mode = default_file_mode();
    if (exists) {
        for (const std::string &in : inputs) {
            // stat follows symbolic links; device and inode catch hard links.
            struct stat in_sb;
            // An input that cannot be examined is passed over here without a message, as it cannot
            // be matched with the output.
            const int got = in == "-" ? fstat(STDIN_FILENO, &in_sb) : ::stat(in.c_str(), &in_sb);
            if (got == 0 && same_file(in_sb, out_sb)) {
                report_error("output file %s is also an input; write to another file", shown_.c_str());
                return output_open_result::same_as_input;
            }
        }
        mode = out_sb.st_mode & 07777;
        // A symbolic link stays, and the file it names is replaced.
        if (char *real = realpath(name_.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    // The temporary file goes in the directory of target_, since rename cannot move a file to
    // another file system.
    std::string tmpl = target_ + ".XXXXXX";
    fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) {
        report_error("cannot create a temporary file beside %s: %s", shown_.c_str(), std::strerror(errno));
        return output_open_result::failed;
    }
    // mkostemp has written the chosen name over the X's in tmpl. temp_ is set only now, so after a
    // failed creation there is nothing to remove.
    temp_ = tmpl;
    // The interrupt handler is given a pointer into temp_, so temp_ must not change until that
    // pointer is cleared.
    set_interrupt_temp_file(temp_.c_str());
    // mkostemp creates the file with mode 0600. fchmod does not apply the umask, which is why
    // default_file_mode() has already taken it out.
    if (fchmod(fd_, mode) != 0) {
        report_error("cannot set the permissions of %s: %s", printable_name(temp_).c_str(), std::strerror(errno));
        ::close(fd_);
        fd_ = -1;
        discard_temp();
        return output_open_result::failed;
    }
    return output_open_result::ok;
}

bool output_file::commit()
{
    fd_ = -1;
    if (temp_.empty())
        return true;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        report_error("cannot replace %s: %s", shown_.c_str(), std::strerror(errno));
        discard_temp();
        return false;
    }
    // The pointer is cleared before the string it points into. An interrupt just after the rename
    // finds no file under the temporary name, so the new output stays.
    set_interrupt_temp_file(nullptr);
    temp_.clear();
    return true;
}

void output_file::abandon()
{
    fd_ = -1;
    discard_temp();
}

// Reached from commit(), abandon(), a failed open() and the destructor. Clearing temp_ makes a
// second call do nothing, and so does a successful commit().
void output_file::discard_temp()
{
    if (temp_.empty())
        return;
    set_interrupt_temp_file(nullptr);
    ::unlink(temp_.c_str());
    temp_.clear();
}
