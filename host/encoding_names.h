/*
 * Encoding names as people type them: the alias file beside the modules and
 * the matching of a typed name to the name a module file uses. Internal to
 * the host library.
 */
#ifndef ICV_ENCODING_NAMES_H
#define ICV_ENCODING_NAMES_H

#include <string>
#include <string_view>
#include <vector>

namespace icv_names {

struct alias {
    std::string name;
    std::string canonical;
};

// Equal but for ASCII case.
bool same_name(std::string_view a, std::string_view b);

// Reads the alias file at path into aliases, after those already there; an
// alias already known keeps its first meaning. A missing file adds nothing.
void read_alias_file(const std::string &path, std::vector<alias> &aliases);

// The canonical spelling of name: a known encoding name equal to it but for
// case (an exact match first), else the canonical name of a matching alias
// (spelled as a known name when one matches it), else name unchanged.
std::string resolve(std::string_view name, const std::vector<std::string> &known,
                    const std::vector<alias> &aliases);

}  // namespace icv_names

#endif
