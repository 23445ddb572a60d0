/*
 * The alias file and name matching behind icv_resolve_name. The file is
 * data from the module directory, so every line is checked: a line that is
 * not "alias NAME CANONICAL" with two acceptable names is skipped, and a
 * canonical name is checked again where it becomes part of a path.
 */
#include "host/encoding_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::vector<std::string_view> fields_of(std::string_view line)
{
    if (size_t hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i]))
            i++;
        size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            i++;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool acceptable(std::string_view name)
{
    return icv_check_name(name.data(), name.size()) == ICV_OK;
}

void add_line(std::string_view line, std::vector<alias> &aliases)
{
    const std::vector<std::string_view> f = fields_of(line);
    if (f.size() != 3 || f[0] != alias_keyword || !acceptable(f[1]) || !acceptable(f[2]) ||
        same_name(f[1], f[2]))
        return;
    const bool known = std::any_of(aliases.begin(), aliases.end(),
                                   [&](const alias &a) { return same_name(a.name, f[1]); });
    if (!known)
        aliases.push_back({std::string(f[1]), std::string(f[2])});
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

}  // namespace

bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void read_alias_file(const std::string &path, std::vector<alias> &aliases)
{
    FILE *f = std::fopen(path.c_str(), "re");
    if (!f)
        return;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < file_max)
        text.append(buf, n);
    std::fclose(f);
    if (text.size() > file_max)
        text.resize(file_max); // the cut last line is incomplete and is dropped below

    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        if (nl == std::string_view::npos && text.size() == file_max)
            break;
        const std::string_view line = rest.substr(0, nl);
        // A NUL would let a name be cut short where it is used as a C string.
        if (line.find('\0') == std::string_view::npos)
            add_line(line, aliases);
        if (nl == std::string_view::npos)
            break;
        rest.remove_prefix(nl + 1);
    }
}

std::string resolve(std::string_view name, const std::vector<std::string> &known,
                    const std::vector<alias> &aliases)
{
    if (const std::string *k = find_known(name, known))
        return *k;
    for (const alias &a : aliases) {
        if (!same_name(a.name, name))
            continue;
        const std::string *k = find_known(a.canonical, known);
        return k ? *k : a.canonical;
    }
    return std::string(name);
}

}  // namespace icv_names
