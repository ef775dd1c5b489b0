#include "tree_walk.h"

#include "listing_error.h"
#include "path_rules.h"
#include "walk/folder_source.h"
#include "walk/read_pool.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace listing {
namespace {

// What the walk was doing when a call failed; each has its wording.
enum class Step { open_folder, read_folder, read_folder_status, read_file_status };

constexpr std::string_view wordings[] = {
    "Não foi possível abrir a pasta",
    "Não foi possível ler a pasta",
    "Não foi possível ler o estado da pasta",
    "Não foi possível ler o estado do arquivo",
};

// The one place where a system's reason becomes the failure that ends a run.
ListingError failure(Step step, std::string_view path, std::error_code reason)
{
    return system_failure(wordings[static_cast<int>(step)], path, reason);
}

Step step_of(FolderStep failed)
{
    return failed == FolderStep::open ? Step::open_folder : Step::read_folder;
}

bool out_of_descriptors(const std::error_code& reason)
{
    return reason == std::errc::too_many_files_open || reason == std::errc::too_many_files_open_in_system;
}

// Files of the folders read ahead, at most, unless a single folder has more:
// enough that the readers never run dry on a local disk (about 4 MB of names
// and statuses).
constexpr std::size_t most_files_ahead = 32 * 1024;

// Folders held ahead, at most, in windows: a folder read reveals its
// subfolders, which come before the folders handed over after it, so the
// window keeps moving back and those fall out of it. Holding few more than
// the window, a tenth of the folders were dropped after they were read,
// and read again when the walk got there.
constexpr std::size_t held_per_window = 4;

}  // namespace

struct SharedReaders::Held {
    std::optional<ReadPool> pool;
};

SharedReaders::SharedReaders() : held_(std::make_unique<Held>()) {}
SharedReaders::~SharedReaders() = default;

struct StartingFolder::Opened {
    std::string path;
    Folder folder;
};

StartingFolder::StartingFolder(std::string path) : opened_(std::make_unique<Opened>())
{
    if (const std::error_code reason = open_starting_folder(path, opened_->folder))
        throw failure(Step::open_folder, path, reason);
    opened_->path = std::move(path);
}

StartingFolder::StartingFolder(std::unique_ptr<Opened> opened) : opened_(std::move(opened)) {}
StartingFolder::StartingFolder(StartingFolder&&) noexcept = default;
StartingFolder& StartingFolder::operator=(StartingFolder&&) noexcept = default;
StartingFolder::~StartingFolder() = default;

StartingFolder StartingFolder::duplicate() const
{
    auto opened = std::make_unique<Opened>();
    opened->path = opened_->path;
    if (const std::error_code reason = opened_->folder.open_again(opened->folder))
        throw failure(Step::open_folder, opened_->path, reason);
    return StartingFolder(std::move(opened));
}

// The walk on the caller's thread: the stack of folders still to be
// entered, and the window of folders read ahead hanging from it.
class TreeWalk::Walker {
public:
    Walker(std::string start_path, Folder start, WalkSettings settings)
        : settings_(std::move(settings)),
          source_(source_of(settings_.reading)),
          start_path_(std::move(start_path)), start_(std::move(start)),
          max_open_folders_(std::max<std::size_t>(settings_.reading.max_open_folders, 1)),
          max_ahead_(settings_.reading.read_ahead ? folders_read_ahead_at_most() : 0)
    {
    }

    // Takes every folder back from the readers, which may go on serving
    // another walk, before the folders go.
    ~Walker()
    {
        if (!pool_) return;
        if (current_) pool_->forget(*current_);
        for (Frame& frame : stack_)
            for (std::unique_ptr<FolderRead>& read : frame.ahead)
                if (read) drop(std::move(read));
    }

    const FolderEntry* next()
    {
        try {
            if (!started_) {
                started_ = true;
                return first();
            }
            return following();
        } catch (const std::bad_alloc&) {
            throw out_of_memory(path_);
        }
    }

