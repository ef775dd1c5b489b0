#include "tree_walk.h"

#include "listing_error.h"
#include "path_rules.h"
#include "walk/folder_source.h"
#include "walk/processor_use.h"
#include "walk/read_queue.h"
#include "walk/worker_thread.h"

#include <algorithm>
#include <list>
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

// What a folder that failed to open or read means for the walk: left out
// with everything below it, read again here (where the walk can give back
// descriptors; memory running out then fails as such), or the end of it.
enum class Outcome { left_out, read_again, fails };
Outcome outcome_of(const std::error_code& reason)
{
    if (is_folder_left_out(reason)) return Outcome::left_out;
    return is_resource_failure(reason) ? Outcome::read_again : Outcome::fails;
}

// Whether `folder` was opened and is the folder of that identity.
bool is_folder(const Folder& folder, const FileIdentity& expected, const std::string& path)
{
    if (!folder) return false;
    FileIdentity identity;
    if (const std::error_code reason = folder.identity(identity)) {
        if (outcome_of(reason) != Outcome::left_out) throw failure(Step::read_folder_status, path, reason);
        return false;
    }
    return identity == expected;
}

// Files of the folders read ahead, at most, unless a single folder has more:
// enough that the workers never run dry on a local disk (about 4 MB), and
// the bytes of their names.
constexpr std::size_t most_files_ahead = 32 * 1024;
constexpr std::size_t most_name_bytes_ahead = 4 * 1024 * 1024;
// Statuses asked for and not yet passed by the caller, at most, taken back
// or not, and the bytes of their requests (one status a request on a share:
// 2 MiB cost a tenth of the pace there): what a folder of a million files
// holds ahead of the report. With fewer ahead, a local disk's workers
// caught up with the walk and left it statuses to read (a tenth slower).
constexpr std::size_t most_statuses_ahead = 16 * 1024;
constexpr std::size_t most_status_bytes_ahead = 8 * 1024 * 1024;
// Folders held ahead, at most, in windows: a folder read reveals subfolders
// nearer than those asked for after it, which fall out of the window; with
// few more held than the window, a tenth of a deep tree was read twice.
constexpr std::size_t held_per_window = 4;
// Requests in hand per worker: enough that none waits for the walk to ask.
constexpr std::size_t asked_per_worker = 16;

// A folder whose subfolders are still to be produced: what they are opened in.
struct Frame {
    std::shared_ptr<const Folder> folder;  // none while closed to save descriptors
    std::string root;
    std::size_t depth = 0;
    std::uint64_t device = 0;
    FileIdentity identity{};  // recorded as it is closed
    bool gone = false;        // could not be opened again: what is left of it is left out
};

// A folder of the walk, from the moment it is known (its parent was read)
// until the caller is done with it.
struct Node {
    FolderEntry entry;  // entry.root from the start, the rest once read
    std::size_t name_at = 0, depth = 0;
    std::shared_ptr<Frame> parent;  // none for the starting folder
    Asked read;                     // while its read is out
    std::error_code failure;  // of its read
    FolderStep failed_at = FolderStep::open;
    std::shared_ptr<const Folder> folder;  // once read
    FolderListing listing;          // what came beside the names
    std::size_t name_bytes = 0;     // of its names, once read
    std::uint64_t device = 0;       // once read
    bool expanded = false;          // its subfolders are in the walk order
    std::shared_ptr<Frame> frame;   // theirs, when it has any to enter
    std::size_t asked_to = 0;       // the statuses of files[0, asked_to) are asked for
    std::vector<Asked> runs;        // those runs, in file order
    std::size_t passed = 0;         // runs the caller has gone past, let go

    bool listed() const { return folder != nullptr; }
    bool held() const { return read || listed() || failure; }
    // The listing brought this file's status (a link's would be its own).
    bool status_listed(std::size_t i) const { return !listing.statuses.empty() && !listing.file_is_link[i]; }
};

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
        throw failure(Step::open_folder, path, reason);
}

