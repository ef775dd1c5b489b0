#pragma once

#include <string>
#include <vector>

namespace listing {

// One folder as the walk produces it.
struct FolderEntry {
    std::string root;                // the folder's path
    std::vector<std::string> dirs;   // names of subfolders and of links to folders, in listing order
    std::vector<std::string> files;  // names of every other entry, in listing order

    bool operator==(const FolderEntry&) const = default;
};

}  // namespace listing
