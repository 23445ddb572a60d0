/*
 * The host stand-in behind icv_host.h: name checks, the module search,
 * loading through the dynamic loader, and thin wrappers over the module's
 * entry points. Every exported function catches what the C++ library may
 * throw (only allocation failures can happen) and turns it into a status.
 */
#include "host/icv_host.h"
#include "generic_iconv/generic_iconv.h"

#include "host/encoding_names.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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

constexpr std::string_view module_suffix = ".so";
constexpr char pair_separator = '%';

// Held around every load and unload of a module. The loader's own lock
// orders a load on one thread before the last close, on another, that
// unloads the module and frees what the load allocated, and that before
// the next load; ThreadSanitizer does not see that lock and would report
// the loader's records of the module as shared without order. The same
// order through a lock it sees; loading costs far more than the lock.
std::mutex loader_order;

}  // namespace

struct icv_module {
    void *handle = nullptr;
    std::string path;
    open_fn open = nullptr;
    open_attr_fn open_attr = nullptr;
    iconv_fn iconv = nullptr;
    close_fn close = nullptr;
    iconvstr_fn iconvstr = nullptr;
    iconvctl_fn iconvctl = nullptr;
};

struct icv_conv {
    icv_module *module = nullptr;
    void *state = nullptr;
    bool owns_module = false;
};

namespace {

icv_status fail(icv_error *err, icv_status status, int sys_errno, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

icv_status fail(icv_error *err, icv_status status, int sys_errno, const char *fmt, ...)
{
    if (err) {
        err->status = status;
        err->sys_errno = sys_errno;
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(err->detail, sizeof err->detail, fmt, ap);
        va_end(ap);
    }
    return status;
}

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
    return state == nullptr || state == reinterpret_cast<void *>(static_cast<intptr_t>(-1));
}

// The module directory beside this library: its own directory plus the
// relative path of the install layout, resolved once. The build tree has the
// same layout, so an installed and a built library both find their modules.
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
    return ::realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
}

