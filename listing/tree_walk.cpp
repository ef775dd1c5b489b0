#include "tree_walk.h"

#include "listing_error.h"
#include "path_rules.h"
#include "walk/open_folders.h"
#include "walk/processor_use.h"
#include "walk/read_queue.h"
#include "walk/status_reads.h"
#include "walk/walk_failure.h"
#include "walk/worker_thread.h"

#include <algorithm>
#include <list>
#include <new>
#include <stdexcept>
#include <utility>

namespace listing {

// A folder of the walk, from the moment it is known (its parent was read)
// until the caller is done with it.
struct WalkNode {
    std::shared_ptr<Frame> parent;  // none for the starting folder
    std::string name;               // the starting folder's: its path
    std::size_t depth = 0;
    Asked read;  // while its read is out
    std::error_code read_error;
    FailedStep failed_at = FailedStep::open_folder;
    std::shared_ptr<const Folder> folder;  // once read
    FolderEntry entry;                     // its names once read, its path once produced
    FolderListing listing;                 // what came beside the names
    std::size_t name_bytes = 0;            // of its names, once read
    bool expanded = false;                 // its subfolders are in the walk order
    std::shared_ptr<Frame> frame;          // theirs, when it has any to enter
    StatusReads statuses;

    bool listed() const { return folder != nullptr; }
    // Its read is asked for, or back.
    bool read_begun() const { return read || listed() || read_error; }
    std::string path() const { return parent ? path_in(*parent, name) : name; }
    // The device it is on; until it is read, its parent's.
    std::uint64_t device() const { return listed() || !parent ? listing.device : parent->device; }
};

namespace {

// Files of the folders read ahead, at most, unless a single folder has more:
// enough that the workers never run dry on a local disk (about 4 MB), and
// the bytes of their names.
constexpr std::size_t most_files_ahead = 32 * 1024;
constexpr std::size_t most_name_bytes_ahead = 4 * 1024 * 1024;
// Folders held ahead, at most, in windows: a folder read reveals subfolders
// nearer than those asked for after it, which fall out of the window; with
// few more held than the window, a tenth of a deep tree was read twice.
constexpr std::size_t held_per_window = 4;
constexpr std::size_t most_window = 256;
// Requests in hand per worker: enough that none waits for the walk to ask.
constexpr std::size_t asked_per_worker = 16;

std::size_t budget_for(const ReadSettings& reading)
{
    const std::size_t budget = folder_descriptor_budget();
    return reading.max_open_folders ? std::min(reading.max_open_folders, budget) : budget;
}

}  // namespace

std::shared_ptr<ReadQueue> make_read_queue(const ReadSettings& reading)
{
    const PaceLimits limits{.processors = usable_processors(),
                            .workers = reading.threads,
                            .room = workers_with_room(),
                            .one_by_one = !reading.read_ahead};
    return std::make_shared<ReadQueue>(reading.source, Pace(limits));
}

StartingFolder::StartingFolder(std::string start) : path(std::move(start))
{
    if (const std::error_code reason = open_starting_folder(path, folder))
        throw walk_failure(FailedStep::open_folder, path, reason);
}

StartingFolder StartingFolder::duplicate() const
{
    StartingFolder again;
    again.path = path;
    if (const std::error_code reason = folder.open_again(again.folder))
        throw walk_failure(FailedStep::open_folder, path, reason);
    return again;
}

// The walk order and the read-ahead. It alone owns its records; the queue's
// workers see only the requests it hands them, which hold what they read
// from. Descriptors are OpenFolders', statuses StatusReads'.
class TreeWalk::Walker {
public:
    Walker(std::string start_path, Folder start, WalkSettings settings);

    const FolderEntry* next();
    FileStatus status(std::size_t index, FileIdentity* identity);
    FileStatus status_now(std::size_t index) const;

private:
    using Place = std::list<WalkNode>::iterator;

    const FolderEntry* following();
    const FolderEntry* produce(Place at);
    void leave_current();
    void read_ahead();
    void ask_read(WalkNode& node, CountedDescriptor descriptor);
    void ask_statuses(WalkNode& node);
    void take_back();
    void arrived(WalkNode& node, FolderRead& read, const std::error_code& failure);
    void expand(Place at);
    void wait_for(WalkNode& node);
    void read_here(WalkNode& node);
    bool drop_furthest();
    void unread(WalkNode& node);
    void erase_subtree(Place at);
    void tell_pace(const ReadRequest& request, Pace::Clock::time_point now, std::size_t backlog = 0);
    std::size_t most_in_hand() const { return asked_per_worker * queue_->threads(); }
    bool reads_ahead() const { return window_ != 0 && queue_->threads() != 0; }
    FileStatus read_now(const WalkNode& folder, std::size_t index, FileIdentity* identity) const;

