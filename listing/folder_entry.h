#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace listing {

// One folder as the walk produces it.
struct FolderEntry {
    std::string root;                // the folder's path
    std::vector<std::string> dirs;   // names of subfolders and of links to folders, in listing order
    std::vector<std::string> files;  // names of every other entry, in listing order

    bool operator==(const FolderEntry&) const = default;
};

// The path of `name` inside `parent`: one "/" between them, none added when
// the parent already ends with one (as "/" does).
void append_path_component(std::string& path, std::string_view name);
std::string join_path(std::string_view parent, std::string_view name);

}  // namespace listing
