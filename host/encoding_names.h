/*
 * Encoding names as people type them: the alias file beside the modules and
 * the matching of a typed name to the name a module file uses. Internal to
 * the host library.
 */
#ifndef ICV_ENCODING_NAMES_H
#define ICV_ENCODING_NAMES_H

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace icv_names {

struct alias {
    std::string name;
    std::string canonical;
};

// Equal but for ASCII case.
bool same_name(std::string_view a, std::string_view b);

// The aliases of one file, in file order, with an index by name without
// regard to case, so that reading and looking up stay linear in the file.
class alias_table {
public:
    // Adds an alias unless one of that name (but for case) is known: the
    // first meaning stays.
    void add(std::string_view name, std::string_view canonical);
    // The alias equal to name but for case; null if none.
    const alias *find(std::string_view name) const;
    const std::vector<alias> &in_file_order() const { return aliases_; }

private:
    std::vector<alias> aliases_;
    std::unordered_map<std::string, size_t> by_lower_name_;
};

// What reading an alias file found. A missing file is an empty table; a
// file that is there but cannot be used is refused with the reason.
struct alias_file {
    bool refused = false;
    std::string reason; // when refused: "not a regular file", or the system's message
    alias_table table;
};

// Reads the alias file at path. A FIFO or device there is refused without
// being waited on: it is opened without blocking and checked before any read.
alias_file read_alias_file(const std::string &path);

// Parses alias lines into table (what read_alias_file does with the text).
void parse_alias_text(std::string_view text, alias_table &table);

// The canonical spelling of name: a known encoding name equal to it but for
// case (an exact match first), else the canonical name of the first table's
// alias that matches (spelled as a known name when one matches it), else
// name unchanged.
std::string resolve(std::string_view name, const std::vector<std::string> &known,
                    const std::vector<const alias_table *> &tables);

} // namespace icv_names

#endif