const char *default_module_dir()
{
    try {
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
    if (name[i])
        out += "...";
    return out;
}

// The directories of ICV_MODULE_PATH, in order. Only absolute names are
// taken: an empty or relative entry names a place relative to wherever the
// program runs, so a module planted there would be loaded.
icv_status split_module_path(std::string_view list, std::vector<std::string> &dirs, icv_error *err)
{
    dirs.clear();
    for (;;) {
        const size_t colon = list.find(':');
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
    if (module_dir) {
        if (!*module_dir)
            return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "empty module directory name");
        dirs.assign(1, module_dir);
        return ICV_OK;
    }
    if (const char *env = module_path_from_env())
        return split_module_path(env, dirs, err);
    dirs.assign(1, default_module_dir());
    return ICV_OK;
}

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

bool is_regular_file(const std::string &path)
{
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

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

icv_status load_file(const std::string &path, icv_module **out, icv_error *err)
{
    void *handle;
    {
        std::lock_guard<std::mutex> in_order(loader_order);
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) {
        const char *why = dlerror();
        return fail(err, ICV_ERR_MODULE_LOAD, 0, "%s", why ? why : path.c_str());
    }
    auto *m = new (std::nothrow) icv_module;
    if (!m) {
        std::lock_guard<std::mutex> in_order(loader_order);
        dlclose(handle);
        return fail(err, ICV_ERR_NO_MEMORY, ENOMEM, "module record");
    }
    m->handle = handle;
    m->path = path;
    struct {
        const char *name;
        bool ok;
    } symbols[] = {
        {"_icv_open", resolve(handle, "_icv_open", m->open)},
        {"_icv_open_attr", resolve(handle, "_icv_open_attr", m->open_attr)},
        {"_icv_iconv", resolve(handle, "_icv_iconv", m->iconv)},
        {"_icv_close", resolve(handle, "_icv_close", m->close)},
        {"_icv_iconvstr", resolve(handle, "_icv_iconvstr", m->iconvstr)},
        {"_icv_iconvctl", resolve(handle, "_icv_iconvctl", m->iconvctl)},
    };
    for (const auto &s : symbols) {
        if (!s.ok) {
            icv_module_unload(m);
            return fail(err, ICV_ERR_SYMBOL_MISSING, 0, "%s has no entry point %s", path.c_str(),
                        s.name);
        }
    }
    *out = m;
    return succeed(err);
}

bool parse_module_file(std::string_view file, std::string &from, std::string &to);

// The encoding names of the module files and the aliases of the alias
// files in dirs. An unreadable directory adds nothing: the name is then
// used as given, and the search reports what is missing.
void collect_names(const std::vector<std::string> &dirs, std::vector<std::string> &known,
                   std::vector<icv_names::alias> &aliases)
{
    for (const std::string &dir : dirs) {
        icv_names::read_alias_file(dir + '/' + ICV_ALIAS_FILE, aliases);
        DIR *d = opendir(dir.c_str());
        if (!d)
            continue;
        while (const dirent *e = readdir(d)) {
            std::string from, to;
            if (parse_module_file(e->d_name, from, to)) {
                known.push_back(std::move(from));
                known.push_back(std::move(to));
            }
        }
        closedir(d);
    }
    // A stable order, so that names differing only in case resolve the same
    // way whatever order the directory lists them in.
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
}

// The search directories of module_dir and the names found in them.
struct searched_names {
    std::vector<std::string> dirs;
    std::vector<std::string> known;
    std::vector<icv_names::alias> aliases;
};

icv_status find_names(const char *module_dir, searched_names &n, icv_error *err)
{
    if (icv_status s = search_dirs(module_dir, n.dirs, err); s != ICV_OK)
        return s;
    collect_names(n.dirs, n.known, n.aliases);
    return ICV_OK;
}

// name, checked, as a module file spells it; the result is checked again
// before it becomes part of a path.
icv_status canonical_name(const char *name, const std::vector<std::string> &known,
                          const std::vector<icv_names::alias> &aliases, std::string &out, icv_error *err)
{
    out = icv_names::resolve(name, known, aliases);
    if (icv_check_name(out.data(), out.size()) != ICV_OK)
        return fail(err, ICV_ERR_BAD_NAME, 0, "\"%s\" resolves to a name that is refused",
                    printable(name).c_str());
    return ICV_OK;
}

icv_status load(const char *from_name, const char *to_name, const char *module_dir, icv_module **out,
                icv_error *err)
{
    if (!out)
        return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "no place for the module handle");
    *out = nullptr;
    if (icv_status s = check_names(from_name, to_name, err); s != ICV_OK)
        return s;
    searched_names n;
    if (icv_status s = find_names(module_dir, n, err); s != ICV_OK)
        return s;
    std::string from, to;
    if (icv_status s = canonical_name(from_name, n.known, n.aliases, from, err); s != ICV_OK)
        return s;
    if (icv_status s = canonical_name(to_name, n.known, n.aliases, to, err); s != ICV_OK)
        return s;
    std::string file = from + pair_separator + to + std::string(module_suffix);
    std::string searched;
    for (const std::string &dir : n.dirs) {
        std::string path = dir + '/' + file;
        if (is_regular_file(path))
            return load_file(path, out, err);
        searched += searched.empty() ? "" : ":";
        searched += dir;
    }
    return fail(err, ICV_ERR_MODULE_NOT_FOUND, 0, "%s not found in %s", file.c_str(), searched.c_str());
}

// A directory entry "FROM%TO.so" with two acceptable names, split into them.
bool parse_module_file(std::string_view file, std::string &from, std::string &to)
{
    if (file.size() <= module_suffix.size() || !file.ends_with(module_suffix))
        return false;
    file.remove_suffix(module_suffix.size());
    size_t sep = file.find(pair_separator);
    if (sep == std::string_view::npos)
        return false;
    std::string_view f = file.substr(0, sep), t = file.substr(sep + 1);
    if (icv_check_name(f.data(), f.size()) != ICV_OK || icv_check_name(t.data(), t.size()) != ICV_OK)
        return false;
    from = f;
    to = t;
    return true;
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
            bool hidden = std::any_of(found.begin(), found.begin() + first_of_dir, [&](const auto &o) {
                return o.from == c.from && o.to == c.to;
            });
            if (!hidden)
                found.push_back(std::move(c));
        }
        closedir(d);
    }
    // Of a search path, one readable directory is enough.
    if (readable == 0)
        return fail(err, ICV_ERR_DIR_UNREADABLE, last_errno, "%s: %s", last_dir.c_str(),
                    std::strerror(last_errno));
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
    for (const auto &c : found)
        if (fn(c.from.c_str(), c.to.c_str(), c.path.c_str(), ctx) != 0)
            break;
    return succeed(err);
}

}  // namespace

