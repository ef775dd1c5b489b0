/*
 * Joins a folder path and a name with '/', adding none after an empty path or a trailing '/'.
 */
#include "folder_entry.h"

namespace listing {

void append_path_component(std::string& path, std::string_view name)
{
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
}

std::string join_path(std::string_view parent, std::string_view name)
{
    std::string path(parent);
    append_path_component(path, name);
    return path;
}

}  // namespace listing