    // First: every record below may hold a request, unwanted as it goes.
    std::shared_ptr<ReadQueue> queue_;
    const WalkSettings settings_;
    const FolderSource& source_;
    OpenFolders open_folders_;
    Folder start_;  // until next() is first called
    bool started_ = false;
    std::string path_;  // the folder being read or produced, for messages

    std::list<WalkNode> order_;    // the folders still to be produced, in walk order
    std::list<WalkNode> current_;  // the folder produced last, when there is one

    std::size_t window_;  // folders read ahead, at most, in walk order; 0 reads none
    std::size_t held_ = 0;  // folders in order_ whose read is begun
    std::size_t files_ahead_ = 0, name_bytes_ahead_ = 0;  // the files of those read, and their names
    std::size_t produced_ = 0, look_again_at_ = 0;  // folders produced; when read_ahead() looks again
    bool statuses_full_ = false;  // asking for statuses stopped at their bound
    Pace& pace_;
};

TreeWalk::Walker::Walker(std::string start_path, Folder start, WalkSettings settings)
    : queue_(settings.queue ? settings.queue : make_read_queue(settings.reading)),
      settings_(std::move(settings)), source_(queue_->source()),
      open_folders_(source_, start_path, budget_for(settings_.reading)), start_(std::move(start)),
      path_(std::move(start_path)),
      window_(settings_.reading.read_ahead ? std::clamp<std::size_t>(open_folders_.budget() / held_per_window, 1,
                                                                      most_window)
                                           : 0),
      pace_(queue_->pace())
{
}

const FolderEntry* TreeWalk::Walker::next()
{
    try {
        if (started_) return following();
        started_ = true;
        order_.emplace_back().name = path_;
        read_here(order_.front());
        const WalkNode& start = order_.front();
        if (start.read_error) throw walk_failure(start.failed_at, path_, start.read_error);
        expand(order_.begin());
        return produce(order_.begin());
    } catch (const std::bad_alloc&) {
        throw out_of_memory(path_);
    }
}

const FolderEntry* TreeWalk::Walker::following()
{
    leave_current();
    for (;;) {
        read_ahead();
        if (order_.empty()) return nullptr;
        const Place front = order_.begin();
        WalkNode& node = *front;
        open_folders_.return_to(*node.parent);
        path_ = node.path();
        wait_for(node);
        // What is left of a folder that moved away while the walk was below
        // it is left out, as it is when the walk reads one folder at a time.
        if ((!node.read_begun() && !open_folders_.reopen_top()) || node.parent->gone) {
            erase_subtree(front);
            continue;
        }
        if (!node.read_begun()) read_here(node);
        if (node.read_error) {
            if (outcome_of(node.read_error) != Outcome::left_out)
                throw walk_failure(node.failed_at, path_, node.read_error);
            erase_subtree(front);
            continue;
        }
        expand(front);
        return produce(front);
    }
}

const FolderEntry* TreeWalk::Walker::produce(Place at)
{
    files_ahead_ -= at->entry.files.size();
    name_bytes_ahead_ -= at->name_bytes;
    --held_;
    ++produced_;
    current_.splice(current_.begin(), order_, at);
    WalkNode& node = current_.front();
    node.entry.root = path_;
    return &node.entry;
}

void TreeWalk::Walker::leave_current()
{
    if (current_.empty()) return;
    WalkNode& done = current_.front();
    if (done.frame) open_folders_.enter(std::move(done.frame));
    else open_folders_.leave(std::move(done.folder), done.depth);
    current_.clear();
}

// Asks for what comes next in walk order, up to the window: folder by
// folder, its read and then its statuses. The workers are given more once
// the walk has gone a quarter of the window or a folder read shows nearer
// subfolders, not folder by folder: each wake-up is a system call and a
// switch. Once `held_per_window` windows are held, or the descriptors are
// spent, the furthest folder read is dropped to make room.
void TreeWalk::Walker::read_ahead()
{
    take_back();
    // Looked at again once the walk has gone far enough, or passed half the
    // statuses that filled the bound.
    const bool room_again = statuses_full_ && statuses_below(*queue_, 2);
    if (!reads_ahead() || (produced_ < look_again_at_ && !room_again)) return;
    statuses_full_ = false;
    // On a device whose calls wait, the current folder's statuses first. On
    // one whose calls compute, the walk reads those nobody has taken as fast
    // as a worker would, and the workers keep ahead of it.
    if (!current_.empty() && pace_.waits(current_.front().device())) ask_statuses(current_.front());
    std::size_t seen = 0;
    for (Place at = order_.begin(); at != order_.end(); ++at, ++seen) {
        if (seen == window_) look_again_at_ = produced_ + std::max<std::size_t>(window_ / 4, 1);
        if (seen == window_ || queue_->in_hand() >= most_in_hand()) return;
        WalkNode& node = *at;
        if (node.listed()) {
            expand(at);
            ask_statuses(node);
        } else if (!node.read_begun() && node.parent->folder && !node.parent->gone) {
            if (files_ahead_ >= most_files_ahead || name_bytes_ahead_ >= most_name_bytes_ahead) return;
            CountedDescriptor descriptor;
            if (held_ < held_per_window * window_) descriptor = open_folders_.reserve();
            if (!descriptor && drop_furthest()) descriptor = open_folders_.reserve();
            if (!descriptor) return;
            ask_read(node, std::move(descriptor));
        }
    }
}

void TreeWalk::Walker::ask_read(WalkNode& node, CountedDescriptor descriptor)
{
    auto request = std::make_unique<ReadRequest>(ReadRequest{
        .read = FolderRead{.in = node.parent->folder, .name = node.name, .path = node.path(),
                           .descriptor = std::move(descriptor), .asker = &node},
        .device = node.device()});
    ++held_;
    node.read = queue_->ask(std::move(request));
}

void TreeWalk::Walker::ask_statuses(WalkNode& node)
{
    if (!settings_.statuses) return;
    node.statuses.ask(*queue_, node.folder, node.listing, node.entry.files,
                      pace_.statuses_per_request(node.device()), most_in_hand());
    if (!statuses_below(*queue_, 1)) statuses_full_ = true;
}

// Takes every completion back to the folder that asked for it.
void TreeWalk::Walker::take_back()
{
    ReadRequest* request = queue_->take_done();
    if (!request) return;
    const auto now = Pace::Clock::now();
    const std::size_t backlog = queue_->waiting();
    for (; request; request = queue_->take_done()) {
        tell_pace(*request, now, backlog);
        if (FolderRead* read = request->folder_read()) {
            WalkNode& node = *read->asker;
            arrived(node, *read, request->failure);
            node.read.reset();
        }
    }
    queue_->follow_pace();
}

// Tells the pace what a completion shows of its device.
void TreeWalk::Walker::tell_pace(const ReadRequest& request, Pace::Clock::time_point now, std::size_t backlog)
{
    pace_.completed({.device = request.device,
                     .calls = request.calls,
                     .watched = request.watched,
                     .waits = request.waits,
                     .ran_short = request.failure == std::errc::not_enough_memory,
                     .backlog = backlog},
                    now);
}

void TreeWalk::Walker::arrived(WalkNode& node, FolderRead& read, const std::error_code& failure)
{
    if (failure) {
        node.read_error = failure;
        node.failed_at = read.failed_at;
        if (is_out_of_descriptors(failure)) open_folders_.ran_out();
        return;
    }
    node.folder = open_folders_.keep(std::move(read.folder));
    node.entry.dirs = std::move(read.listing.dirs);
    node.entry.files = std::move(read.listing.files);
    node.listing = std::move(read.listing);
    for (const std::string& name : node.entry.files) node.name_bytes += name.size();
    for (const std::string& name : node.entry.dirs) node.name_bytes += name.size();
    files_ahead_ += node.entry.files.size();
    name_bytes_ahead_ += node.name_bytes;
    // Its subfolders come before the window's end: they are looked at now.
    if (!node.entry.dirs.empty()) look_again_at_ = 0;
}

// Puts the subfolders of a folder read into the walk order, right after it.
void TreeWalk::Walker::expand(Place at)
{
    if (std::exchange(at->expanded, true) || !settings_.whole_tree) return;
    const std::vector<std::string>& dirs = at->entry.dirs;
    const Place after = std::next(at);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (at->listing.dir_is_link[i]) continue;
        if (!at->frame) at->frame = std::make_shared<Frame>(at->parent, at->name, at->folder, at->device());
        WalkNode& child = *order_.emplace(after);
        child.name = dirs[i];
        child.depth = at->depth + 1;
        child.parent = at->frame;
    }
}

