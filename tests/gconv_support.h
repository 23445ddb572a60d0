/*
 * What the tests of the glibc gconv module share: the HZ texts they convert,
 * our own modules' results as the reference (loaded by path through
 * support/module_loader.h), and glibc's iconv(3) for the conversions to and from
 * other encodings that the comparisons need.
 */
#ifndef GCONV_SUPPORT_H
#define GCONV_SUPPORT_H

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/module_loader.h"

namespace gconv_support {

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    SETUP_CHECK(f, "cannot read %s", path.c_str());
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::string sample_hz()
{
    return read_file(ICV_SAMPLES_DIR "/sample.hz");
}

// HZ text with what the sample lacks: a doubled tilde in ASCII mode, an
// empty GB2312 run, runs back to back, a NUL, tilde-newline inside a run, a
// line continuation between two runs and a shift sequence as the very last
// bytes.
inline std::string tricky_hz()
{
    return std::string("A~~B~{~}C~{0!0\"~}~{=a~}~\n~{0!~}\n~{VP~\nND~}") + std::string(1, '\0') + "end~{";
}

struct outcome {
    std::string out;
    size_t consumed;
    int err; // 0 when all input was converted and flushed
};

// One whole conversion through one of our modules with the given behaviour
// bits: all input in one call, then the end-of-input call.
inline outcome module_convert(const loaded_module &m, const std::string &in, int flags = 0)
{
    iconv_state *st = m.open_attr(flags, nullptr);
    SETUP_CHECK(st != OPEN_FAILED, "the module failed to open a conversion (flags %d)", flags);
    step s = call(m, st, in, in.size() * 8 + 64);
    outcome o = {s.out, s.consumed, s.result == (size_t)-1 ? s.err : 0};
    if (o.err == 0)
        o.out += finish(m, st, 64).out;
    m.close(st);
    return o;
}

// glibc's own conversion of a whole text, for encodings other than ours.
inline std::string glibc_convert(const char *from, const char *to, const std::string &in)
{
    iconv_t cd = iconv_open(to, from);
    SETUP_CHECK(cd != (iconv_t)-1, "glibc cannot convert %s to %s", from, to);
    std::vector<char> ib(in.begin(), in.end()), ob(in.size() * 8 + 64);
    char *ip = ib.data(), *op = ob.data();
    size_t il = ib.size(), ol = ob.size();
    SETUP_CHECK(iconv(cd, &ip, &il, &op, &ol) != (size_t)-1 && iconv(cd, nullptr, nullptr, &op, &ol) != (size_t)-1,
                "glibc failed on %s to %s: %d", from, to, errno);
    iconv_close(cd);
    return std::string(ob.data(), op);
}

// What our module makes of an HZ text, as UTF-8.
inline std::string hz_as_utf8(const std::string &hz)
{
    return glibc_convert("UCS-4LE", "UTF-8", module_convert(forward_module(), hz).out);
}

// What our reverse module makes of a UTF-8 text, as HZ.
inline std::string utf8_as_hz(const std::string &utf8)
{
    return module_convert(reverse_module(), glibc_convert("UTF-8", "UCS-4LE", utf8)).out;
}

} // namespace gconv_support

#endif
