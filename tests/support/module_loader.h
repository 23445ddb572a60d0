/*
 * Loads a built conversion module the way a host does, by path and with its
 * entry points resolved by name, and offers the small call helpers the
 * end-to-end tests share.
 */
#ifndef TEST_SUPPORT_MODULE_LOADER_H
#define TEST_SUPPORT_MODULE_LOADER_H

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bytes.h"
#include "generic_iconv/generic_iconv.h"
#include "setup_check.h"

struct loaded_module {
    void *handle = nullptr;
    iconv_state *(*open)(void) = nullptr;
    iconv_state *(*open_attr)(int, void *) = nullptr;
    size_t (*iconv)(iconv_state *, char **, size_t *, char **, size_t *) = nullptr;
    void (*close)(iconv_state *) = nullptr;
    size_t (*iconvstr)(char *, size_t *, char *, size_t *, int) = nullptr;
    int (*iconvctl)(iconv_state *, int, void *) = nullptr;
    const encoding_desc *hz = nullptr;
    const encoding_desc *ucs4le = nullptr;
    const int *lib_version = nullptr;

    explicit loaded_module(const std::string &path)
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        SETUP_CHECK(handle != nullptr, "cannot load %s: %s", path.c_str(), dlerror());
        bind(open, "_icv_open");
        bind(open_attr, "_icv_open_attr");
        bind(iconv, "_icv_iconv");
        bind(close, "_icv_close");
        bind(iconvstr, "_icv_iconvstr");
        bind(iconvctl, "_icv_iconvctl");
        bind(hz, "hzgb2312_desc");
        bind(ucs4le, "ucs4le_desc");
        bind(lib_version, "_lib_version");
    }
    ~loaded_module() { dlclose(handle); }
    loaded_module(const loaded_module &) = delete;
    loaded_module &operator=(const loaded_module &) = delete;

    template <typename T>
    void bind(T &slot, const char *name)
    {
        void *p = dlsym(handle, name);
        SETUP_CHECK(p != nullptr, "missing symbol %s", name);
        slot = reinterpret_cast<T>(p);
    }
};

inline std::string module_path(const char *name)
{
    return std::string(ICV_MODULE_DIR) + "/" + name + ".so";
}

// The module at path, loaded at its first use and kept for the whole test
// program, as a host keeps the modules it has loaded.
inline const loaded_module &module_at(const std::string &path)
{
    static std::mutex lock;
    // Never destroyed, so no module is unloaded while exit handlers run.
    static auto &loaded = *new std::map<std::string, const loaded_module *>;
    std::lock_guard<std::mutex> hold(lock);
    const loaded_module *&m = loaded[path];
    if (m == nullptr)
        m = new loaded_module(path);
    return *m;
}

// The two modules of the build.
inline const loaded_module &forward_module()
{
    return module_at(module_path("HZ-GB2312%UCS-4LE"));
}

inline const loaded_module &reverse_module()
{
    return module_at(module_path("UCS-4LE%HZ-GB2312"));
}

inline iconv_state *const OPEN_FAILED = reinterpret_cast<iconv_state *>(-1);

struct step {
    size_t result;
    int err;
    size_t consumed;
    std::string out;
    size_t out_left;
};

// One converting call with the given output room.
inline step call(const loaded_module &m, iconv_state *st, const std::string &in, size_t room)
{
    std::vector<char> ib(in.begin(), in.end());
    ib.push_back('\0');
    std::vector<char> ob(room + 1);
    char *ip = ib.data(), *op = ob.data();
    size_t il = in.size(), ol = room;
    errno = 0;
    size_t r = m.iconv(st, &ip, &il, &op, &ol);
    int e = errno;
    return {r, e, (size_t)(ip - ib.data()), std::string(ob.data(), op), ol};
}

