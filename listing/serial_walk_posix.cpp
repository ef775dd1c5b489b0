#include "serial_walk_posix.h"

#include "listing_error.h"
#include "path_rules.h"

#include <algorithm>
#include <system_error>
#include <new>
#include <stdexcept>

namespace listing {
namespace {

bool out_of_descriptors(const ListingError& error)
{
    return error.reason() == std::errc::too_many_files_open ||
           error.reason() == std::errc::too_many_files_open_in_system;
}

constexpr std::size_t folder_reads_to_judge = 4;  // three of which must be slow

}  // namespace

SerialWalk::SerialWalk(std::string start_path, FolderHandle start, std::size_t max_open_folders,
                       std::size_t max_folders_read_ahead, std::chrono::microseconds slow_folder_read)
    : start_path_(std::move(start_path)), start_(std::move(start)), max_open_folders_(std::max<std::size_t>(max_open_folders, 1)),
      records_(32 * 1024), max_folders_read_ahead_(max_folders_read_ahead), slow_folder_read_(slow_folder_read)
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

FileStatus SerialWalk::status(const std::string& name, FileIdentity* identity) const
{
    if (!current_) throw std::logic_error("TreeWalk::status needs a folder produced by next()");
    return current_.status(name, identity);
}

FolderHandle SerialWalk::current_copy()
{
    if (!current_) throw std::logic_error("TreeWalk::current_copy needs a folder produced by next()");
    // No descriptor of the walk's own is given back for a copy: the copy only
    // lets the statuses be read elsewhere, which can be done here instead.
    return current_.duplicate();
}

void SerialWalk::when_out_of_descriptors(std::function<bool()> give_back)
{
    give_back_from_outside_ = std::move(give_back);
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
    FolderHandle start = start_ ? std::move(start_) : open_folder([&] { return FolderHandle::open(start_path_); });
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
        const std::string& name = top.subfolders[top.next_subfolder];
        entry_.root.resize(top.root_size);
        append_path_component(entry_.root, name);
        FolderHandle child;
        if (!open_next_subfolder(top, name, child)) keep_as_last(std::move(child), top.depth + 1);
        ++top.next_subfolder;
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
    read_sorted_entries(folder, records_, entry_.dirs, dir_is_link_, entry_.files);
}

bool SerialWalk::open_next_subfolder(Frame& top, const std::string& name, FolderHandle& child)
{
    const std::size_t index = top.next_subfolder;
    if (index < top.ahead.size() && top.ahead[index]) {
        const std::shared_ptr<FolderReadAhead::Read> read = std::move(top.ahead[index]);
        --reads_ahead_;
        read->wait();
        try {
            if (read->failure) std::rethrow_exception(read->failure);
            child = std::move(read->folder);
            entry_.dirs.swap(read->dirs);
            entry_.files.swap(read->files);
            dir_is_link_.swap(read->dir_is_link);
            read_ahead();
            return true;
        } catch (const ListingError& error) {
            // Out of descriptors over there: try again here, where the walk
            // can give back its own.
            if (!is_resource_failure(error.reason())) {
                if (!is_folder_left_out(error.reason())) throw;
                child = std::move(read->folder);
                read_ahead();
                return false;
            }
        }
    }
    // Only the first folder reads are timed.
    const bool judging = !readers_ && max_folders_read_ahead_ != 0 && judged_reads_ < folder_reads_to_judge;
    const auto started = judging ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    try {
        child = open_folder([&] { return top.folder.open_subfolder(name, entry_.root); });
        read_folder(child);
    } catch (const ListingError& error) {
        if (!is_folder_left_out(error.reason())) throw;
        return false;
    }
    if (judging) judge_folder_read(std::chrono::steady_clock::now() - started);
    read_ahead();
    return true;
}

void SerialWalk::judge_folder_read(std::chrono::steady_clock::duration took)
{
    // Most of the reads slow, so that one read the system kept waiting does not decide.
    if (took >= slow_folder_read_) ++slow_reads_;
    if (++judged_reads_ < folder_reads_to_judge || slow_reads_ * 4 < folder_reads_to_judge * 3) return;
    try {
        readers_ = std::make_unique<FolderReadAhead>(max_folders_read_ahead_);
    } catch (const std::system_error&) {
        // No threads to be had: every folder is read here.
    }
}

void SerialWalk::read_ahead()
{
    if (!readers_ || stack_.empty()) return;
    Frame& top = stack_.back();
    if (!top.folder) return;
    top.ahead.resize(top.subfolders.size());
    while (reads_ahead_ < max_folders_read_ahead_ && top.next_ahead < top.subfolders.size()) {
        const std::size_t index = top.next_ahead++;
        if (index <= top.next_subfolder) continue;  // being opened here
        FolderHandle parent;
        try {
            parent = top.folder.duplicate();
        } catch (const ListingError&) {
            return;  // short of descriptors: read it when the walk gets there
        }
        std::string path = entry_.root.substr(0, top.root_size);
        append_path_component(path, top.subfolders[index]);
        top.ahead[index] = readers_->submit(std::move(parent), top.subfolders[index], std::move(path));
        ++reads_ahead_;
    }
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
    read_ahead();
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
        if (!is_folder_left_out(error.reason())) throw;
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
        if (!is_folder_left_out(error.reason())) throw;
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
        if (!is_folder_left_out(error.reason())) throw;
        return {};
    }
}