// Waits for a folder's read that is out, asking meanwhile for what the
// other completions reveal: on a share most of the workers would otherwise
// wait for the walk. A read that ran short of descriptors or memory is
// undone, to be made by the walk.
void TreeWalk::Walker::wait_for(WalkNode& node)
{
    while (node.read) {
        queue_->wait(node.read.get(), true);
        read_ahead();
    }
    if (node.read_error && outcome_of(node.read_error) == Outcome::read_again) unread(node);
}

// Reads a folder the walk has reached and nobody has read, through the
// walk's own opens; memory running out here is final. The folder at the
// top of the way down is open.
void TreeWalk::Walker::read_here(WalkNode& node)
{
    ++held_;
    ReadRequest request{.read = FolderRead{.asker = &node}, .device = node.device()};
    FolderRead& read = *request.folder_read();
    if (!node.parent) read.folder = std::move(start_);
    if (node.parent) request.failure = open_folders_.open_child(*node.parent, node.name, path_, read.folder);
    else if (!read.folder) request.failure = open_folders_.open_start(read.folder);
    if (!request.failure) queue_->run_here(request);
    if (request.failure == std::errc::not_enough_memory) throw std::bad_alloc();
    arrived(node, read, request.failure);
    tell_pace(request, Pace::Clock::now());
}