    FileStatus status(std::size_t index)
    {
        if (!current_) throw std::logic_error("TreeWalk::status needs a folder produced by next()");
        FolderRead& read = *current_;
        const std::string& name = read.entry.files.at(index);
        if (read.slots) {
            StatusSlot& slot = read.slots[index];
            if (slot.state.load(std::memory_order_acquire) == StatusSlot::pending) pool_->wait_for_status(read, index);
            switch (slot.state.load(std::memory_order_acquire)) {
            case StatusSlot::read:
                return slot.status;
            case StatusSlot::failed:
                throw failure(Step::read_file_status, join_path(read.entry.root, name), slot.failure);
            default:
                return read_status_now(read, index);
            }
        }
        if (listed_status(read, index, settings_.read_when_reached) == Listed::use)
            return read.listing.statuses[index];
        return read_status_now(read, index);
    }

private:
    // A folder whose subfolders are still to be walked.
    struct Frame {
        Folder folder;  // empty while closed to save descriptors
        std::size_t root_size;
        std::size_t depth;
        std::vector<std::string> subfolders;  // links to folders left out
        std::size_t next_subfolder = 0;
        FileIdentity identity{};  // recorded when the descriptor is closed
        std::vector<std::unique_ptr<FolderRead>> ahead{};  // by subfolder, those read ahead
        std::vector<std::uint32_t> order{};  // the folder's place in walk order
    };

    // Where the window is looked through: the subfolders of a frame or of a
    // folder read ahead, from `next` on.
    struct Cursor {
        std::vector<std::unique_ptr<FolderRead>>* ahead;
        const Folder* folder;  // the parent, to open them in
        std::string_view root;
        const std::vector<std::string>* names;
        const std::vector<std::uint32_t>* index;  // into names; none for a frame
        const std::vector<std::uint32_t>* order;  // the parent's place in walk order
        std::size_t next, end;

        const std::string& name(std::size_t i) const { return (*names)[index ? (*index)[i] : i]; }
    };

    FileStatus read_status_now(const FolderRead& read, std::size_t index) const
    {
        const std::string& name = read.entry.files[index];
        FileStatus status;
        FileIdentity identity;
        if (const std::error_code reason = source_.status(read.folder, name, status, identity))
            throw failure(Step::read_file_status, join_path(read.entry.root, name), reason);
        return status;
    }

    const FolderEntry* first()
    {
        path_ = start_path_;
        auto read = std::make_unique<FolderRead>();
        read->walk = &settings_;
        read->entry.root = start_path_;
        if (start_) {
            read->folder = std::move(start_);
        } else if (const std::error_code reason =
                       open_folder([&](Folder& out) { return source_.open(start_path_, out); }, read->folder)) {
            throw failure(Step::open_folder, start_path_, reason);
        }
        FolderListing listing;
        FolderStep failed;
        if (const std::error_code reason = source_.read(read->folder, listing, failed))
            throw failure(step_of(failed), start_path_, reason);
        take_listing(*read, listing, settings_.whole_tree);
        return produce(std::move(read), 0, false);
    }

    const FolderEntry* following()
    {
        leave_current();
        while (!stack_.empty()) {
            if (pool_) pool_->grow_if_slow();
            read_ahead();
            Frame& top = stack_.back();
            const std::size_t index = top.next_subfolder++;
            const std::size_t depth = top.depth + 1;
            std::unique_ptr<FolderRead> read;
            bool read_ahead_already = false;
            if (index < top.ahead.size() && top.ahead[index]) {
                read = std::move(top.ahead[index]);
                --ahead_count_;
                pool_->wait_until_read(*read, [&] { read_ahead(); });
                read_ahead_already = !read->failure;
                if (read->failure) {
                    pool_->forget(*read);
                    if (!is_resource_failure(read->failure)) {
                        if (!is_folder_left_out(read->failure))
                            throw failure(step_of(read->failed_at), read->entry.root, read->failure);
                        keep_as_last(std::move(read->folder), depth);
                        if (top.next_subfolder == top.subfolders.size()) pop_frame();
                        continue;
                    }
                    // Out of descriptors or memory over there: read again
                    // here, where the walk can give back its own, and fewer
                    // are read ahead from now on.
                    read.reset();
                    max_ahead_ = std::min(max_ahead_, ahead_count_);
                }
            }
            if (!read) {
                if (!top.folder && !reopen(top)) {
                    pop_frame();
                    continue;
                }
                read = read_here(top, index);
            }
            // A frame with nothing left to enter is dropped now, so that a
            // long chain of single folders holds no descriptors.
            if (top.next_subfolder == top.subfolders.size()) pop_frame();
            if (read) {
                path_ = read->entry.root;
                return produce(std::move(read), depth, read_ahead_already);
            }
        }
        return nullptr;
    }

