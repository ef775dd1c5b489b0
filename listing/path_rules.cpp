/*
 * Builds and takes apart paths purely as text, without asking the file system about them.
 */
#include "path_rules.h"

#include <algorithm>

namespace listing {

void append_path_component(std::string& path, std::string_view name)
{
    if (!path.empty() && !is_path_separator(path.back())) path += path_separator;
    path += name;
}

std::string join_path(std::string_view parent, std::string_view name)
{
    std::string path(parent);
    append_path_component(path, name);
    return path;
}

unsigned count_separators(std::string_view path)
{
    return static_cast<unsigned>(std::count(path.begin(), path.end(), path_separator));
}

std::string_view last_component(std::string_view path)
{
    const auto separator = std::find_if(path.rbegin(), path.rend(), is_path_separator);
    // For "/a/b" on POSIX the distance is 3, which leaves "b"; without a separator it is 0, and
    // the whole path stays.
    return path.substr(static_cast<std::size_t>(path.rend() - separator));
}

}  // namespace listing
