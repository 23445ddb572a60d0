/*
 * The host stand-in behind icv_host.h: name checks, the module search,
 * loading through the dynamic loader, and thin wrappers over the module's
 * entry points. Every exported function catches what the C++ library may
 * throw (only allocation failures can happen) and turns it into a status.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "host/directory_cache.h"
#include "host/encoding_names.h"
#include "host/icv_host.h"

#if !defined(ICV_HOST_MODULE_RELDIR) || !defined(ICV_HOST_FALLBACK_MODULE_DIR)
#error "the build must define ICV_HOST_MODULE_RELDIR and ICV_HOST_FALLBACK_MODULE_DIR"
#endif

namespace {

// The module's entry points, in the form the module exports them.
using open_fn = void *(*)();
using open_attr_fn = void *(*)(int, void *);
using iconv_fn = size_t (*)(void *, char **, size_t *, char **, size_t *);
using close_fn = void (*)(void *);
using iconvstr_fn = size_t (*)(char *, size_t *, char *, size_t *, int);
using iconvctl_fn = int (*)(void *, int, void *);

// The search appends this suffix and parse_module_file strips it, so loading and listing agree on
// which files count as modules.
constexpr std::string_view module_suffix = ".so";
// Stands between the two names in a module's file name. icv_check_name refuses it inside a name,
// so a file name can be split in only one way.
constexpr char pair_separator = '%';

// Held around every load and unload of a module. The loader's own lock
// orders a load on one thread before the last close, on another, that
// unloads the module and frees what the load allocated, and that before
// the next load; ThreadSanitizer does not see that lock and would report
// the loader's records of the module as shared without order. The same
// order through a lock it sees; loading costs far more than the lock.
std::mutex loader_order;

} // namespace

namespace {

// A module's library, loaded once per process and shared by every
// icv_module that names its file, with its entry points looked up once. A
// reference is kept between opens, so that an open by name does not map,
// relocate and initialise the library again each time; a file that
// changed on disk (another inode, size or modification time) is loaded anew.
struct entry_points {
    open_fn open = nullptr;
    open_attr_fn open_attr = nullptr;
    iconv_fn iconv = nullptr;
    close_fn close = nullptr;
    iconvstr_fn iconvstr = nullptr;
    iconvctl_fn iconvctl = nullptr;
};

struct module_library : entry_points {
    void *handle = nullptr;
    std::string path;
    struct stat file {};

    module_library() = default;
    module_library(const module_library &) = delete;
    module_library &operator=(const module_library &) = delete;
    ~module_library()
    {
        if (handle) {
            std::lock_guard<std::mutex> in_order(loader_order);
            dlclose(handle);
        }
    }
};

} // namespace

// The entry points are copied from the library, one indirection less per call.
struct icv_module : entry_points {
    std::shared_ptr<const module_library> library;
};

struct icv_conv {
    icv_module *module = nullptr;
    void *state = nullptr;
    icv_module own_module; // the module, when icv_open loaded it for this conversion
};

namespace {

// Declared apart from its definition because GCC does not take an attribute after the parameter
// list of a definition. The format is parameter 4 and its arguments start at 5, so the compiler
// can check each call.
icv_status fail(icv_error *err, icv_status status, int sys_errno, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Hands the status back so that a caller can record and return a failure in one statement. A null
// err drops the details but not the status.
icv_status fail(icv_error *err, icv_status status, int sys_errno, const char *fmt, ...)
{
    if (err) {
        err->status = status;
        err->sys_errno = sys_errno;
        va_list ap;
        va_start(ap, fmt);
        // The text is formatted into the caller's record at once and cut to fit, so arguments that
        // point to short-lived strings are fine.
        std::vsnprintf(err->detail, sizeof err->detail, fmt, ap);
        va_end(ap);
    }
    return status;
}

// Clears all three fields, so a record reused after an earlier failure does not keep the old text.
icv_status succeed(icv_error *err)
{
    if (err) {
        err->status = ICV_OK;
        err->sys_errno = 0;
        err->detail[0] = '\0';
    }
    return ICV_OK;
}

// The module's open entry points report failure with the all-bits-set pointer.
bool open_failed(void *state)
{
    // Null counts as a failure too, so a stored state is always a usable pointer value.
    return state == nullptr || state == reinterpret_cast<void *>(static_cast<intptr_t>(-1));
}

// The module directory beside this library: its own directory plus the
// relative path of the install layout, resolved once. The build tree has the
// same layout, so an installed and a built library both find their modules.
// The loader may know the library by a relative name (a relative
// LD_LIBRARY_PATH entry); unless that resolves now, the compiled-in
// absolute directory is taken, never one relative to the working directory.
std::string module_dir_beside_library()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&icv_default_module_path), &info) == 0 || !info.dli_fname)
        return ICV_HOST_FALLBACK_MODULE_DIR;
    std::string dir(info.dli_fname);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    dir += "/" ICV_HOST_MODULE_RELDIR;
    char resolved[PATH_MAX];
    return ::realpath(dir.c_str(), resolved) ? std::string(resolved) : std::string(ICV_HOST_FALLBACK_MODULE_DIR);
}

const char *default_module_dir()
{
    try {
        // Being static, the string is built once, even with several threads, and the returned
        // pointer stays valid after the call. If building it throws, the next call tries again.
        static const std::string beside_library = module_dir_beside_library();
        return beside_library.c_str();
    } catch (...) {
        return ICV_HOST_FALLBACK_MODULE_DIR;
    }
}

// ICV_MODULE_PATH, null when unset or empty. A program running with more
// privileges than its user's (set-user-ID) does not take it: the modules
// would run with those privileges.
const char *module_path_from_env()
{
    const char *env = secure_getenv(ICV_MODULE_PATH_ENV);
    return env && *env ? env : nullptr;
}

// A refused name as it may be shown on a terminal: shortened, control bytes escaped.
std::string printable(const char *name)
{
    std::string out;
    size_t i = 0;
    // The limit counts bytes of the name, not of the output, and each escaped byte becomes four
    // characters: a newline is shown as \x0a.
    for (; name[i] && i < ICV_NAME_MAX + 8; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c > 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    // A byte is left here only if the loop stopped at the limit, so the dots appear just for names
    // that were cut.
    if (name[i])
        out += "...";
    return out;
}

// The directories of ICV_MODULE_PATH, in order. Only absolute names are
// taken: an empty or relative entry names a place relative to wherever the
// program runs, so a module planted there would be loaded.
icv_status split_module_path(std::string_view list, std::vector<std::string> &dirs, icv_error *err)
{
    // One refused entry fails the whole list instead of being passed over. dirs may then hold the
    // entries before it, so callers use it only after ICV_OK.
    dirs.clear();
    for (;;) {
        const size_t colon = list.find(':');
        // Without a colon the count is npos and substr takes the rest. "/a:/b" gives "/a" and then
        // "/b", while "/a:" leaves an empty rest after the colon, which the next round refuses.
        const std::string dir(list.substr(0, colon));
        if (dir.empty())
            return fail(err, ICV_ERR_BAD_ARGUMENT, 0,
                        "%s has an empty entry; only absolute directory names are searched", ICV_MODULE_PATH_ENV);
        if (dir[0] != '/')
            return fail(err, ICV_ERR_BAD_ARGUMENT, 0,
                        "%s entry \"%s\" refused; only absolute directory names are searched", ICV_MODULE_PATH_ENV,
                        printable(dir.c_str()).c_str());
        dirs.push_back(dir);
        if (colon == std::string_view::npos)
            return ICV_OK;
        list.remove_prefix(colon + 1);
    }
}

// The directories to search: the caller's one, else those of
// ICV_MODULE_PATH, else the one beside this library.
icv_status search_dirs(const char *module_dir, std::vector<std::string> &dirs, icv_error *err)
{
    // Null means that the caller has no preference, but an empty string is an error and does not
    // fall through to the environment.
    if (module_dir) {
        if (!*module_dir)
            return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "empty module directory name");
        // Taken as a single name: it is not split at colons, and unlike an entry of the
        // environment variable it may be relative.
        dirs.assign(1, module_dir);
        return ICV_OK;
    }
    if (const char *env = module_path_from_env())
        return split_module_path(env, dirs, err);
    dirs.assign(1, default_module_dir());
    return ICV_OK;
}

// A null name is a bad argument, a malformed one a bad name. The null test has to come first
// because strlen reads the string.
icv_status check_names(const char *from, const char *to, icv_error *err)
{
    for (const char *name : {from, to}) {
        if (!name)
            return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "encoding name missing");
        if (icv_check_name(name, std::strlen(name)) != ICV_OK)
            return fail(err, ICV_ERR_BAD_NAME, 0,
                        "\"%s\": an encoding name has 1 to %d printable characters "
                        "without '/', '\\', '%%' or \"..\"",
                        printable(name).c_str(), ICV_NAME_MAX);
    }
    return ICV_OK;
}

bool is_regular_file(const std::string &path, struct stat *sb_out = nullptr)
{
    struct stat sb;
    const bool regular = ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
    if (regular && sb_out)
        *sb_out = sb;
    return regular;
}

bool same_file_version(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Milliseconds of the coarse monotonic clock: a read costs no system call.
long long clock_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// How long an open by names takes the answer of the last one for the same
// names and directories, without looking at the file system again.
constexpr long long names_recheck_ms = 1000;
// Distinct entries kept by each cache below; more start it afresh.
constexpr size_t max_cached = 64;

// The process's loaded module libraries, by path. Never destroyed: a
// library must not be unloaded at exit under a thread still converting.
struct library_cache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const module_library>> by_path;
};

library_cache &libraries()
{
    static library_cache *cache = new library_cache;
    return *cache;
}

// What an earlier open by names found, for the same names and directories.
struct found_module {
    std::shared_ptr<const module_library> library;
    long long checked_ms = 0;
};

struct found_cache {
    std::mutex mutex;
    std::unordered_map<std::string, found_module> by_names;
};

found_cache &found_modules()
{
    static found_cache *cache = new found_cache;
    return *cache;
}

// Fn is deduced from the slot, so the type of the icv_module field decides the cast. Nothing can
// check that the module's function really has that signature. The slot stays null when the symbol
// is missing.
template <typename Fn>
bool resolve(void *handle, const char *symbol, Fn &slot)
{
    dlerror();
    void *addr = dlsym(handle, symbol);
    if (!addr)
        return false;
    slot = reinterpret_cast<Fn>(addr);
    return true;
}

// Loads the library at path, whose stat is file.
icv_status load_library(const std::string &path, const struct stat &file, std::shared_ptr<const module_library> &out,
                        icv_error *err)
{
    library_cache &cache = libraries();
    std::shared_ptr<const module_library> stale;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        const auto it = cache.by_path.find(path);
        if (it != cache.by_path.end() && same_file_version(it->second->file, file)) {
            out = it->second;
            return ICV_OK;
        }
        // Given back first: the loader would hand out a library still loaded
        // under this path, not the file that replaced it.
        if (it != cache.by_path.end()) {
            stale = std::move(it->second);
            cache.by_path.erase(it);
        }
    }
    stale.reset();
    auto lib = std::make_shared<module_library>();
    lib->path = path;
    lib->file = file;
    {
        std::lock_guard<std::mutex> in_order(loader_order);
        lib->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!lib->handle) {
        const char *why = dlerror();
        return fail(err, ICV_ERR_MODULE_LOAD, 0, "%s", why ? why : path.c_str());
    }
    const struct {
        const char *name;
        bool ok;
    } symbols[] = {
        {"_icv_open", resolve(lib->handle, "_icv_open", lib->open)},
        {"_icv_open_attr", resolve(lib->handle, "_icv_open_attr", lib->open_attr)},
        {"_icv_iconv", resolve(lib->handle, "_icv_iconv", lib->iconv)},
        {"_icv_close", resolve(lib->handle, "_icv_close", lib->close)},
        {"_icv_iconvstr", resolve(lib->handle, "_icv_iconvstr", lib->iconvstr)},
        {"_icv_iconvctl", resolve(lib->handle, "_icv_iconvctl", lib->iconvctl)},
    };
    for (const auto &sym : symbols)
        if (!sym.ok)
            return fail(err, ICV_ERR_SYMBOL_MISSING, 0, "%s has no entry point %s", path.c_str(), sym.name);
    // What a thread racing with this one stored is given back, unloaded if no
    // module holds it, once the lock is released.
    std::shared_ptr<const module_library> replaced;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.by_path.size() >= max_cached && cache.by_path.find(path) == cache.by_path.end())
            cache.by_path.clear();
        std::shared_ptr<const module_library> &slot = cache.by_path[path];
        replaced = std::move(slot);
        slot = lib;
    }
    out = std::move(lib);
    return ICV_OK;
}

void fill_module(icv_module *m, std::shared_ptr<const module_library> lib)
{
    static_cast<entry_points &>(*m) = *lib;
    m->library = std::move(lib);
}

using icv_dir_cache::parse_module_file;

// The names of the search directories: the encoding names of their module
// files and their aliases, as the per-process cache holds them. An
// unreadable directory adds nothing: the name is then used as given, and
// the search reports what is missing. An alias file that is there but
// cannot be used fails the lookup.
struct searched_names {
    std::vector<std::string> dirs;
    std::shared_ptr<const icv_dir_cache::module_names> only_dir; // the names when there is one directory
    std::vector<std::string> merged;                             // else all of them
    std::vector<std::shared_ptr<const icv_names::alias_file>> alias_files;
    std::vector<const icv_names::alias_table *> tables;

    const std::vector<std::string> &known() const { return only_dir ? *only_dir : merged; }
};

icv_status alias_files_of(const std::vector<std::string> &dirs, searched_names &n, icv_error *err)
{
    for (const std::string &dir : dirs) {
        const std::string path = dir + '/' + ICV_ALIAS_FILE;
        auto file = icv_dir_cache::alias_file_of(path);
        if (file->refused)
            return fail(err, ICV_ERR_ALIAS_FILE, 0, "%s: %s", path.c_str(), file->reason.c_str());
        n.tables.push_back(&file->table);
        n.alias_files.push_back(std::move(file));
    }
    return ICV_OK;
}

icv_status find_names(const char *module_dir, searched_names &n, icv_error *err)
{
    if (icv_status s = search_dirs(module_dir, n.dirs, err); s != ICV_OK)
        return s;
    if (icv_status s = alias_files_of(n.dirs, n, err); s != ICV_OK)
        return s;
    if (n.dirs.size() == 1) {
        n.only_dir = icv_dir_cache::module_names_of(n.dirs[0]);
        return ICV_OK;
    }
    for (const std::string &dir : n.dirs) {
        const auto names = icv_dir_cache::module_names_of(dir);
        n.merged.insert(n.merged.end(), names->begin(), names->end());
    }
    std::sort(n.merged.begin(), n.merged.end());
    n.merged.erase(std::unique(n.merged.begin(), n.merged.end()), n.merged.end());
    return ICV_OK;
}

// name, checked, as a module file spells it; the result is checked again
// before it becomes part of a path.
icv_status canonical_name(const char *name, const searched_names &n, std::string &out, icv_error *err)
{
    out = icv_names::resolve(name, n.known(), n.tables);
    if (icv_check_name(out.data(), out.size()) != ICV_OK)
        return fail(err, ICV_ERR_BAD_NAME, 0, "\"%s\" resolves to a name that is refused", printable(name).c_str());
    return ICV_OK;
}

// The key of an open by names in found_modules(): the names as given and
// where they are looked for. Built in the thread's own buffer, which keeps
// its room from one open to the next.
const std::string &names_key(const char *from_name, const char *to_name, const char *module_dir)
{
    // Separated by NUL, which no C string holds: two keys are equal only
    // for the same names and directories.
    thread_local std::string key;
    key = from_name;
    key += '\0';
    key += to_name;
    key += '\0';
    if (module_dir) {
        key += 'd';
        key += module_dir;
    } else if (const char *env = module_path_from_env()) {
        key += 'e';
        key += env;
    }
    return key;
}

// The library of the module for two encoding names.
icv_status load(const char *from_name, const char *to_name, const char *module_dir,
                std::shared_ptr<const module_library> &out, icv_error *err)
{
    if (!from_name || !to_name)
        return check_names(from_name, to_name, err);
    // The same names opened again within a second resolve as they did: the
    // thread's own last open first (its names were checked then), then
    // those of the process.
    const std::string &key = names_key(from_name, to_name, module_dir);
    const long long now = clock_ms();
    struct last_open {
        std::string key;
        found_module found;
    };
    thread_local last_open last;
    if (last.found.library && now - last.found.checked_ms < names_recheck_ms && last.key == key) {
        out = last.found.library;
        return succeed(err);
    }
    if (icv_status s = check_names(from_name, to_name, err); s != ICV_OK)
        return s;
    found_cache &found = found_modules();
    {
        std::lock_guard<std::mutex> lock(found.mutex);
        const auto it = found.by_names.find(key);
        if (it != found.by_names.end() && now - it->second.checked_ms < names_recheck_ms) {
            last.key = key;
            last.found = it->second;
            out = it->second.library;
            return succeed(err);
        }
    }
    searched_names n;
    if (icv_status s = find_names(module_dir, n, err); s != ICV_OK)
        return s;
    std::string from, to;
    if (icv_status s = canonical_name(from_name, n, from, err); s != ICV_OK)
        return s;
    if (icv_status s = canonical_name(to_name, n, to, err); s != ICV_OK)
        return s;
    std::string file = from + pair_separator + to + std::string(module_suffix);
    std::string searched;
    for (const std::string &dir : n.dirs) {
        std::string path = dir + '/' + file;
        struct stat sb;
        if (!is_regular_file(path, &sb)) {
            searched += searched.empty() ? "" : ":";
            searched += dir;
            continue;
        }
        std::shared_ptr<const module_library> lib;
        if (icv_status s = load_library(path, sb, lib, err); s != ICV_OK)
            return s;
        {
            std::lock_guard<std::mutex> lock(found.mutex);
            if (found.by_names.size() >= max_cached && found.by_names.find(key) == found.by_names.end())
                found.by_names.clear();
            found.by_names[key] = found_module{lib, now};
        }
        last.key = key;
        last.found = found_module{lib, now};
        out = std::move(lib);
        return succeed(err);
    }
    return fail(err, ICV_ERR_MODULE_NOT_FOUND, 0, "%s not found in %s", file.c_str(), searched.c_str());
}

struct listed_conversion {
    std::string from, to, path;
};

icv_status list(const char *module_dir, icv_list_fn fn, void *ctx, icv_error *err)
{
    if (!fn)
        return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "no callback for the listing");
    std::vector<std::string> dirs;
    if (icv_status s = search_dirs(module_dir, dirs, err); s != ICV_OK)
        return s;
    std::vector<listed_conversion> found;
    size_t readable = 0;
    int last_errno = 0;
    std::string last_dir;
    for (const std::string &dir : dirs) {
        DIR *d = opendir(dir.c_str());
        if (!d) {
            last_errno = errno;
            last_dir = dir;
            continue;
        }
        ++readable;
        size_t first_of_dir = found.size();
        while (const dirent *e = readdir(d)) {
            listed_conversion c;
            if (!parse_module_file(e->d_name, c.from, c.to))
                continue;
            c.path = dir + '/' + e->d_name;
            if (!is_regular_file(c.path))
                continue;
            // An earlier directory hides the same conversion in a later one.
            bool hidden = std::any_of(found.begin(), found.begin() + first_of_dir,
                                      [&](const auto &o) { return o.from == c.from && o.to == c.to; });
            if (!hidden)
                found.push_back(std::move(c));
        }
        closedir(d);
    }
    // Of a search path, one readable directory is enough.
    if (readable == 0)
        return fail(err, ICV_ERR_DIR_UNREADABLE, last_errno, "%s: %s", last_dir.c_str(), std::strerror(last_errno));
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.from != b.from ? a.from < b.from : a.to < b.to; });
    for (const auto &c : found)
        if (fn(c.from.c_str(), c.to.c_str(), c.path.c_str(), ctx) != 0)
            break;
    return succeed(err);
}

} // namespace

extern "C" {

const char *icv_status_name(icv_status status)
{
    switch (status) {
    case ICV_OK:
        return "ICV_OK";
    case ICV_ERR_BAD_NAME:
        return "ICV_ERR_BAD_NAME";
    case ICV_ERR_BAD_ARGUMENT:
        return "ICV_ERR_BAD_ARGUMENT";
    case ICV_ERR_MODULE_NOT_FOUND:
        return "ICV_ERR_MODULE_NOT_FOUND";
    case ICV_ERR_MODULE_LOAD:
        return "ICV_ERR_MODULE_LOAD";
    case ICV_ERR_SYMBOL_MISSING:
        return "ICV_ERR_SYMBOL_MISSING";
    case ICV_ERR_OPEN_FAILED:
        return "ICV_ERR_OPEN_FAILED";
    case ICV_ERR_DIR_UNREADABLE:
        return "ICV_ERR_DIR_UNREADABLE";
    case ICV_ERR_NO_MEMORY:
        return "ICV_ERR_NO_MEMORY";
    case ICV_ERR_ALIAS_FILE:
        return "ICV_ERR_ALIAS_FILE";
    }
    return "ICV_UNKNOWN_STATUS";
}

const char *icv_status_message(icv_status status)
{
    switch (status) {
    case ICV_OK:
        return "success";
    case ICV_ERR_BAD_NAME:
        return "encoding name refused";
    case ICV_ERR_BAD_ARGUMENT:
        return "invalid argument";
    case ICV_ERR_MODULE_NOT_FOUND:
        return "conversion not supported";
    case ICV_ERR_MODULE_LOAD:
        return "conversion module cannot be loaded";
    case ICV_ERR_SYMBOL_MISSING:
        return "conversion module lacks an entry point";
    case ICV_ERR_OPEN_FAILED:
        return "conversion module failed to open a conversion";
    case ICV_ERR_DIR_UNREADABLE:
        return "module directory cannot be read";
    case ICV_ERR_NO_MEMORY:
        return "out of memory";
    case ICV_ERR_ALIAS_FILE:
        return "alias file cannot be used";
    }
    return "unknown status";
}

// Works on a length and needs no terminator, so it serves pieces of a file name or an alias line
// as well as C strings. A length of exactly ICV_NAME_MAX is accepted.
icv_status icv_check_name(const char *name, size_t len)
{
    if (!name || len == 0 || len > ICV_NAME_MAX)
        return ICV_ERR_BAD_NAME;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // Printable ASCII only: this also refuses NUL, so a name cannot be cut short.
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == '\\' || c == pair_separator)
            return ICV_ERR_BAD_NAME;
        // Single dots are allowed: "a.b" passes, while "a..b" is refused at the first dot. The
        // bound on i + 1 keeps the look ahead within len.
        if (c == '.' && i + 1 < len && name[i + 1] == '.')
            return ICV_ERR_BAD_NAME;
    }
    return ICV_OK;
}

// Returns the environment value as it stands, so it can be a whole colon-separated list with
// entries that the search would refuse. That pointer lies in the environment and holds only until
// the variable is changed.
const char *icv_default_module_path(void)
{
    const char *env = module_path_from_env();
    return env ? env : default_module_dir();
}

icv_status icv_module_load(const char *from, const char *to, const char *module_dir, icv_module **out, icv_error *err)
{
    try {
        if (!out)
            return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "no place for the module handle");
        *out = nullptr;
        std::shared_ptr<const module_library> lib;
        if (icv_status s = load(from, to, module_dir, lib, err); s != ICV_OK)
            return s;
        auto *m = new (std::nothrow) icv_module;
        if (!m)
            return fail(err, ICV_ERR_NO_MEMORY, ENOMEM, "module record");
        fill_module(m, std::move(lib));
        *out = m;
        return ICV_OK;
    } catch (...) {
        return fail(err, ICV_ERR_NO_MEMORY, ENOMEM, "while loading a module");
    }
}

void icv_module_unload(icv_module *module)
{
    if (!module)
        return;
    delete module;
}

const char *icv_module_path(const icv_module *module)
{
    return module ? module->library->path.c_str() : nullptr;
}

size_t icv_convert_string(icv_module *module, const char *in, size_t *inlen, char *out, size_t *outlen, int flags)
{
    if (!module) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    // The module never writes through the input pointer.
    return module->iconvstr(const_cast<char *>(in), inlen, out, outlen, flags);
}

namespace {

// Opens a conversion on module into c, which is freed on failure.
icv_status open_conversion(icv_conv *c, icv_module *module, uint32_t flags, icv_conv **out, icv_error *err)
{
    errno = 0;
    void *state = flags ? module->open_attr(static_cast<int>(flags), nullptr) : module->open();
    if (open_failed(state)) {
        const int e = errno;
        // Reported before c goes: module may be c's own.
        fail(err, ICV_ERR_OPEN_FAILED, e, "%s: %s", module->library->path.c_str(),
             e ? std::strerror(e) : "no reason given");
        delete c;
        return ICV_ERR_OPEN_FAILED;
    }
    c->module = module;
    c->state = state;
    *out = c;
    return succeed(err);
}

} // namespace

icv_status icv_conv_open(icv_module *module, uint32_t flags, icv_conv **out, icv_error *err)
{
    if (!module || !out)
        return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "no module or no place for the conversion");
    *out = nullptr;
    auto *c = new (std::nothrow) icv_conv;
    if (!c)
        return fail(err, ICV_ERR_NO_MEMORY, ENOMEM, "conversion record");
    return open_conversion(c, module, flags, out, err);
}

icv_status icv_open(const char *from, const char *to, const char *module_dir, uint32_t flags, icv_conv **out,
                    icv_error *err)
{
    if (!out)
        return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "no place for the conversion");
    *out = nullptr;
    try {
        std::shared_ptr<const module_library> lib;
        if (icv_status s = load(from, to, module_dir, lib, err); s != ICV_OK)
            return s;
        // One record for the conversion and its module.
        auto *c = new (std::nothrow) icv_conv;
        if (!c)
            return fail(err, ICV_ERR_NO_MEMORY, ENOMEM, "conversion record");
        fill_module(&c->own_module, std::move(lib));
        return open_conversion(c, &c->own_module, flags, out, err);
    } catch (...) {
        return fail(err, ICV_ERR_NO_MEMORY, ENOMEM, "while loading a module");
    }
}

void icv_close(icv_conv *conv)
{
    if (!conv)
        return;
    conv->module->close(conv->state);
    delete conv;
}

// For a conversion made by icv_open the module still belongs to the conversion: the caller must
// not unload it, and the pointer ends with icv_close.
icv_module *icv_conv_module(icv_conv *conv)
{
    return conv ? conv->module : nullptr;
}

size_t icv_convert(icv_conv *conv, const char **in, size_t *inleft, char **out, size_t *outleft)
{
    if (!conv) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    // The cast only fits the pointer to the char ** that iconv traditionally takes for its input.
    return conv->module->iconv(conv->state, const_cast<char **>(in), inleft, out, outleft);
}

size_t icv_reset(icv_conv *conv, char **out, size_t *outleft)
{
    if (!conv) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    // Null input is iconv's way to ask for the initial shift state, with any bytes needed to get
    // there written to the output.
    return conv->module->iconv(conv->state, nullptr, nullptr, out, outleft);
}

size_t icv_non_identical(const icv_conv *conv)
{
    // A failed call returns -1, not its count; the state keeps it.
    return conv ? static_cast<const iconv_state *>(conv->state)->non_id_count : 0;
}

int icv_control(icv_conv *conv, int request, int32_t *arg)
{
    // The module treats null pointers as a broken contract; refuse them here.
    if (!conv || !arg) {
        // A missing conversion is reported first, so if both are null the error is EBADF.
        errno = conv ? EINVAL : EBADF;
        return -1;
    }
    return conv->module->iconvctl(conv->state, request, arg);
}

icv_status icv_resolve_name(const char *name, const char *module_dir, char *canonical, size_t canonical_size,
                            icv_error *err)
{
    try {
        if (!canonical || canonical_size == 0)
            return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "no place for the canonical name");
        canonical[0] = '\0';
        if (icv_status s = check_names(name, name, err); s != ICV_OK)
            return s;
        searched_names n;
        if (icv_status s = find_names(module_dir, n, err); s != ICV_OK)
            return s;
        std::string c;
        if (icv_status s = canonical_name(name, n, c, err); s != ICV_OK)
            return s;
        if (c.size() >= canonical_size)
            return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "%zu bytes are too few for the canonical name", canonical_size);
        std::memcpy(canonical, c.c_str(), c.size() + 1);
        return succeed(err);
    } catch (...) {
        return fail(err, ICV_ERR_NO_MEMORY, ENOMEM, "while resolving a name");
    }
}

icv_status icv_list_aliases(const char *module_dir, icv_alias_fn fn, void *ctx, icv_error *err)
{
    try {
        if (!fn)
            return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "no callback for the listing");
        std::vector<std::string> dirs;
        if (icv_status s = search_dirs(module_dir, dirs, err); s != ICV_OK)
            return s;
        searched_names n;
        if (icv_status s = alias_files_of(dirs, n, err); s != ICV_OK)
            return s;
        // An alias of an earlier directory hides one of the same name later.
        icv_names::alias_table seen;
        for (const icv_names::alias_table *t : n.tables) {
            for (const icv_names::alias &a : t->in_file_order()) {
                if (seen.find(a.name))
                    continue;
                seen.add(a.name, a.canonical);
                if (fn(a.name.c_str(), a.canonical.c_str(), ctx) != 0)
                    return succeed(err);
            }
        }
        return succeed(err);
    } catch (...) {
        return fail(err, ICV_ERR_NO_MEMORY, ENOMEM, "while listing aliases");
    }
}

icv_status icv_list_conversions(const char *module_dir, icv_list_fn fn, void *ctx, icv_error *err)
{
    try {
        return list(module_dir, fn, ctx, err);
    } catch (...) {
        return fail(err, ICV_ERR_NO_MEMORY, ENOMEM, "while listing modules");
    }
}

} // extern "C"