StartingFolder StartingFolder::duplicate() const
{
    StartingFolder again;
    again.path = path;
    if (const std::error_code reason = folder.open_again(again.folder))
        throw failure(Step::open_folder, path, reason);
    return again;
}

// The walk. It alone owns its records; the queue's workers see only the
// requests it hands them, which hold what they read from.
class TreeWalk::Walker {
public:
    Walker(std::string start_path, Folder start, WalkSettings settings);

    const FolderEntry* next();
    FileStatus status(std::size_t index, FileIdentity* identity);
    FileStatus status_now(std::size_t index) const;

private:
    using Place = std::list<Node>::iterator;

    const FolderEntry* following();
    const FolderEntry* produce(Place at);
    void leave_current();
    void read_ahead();
    void ask_read(Node& node, bool first);
    void ask_statuses(Node& node);
    void take_back();
    void arrived(Node& node, ReadRequest& request);
    void expand(Place at);
    void read_here(Node& node);
    bool drop_furthest(bool even_in_flight);
    void forget(Node& node);
    void erase_subtree(Place at);
    void tell_pace(const Node& node, const ReadRequest& request, Pace::Clock::time_point now,
                   std::size_t backlog = 0);
    std::size_t most_in_hand() const { return asked_per_worker * queue_->threads(); }
    bool reads_ahead() const { return window_ != 0 && queue_->threads() != 0; }
    // Whether the statuses held ahead stay below a `part`th of their bounds.
    bool statuses_below(std::size_t part) const
    {
        return queue_->statuses_held() * part < most_statuses_ahead &&
               queue_->status_bytes_held() * part < most_status_bytes_ahead;
    }
    FileStatus read_now(const Node& folder, std::size_t index, FileIdentity* identity) const;
    bool give_back_descriptor();
    void close_frame(Frame& frame);
    bool reopen(Frame& frame);
    Folder reopen_from(const Frame& frame);
    template <class Open>
    std::error_code open_folder(Open&& open, Folder& out);
    void keep_as_last(std::shared_ptr<const Folder> folder, std::size_t depth);

    // First: every record below may hold a request, unwanted as it goes.
    std::shared_ptr<ReadQueue> queue_;
    const WalkSettings settings_;
    const FolderSource& source_;
    std::string start_path_;
    Folder start_;  // until next() is first called
    bool started_ = false;
    std::string path_;  // the folder being read or produced, for messages

    std::list<Node> order_;    // the folders still to be produced, in walk order
    std::list<Node> current_;  // the folder produced last, when there is one
    // Folders produced whose subfolders are still to come, the way down to
    // the first in walk order; from first_open_ up they hold their descriptor.
    std::vector<std::shared_ptr<Frame>> stack_;
    std::size_t first_open_ = 0;
    std::size_t max_open_folders_;
    // The folder left most recently: inside the subtree of the top frame,
    // so the way back up to that frame starts here.
    std::shared_ptr<const Folder> last_;
    std::size_t last_depth_ = 0;

    std::size_t window_;           // folders read ahead, at most, in walk order; 0 reads none
    std::size_t held_ = 0;         // folders in order_ asked for or read
    std::size_t files_ahead_ = 0, name_bytes_ahead_ = 0;  // the files of those read, and their names
    std::size_t produced_ = 0, look_again_at_ = 0;  // folders produced; when read_ahead() looks again
    bool statuses_full_ = false;  // asking for statuses stopped at their bound
    Pace& pace_;
};

TreeWalk::Walker::Walker(std::string start_path, Folder start, WalkSettings settings)
    : queue_(settings.queue ? settings.queue : make_read_queue(settings.reading)),
      settings_(std::move(settings)), source_(queue_->source()), start_path_(std::move(start_path)),
      start_(std::move(start)), path_(start_path_),
      max_open_folders_(std::max<std::size_t>(settings_.reading.max_open_folders, 1)),
      window_(settings_.reading.read_ahead ? folders_read_ahead_at_most() : 0), pace_(queue_->pace())
{
}

