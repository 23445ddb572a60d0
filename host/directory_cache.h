/*
 * What a module directory holds, remembered for the life of the process:
 * the encoding names of its module files and its alias file, each read
 * once and again only when a stat shows that it changed (device, inode,
 * size or modification time). Opening a conversion by name then
 * costs two stat calls instead of listing the directory and reading the
 * alias file. Internal to the host library; safe to use from any thread.
 */
#ifndef ICV_DIRECTORY_CACHE_H
#define ICV_DIRECTORY_CACHE_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/encoding_names.h"

namespace icv_dir_cache {

// The encoding names of the module files "FROM%TO.so" in a directory,
// sorted, each once; empty for a directory that cannot be listed.
using module_names = std::vector<std::string>;

// A directory entry "FROM%TO.so" with two acceptable names, split into them.
bool parse_module_file(std::string_view file, std::string &from, std::string &to);

std::shared_ptr<const module_names> module_names_of(const std::string &dir);
std::shared_ptr<const icv_names::alias_file> alias_file_of(const std::string &path);

} // namespace icv_dir_cache

#endif