void SerialWalk::pop_frame()
{
    Frame& top = stack_.back();
    // Reads ahead of a frame given up on are dropped with it.
    reads_ahead_ -= static_cast<std::size_t>(std::count_if(top.ahead.begin(), top.ahead.end(), [](const auto& read) { return read != nullptr; }));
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

bool SerialWalk::give_back_read_ahead()
{
    std::shared_ptr<FolderReadAhead::Read>* in_flight = nullptr;
    for (Frame& frame : stack_) {
        for (std::shared_ptr<FolderReadAhead::Read>& read : frame.ahead) {
            if (!read) continue;
            if (!read->ready()) {
                if (!in_flight) in_flight = &read;
            } else if (read->folder) {
                in_flight = &read;
                break;
            }
        }
        if (in_flight && (*in_flight)->ready()) break;
    }
    if (!in_flight) return false;
    // A read still under way holds descriptors until it is done; once done,
    // the readers no longer touch it, and its folder is closed here.
    std::shared_ptr<FolderReadAhead::Read> read = std::move(*in_flight);
    read->wait();
    read->folder = FolderHandle();
    --reads_ahead_;
    // Fewer are read ahead from now on.
    max_folders_read_ahead_ = reads_ahead_;
    return true;
}

bool SerialWalk::give_back_descriptor()
{
    // A folder read ahead is opened again when the walk gets there.
    if (give_back_read_ahead()) return true;
    if (give_back_from_outside_ && give_back_from_outside_()) return true;
    if (first_open_ + 1 < stack_.size()) {
        close_frame(stack_[first_open_++]);
        max_open_folders_ = std::max<std::size_t>(stack_.size() - first_open_, 1);
        return true;
    }
    if (last_) {
        last_ = FolderHandle();
        return true;
    }
    // Last, the readers ahead stop for good: one of them may be holding a
    // descriptor for a moment, of a read the walk no longer waits for.
    return stop_reading_ahead();
}

bool SerialWalk::stop_reading_ahead()
{
    if (!readers_) return false;
    readers_.reset();
    for (Frame& frame : stack_) frame.ahead.clear();
    reads_ahead_ = 0;
    max_folders_read_ahead_ = 0;
    return true;
}

void SerialWalk::keep_as_last(FolderHandle folder, std::size_t depth)
{
    if (!folder) return;
    last_ = std::move(folder);
    last_depth_ = depth;
}

}  // namespace listing