// Drops the folder furthest ahead in walk order that has been read and has
// nothing below it in the walk order. Never the first: the walk needs it next.
bool TreeWalk::Walker::drop_furthest()
{
    for (auto at = order_.rbegin(); at != order_.rend() && std::next(at) != order_.rend(); ++at) {
        if (!at->listed() || at->frame) continue;
        unread(*at);
        return true;
    }
    return false;
}

// Makes a folder as it was before its read was asked for.
void TreeWalk::Walker::unread(WalkNode& node)
{
    if (!node.read_begun()) return;
    --held_;
    if (node.listed()) {
        files_ahead_ -= node.entry.files.size();
        name_bytes_ahead_ -= node.name_bytes;
    }
    WalkNode fresh;  // allocates nothing
    fresh.parent = std::move(node.parent);
    fresh.name = std::move(node.name);
    fresh.depth = node.depth;
    node = std::move(fresh);
}

// Removes a folder and every folder below it from the walk order.
void TreeWalk::Walker::erase_subtree(Place at)
{
    const std::size_t depth = at->depth;
    do {
        unread(*at);
        at = order_.erase(at);
    } while (at != order_.end() && at->depth > depth);
}

FileStatus TreeWalk::Walker::status(std::size_t index, FileIdentity* identity)
{
    if (current_.empty()) throw std::logic_error("TreeWalk::status needs a folder produced by next()");
    WalkNode& folder = current_.front();
    if (index >= folder.entry.files.size()) throw std::out_of_range("TreeWalk::status: no such file");
    if (folder.listing.brought_status(index))
        return identity ? read_now(folder, index, identity) : folder.listing.statuses[index];
    // The workers are given more as the caller goes through the files, a
    // request's worth at a time.
    if (index % Pace::most_statuses_per_request == 0 && reads_ahead()) read_ahead();
    for (;;) {
        ReadRequest* request = folder.statuses.holding(index);
        // Never asked for (one by one, or the walk caught up), or the
        // request could not be made (memory ran out): read now.
        if (!request || (request->taken && request->failure)) return read_now(folder, index, identity);
        if (!request->taken) {
            queue_->wait(request, true);
            read_ahead();
            continue;
        }
        const StatusRead& read = *request->status_read();
        const StatusRead::Status& status = read.statuses[index - read.first_file];
        if (status.failure)
            throw walk_failure(FailedStep::read_file_status, join_path(folder.entry.root, folder.entry.files[index]),
                               status.failure);
        if (identity) *identity = status.identity;
        return status.status;
    }
}

FileStatus TreeWalk::Walker::status_now(std::size_t index) const
{
    if (current_.empty()) throw std::logic_error("TreeWalk::status_now needs a folder produced by next()");
    if (index >= current_.front().entry.files.size()) throw std::out_of_range("TreeWalk::status_now: no such file");
    return read_now(current_.front(), index, nullptr);
}

FileStatus TreeWalk::Walker::read_now(const WalkNode& folder, std::size_t index, FileIdentity* identity) const
{
    const std::string& name = folder.entry.files[index];
    FileStatus status;
    FileIdentity read_identity;
    if (const std::error_code reason = source_.status(*folder.folder, name.c_str(), status, read_identity))
        throw walk_failure(FailedStep::read_file_status, join_path(folder.entry.root, name), reason);
    if (identity) *identity = read_identity;
    return status;
}

TreeWalk::TreeWalk(std::string start_path, WalkSettings settings)
    : walker_(std::make_unique<Walker>(std::move(start_path), Folder(), std::move(settings)))
{
}

TreeWalk::TreeWalk(StartingFolder start, WalkSettings settings)
    : walker_(std::make_unique<Walker>(std::move(start.path), std::move(start.folder), std::move(settings)))
{
}

TreeWalk::TreeWalk(TreeWalk&&) noexcept = default;
TreeWalk& TreeWalk::operator=(TreeWalk&&) noexcept = default;
TreeWalk::~TreeWalk() = default;

const FolderEntry* TreeWalk::next()
{
    return walker_->next();
}

FileStatus TreeWalk::status(std::size_t index, FileIdentity* identity)
{
    return walker_->status(index, identity);
}

FileStatus TreeWalk::status_now(std::size_t index) const
{
    return walker_->status_now(index);
}

}  // namespace listing
