#pragma once

#include "folder_entry.h"
#include "folder_handle.h"

#include <cstddef>
#include <string>
#include <vector>

namespace listing {

// Walks a folder tree, producing one FolderEntry per folder, on demand.
//
// Order: top-down pre-order. A folder is read completely and produced, then
// the whole subtree of each of its subfolders follows, in the order the file
// system lists them. Nothing is sorted. A folder is read only when next() is
// called for it.
// Links: a symbolic link whose target is a folder is named in `dirs` but never
// entered; the starting path is entered even when it is itself a link.
// Errors: a folder that cannot be opened or read is left out, with everything
// below it, silently. Running out of descriptors or memory is not silent: it
// throws ListingError.
// Resources: no recursion; memory follows the depth and the largest folder.
// At most `max_open_folders` folders waiting for their subfolders keep a
// descriptor; the walk reopens the others through ".." when it returns to them.
class TreeWalk {
public:
    explicit TreeWalk(std::string start_path, std::size_t max_open_folders = 64);

    // The next folder, or nullptr once the walk is over. The entry stays
    // valid until the next call.
    const FolderEntry* next();

    // Status of an entry of the folder that next() produced last, symbolic
    // links followed. Throws ListingError naming the entry's path.
    struct stat status(const std::string& name) const;

private:
    // A folder whose subfolders are still to be walked.
    struct Frame {
        FolderHandle folder;  // empty while closed to save descriptors
        std::size_t root_size;
        std::size_t depth;
        std::vector<std::string> subfolders;  // links to folders left out
        std::size_t next_subfolder = 0;
        dev_t device = 0;  // identity, recorded when the descriptor is closed
        ino_t inode = 0;
    };

    bool read_folder(const FolderHandle& folder);
    void leave_current();
    bool reopen(Frame& frame);
    void pop_frame();
    void close_frames_over_budget();
    void keep_as_last(FolderHandle folder, std::size_t depth);

    std::string start_path_;
    std::size_t max_open_folders_;
    bool started_ = false;

    FolderEntry entry_;
    std::vector<bool> dir_is_link_;  // one per name in entry_.dirs
    FolderHandle current_;           // the folder of entry_
    std::size_t current_depth_ = 0;

    std::vector<Frame> stack_;
    std::size_t first_open_ = 0;  // frames from here up hold their descriptor
    // The folder left most recently: always inside the subtree of the top
    // frame, so the way back up to that frame starts here.
    FolderHandle last_;
    std::size_t last_depth_ = 0;

    std::vector<char> records_;  // raw entry records, reused for every folder
};

// The walk from `path`.
TreeWalk walk_tree(std::string path);

}  // namespace listing