    // Opens and reads subfolder `index` of the top frame here; empty when
    // it is left out.
    std::unique_ptr<FolderRead> read_here(Frame& top, std::size_t index)
    {
        const std::string& name = top.subfolders[index];
        auto read = std::make_unique<FolderRead>();
        read->walk = &settings_;
        read->order = top.order;
        read->order.push_back(static_cast<std::uint32_t>(index));
        read->entry.root = path_.substr(0, top.root_size);
        append_path_component(read->entry.root, name);
        const std::string& path = read->entry.root;
        const auto started = std::chrono::steady_clock::now();
        std::error_code reason = open_folder(
            [&](Folder& out) { return source_.open_child(top.folder, name, path, out); }, read->folder);
        if (reason) {
            if (is_folder_left_out(reason)) return nullptr;
            throw failure(Step::open_folder, path, reason);
        }
        FolderListing listing;
        FolderStep failed;
        try {
            reason = source_.read(read->folder, listing, failed);
        } catch (const std::bad_alloc&) {
            throw out_of_memory(path);
        }
        if (pool_) pool_->sample(ReadPool::Call::folder_read, std::chrono::steady_clock::now() - started);
        if (reason) {
            if (!is_folder_left_out(reason)) throw failure(step_of(failed), path, reason);
            keep_as_last(std::move(read->folder), top.depth + 1);
            return nullptr;
        }
        take_listing(*read, listing, settings_.whole_tree);
        return read;
    }

    // Makes `read` the folder produced, its statuses read on the pool first.
    const FolderEntry* produce(std::unique_ptr<FolderRead> read, std::size_t depth, bool read_ahead)
    {
        current_ = std::move(read);
        current_depth_ = depth;
        FolderRead& folder = *current_;
        if (settings_.statuses && !folder.entry.files.empty()) {
            if (read_ahead) {
                if (folder.slots) pool_->reached(folder, true);
            } else if (start_pool()) {
                pool_->reached(folder, prepare_statuses(folder, settings_.read_when_reached));
            }
        }
        return &folder.entry;
    }

    // The pool, started when first needed; false when there is none.
    bool start_pool()
    {
        if (pool_) return true;
        if (max_ahead_ == 0) return false;
        std::optional<ReadPool>& pool = settings_.readers ? settings_.readers->held_->pool : own_pool_;
        try {
            if (!pool) pool.emplace(settings_.reading);
        } catch (const std::system_error&) {
            // No threads to be had: everything is read here, one by one.
            max_ahead_ = 0;
            return false;
        }
        pool_ = &*pool;
        return true;
    }

    void leave_current()
    {
        if (!current_) return;
        FolderRead& done = *current_;
        if (pool_) pool_->forget(done);
        std::vector<std::string> subfolders;
        subfolders.reserve(done.subfolders.size());
        for (const std::uint32_t i : done.subfolders) subfolders.push_back(std::move(done.entry.dirs[i]));
        std::vector<std::unique_ptr<FolderRead>> ahead = std::move(done.ahead);
        std::vector<std::uint32_t> order = std::move(done.order);
        Folder folder = std::move(done.folder);
        current_.reset();
        if (subfolders.empty()) {
            keep_as_last(std::move(folder), current_depth_);
            return;
        }
        start_pool();
        stack_.push_back(Frame{std::move(folder), path_.size(), current_depth_, std::move(subfolders), 0, {},
                               std::move(ahead), std::move(order)});
        close_frames_over_budget();
    }

