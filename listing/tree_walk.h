#pragma once

#include "file_status.h"
#include "folder_entry.h"

#include <cstddef>
#include <memory>
#include <string>

namespace listing {

// Walks a folder tree, producing one FolderEntry per folder, on demand.
//
// Order: top-down pre-order. A folder is read completely and produced, then
// the whole subtree of each of its subfolders follows, in the order the file
// system lists them. Nothing is sorted. A folder is read only when next() is
// called for it.
// Links: a symbolic link whose target is a folder is named in `dirs` but never
// entered; the starting path is entered even when it is itself a link.
// Errors: the starting folder that cannot be opened or read throws
// ListingError naming it. Below it, a folder that cannot be opened or read is
// left out, with everything below it, silently. Running out of memory, or of
// descriptors when the walk has none of its own left to give back, throws.
// Resources: no recursion; memory follows the depth and the largest folder.
// At most `max_open_folders` folders keep a descriptor while they wait for
// their subfolders (fewer once the process runs out); the others are opened
// again when the walk returns to them.
class TreeWalk {
public:
    explicit TreeWalk(std::string start_path, std::size_t max_open_folders = 64);
    TreeWalk(TreeWalk&&) noexcept;
    TreeWalk& operator=(TreeWalk&&) noexcept;
    ~TreeWalk();

    // The next folder, or nullptr once the walk is over. The entry stays
    // valid until the next call.
    const FolderEntry* next();

    // Size and time of an entry of the folder that next() produced last,
    // symbolic links followed. Throws ListingError naming the entry's path.
    FileStatus status(const std::string& name) const;

private:
    class Walker;  // the platform's walk
    std::unique_ptr<Walker> walker_;
};

// The walk from `path`.
TreeWalk walk_tree(std::string path);

}  // namespace listing
