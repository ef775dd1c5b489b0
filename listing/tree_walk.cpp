#include "tree_walk.h"

#include "listing_error.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace listing {
namespace {

// Failures of the machine rather than of one folder: skipping the folder
// would silently lose part of the report.
bool is_resource_failure(const ListingError& error)
{
    const int e = error.system_error();
    return e == EMFILE || e == ENFILE || e == ENOMEM;
}

}  // namespace

TreeWalk::TreeWalk(std::string start_path, std::size_t max_open_folders)
    : start_path_(std::move(start_path)), max_open_folders_(std::max<std::size_t>(max_open_folders, 1)),
      records_(32 * 1024)
{
}

TreeWalk walk_tree(std::string path)
{
    return TreeWalk(std::move(path));
}

const FolderEntry* TreeWalk::next()
{
    if (!started_) {
        started_ = true;
        entry_.root = start_path_;
        try {
            FolderHandle start = FolderHandle::open(start_path_);
            if (read_folder(start)) {
                current_ = std::move(start);
                current_depth_ = 0;
                return &entry_;
            }
        } catch (const ListingError& error) {
            if (is_resource_failure(error)) throw;
        }
        return nullptr;
    }

    leave_current();
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (!top.folder && !reopen(top)) {
            pop_frame();
            continue;
        }
        const std::string& name = top.subfolders[top.next_subfolder++];
        entry_.root.resize(top.root_size);
        append_path_component(entry_.root, name);
        FolderHandle child;
        try {
            child = top.folder.open_subfolder(name, entry_.root);
        } catch (const ListingError& error) {
            if (is_resource_failure(error)) throw;
        }
        const std::size_t depth = top.depth + 1;
        // A frame with nothing left to enter is dropped now, so that a long
        // chain of single folders holds no descriptors.
        if (top.next_subfolder == top.subfolders.size()) pop_frame();
        if (!child) continue;
        if (read_folder(child)) {
            current_ = std::move(child);
            current_depth_ = depth;
            return &entry_;
        }
        keep_as_last(std::move(child), depth);
    }
    return nullptr;
}

struct stat TreeWalk::status(const std::string& name) const
{
    if (!current_) throw std::logic_error("TreeWalk::status needs a folder produced by next()");
    return current_.status(name);
}

bool TreeWalk::read_folder(const FolderHandle& folder)
{
    entry_.dirs.clear();
    dir_is_link_.clear();
    // File names overwrite those of the folder before, so that their memory
    // is reused instead of being freed and allocated again for every folder.
    std::size_t file_count = 0;
    try {
        folder.read_entries(records_, [&](const char* name, unsigned char type) {
            bool is_dir = type == DT_DIR;
            bool is_link = type == DT_LNK;
            struct stat st;
            if (type == DT_UNKNOWN && folder.try_status(name, st, false)) {
                is_link = S_ISLNK(st.st_mode);
                is_dir = S_ISDIR(st.st_mode);
            }
            if (is_link) is_dir = folder.try_status(name, st, true) && S_ISDIR(st.st_mode);
            if (is_dir) {
                entry_.dirs.emplace_back(name);
                dir_is_link_.push_back(is_link);
            } else if (file_count < entry_.files.size()) {
                entry_.files[file_count++].assign(name);
            } else {
                entry_.files.emplace_back(name);
                ++file_count;
            }
        });
    } catch (const ListingError& error) {
        if (is_resource_failure(error)) throw;
        return false;
    }
    entry_.files.resize(file_count);
    return true;
}

void TreeWalk::leave_current()
{
    if (!current_) return;
    std::vector<std::string> subfolders = std::move(entry_.dirs);
    entry_.dirs.clear();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < subfolders.size(); ++i) {
        if (dir_is_link_[i]) continue;
        if (kept != i) subfolders[kept] = std::move(subfolders[i]);
        ++kept;
    }
    subfolders.resize(kept);

    if (subfolders.empty()) {
        keep_as_last(std::move(current_), current_depth_);
        return;
    }
    stack_.push_back(Frame{std::move(current_), entry_.root.size(), current_depth_, std::move(subfolders)});
    close_frames_over_budget();
}

void TreeWalk::close_frames_over_budget()
{
    while (stack_.size() - first_open_ > max_open_folders_) {
        Frame& frame = stack_[first_open_++];
        const struct stat st = frame.folder.own_status();
        frame.device = st.st_dev;
        frame.inode = st.st_ino;
        frame.folder = FolderHandle();
    }
}

bool TreeWalk::reopen(Frame& frame)
{
    if (!last_ || last_depth_ <= frame.depth) return false;
    try {
        const std::string path = entry_.root.substr(0, frame.root_size);
        FolderHandle folder = last_.open_parent(path);
        for (std::size_t depth = last_depth_ - 1; depth > frame.depth; --depth) folder = folder.open_parent(path);
        // Folders moved while the walk was away are not followed elsewhere.
        const struct stat st = folder.own_status();
        if (st.st_dev != frame.device || st.st_ino != frame.inode) return false;
        frame.folder = std::move(folder);
    } catch (const ListingError& error) {
        if (is_resource_failure(error)) throw;
        return false;
    }
    first_open_ = stack_.size() - 1;
    return true;
}

void TreeWalk::pop_frame()
{
    Frame& top = stack_.back();
    keep_as_last(std::move(top.folder), top.depth);
    stack_.pop_back();
    first_open_ = std::min(first_open_, stack_.size());
}

void TreeWalk::keep_as_last(FolderHandle folder, std::size_t depth)
{
    if (!folder) return;
    last_ = std::move(folder);
    last_depth_ = depth;
}

}  // namespace listing
