/*
 * The per-process cache behind directory_cache.h. A file's stamp is taken
 * with stat before it is read; a read whose stamp is too recent to tell a
 * later change within the file system's clock tick is not trusted,
 * so the next lookup reads again (the "racy" case of an index of files).
 */
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

#include "host/directory_cache.h"
#include "host/icv_host.h"

namespace icv_dir_cache {

namespace {

// Changes closer than this to the time of a read may not show in a stamp:
// some file systems keep times in steps of up to two seconds.
constexpr time_t racy_seconds = 2;
// Distinct directories remembered; a program that walks through more
// starts afresh.
constexpr size_t max_entries = 64;

struct stamp {
    int error = 0; // errno of a failed stat; the rest is then zero
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};

    bool operator==(const stamp &o) const
    {
        return error == o.error && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

stamp stamp_of(const std::string &path)
{
    stamp s;
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) {
        s.error = errno;
        return s;
    }
    s.dev = sb.st_dev;
    s.ino = sb.st_ino;
    s.size = sb.st_size;
    s.mtime = sb.st_mtim;
    return s;
}

bool settled(const stamp &s)
{
    if (s.error)
        return true;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return s.mtime.tv_sec + racy_seconds < now.tv_sec;
}

template <class T>
class stamped_cache {
public:
    using loader = std::function<T(const std::string &)>;

    std::shared_ptr<const T> get(const std::string &path, const loader &load)
    {
        const stamp now = stamp_of(path);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = entries_.find(path);
            if (it != entries_.end() && it->second.trusted && it->second.taken == now)
                return it->second.value;
        }
        auto value = std::make_shared<const T>(load(path));
        std::lock_guard<std::mutex> lock(mutex_);
        if (entries_.size() >= max_entries && entries_.find(path) == entries_.end())
            entries_.clear();
        entries_[path] = entry{now, settled(now), value};
        return value;
    }

private:
    struct entry {
        stamp taken;
        bool trusted = false;
        std::shared_ptr<const T> value;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, entry> entries_;
};

module_names list_module_names(const std::string &dir)
{
    module_names names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            std::string from, to;
            if (parse_module_file(e->d_name, from, to)) {
                names.push_back(std::move(from));
                names.push_back(std::move(to));
            }
        }
        closedir(d);
    }
    // A stable order, so that names differing only in case resolve the same
    // way whatever order the directory lists them in.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

stamped_cache<module_names> &listings()
{
    static stamped_cache<module_names> cache;
    return cache;
}

stamped_cache<icv_names::alias_file> &alias_files()
{
    static stamped_cache<icv_names::alias_file> cache;
    return cache;
}

} // namespace

bool parse_module_file(std::string_view file, std::string &from, std::string &to)
{
    constexpr std::string_view suffix = ".so";
    if (file.size() <= suffix.size() || !file.ends_with(suffix))
        return false;
    file.remove_suffix(suffix.size());
    const size_t sep = file.find('%');
    if (sep == std::string_view::npos)
        return false;
    const std::string_view f = file.substr(0, sep), t = file.substr(sep + 1);
    if (icv_check_name(f.data(), f.size()) != ICV_OK || icv_check_name(t.data(), t.size()) != ICV_OK)
        return false;
    from = f;
    to = t;
    return true;
}

std::shared_ptr<const module_names> module_names_of(const std::string &dir)
{
    return listings().get(dir, list_module_names);
}

std::shared_ptr<const icv_names::alias_file> alias_file_of(const std::string &path)
{
    return alias_files().get(path, icv_names::read_alias_file);
}

} // namespace icv_dir_cache