    // Hands folders further on in walk order to the pool, up to the window:
    // the top frame's next subfolders, each followed by its own subfolders
    // once it has been read, then the next subfolders of the frame below.
    // The window is the next `max_ahead_` folders in walk order; a folder
    // handed over earlier may have fallen out of it since (a nearer one was
    // found). Once `held_per_window` times as many are held, the furthest
    // that no reader has taken is dropped to make room, or failing that the
    // furthest of all.
    void read_ahead()
    {
        if (!pool_ || max_ahead_ == 0) return;
        const std::size_t files_ahead = pool_->files_ahead();
        std::size_t seen = 0;  // folders in walk order from the walk's place, handed over or not
        for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
            if (!frame->folder) continue;  // opened again when the walk gets there
            frame->ahead.resize(frame->subfolders.size());
            cursors_.push_back(Cursor{&frame->ahead, &frame->folder, std::string_view(path_).substr(0, frame->root_size),
                                      &frame->subfolders, nullptr, &frame->order, frame->next_subfolder,
                                      frame->subfolders.size()});
            while (!cursors_.empty()) {
                Cursor& at = cursors_.back();
                if (at.next == at.end) {
                    cursors_.pop_back();
                    continue;
                }
                if (seen++ == max_ahead_ || (files_ahead >= most_files_ahead && ahead_count_ > 0)) {
                    cursors_.clear();
                    return;
                }
                const std::size_t i = at.next++;
                std::unique_ptr<FolderRead>& slot = (*at.ahead)[i];
                if (!slot) {
                    if ((ahead_count_ >= held_per_window * max_ahead_ && !drop_furthest_unread() &&
                         !drop_furthest_ahead()) ||
                        !hand_to_pool(slot, at, i)) {
                        cursors_.clear();
                        return;
                    }
                    continue;
                }
                FolderRead& read = *slot;
                if (!ReadPool::is_read(read) || read.failure || read.subfolders.empty()) continue;
                read.ahead.resize(read.subfolders.size());
                cursors_.push_back(Cursor{&read.ahead, &read.folder, read.entry.root, &read.entry.dirs,
                                          &read.subfolders, &read.order, 0, read.subfolders.size()});
            }
        }
    }

    bool hand_to_pool(std::unique_ptr<FolderRead>& slot, const Cursor& at, std::size_t i)
    {
        auto read = std::make_unique<FolderRead>();
        read->walk = &settings_;
        read->name = at.name(i);
        read->order = *at.order;
        read->order.push_back(static_cast<std::uint32_t>(i));
        read->entry.root.assign(at.root);
        append_path_component(read->entry.root, read->name);
        if (at.folder->duplicate(read->parent)) {
            // Short of descriptors: read when the walk gets there, and no
            // more ahead than now.
            max_ahead_ = ahead_count_;
            return false;
        }
        pool_->read_folder(*read);
        slot = std::move(read);
        ++ahead_count_;
        return true;
    }

    // Drops the folder furthest ahead in walk order that no reader has taken
    // yet, to make room for a nearer one; false when every folder held is
    // read or being read (dropping one of those wastes its read, on a share
    // its round trips).
    bool drop_furthest_unread()
    {
        // Walk order backwards: from the lowest frame's last subfolder, the
        // folders read ahead below each before it. A folder with folders
        // below it is read itself, so only those below are looked at.
        std::vector<std::pair<std::vector<std::unique_ptr<FolderRead>>*, std::size_t>> backwards;
        for (Frame& frame : stack_) {
            backwards.emplace_back(&frame.ahead, frame.ahead.size());
            while (!backwards.empty()) {
                auto& [ahead, left] = backwards.back();
                if (left == 0) {
                    backwards.pop_back();
                    continue;
                }
                std::unique_ptr<FolderRead>& read = (*ahead)[--left];
                if (!read) continue;
                if (!read->ahead.empty()) {
                    backwards.emplace_back(&read->ahead, read->ahead.size());
                } else if (!ReadPool::is_read(*read) && pool_->withdraw(*read)) {
                    drop(std::move(read));
                    return true;
                }
            }
        }
        return false;
    }

    // Takes folders read ahead out of the pool and drops them, with those
    // read ahead below them.
    void drop(std::unique_ptr<FolderRead> read)
    {
        std::vector<std::unique_ptr<FolderRead>> dropping;
        dropping.push_back(std::move(read));
        while (!dropping.empty()) {
            std::unique_ptr<FolderRead> folder = std::move(dropping.back());
            dropping.pop_back();
            if (!folder) continue;
            pool_->forget(*folder);
            --ahead_count_;
            for (std::unique_ptr<FolderRead>& below : folder->ahead) dropping.push_back(std::move(below));
        }
    }

    // Drops the folder read furthest ahead in walk order: in the lowest
    // frame that has any, the last one, and below it the last one again.
    bool drop_furthest_ahead()
    {
        const auto last_of = [](std::vector<std::unique_ptr<FolderRead>>& ahead) -> std::unique_ptr<FolderRead>* {
            for (auto it = ahead.rbegin(); it != ahead.rend(); ++it)
                if (*it) return &*it;
            return nullptr;
        };
        for (Frame& frame : stack_) {
            std::unique_ptr<FolderRead>* furthest = last_of(frame.ahead);
            if (!furthest) continue;
            while (std::unique_ptr<FolderRead>* below = last_of((*furthest)->ahead)) furthest = below;
            // Not one whose subfolders read_ahead() is going through.
            for (const Cursor& cursor : cursors_)
                if (cursor.ahead == &(*furthest)->ahead) return false;
            drop(std::move(*furthest));
            return true;
        }
        return false;
    }

    // Runs `open`; when the process is out of descriptors, gives back one of
    // the walk's own and tries again, until there is none left to give.
    template <class Open>
    std::error_code open_folder(Open&& open, Folder& out)
    {
        for (;;) {
            const std::error_code reason = open(out);
            if (!reason || !out_of_descriptors(reason) || !give_back_descriptor()) return reason;
        }
    }

    // Closes the descriptor the walk needs least: the folder read furthest
    // ahead, then the oldest waiting frame's, then the folder left last.
    // The top frame stays open: it is the one being used.
    bool give_back_descriptor()
    {
        if (pool_ && drop_furthest_ahead()) {
            max_ahead_ = ahead_count_;  // fewer are read ahead from now on
            return true;
        }
        if (first_open_ + 1 < stack_.size()) {
            close_frame(stack_[first_open_++]);
            max_open_folders_ = std::max<std::size_t>(stack_.size() - first_open_, 1);
            return true;
        }
        if (last_) {
            last_ = Folder();
            return true;
        }
        return false;
    }

    // Opens a closed frame's folder again, and checks that it is the same
    // folder: a folder moved while the walk was away is not followed to its
    // new place.
    bool reopen(Frame& frame)
    {
        const std::string path = path_.substr(0, frame.root_size);
        Folder folder = reopen_through_parents(frame.depth, path);
        if (!is_folder(folder, frame.identity, path)) {
            // Something on the way up was moved: go down again by the names
            // of the path, from the starting folder.
            folder = reopen_by_names(path);
            if (!is_folder(folder, frame.identity, path)) return false;
        }
        frame.folder = std::move(folder);
        first_open_ = stack_.size() - 1;
        return true;
    }

    // Whether `folder` was opened and is the folder of that identity.
    static bool is_folder(const Folder& folder, const FileIdentity& expected, const std::string& path)
    {
        if (!folder) return false;
        FileIdentity identity;
        if (const std::error_code reason = folder.identity(identity)) {
            if (!is_folder_left_out(reason)) throw failure(Step::read_folder_status, path, reason);
            return false;
        }
        return identity == expected;
    }

    // Throws unless `reason` only leaves the folder out.
    static void left_out_or_throw(const std::error_code& reason, const std::string& path)
    {
        if (!is_folder_left_out(reason)) throw failure(Step::open_folder, path, reason);
    }

    // Climbs from the folder left last up to `depth`; empty when it cannot.
    Folder reopen_through_parents(std::size_t depth, const std::string& path)
    {
        if (!last_ || last_depth_ <= depth) return {};
        Folder from = std::move(last_);
        for (std::size_t at = last_depth_; at > depth; --at) {
            Folder up;
            if (const std::error_code reason =
                    open_folder([&](Folder& out) { return source_.open_parent(from, out); }, up)) {
                left_out_or_throw(reason, path);
                return {};
            }
            from = std::move(up);
        }
        return from;
    }

    // Opens the starting folder and each name of `path` below it in turn;
    // empty when one of them cannot be opened.
    Folder reopen_by_names(const std::string& path)
    {
        Folder folder;
        if (const std::error_code reason =
                open_folder([&](Folder& out) { return source_.open(start_path_, out); }, folder)) {
            left_out_or_throw(reason, path);
            return {};
        }
        std::size_t at = start_path_.size();
        while (at < path.size()) {
            if (is_path_separator(path[at])) {
                ++at;
                continue;
            }
            std::size_t end = at;
            while (end < path.size() && !is_path_separator(path[end])) ++end;
            const std::string name = path.substr(at, end - at);
            Folder below;
            if (const std::error_code reason = open_folder(
                    [&](Folder& out) { return source_.open_child(folder, name, path, out); }, below)) {
                left_out_or_throw(reason, path);
                return {};
            }
            folder = std::move(below);
            at = end;
        }
        return folder;
    }

    void pop_frame()
    {
        Frame& top = stack_.back();
        // Folders read ahead of a frame given up on go with it.
        for (std::unique_ptr<FolderRead>& read : top.ahead)
            if (read) drop(std::move(read));
        keep_as_last(std::move(top.folder), top.depth);
        stack_.pop_back();
        first_open_ = std::min(first_open_, stack_.size());
    }

    void close_frame(Frame& frame)
    {
        if (const std::error_code reason = frame.folder.identity(frame.identity))
            throw failure(Step::read_folder_status, path_.substr(0, frame.root_size), reason);
        frame.folder = Folder();
    }

    void close_frames_over_budget()
    {
        if constexpr (!folders_hold_descriptors) return;
        while (stack_.size() - first_open_ > max_open_folders_) close_frame(stack_[first_open_++]);
    }

    void keep_as_last(Folder folder, std::size_t depth)
    {
        if (!folder) return;
        last_ = std::move(folder);
        last_depth_ = depth;
    }

    const WalkSettings settings_;
    const FolderSource& source_;
    std::string start_path_;
    Folder start_;  // until next() is first called
    bool started_ = false;

    std::string path_;  // of the folder produced last
    std::unique_ptr<FolderRead> current_;
    std::size_t current_depth_ = 0;

    std::vector<Frame> stack_;
    std::size_t first_open_ = 0;  // frames from here up hold their descriptor
    std::size_t max_open_folders_;
    // The folder left most recently: always inside the subtree of the top
    // frame, so the way back up to that frame starts here.
    Folder last_;
    std::size_t last_depth_ = 0;

    std::size_t max_ahead_;  // folders read ahead at most; 0 reads none
    std::size_t ahead_count_ = 0;
    std::vector<Cursor> cursors_;  // reused by read_ahead()
    ReadPool* pool_ = nullptr;  // the run's, or own_pool_, once started
    std::optional<ReadPool> own_pool_;
};

TreeWalk::TreeWalk(std::string start_path, WalkSettings settings)
    : walker_(std::make_unique<Walker>(std::move(start_path), Folder(), std::move(settings)))
{
}

TreeWalk::TreeWalk(StartingFolder start, WalkSettings settings)
    : walker_(std::make_unique<Walker>(std::move(start.opened_->path), std::move(start.opened_->folder),
                                       std::move(settings)))
{
}

TreeWalk::TreeWalk(TreeWalk&&) noexcept = default;
TreeWalk& TreeWalk::operator=(TreeWalk&&) noexcept = default;
TreeWalk::~TreeWalk() = default;

const FolderEntry* TreeWalk::next()
{
    return walker_->next();
}

FileStatus TreeWalk::status(std::size_t index) const
{
    return walker_->status(index);
}

}  // namespace listing