extern "C" {

const char *icv_status_name(icv_status status)
{
    switch (status) {
    case ICV_OK: return "ICV_OK";
    case ICV_ERR_BAD_NAME: return "ICV_ERR_BAD_NAME";
    case ICV_ERR_BAD_ARGUMENT: return "ICV_ERR_BAD_ARGUMENT";
    case ICV_ERR_MODULE_NOT_FOUND: return "ICV_ERR_MODULE_NOT_FOUND";
    case ICV_ERR_MODULE_LOAD: return "ICV_ERR_MODULE_LOAD";
    case ICV_ERR_SYMBOL_MISSING: return "ICV_ERR_SYMBOL_MISSING";
    case ICV_ERR_OPEN_FAILED: return "ICV_ERR_OPEN_FAILED";
    case ICV_ERR_DIR_UNREADABLE: return "ICV_ERR_DIR_UNREADABLE";
    case ICV_ERR_NO_MEMORY: return "ICV_ERR_NO_MEMORY";
    }
    return "ICV_UNKNOWN_STATUS";
}

const char *icv_status_message(icv_status status)
{
    switch (status) {
    case ICV_OK: return "success";
    case ICV_ERR_BAD_NAME: return "encoding name refused";
    case ICV_ERR_BAD_ARGUMENT: return "invalid argument";
    case ICV_ERR_MODULE_NOT_FOUND: return "conversion not supported";
    case ICV_ERR_MODULE_LOAD: return "conversion module cannot be loaded";
    case ICV_ERR_SYMBOL_MISSING: return "conversion module lacks an entry point";
    case ICV_ERR_OPEN_FAILED: return "conversion module failed to open a conversion";
    case ICV_ERR_DIR_UNREADABLE: return "module directory cannot be read";
    case ICV_ERR_NO_MEMORY: return "out of memory";
    }
    return "unknown status";
}

icv_status icv_check_name(const char *name, size_t len)
{
    if (!name || len == 0 || len > ICV_NAME_MAX)
        return ICV_ERR_BAD_NAME;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // Printable ASCII only: this also refuses NUL, so a name cannot be cut short.
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == '\\' || c == pair_separator)
            return ICV_ERR_BAD_NAME;
        if (c == '.' && i + 1 < len && name[i + 1] == '.')
            return ICV_ERR_BAD_NAME;
    }
    return ICV_OK;
}

const char *icv_default_module_path(void)
{
    const char *env = module_path_from_env();
    return env ? env : default_module_dir();
}

icv_status icv_module_load(const char *from, const char *to, const char *module_dir,
                           icv_module **out, icv_error *err)
{
    try {
        return load(from, to, module_dir, out, err);
    } catch (...) {
        return fail(err, ICV_ERR_NO_MEMORY, ENOMEM, "while loading a module");
    }
}

void icv_module_unload(icv_module *module)
{
    if (!module)
        return;
    if (module->handle) {
        std::lock_guard<std::mutex> in_order(loader_order);
        dlclose(module->handle);
    }
    delete module;
}

const char *icv_module_path(const icv_module *module)
{
    return module ? module->path.c_str() : nullptr;
}

size_t icv_convert_string(icv_module *module, const char *in, size_t *inlen, char *out,
                          size_t *outlen, int flags)
{
    if (!module) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    // The module never writes through the input pointer.
    return module->iconvstr(const_cast<char *>(in), inlen, out, outlen, flags);
}

icv_status icv_conv_open(icv_module *module, uint32_t flags, icv_conv **out, icv_error *err)
{
    if (!module || !out)
        return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "no module or no place for the conversion");
    *out = nullptr;
    auto *c = new (std::nothrow) icv_conv;
    if (!c)
        return fail(err, ICV_ERR_NO_MEMORY, ENOMEM, "conversion record");
    errno = 0;
    void *state = flags ? module->open_attr(static_cast<int>(flags), nullptr) : module->open();
    if (open_failed(state)) {
        int e = errno;
        delete c;
        return fail(err, ICV_ERR_OPEN_FAILED, e, "%s: %s", module->path.c_str(),
                    e ? std::strerror(e) : "no reason given");
    }
    c->module = module;
    c->state = state;
    *out = c;
    return succeed(err);
}

icv_status icv_open(const char *from, const char *to, const char *module_dir, uint32_t flags,
                    icv_conv **out, icv_error *err)
{
    if (!out)
        return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "no place for the conversion");
    *out = nullptr;
    icv_module *m = nullptr;
    if (icv_status s = icv_module_load(from, to, module_dir, &m, err); s != ICV_OK)
        return s;
    if (icv_status s = icv_conv_open(m, flags, out, err); s != ICV_OK) {
        icv_module_unload(m);
        return s;
    }
    (*out)->owns_module = true;
    return ICV_OK;
}

void icv_close(icv_conv *conv)
{
    if (!conv)
        return;
    conv->module->close(conv->state);
    if (conv->owns_module)
        icv_module_unload(conv->module);
    delete conv;
}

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
    return conv->module->iconv(conv->state, const_cast<char **>(in), inleft, out, outleft);
}

size_t icv_reset(icv_conv *conv, char **out, size_t *outleft)
{
    if (!conv) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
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
        errno = conv ? EINVAL : EBADF;
        return -1;
    }
    return conv->module->iconvctl(conv->state, request, arg);
}

icv_status icv_resolve_name(const char *name, const char *module_dir, char *canonical,
                            size_t canonical_size, icv_error *err)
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
        if (icv_status s = canonical_name(name, n.known, n.aliases, c, err); s != ICV_OK)
            return s;
        if (c.size() >= canonical_size)
            return fail(err, ICV_ERR_BAD_ARGUMENT, 0, "%zu bytes are too few for the canonical name",
                        canonical_size);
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
        std::vector<icv_names::alias> aliases;
        for (const std::string &dir : dirs)
            icv_names::read_alias_file(dir + '/' + ICV_ALIAS_FILE, aliases);
        for (const icv_names::alias &a : aliases)
            if (fn(a.name.c_str(), a.canonical.c_str(), ctx) != 0)
                break;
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

}  // extern "C"