// The end-of-input call with the given output room.
inline step finish(const loaded_module &m, iconv_state *st, size_t room)
{
    std::vector<char> ob(room + 1);
    char *op = ob.data();
    size_t ol = room;
    errno = 0;
    size_t r = m.iconv(st, nullptr, nullptr, &op, &ol);
    int e = errno;
    return {r, e, 0, std::string(ob.data(), op), ol};
}

// An open conversion of a loaded module, closed at the end of the scope.
struct conversion {
    explicit conversion(const loaded_module &mod, int flags = -1)
        : m(mod), st(flags < 0 ? mod.open() : mod.open_attr(flags, nullptr))
    {
        SETUP_CHECK(st != OPEN_FAILED, "the module failed to open a conversion (flags %d)", flags);
    }
    ~conversion() { m.close(st); }
    conversion(const conversion &) = delete;
    conversion &operator=(const conversion &) = delete;
    step operator()(const std::string &in, size_t room = 4096) const { return call(m, st, in, room); }
    step end(size_t room = 4096) const { return finish(m, st, room); }
    const loaded_module &m;
    iconv_state *st;
};

// Up to this many ASCII characters go in front of a module-level table row:
// with every count from 0, the row's own text meets the block boundaries of
// a specialised loop (16 bytes of input at a time) at every alignment.
constexpr size_t MAX_ASCII_PREFIX = 31;

struct ascii_prefix {
    size_t count;
    std::string in;  // count ASCII characters in the module's input encoding
    std::string out; // the same characters as the module writes them
};

inline std::ostream &operator<<(std::ostream &os, const ascii_prefix &p)
{
    return os << "after " << p.count << " ASCII characters";
}

// Runs row(prefix) for each prefix of 0..MAX_ASCII_PREFIX copies of the
// character 'a', given as in_unit in the input encoding and as out_unit in
// the output encoding. The row adds prefix.in in front of its input and
// prefix.out in front of its expected output, grows its output room by
// prefix.out.size() and its expected input position by prefix.in.size().
template <typename Row>
void for_each_ascii_prefix(const std::string &in_unit, const std::string &out_unit, Row row)
{
    ascii_prefix p{0, "", ""};
    for (; p.count <= MAX_ASCII_PREFIX; p.count++, p.in += in_unit, p.out += out_unit) {
        SCOPED_TRACE(testing::Message() << p);
        row(p);
        if (testing::Test::HasFailure())
            return; // one failing alignment says enough
    }
}

// The prefixes for each direction of the HZ-GB2312 modules.
template <typename Row>
void for_each_ascii_prefix_forward(Row row)
{
    for_each_ascii_prefix("a", ucs4le_text("a"), row);
}

template <typename Row>
void for_each_ascii_prefix_reverse(Row row)
{
    for_each_ascii_prefix(ucs4le_text("a"), "a", row);
}

// Converts the input handed over in parts cut at the given points, with the
// given output room, as a host does: draining on E2BIG, carrying what a call
// leaves unconsumed into the next part, and ending with the reset. A call
// that makes no progress at all ends the run with "stuck".
inline std::string convert_in_pieces(const conversion &c, const std::string &in, const std::vector<size_t> &cuts,
                                     size_t room)
{
    std::string out, pending;
    size_t from = 0;
    std::vector<size_t> ends(cuts);
    ends.push_back(in.size());
    for (size_t to : ends) {
        pending += in.substr(from, to - from);
        from = to;
        for (;;) {
            const step s = c(pending, room);
            out += s.out;
            pending.erase(0, s.consumed);
            if (s.err == E2BIG) {
                if (s.consumed == 0 && s.out.empty())
                    return "stuck";
                continue;
            }
            EXPECT_TRUE(s.err == 0 || s.err == EINVAL) << s.err;
            break;
        }
    }
    EXPECT_EQ(pending, "");
    for (;;) {
        const step e = c.end(room);
        out += e.out;
        if (e.err != E2BIG)
            return out;
        if (e.out.empty())
            return "stuck";
    }
}

#endif
