/*
 * The alias file and name matching behind icv_resolve_name. The file is
 * data from the module directory, so every line is checked: a line that is
 * not "alias NAME CANONICAL" with two acceptable names is skipped, and a
 * canonical name is checked again where it becomes part of a path.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "host/encoding_names.h"
#include "host/icv_host.h"

namespace icv_names {

namespace {

constexpr std::string_view alias_keyword = "alias";
// An alias file is a few lines; what lies beyond this is not read.
constexpr size_t file_max = 1 << 20;

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view name)
{
    std::string s(name);
    for (char &c : s)
        c = lower(c);
    return s;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Up to four fields of a line (a fourth means too many).
size_t fields_of(std::string_view line, std::string_view (&fields)[4])
{
    if (size_t hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    size_t n = 0, i = 0;
    while (i < line.size() && n < 4) {
        while (i < line.size() && is_blank(line[i]))
            i++;
        size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            i++;
        if (i > start)
            fields[n++] = line.substr(start, i - start);
    }
    return n;
}

bool acceptable(std::string_view name)
{
    return icv_check_name(name.data(), name.size()) == ICV_OK;
}

void add_line(std::string_view line, alias_table &table)
{
    std::string_view f[4];
    if (fields_of(line, f) != 3 || f[0] != alias_keyword || !acceptable(f[1]) || !acceptable(f[2]) ||
        same_name(f[1], f[2]))
        return;
    table.add(f[1], f[2]);
}

// The known name equal to name, exactly or else but for case; null if none.
const std::string *find_known(std::string_view name, const std::vector<std::string> &known)
{
    for (const std::string &k : known)
        if (k == name)
            return &k;
    for (const std::string &k : known)
        if (same_name(k, name))
            return &k;
    return nullptr;
}

} // namespace

bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void alias_table::add(std::string_view name, std::string_view canonical)
{
    if (by_lower_name_.emplace(lowered(name), aliases_.size()).second)
        aliases_.push_back({std::string(name), std::string(canonical)});
}

const alias *alias_table::find(std::string_view name) const
{
    const auto it = by_lower_name_.find(lowered(name));
    return it == by_lower_name_.end() ? nullptr : &aliases_[it->second];
}

void parse_alias_text(std::string_view text, alias_table &table)
{
    const bool cut = text.size() > file_max;
    if (cut)
        text = text.substr(0, file_max);
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        if (nl == std::string_view::npos && cut)
            break; // the cut last line is incomplete
        const std::string_view line = text.substr(0, nl);
        // A NUL would let a name be cut short where it is used as a C string.
        if (line.find('\0') == std::string_view::npos)
            add_line(line, table);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
}

alias_file read_alias_file(const std::string &path)
{
    alias_file result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            result.refused = true;
            result.reason = std::strerror(errno);
        }
        return result;
    }
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        result.refused = true;
        result.reason = S_ISFIFO(sb.st_mode) ? "not a regular file (a FIFO)" : "not a regular file";
        ::close(fd);
        return result;
    }
    std::string text;
    text.resize(std::min(static_cast<size_t>(sb.st_size), file_max) + 1);
    size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (got > file_max)
                break;
            text.resize(std::min(2 * got, file_max + 1));
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.refused = true;
            result.reason = std::strerror(errno);
            ::close(fd);
            return result;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    parse_alias_text(text, result.table);
    return result;
}

std::string resolve(std::string_view name, const std::vector<std::string> &known,
                    const std::vector<const alias_table *> &tables)
{
    if (const std::string *k = find_known(name, known))
        return *k;
    for (const alias_table *t : tables) {
        if (const alias *a = t->find(name)) {
            const std::string *k = find_known(a->canonical, known);
            return k ? *k : a->canonical;
        }
    }
    return std::string(name);
}

} // namespace icv_names
