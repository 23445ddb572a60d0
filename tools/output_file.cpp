/*
 * Opening, and replacing, icvconv's output file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "tools/interrupt_cleanup.h"
#include "tools/messages.h"
#include "tools/output_file.h"
#include "tools/output_sink.h"

namespace {

// Links followed before giving up, as the kernel does.
constexpr int max_link_hops = 40;
constexpr size_t copy_chunk = 64 * 1024;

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

// The owner and group of the file replaced, as far as the process may give
// them: a user may give a file any group of their own, only root any owner.
void take_owner(int fd, const struct stat &of)
{
    if (fchown(fd, of.st_uid, of.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), of.st_gid) != 0) {
        // Left as created: the process's own.
    }
}

} // namespace

output_file::~output_file()
{
    discard_temp();
}

// name_ as the file it stands for: symbolic links followed, also to a file
// that does not exist yet, which is then created where the link points, as
// a shell's "> link" does.
bool output_file::resolve_target()
{
    std::string path = name_;
    for (int hops = 0;; hops++) {
        struct stat sb;
        if (::lstat(path.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode))
            break;
        std::string link(PATH_MAX, '\0');
        const ssize_t n =
            hops < max_link_hops ? ::readlink(path.c_str(), link.data(), link.size()) : (errno = ELOOP, -1);
        if (n < 0) {
            report_error("cannot open output file %s: %s", shown_.c_str(), std::strerror(errno));
            return false;
        }
        link.resize(static_cast<size_t>(n));
        const size_t slash = path.rfind('/');
        path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    target_ = path;
    return true;
}

output_open_result output_file::open(const std::vector<std::string> &inputs)
{
    if (!resolve_target())
        return output_open_result::failed;
    struct stat out_sb;
    const bool exists = ::stat(target_.c_str(), &out_sb) == 0;
    if (!exists && errno != ENOENT) {
        report_error("cannot open output file %s: %s", shown_.c_str(), std::strerror(errno));
        return output_open_result::failed;
    }
    if (exists && !S_ISREG(out_sb.st_mode)) {
        fd_ = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            report_error("cannot open output file %s: %s", shown_.c_str(), std::strerror(errno));
            return output_open_result::failed;
        }
        return output_open_result::ok;
    }
    if (exists) {
        for (const std::string &in : inputs) {
            // stat follows symbolic links; device and inode catch hard links.
            struct stat in_sb;
            const int got = in == "-" ? fstat(STDIN_FILENO, &in_sb) : ::stat(in.c_str(), &in_sb);
            if (got == 0 && same_file(in_sb, out_sb)) {
                report_error("output file %s is also an input; write to another file", shown_.c_str());
                return output_open_result::same_as_input;
            }
        }
    }
    // Other names of the file are to see the new text too; it is written
    // in place, so it must be writable now, not only at the end.
    copy_ = exists && out_sb.st_nlink > 1;
    if (copy_ && ::access(target_.c_str(), W_OK) != 0) {
        report_error("cannot open output file %s: %s", shown_.c_str(), std::strerror(errno));
        return output_open_result::failed;
    }
    std::string tmpl = target_ + ".XXXXXX";
    fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
    const int beside_errno = errno;
    if (fd_ < 0 && exists && (errno == EACCES || errno == EPERM) && ::access(target_.c_str(), W_OK) == 0) {
        // A directory closed to us, a file open to us: "> FILE" would
        // work, so the text is copied over FILE from elsewhere.
        const char *tmpdir = secure_getenv("TMPDIR");
        tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/icvconv.XXXXXX";
        fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd_ < 0) {
            report_error("cannot create a temporary file in %s for %s: %s",
                         printable_name(tmpl.substr(0, tmpl.rfind('/'))).c_str(), shown_.c_str(), std::strerror(errno));
            return output_open_result::failed;
        }
        copy_ = true;
    }
    if (fd_ < 0) {
        report_error("cannot create a temporary file beside %s: %s", shown_.c_str(), std::strerror(beside_errno));
        return output_open_result::failed;
    }
    temp_ = tmpl;
    set_interrupt_temp_file(temp_.c_str());
    // A copy keeps FILE's own inode, owner and mode; a rename gives its place
    // to the temporary file, which takes them over.
    if (copy_)
        return output_open_result::ok;
    if (exists)
        take_owner(fd_, out_sb);
    // After the owner: a change of owner clears the set-user-ID bits.
    if (fchmod(fd_, exists ? out_sb.st_mode & 07777 : default_file_mode()) != 0) {
        report_error("cannot set the permissions of %s: %s", printable_name(temp_).c_str(), std::strerror(errno));
        ::close(fd_);
        fd_ = -1;
        discard_temp();
        return output_open_result::failed;
    }
    return output_open_result::ok;
}

bool output_file::sync()
{
    if (temp_.empty() || fd_ < 0 || ::fsync(fd_) == 0)
        return true;
    report_error("write error on %s: %s", shown_.c_str(), std::strerror(errno));
    return false;
}

bool output_file::commit()
{
    fd_ = -1;
    if (temp_.empty())
        return true;
    if (copy_)
        return copy_over();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        report_error("cannot replace %s: %s", shown_.c_str(), std::strerror(errno));
        abandon();
        return false;
    }
    set_interrupt_temp_file(nullptr);
    temp_.clear();
    return true;
}

// Copies the temporary file over target_. Until the first byte is written
// a failure leaves FILE as it was; after it, FILE is incomplete, which is
// said, and the temporary file with the whole text is kept.
bool output_file::copy_over()
{
    // A signal meanwhile takes effect when the copy is done.
    interrupts_deferred deferred;
    const int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sb;
    if (in < 0 || fstat(in, &sb) != 0) {
        report_error("cannot read %s: %s", printable_name(temp_).c_str(), std::strerror(errno));
        if (in >= 0)
            ::close(in);
        abandon();
        return false;
    }
    const int out = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    // Room for the whole text, before anything of FILE changes.
    if (out < 0 || (sb.st_size > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, sb.st_size) != 0 && errno != EOPNOTSUPP &&
                    errno != ENOSYS)) {
        report_error("cannot write %s: %s", shown_.c_str(), std::strerror(errno));
        if (out >= 0)
            ::close(out);
        ::close(in);
        abandon();
        return false;
    }
    std::string buf(copy_chunk, '\0');
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        if (write_all(out, buf.data(), static_cast<size_t>(n)) < 0) {
            err = errno;
            break;
        }
    }
    if (!err && (ftruncate(out, sb.st_size) != 0 || ::fsync(out) != 0))
        err = errno;
    if (::close(out) != 0 && !err)
        err = errno;
    ::close(in);
    if (err) {
        report_error("write error on %s: %s; it is left incomplete, and the whole converted text is in %s",
                     shown_.c_str(), std::strerror(err), printable_name(temp_).c_str());
        set_interrupt_temp_file(nullptr);
        temp_.clear();
        return false;
    }
    discard_temp();
    return true;
}

void output_file::abandon()
{
    fd_ = -1;
    if (temp_.empty())
        return;
    discard_temp();
    report_error("output file %s left as it was", shown_.c_str());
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
