#include "serial_walk_posix.h"

#include "listing_error.h"
#include "path_rules.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace listing {
namespace {

bool out_of_descriptors(const ListingError& error)
{
    return error.reason() == std::errc::too_many_files_open ||
           error.reason() == std::errc::too_many_files_open_in_system;
}

}  // namespace
SerialWalk::SerialWalk(std::string start_path, std::size_t max_open_folders)
    : start_path_(std::move(start_path)), max_open_folders_(std::max<std::size_t>(max_open_folders, 1)),
      records_(32 * 1024)
{
}

const FolderEntry* SerialWalk::next()
{
    try {
        if (!started_) {
            started_ = true;
            return first();
        }
        return following();
    } catch (const std::bad_alloc&) {
        throw out_of_memory(entry_.root);
    }
}

FileStatus SerialWalk::status(const std::string& name) const
{
    if (!current_) throw std::logic_error("TreeWalk::status needs a folder produced by next()");
    return current_.status(name);
}

FolderHandle SerialWalk::current_copy()
{
    if (!current_) throw std::logic_error("TreeWalk::current_copy needs a folder produced by next()");
    return open_folder([&] { return current_.duplicate(); });
}

template <class Open>
FolderHandle SerialWalk::open_folder(Open&& open)
{
    for (;;) {
        try {
            return open();
        } catch (const ListingError& error) {
            if (!out_of_descriptors(error) || !give_back_descriptor()) throw;
        }
    }
}

const FolderEntry* SerialWalk::first()
{
    entry_.root = start_path_;
    FolderHandle start = open_folder([&] { return FolderHandle::open(start_path_); });
    read_folder(start);
    current_ = std::move(start);
    current_depth_ = 0;
    return &entry_;
}

const FolderEntry* SerialWalk::following()
{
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
            child = open_folder([&] { return top.folder.open_subfolder(name, entry_.root); });
            read_folder(child);
        } catch (const ListingError& error) {
            if (is_resource_failure(error.reason())) throw;
            keep_as_last(std::move(child), top.depth + 1);
        }
        const std::size_t depth = top.depth + 1;
        // A frame with nothing left to enter is dropped now, so that a long
        // chain of single folders holds no descriptors.
        if (top.next_subfolder == top.subfolders.size()) pop_frame();
        if (child) {
            current_ = std::move(child);
            current_depth_ = depth;
            return &entry_;
        }
    }
    return nullptr;
}

void SerialWalk::read_folder(const FolderHandle& folder)
{
    entry_.dirs.clear();
    dir_is_link_.clear();
    // File names overwrite those of the folder before, so that their memory
    // is reused instead of being freed and allocated again for every folder.
    std::size_t file_count = 0;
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
    entry_.files.resize(file_count);
}

void SerialWalk::leave_current()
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

bool SerialWalk::reopen(Frame& frame)
{
    const std::string path = entry_.root.substr(0, frame.root_size);
    try {
        FolderHandle folder = reopen_through_parents(frame.depth, path);
        if (!folder || folder.identity() != frame.identity) {
            // Something on the way up was moved: go down again by the names
            // of the path, from the starting folder.
            folder = reopen_by_names(path);
            if (!folder || folder.identity() != frame.identity) return false;
        }
        frame.folder = std::move(folder);
    } catch (const ListingError& error) {
        if (is_resource_failure(error.reason())) throw;
        return false;
    }
    first_open_ = stack_.size() - 1;
    return true;
}

FolderHandle SerialWalk::reopen_through_parents(std::size_t depth, const std::string& path)
{
    if (!last_ || last_depth_ <= depth) return {};
    FolderHandle from = std::move(last_);
    try {
        FolderHandle folder = open_folder([&] { return from.open_parent(path); });
        from = FolderHandle();
        for (std::size_t at = last_depth_ - 1; at > depth; --at)
            folder = open_folder([&] { return folder.open_parent(path); });
        return folder;
    } catch (const ListingError& error) {
        if (is_resource_failure(error.reason())) throw;
        return {};
    }
}

FolderHandle SerialWalk::reopen_by_names(const std::string& path)
{
    try {
        FolderHandle folder = open_folder([&] { return FolderHandle::open(start_path_); });
        std::size_t at = start_path_.size();
        while (at < path.size()) {
            if (path[at] == '/') {
                ++at;
                continue;
            }
            const std::size_t end = std::min(path.find('/', at), path.size());
            const std::string name = path.substr(at, end - at);
            folder = open_folder([&] { return folder.open_subfolder(name, path); });
            at = end;
        }
        return folder;
    } catch (const ListingError& error) {
        if (is_resource_failure(error.reason())) throw;
        return {};
    }
}

void SerialWalk::pop_frame()
{
    Frame& top = stack_.back();
    keep_as_last(std::move(top.folder), top.depth);
    stack_.pop_back();
    first_open_ = std::min(first_open_, stack_.size());
}

void SerialWalk::close_frame(Frame& frame)
{
    frame.identity = frame.folder.identity();
    frame.folder = FolderHandle();
}

void SerialWalk::close_frames_over_budget()
{
    while (stack_.size() - first_open_ > max_open_folders_) close_frame(stack_[first_open_++]);
}

bool SerialWalk::give_back_descriptor()
{
    if (first_open_ + 1 < stack_.size()) {
        close_frame(stack_[first_open_++]);
        max_open_folders_ = std::max<std::size_t>(stack_.size() - first_open_, 1);
        return true;
    }
    if (last_) {
        last_ = FolderHandle();
        return true;
    }
    return false;
}

void SerialWalk::keep_as_last(FolderHandle folder, std::size_t depth)
{
    if (!folder) return;
    last_ = std::move(folder);
    last_depth_ = depth;
}

}  // namespace listing