const FolderEntry* TreeWalk::Walker::next()
{
    try {
        if (started_) return following();
        started_ = true;
        if (!start_) {
            if (const std::error_code reason =
                    open_folder([&](Folder& out) { return source_.open(start_path_, out); }, start_))
                throw failure(Step::open_folder, start_path_, reason);
        }
        order_.emplace_back().entry.root = start_path_;
        read_here(order_.front());
        const Node& start = order_.front();
        if (start.failure) throw failure(step_of(start.failed_at), start_path_, start.failure);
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
        Node& node = *front;
        path_ = node.entry.root;
        while (stack_.back() != node.parent) {
            keep_as_last(stack_.back()->folder, stack_.back()->depth);
            stack_.pop_back();
            first_open_ = std::min(first_open_, stack_.size());
        }
        if (node.failure && outcome_of(node.failure) == Outcome::read_again) forget(node);
        Frame& parent = *node.parent;
        if (!node.held() && !parent.gone && !parent.folder && !reopen(parent)) parent.gone = true;
        // What is left of a folder that moved away while the walk was below
        // it is left out, as it is when the walk reads one folder at a time.
        if (parent.gone) {
            erase_subtree(front);
            continue;
        }
        if (!node.listed() && !node.failure) read_here(node);
        if (node.failure) {
            // Read here and failing still (no descriptor left to give back), it fails.
            if (outcome_of(node.failure) != Outcome::left_out)
                throw failure(step_of(node.failed_at), node.entry.root, node.failure);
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
    path_ = current_.front().entry.root;
    return &current_.front().entry;
}

void TreeWalk::Walker::leave_current()
{
    if (current_.empty()) return;
    Node& done = current_.front();
    if (done.frame) {
        stack_.push_back(std::move(done.frame));
        if constexpr (folders_hold_descriptors)
            while (stack_.size() - first_open_ > max_open_folders_) close_frame(*stack_[first_open_++]);
    } else {
        keep_as_last(std::move(done.folder), done.depth);
    }
    current_.clear();
}

// Asks for what comes next in walk order, up to the window: folder by
// folder, its read and then its statuses. The workers are given more once
// the walk has gone a quarter of the window or a folder read shows nearer
// subfolders, not folder by folder: each wake-up is a system call and a
// switch. Once `held_per_window` windows are held, the furthest folder read
// is dropped to make room.
void TreeWalk::Walker::read_ahead()
{
    take_back();
    // Looked at again once the walk has gone far enough, or passed half the
    // statuses that filled the bound.
    const bool room_again = statuses_full_ && statuses_below(2);
    if (!reads_ahead() || (produced_ < look_again_at_ && !room_again)) return;
    statuses_full_ = false;
    // On a device whose calls wait, the current folder's statuses first. On
    // one whose calls compute, the walk reads those nobody has taken as fast
    // as a worker would, and the workers keep ahead of it.
    if (!current_.empty() && settings_.statuses && pace_.waits(current_.front().device))
        ask_statuses(current_.front());
    std::size_t seen = 0;
    for (Place at = order_.begin(); at != order_.end(); ++at, ++seen) {
        if (seen == window_) look_again_at_ = produced_ + std::max<std::size_t>(window_ / 4, 1);
        if (seen == window_ || queue_->in_hand() >= most_in_hand()) return;
        Node& node = *at;
        if (node.listed()) {
            expand(at);
            if (settings_.statuses) ask_statuses(node);
        } else if (!node.held() && node.parent->folder && !node.parent->gone) {
            if (files_ahead_ >= most_files_ahead || name_bytes_ahead_ >= most_name_bytes_ahead) return;
            if (held_ >= held_per_window * window_ && !drop_furthest(false)) return;
            ask_read(node, false);
        }
    }
}

void TreeWalk::Walker::ask_read(Node& node, bool first)
{
    auto request = std::make_unique<ReadRequest>();
    request->asker = &node;
    request->path = node.entry.root;
    if (node.parent) {
        request->in = node.parent->folder;
        request->name = node.entry.root.substr(node.name_at);
    } else {
        request->folder = std::move(start_);
    }
    ++held_;
    if (!node.parent) {
        // The starting folder's request holds its one open folder: it is
        // read here, where memory running out is final.
        queue_->run_here(*request);
        arrived(node, *request);
        tell_pace(node, *request, Pace::Clock::now());
        return;
    }
    node.read = queue_->ask(std::move(request), first);
}

void TreeWalk::Walker::ask_statuses(Node& node)
{
    const std::vector<std::string>& files = node.entry.files;
    const std::size_t run = pace_.statuses_per_request(node.device);
    while (node.asked_to < files.size() && queue_->in_hand() < most_in_hand() && statuses_below(1)) {
        const std::size_t from = node.asked_to, to = std::min(from + run, files.size());
        node.asked_to = to;
        bool to_read = false;
        for (std::size_t i = from; i < to; ++i) to_read = to_read || !node.status_listed(i);
        if (!to_read) continue;
        auto request = std::make_unique<ReadRequest>();
        request->kind = ReadRequest::Kind::statuses;
        request->in = node.folder;
        std::size_t bytes = 0;
        for (std::size_t i = from; i < to; ++i) bytes += files[i].size() + 1;
        request->names.reserve(bytes);
        for (std::size_t i = from; i < to; ++i) request->names.append(files[i]).push_back('\0');
        request->first_file = from;
        request->statuses.resize(to - from);
        request->asker = &node;
        node.runs.push_back(queue_->ask(std::move(request)));
    }
    if (!statuses_below(1)) statuses_full_ = true;
}

// Takes every completion back to the folder that asked for it.
void TreeWalk::Walker::take_back()
{
    ReadRequest* request = queue_->take_done();
    if (!request) return;
    const auto now = Pace::Clock::now();
    const std::size_t backlog = queue_->waiting();
    for (; request; request = queue_->take_done()) {
        Node& node = *static_cast<Node*>(request->asker);
        if (request->kind == ReadRequest::Kind::folder) arrived(node, *request);
        tell_pace(node, *request, now, backlog);
        if (request->kind == ReadRequest::Kind::folder) node.read.reset();
    }
    queue_->follow_pace();
}

// Tells the pace what a completion shows of its device.
void TreeWalk::Walker::tell_pace(const Node& node, const ReadRequest& request, Pace::Clock::time_point now,
                                 std::size_t backlog)
{
    const bool folder = request.kind == ReadRequest::Kind::folder;
    // A folder read that failed tells of the device it was asked on.
    const std::uint64_t device = !folder || node.listed() ? node.device : node.parent ? node.parent->device : 0;
    const std::size_t calls = folder ? 2 : request.statuses.size();
    pace_.completed({.device = device,
                     .calls = calls,
                     .watched = request.watched,
                     .waits = request.waits,
                     .ran_short = request.failure == std::errc::not_enough_memory,
                     .backlog = backlog},
                    now);
}

void TreeWalk::Walker::arrived(Node& node, ReadRequest& request)
{
    if (request.failure) {
        node.failure = request.failure;
        node.failed_at = request.failed_at;
        if (outcome_of(request.failure) == Outcome::read_again) window_ = std::min(window_, held_);  // fewer ahead
        return;
    }
    node.folder = std::make_shared<const Folder>(std::move(request.folder));
    node.entry.dirs = std::move(request.listing.dirs);
    node.entry.files = std::move(request.listing.files);
    node.listing = std::move(request.listing);
    node.device = node.listing.device;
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
        if (!at->frame)
            at->frame = std::make_shared<Frame>(Frame{at->folder, at->entry.root, at->depth, at->device});
        Node& child = *order_.emplace(after);
        append_path_component(child.entry.root = at->entry.root, dirs[i]);
        child.name_at = child.entry.root.size() - dirs[i].size();
        child.depth = at->depth + 1;
        child.parent = at->frame;
    }
}

// Reads a folder the walk has reached, here unless a worker has it already.
// Meanwhile, what the other completions reveal is asked for: on a share
// most of the workers would otherwise wait for the walk.
void TreeWalk::Walker::read_here(Node& node)
{
    for (;;) {
        // With no worker to take it, a read asked for now is made on this thread.
        const bool here = !node.read && queue_->threads() == 0;
        if (!node.read) ask_read(node, true);
        while (node.read) {
            queue_->wait(node.read.get(), true);
            read_ahead();
        }
        if (node.failure == std::errc::not_enough_memory) {
            // Out of memory on a worker: read again with fewer, at last here
            // (the starting folder's request held its one open folder).
            if (here || !node.parent) throw std::bad_alloc();
            pace_.ran_short(queue_->threads());
            queue_->follow_pace();
        } else if (!node.parent || !out_of_descriptors(node.failure) || !give_back_descriptor()) {
            return;
        }
        forget(node);
    }
}

// Drops the folder furthest ahead in walk order that has been read and has
// nothing below it in the walk order; or, `even_in_flight` (to give back a
// descriptor), any folder held, once it is back, with the folders below it.
// Never the first: the walk needs it next.
bool TreeWalk::Walker::drop_furthest(bool even_in_flight)
{
    for (auto at = order_.rbegin(); at != order_.rend() && std::next(at) != order_.rend(); ++at) {
        if (!(at->listed() && !at->frame) && !(even_in_flight && at->held())) continue;
        if (at->read) {
            queue_->wait(at->read.get());
            take_back();
        }
        const Place dropped = std::prev(at.base());
        // The folders below it would be opened in it.
        for (Place below = std::next(dropped); below != order_.end() && below->depth > dropped->depth;) {
            forget(*below);
            below = order_.erase(below);
        }
        forget(*dropped);
        return true;
    }
    return false;
}

void TreeWalk::Walker::forget(Node& node)
{
    if (!node.held()) return;
    --held_;
    if (node.listed()) {
        files_ahead_ -= node.entry.files.size();
        name_bytes_ahead_ -= node.name_bytes;
    }
    Node fresh;  // allocates nothing
    fresh.entry.root = std::move(node.entry.root);
    fresh.name_at = node.name_at;
    fresh.depth = node.depth;
    fresh.parent = std::move(node.parent);
    node = std::move(fresh);
}

// Removes a folder and every folder below it from the walk order.
void TreeWalk::Walker::erase_subtree(Place at)
{
    const std::size_t depth = at->depth;
    do {
        forget(*at);
        at = order_.erase(at);
    } while (at != order_.end() && at->depth > depth);
}

// Closes the descriptor the walk needs least: a folder read furthest ahead,
// then the oldest waiting frame's, then the folder left last, and last of
// all waits for the workers to let go of what they hold. The frame on top
// stays open: it is the one being used.
bool TreeWalk::Walker::give_back_descriptor()
{
    if (drop_furthest(true)) {
        window_ = std::min(window_, held_);  // fewer are read ahead from now on
        return true;
    }
    if (first_open_ + 1 < stack_.size()) {
        close_frame(*stack_[first_open_++]);
        max_open_folders_ = std::max<std::size_t>(stack_.size() - first_open_, 1);
        return true;
    }
    if (last_) {
        last_.reset();
        return true;
    }
    if (!queue_->settle()) return false;
    take_back();
    return true;
}

void TreeWalk::Walker::close_frame(Frame& frame)
{
    if (const std::error_code reason = frame.folder->identity(frame.identity))
        throw failure(Step::read_folder_status, frame.root, reason);
    frame.folder.reset();
}

// Opens a closed frame's folder again and checks that it is the same
// folder: one moved while the walk was away is not followed to its new place.
bool TreeWalk::Walker::reopen(Frame& frame)
{
    Folder folder = reopen_from(frame);
    if (!is_folder(folder, frame.identity, frame.root)) return false;
    frame.folder = std::make_shared<const Folder>(std::move(folder));
    first_open_ = stack_.size() - 1;
    return true;
}

// Climbs from the folder left last; when something on the way up was moved,
// goes down again by the names of the path from the starting folder. Empty
// when a folder on either way cannot be opened.
Folder TreeWalk::Walker::reopen_from(const Frame& frame)
{
    Folder folder;
    const auto step = [&](auto&& open) {
        Folder next;
        const std::error_code reason = open_folder(open, next);
        if (reason && outcome_of(reason) != Outcome::left_out) throw failure(Step::open_folder, frame.root, reason);
        folder = std::move(next);
        return !reason;
    };
    for (std::size_t at = last_ ? last_depth_ : 0; at > frame.depth; --at)
        if (!step([&](Folder& out) { return source_.open_parent(folder ? folder : *last_, out); })) break;
    if (is_folder(folder, frame.identity, frame.root)) return folder;
    if (!step([&](Folder& out) { return source_.open(start_path_, out); })) return {};
    const std::string& path = frame.root;
    for (std::size_t at = start_path_.size(); at < path.size();) {
        if (is_path_separator(path[at])) {
            ++at;
            continue;
        }
        const std::size_t end = std::find_if(path.begin() + at, path.end(), is_path_separator) - path.begin();
        const std::string name = path.substr(at, end - at);
        if (!step([&](Folder& out) { return source_.open_child(folder, name, path, out); })) return {};
        at = end;
    }
    return folder;
}

// Runs `open`; when the process is out of descriptors, gives back one of
// the walk's own and tries again, until there is none left to give.
template <class Open>
std::error_code TreeWalk::Walker::open_folder(Open&& open, Folder& out)
{
    for (;;) {
        const std::error_code reason = open(out);
        if (!reason || !out_of_descriptors(reason) || !give_back_descriptor()) return reason;
    }
}

void TreeWalk::Walker::keep_as_last(std::shared_ptr<const Folder> folder, std::size_t depth)
{
    if (!folder) return;
    last_ = std::move(folder);
    last_depth_ = depth;
}

FileStatus TreeWalk::Walker::status(std::size_t index, FileIdentity* identity)
{
    if (current_.empty()) throw std::logic_error("TreeWalk::status needs a folder produced by next()");
    Node& folder = current_.front();
    const std::string& name = folder.entry.files.at(index);
    if (folder.status_listed(index)) return identity ? read_now(folder, index, identity) : folder.listing.statuses[index];
    // The workers are given more as the caller goes through the files, a
    // run's worth at a time.
    if (index % Pace::statuses_per_run == 0 && reads_ahead()) read_ahead();
    std::vector<Asked>& runs = folder.runs;
    for (;;) {
        while (folder.passed < runs.size() &&
               runs[folder.passed]->first_file + runs[folder.passed]->statuses.size() <= index)
            runs[folder.passed++].reset();
        // Never asked for (one by one, or the walk caught up), or the run
        // could not be made (memory ran out): read now.
        if (folder.passed == runs.size() || runs[folder.passed]->first_file > index ||
            (runs[folder.passed]->taken && runs[folder.passed]->failure))
            return read_now(folder, index, identity);
        const ReadRequest& run = *runs[folder.passed];
        if (!run.taken) {
            queue_->wait(runs[folder.passed].get(), true);
            read_ahead();
            continue;
        }
        const ReadRequest::Status& read = run.statuses[index - run.first_file];
        if (read.failure) throw failure(Step::read_file_status, join_path(folder.entry.root, name), read.failure);
        if (identity) *identity = read.identity;
        return read.status;
    }
}

FileStatus TreeWalk::Walker::status_now(std::size_t index) const
{
    if (current_.empty()) throw std::logic_error("TreeWalk::status needs a folder produced by next()");
    const Node& folder = current_.front();
    if (index >= folder.entry.files.size()) throw std::out_of_range("TreeWalk::status_now: no such file");
    return read_now(folder, index, nullptr);
}

FileStatus TreeWalk::Walker::read_now(const Node& folder, std::size_t index, FileIdentity* identity) const
{
    const std::string& name = folder.entry.files[index];
    FileStatus status;
    FileIdentity read_identity;
    if (const std::error_code reason = source_.status(*folder.folder, name.c_str(), status, read_identity))
        throw failure(Step::read_file_status, join_path(folder.entry.root, name), reason);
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

FileStatus TreeWalk::status(std::size_t index, FileIdentity* identity) const
{
    return walker_->status(index, identity);
}

FileStatus TreeWalk::status_now(std::size_t index) const
{
    return walker_->status_now(index);
}

}  // namespace listing
