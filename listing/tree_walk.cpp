#include "tree_walk.h"

#include "listing_error.h"
#include "path_rules.h"
#include "walk/folder_source.h"
#include "walk/read_queue.h"

#include <algorithm>
#include <deque>
#include <list>
#include <new>
#include <stdexcept>
#include <thread>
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

// Whether `folder` was opened and is the folder of that identity.
bool is_folder(const Folder& folder, const FileIdentity& expected, const std::string& path)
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
void left_out_or_throw(const std::error_code& reason, const std::string& path)
{
    if (!is_folder_left_out(reason)) throw failure(Step::open_folder, path, reason);
}

// Files of the folders read ahead, at most, unless a single folder has more:
// enough that the workers never run dry on a local disk (about 4 MB of
// names and statuses).
constexpr std::size_t most_files_ahead = 32 * 1024;
// Folders held ahead, at most, in windows: a folder read reveals its
// subfolders, which come before the folders asked for after it, so the
// window moves back and those fall out of it; holding few more than the
// window, a tenth of a deep tree's folders were dropped and read twice.
constexpr std::size_t held_per_window = 4;
// Requests in hand per worker: enough that none waits for the walk to ask.
constexpr std::size_t asked_per_worker = 16;

// Workers to begin with: one a core keeps a local disk's calls, which cost
// processor time, on every core. Once the device shows itself slow, many:
// each call is then a wait, and many waits overlap.
std::size_t first_workers()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}
constexpr std::size_t workers_for_slow_device = 64;

// A folder whose subfolders are still to be produced: what they are opened in.
struct Frame {
    std::shared_ptr<const Folder> folder;  // none while closed to save descriptors
    std::string root;
    std::size_t depth = 0;
    FileIdentity identity{};  // recorded as it is closed
    bool gone = false;        // could not be opened again: what is left of it is left out
};

// A folder as read, with the statuses of its files read ahead so far.
struct Listed {
    FolderEntry entry;
    std::shared_ptr<const Folder> folder;
    FolderListing listing;  // what came beside the names
    bool expanded = false;  // its subfolders are in the walk order
    std::shared_ptr<Frame> frame;  // theirs, when it has any to enter
    std::size_t asked_to = 0;      // the statuses of files[0, asked_to) are asked for
    std::vector<Asked> in_flight;
    std::deque<std::unique_ptr<ReadRequest>> runs;  // back, in file order

    bool status_listed(std::size_t index) const
    {
        // A link shows its target's size and time, not its own.
        return !listing.statuses.empty() && !listing.file_is_link[index];
    }
};

// A folder still to be produced.
struct Node {
    std::string root;
    std::size_t name_at = 0;
    std::size_t depth = 0;
    std::shared_ptr<Frame> parent;  // none for the starting folder
    Asked read;                     // while its read is out
    std::unique_ptr<Listed> listed;
    std::error_code failure;  // of its read, once back
    FolderStep failed_at = FolderStep::open;

    bool held() const { return read || listed || failure; }
};

// Whether a device makes every call wait, judged on the first calls of each
// kind: folders opened and read (on Windows the open costs nothing and the
// read makes the round trips), and statuses read. Slow when half of those of
// either kind are (a worker the system kept waiting makes one call look
// slow, not half of them); a share may answer one kind from a cache.
class DeviceJudge {
public:
    enum Call { folder_read, status_read };
    explicit DeviceJudge(std::chrono::microseconds slow_call) : slow_{slow_call * 6, slow_call} {}

    void sample(Call call, std::chrono::steady_clock::duration took, std::size_t calls = 1)
    {
        if (timed_[call] >= to_judge[call] || calls == 0) return;
        if (took / calls >= slow_[call]) ++slow_calls_[call];
        ++timed_[call];
    }
    // Slow, not yet known, or fast.
    enum class Verdict { slow, unknown, fast };
    Verdict verdict(Call call) const
    {
        if (slow_calls_[call] * 2 >= to_judge[call]) return Verdict::slow;
        return timed_[call] >= to_judge[call] ? Verdict::fast : Verdict::unknown;
    }

private:
    static constexpr unsigned to_judge[] = {8, 16};
    std::chrono::steady_clock::duration slow_[2];
    unsigned timed_[2]{}, slow_calls_[2]{};
};

}  // namespace

std::shared_ptr<ReadQueue> make_read_queue(const ReadSettings& reading)
{
    const std::size_t threads = !reading.read_ahead ? 0 : reading.threads ? reading.threads : first_workers();
    return std::make_shared<ReadQueue>(threads, reading.source);
}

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

// The walk. It alone owns every record of it; the queue's workers see only
// the requests it hands them, which hold what they read from.
class TreeWalk::Walker {
public:
    Walker(std::string start_path, Folder start, WalkSettings settings);

    const FolderEntry* next();
    FileStatus status(std::size_t index, FileIdentity* identity);
    FileStatus status_now(std::size_t index, FileIdentity* identity = nullptr) const;

private:
    using Place = std::list<Node>::iterator;

    const FolderEntry* first();
    const FolderEntry* following();
    const FolderEntry* produce(Place at);
    void leave_current();

    // Reading ahead.
    void read_ahead();
    void ask_read(Node& node, bool first);
    void ask_statuses(Listed& folder);
    void take_back();
    void arrived(Node& node, ReadRequest& request);
    void expand(Place at);
    void read_here(Node& node);
    bool drop_furthest(bool even_in_flight);
    void forget(Node& node);
    void erase_subtree(Place at);
    void grow_if_slow();

    // Descriptors.
    bool give_back_descriptor();
    void close_frame(Frame& frame);
    void close_frames_over_budget();
    bool reopen(Frame& frame);
    Folder reopen_through_parents(const Frame& frame);
    Folder reopen_by_names(const std::string& path);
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
    std::list<Node> order_;  // the folders still to be produced, in walk order
    std::unique_ptr<Listed> current_;  // the folder produced last
    std::size_t current_depth_ = 0;

    // The folders produced whose subfolders are still to come: the way
    // down to the first in walk order. From first_open_ up they hold their
    // descriptor.
    std::vector<std::shared_ptr<Frame>> stack_;
    std::size_t first_open_ = 0;
    std::size_t max_open_folders_;
    // The folder left most recently: inside the subtree of the top frame,
    // so the way back up to that frame starts here.
    std::shared_ptr<const Folder> last_;
    std::size_t last_depth_ = 0;

    std::size_t window_;  // folders read ahead, at most, in walk order; 0 reads none
    std::size_t held_ = 0;        // folders asked for or read ahead, in order_
    std::size_t files_ahead_ = 0;  // the files of those read
    std::size_t run_;              // statuses asked for at once
    std::size_t produced_ = 0, look_again_at_ = 0;  // folders produced; when read_ahead() looks again
    bool judged_;
    DeviceJudge judge_;
};

TreeWalk::Walker::Walker(std::string start_path, Folder start, WalkSettings settings)
    : queue_(settings.queue ? settings.queue : make_read_queue(settings.reading)),
      settings_(std::move(settings)), source_(queue_->source()), start_path_(std::move(start_path)),
      start_(std::move(start)), path_(start_path_), max_open_folders_(std::max<std::size_t>(settings_.reading.max_open_folders, 1)),
      window_(queue_->threads() ? folders_read_ahead_at_most() : 0),
      run_(queue_->threads() > 4 ? 1 : 16),
      judged_(settings_.reading.threads != 0 || window_ == 0), judge_(settings_.reading.slow_call)
{
}

const FolderEntry* TreeWalk::Walker::next()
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

const FolderEntry* TreeWalk::Walker::first()
{
    Node& start = order_.emplace_back();
    start.root = start_path_;
    if (!start_) {
        if (const std::error_code reason =
                open_folder([&](Folder& out) { return source_.open(start_path_, out); }, start_))
            throw failure(Step::open_folder, start_path_, reason);
    }
    read_here(start);
    if (start.failure) throw failure(step_of(start.failed_at), start_path_, start.failure);
    expand(order_.begin());
    return produce(order_.begin());
}

const FolderEntry* TreeWalk::Walker::following()
{
    leave_current();
    for (;;) {
        grow_if_slow();
        read_ahead();
        if (order_.empty()) return nullptr;
        const Place front = order_.begin();
        Node& node = *front;
        path_ = node.root;
        while (stack_.back() != node.parent) {
            keep_as_last(stack_.back()->folder, stack_.back()->depth);
            stack_.pop_back();
            first_open_ = std::min(first_open_, stack_.size());
        }
        // Out of descriptors or memory while read ahead: read again here,
        // where the walk can give back its own.
        if (is_resource_failure(node.failure)) forget(node);
        Frame& parent = *node.parent;
        if (!node.held() && !parent.gone && !parent.folder && !reopen(parent)) parent.gone = true;
        // What is left of a folder that moved away while the walk was below
        // it is left out, as it is when the walk reads one folder at a time.
        if (parent.gone) {
            erase_subtree(front);
            continue;
        }
        if (!node.listed && !node.failure) read_here(node);
        if (node.failure) {
            if (!is_folder_left_out(node.failure))
                throw failure(step_of(node.failed_at), node.root, node.failure);
            erase_subtree(front);
            continue;
        }
        expand(front);
        return produce(front);
    }
}

const FolderEntry* TreeWalk::Walker::produce(Place at)
{
    current_ = std::move(at->listed);
    current_depth_ = at->depth;
    files_ahead_ -= current_->entry.files.size();
    --held_;
    ++produced_;
    order_.erase(at);
    path_ = current_->entry.root;
    return &current_->entry;
}

void TreeWalk::Walker::leave_current()
{
    if (!current_) return;
    std::unique_ptr<Listed> done = std::move(current_);
    if (done->frame) {
        stack_.push_back(std::move(done->frame));
        close_frames_over_budget();
    } else {
        keep_as_last(std::move(done->folder), current_depth_);
    }
}

// Asks for what comes next in walk order, up to the window: folder by
// folder, each folder's read and then its statuses. Once `held_per_window` windows are held, the furthest
// folder already read is dropped to make room.
void TreeWalk::Walker::read_ahead()
{
    take_back();
    // Asked up to the window's end last time: the workers are a window
    // ahead, and are given more once the walk has gone a quarter of it or
    // a folder read has shown subfolders nearer, not folder by folder
    // (each wake-up is a system call and a switch).
    if (window_ == 0 || produced_ < look_again_at_) return;
    const std::size_t most_asked = asked_per_worker * queue_->threads();
    // On a slow device the current folder's statuses first. On a fast one
    // the walk reads those not asked for yet as fast as a worker would, and
    // the workers keep ahead of it.
    if (current_ && settings_.statuses && run_ == 1) ask_statuses(*current_);
    std::size_t seen = 0;
    for (Place at = order_.begin(); at != order_.end(); ++at, ++seen) {
        if (seen == window_) {
            look_again_at_ = produced_ + std::max<std::size_t>(window_ / 4, 1);
            return;
        }
        if (queue_->in_hand() >= most_asked) return;
        Node& node = *at;
        if (node.listed) {
            expand(at);
            if (settings_.statuses) ask_statuses(*node.listed);
            continue;
        }
        if (node.held() || !node.parent->folder || node.parent->gone) continue;
        if (files_ahead_ >= most_files_ahead) return;
        if (held_ >= held_per_window * window_ && !drop_furthest(false)) return;
        ask_read(node, false);
    }
}

void TreeWalk::Walker::ask_read(Node& node, bool first)
{
    auto request = std::make_unique<ReadRequest>();
    request->asker = &node;
    request->path = node.root;
    if (node.parent) {
        request->in = node.parent->folder;
        request->name = node.root.substr(node.name_at);
    } else {
        request->folder = std::move(start_);
    }
    node.read = Asked(*queue_, queue_->ask(std::move(request), first));
    ++held_;
}

void TreeWalk::Walker::ask_statuses(Listed& folder)
{
    const std::vector<std::string>& files = folder.entry.files;
    while (folder.asked_to < files.size() && queue_->in_hand() < asked_per_worker * queue_->threads()) {
        const std::size_t from = folder.asked_to, to = std::min(from + run_, files.size());
        folder.asked_to = to;
        bool to_read = false;
        for (std::size_t i = from; i < to; ++i) to_read = to_read || !folder.status_listed(i);
        if (!to_read) continue;
        auto request = std::make_unique<ReadRequest>();
        request->kind = ReadRequest::Kind::statuses;
        request->in = folder.folder;
        request->names.assign(files.begin() + from, files.begin() + to);
        request->first_file = from;
        request->statuses.resize(to - from);
        request->asker = &folder;
        folder.in_flight.reserve(folder.in_flight.size() + 1);
        folder.in_flight.emplace_back(*queue_, queue_->ask(std::move(request)));
    }
}

// Takes every completion back to the folder that asked for it.
void TreeWalk::Walker::take_back()
{
    while (std::unique_ptr<ReadRequest> request = queue_->take_done()) {
        if (request->kind == ReadRequest::Kind::folder) {
            Node& node = *static_cast<Node*>(request->asker);
            node.read.arrived();
            arrived(node, *request);
            continue;
        }
        Listed& folder = *static_cast<Listed*>(request->asker);
        const auto asked = std::find_if(folder.in_flight.begin(), folder.in_flight.end(),
                                        [&](const Asked& a) { return a.get() == request.get(); });
        asked->arrived();
        folder.in_flight.erase(asked);
        judge_.sample(DeviceJudge::status_read, request->took, request->names.size());
        // A run that could not be made (memory ran out) is read when reached.
        if (request->failure) continue;
        const auto later = std::find_if(folder.runs.begin(), folder.runs.end(),
                                        [&](const auto& run) { return run->first_file > request->first_file; });
        folder.runs.insert(later, std::move(request));
    }
}

void TreeWalk::Walker::arrived(Node& node, ReadRequest& request)
{
    judge_.sample(DeviceJudge::folder_read, request.took);
    if (request.failure) {
        node.failure = request.failure;
        node.failed_at = request.failed_at;
        if (is_resource_failure(request.failure)) window_ = std::min(window_, held_);  // fewer ahead from now on
        return;
    }
    auto listed = std::make_unique<Listed>();
    listed->folder = std::make_shared<const Folder>(std::move(request.folder));
    listed->entry.root = node.root;
    listed->entry.dirs = std::move(request.listing.dirs);
    listed->entry.files = std::move(request.listing.files);
    listed->listing = std::move(request.listing);
    files_ahead_ += listed->entry.files.size();
    // Its subfolders come before the window's end: they are looked at now.
    if (!listed->entry.dirs.empty()) look_again_at_ = 0;
    node.listed = std::move(listed);
}

// Puts the subfolders of a folder read into the walk order, right after it.
void TreeWalk::Walker::expand(Place at)
{
    Listed& folder = *at->listed;
    if (folder.expanded) return;
    folder.expanded = true;
    if (!settings_.whole_tree) return;
    const std::vector<std::string>& dirs = folder.entry.dirs;
    const Place after = std::next(at);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (folder.listing.dir_is_link[i]) continue;
        if (!folder.frame)
            folder.frame = std::make_shared<Frame>(Frame{folder.folder, folder.entry.root, at->depth});
        Node& child = *order_.emplace(after);
        child.root = folder.entry.root;
        append_path_component(child.root, dirs[i]);
        child.name_at = child.root.size() - dirs[i].size();
        child.depth = at->depth + 1;
        child.parent = folder.frame;
    }
}

// Reads a folder the walk has reached, here unless a worker has it already.
void TreeWalk::Walker::read_here(Node& node)
{
    for (;;) {
        if (!node.read) ask_read(node, true);
        queue_->wait(node.read.get());
        take_back();
        if (node.failure == std::errc::not_enough_memory) throw std::bad_alloc();
        if (!node.parent || !out_of_descriptors(node.failure) || !give_back_descriptor()) return;
        forget(node);
    }
}

// Drops the folder furthest ahead in walk order that has been read and has
// nothing below it in the walk order (or, `even_in_flight`, whose read is
// still out, once it is back); false when there is none.
bool TreeWalk::Walker::drop_furthest(bool even_in_flight)
{
    // Never the first: it is the one the walk needs next.
    for (auto at = order_.rbegin(); at != order_.rend() && std::next(at) != order_.rend(); ++at) {
        if (at->listed && !at->listed->frame) {
            forget(*at);
            return true;
        }
        if (even_in_flight && at->read) {
            queue_->wait(at->read.get());
            take_back();
            forget(*at);
            return true;
        }
    }
    return false;
}

void TreeWalk::Walker::forget(Node& node)
{
    if (!node.held()) return;
    --held_;
    if (node.listed) files_ahead_ -= node.listed->entry.files.size();
    node.read.reset();
    node.listed.reset();
    node.failure.clear();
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

void TreeWalk::Walker::grow_if_slow()
{
    if (judged_) return;
    using Verdict = DeviceJudge::Verdict;
    const Verdict folders = judge_.verdict(DeviceJudge::folder_read);
    const Verdict statuses = judge_.verdict(DeviceJudge::status_read);
    // Judged once both kinds are known, or as soon as one shows slow.
    if (folders != Verdict::slow && statuses != Verdict::slow) {
        judged_ = folders == Verdict::fast && statuses == Verdict::fast;
        return;
    }
    judged_ = true;
    // Each worker waits on one file, so that every file ahead is in flight.
    if (statuses == Verdict::slow) run_ = 1;
    queue_->grow(workers_for_slow_device);
}

// Closes the descriptor the walk needs least: a folder read furthest ahead,
// then the oldest waiting frame's, then the folder left last. The frame on
// top stays open: it is the one being used.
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
    return false;
}

void TreeWalk::Walker::close_frame(Frame& frame)
{
    if (const std::error_code reason = frame.folder->identity(frame.identity))
        throw failure(Step::read_folder_status, frame.root, reason);
    frame.folder.reset();
}

void TreeWalk::Walker::close_frames_over_budget()
{
    if constexpr (!folders_hold_descriptors) return;
    while (stack_.size() - first_open_ > max_open_folders_) close_frame(*stack_[first_open_++]);
}

// Opens a closed frame's folder again, and checks that it is the same
// folder: a folder moved while the walk was away is not followed to its
// new place.
bool TreeWalk::Walker::reopen(Frame& frame)
{
    Folder folder = reopen_through_parents(frame);
    if (!is_folder(folder, frame.identity, frame.root)) {
        // Something on the way up was moved: go down again by the names
        // of the path, from the starting folder.
        folder = reopen_by_names(frame.root);
        if (!is_folder(folder, frame.identity, frame.root)) return false;
    }
    frame.folder = std::make_shared<const Folder>(std::move(folder));
    first_open_ = stack_.size() - 1;
    return true;
}

// Climbs from the folder left last up to the frame; empty when it cannot.
Folder TreeWalk::Walker::reopen_through_parents(const Frame& frame)
{
    if (!last_ || last_depth_ <= frame.depth) return {};
    Folder from;
    for (std::size_t at = last_depth_; at > frame.depth; --at) {
        Folder up;
        if (const std::error_code reason = open_folder(
                [&](Folder& out) { return source_.open_parent(from ? from : *last_, out); }, up)) {
            left_out_or_throw(reason, frame.root);
            return {};
        }
        from = std::move(up);
    }
    return from;
}

// Opens the starting folder and each name of `path` below it in turn;
// empty when one of them cannot be opened.
Folder TreeWalk::Walker::reopen_by_names(const std::string& path)
{
    Folder folder;
    if (const std::error_code reason =
            open_folder([&](Folder& out) { return source_.open(start_path_, out); }, folder)) {
        left_out_or_throw(reason, path);
        return {};
    }
    for (std::size_t at = start_path_.size(); at < path.size();) {
        if (is_path_separator(path[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < path.size() && !is_path_separator(path[end])) ++end;
        const std::string name = path.substr(at, end - at);
        Folder below;
        if (const std::error_code reason =
                open_folder([&](Folder& out) { return source_.open_child(folder, name, path, out); }, below)) {
            left_out_or_throw(reason, path);
            return {};
        }
        folder = std::move(below);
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
    if (!current_) throw std::logic_error("TreeWalk::status needs a folder produced by next()");
    Listed& folder = *current_;
    const std::string& name = folder.entry.files.at(index);
    if (folder.status_listed(index)) {
        if (!identity) return folder.listing.statuses[index];
        return status_now(index, identity);
    }
    // The workers are given more as the caller goes through the files.
    if (index % run_ == 0) read_ahead();
    for (;;) {
        // Runs the caller has gone past are done with.
        if (!folder.runs.empty() && folder.runs.front()->first_file + folder.runs.front()->names.size() <= index) {
            folder.runs.pop_front();
            continue;
        }
        for (const std::unique_ptr<ReadRequest>& run : folder.runs) {
            if (index < run->first_file || index >= run->first_file + run->names.size()) continue;
            const ReadRequest::Status& read = run->statuses[index - run->first_file];
            if (read.failure)
                throw failure(Step::read_file_status, join_path(folder.entry.root, name), read.failure);
            if (identity) *identity = read.identity;
            return read.status;
        }
        const auto asked = std::find_if(folder.in_flight.begin(), folder.in_flight.end(), [&](const Asked& a) {
            return index >= a.get()->first_file && index < a.get()->first_file + a.get()->names.size();
        });
        if (asked == folder.in_flight.end()) return status_now(index, identity);
        queue_->wait(asked->get());
        take_back();
    }
}

FileStatus TreeWalk::Walker::status_now(std::size_t index, FileIdentity* identity) const
{
    if (!current_) throw std::logic_error("TreeWalk::status needs a folder produced by next()");
    const Listed& folder = *current_;
    const std::string& name = folder.entry.files.at(index);
    FileStatus status;
    FileIdentity read_identity;
    if (const std::error_code reason = source_.status(*folder.folder, name, status, read_identity))
        throw failure(Step::read_file_status, join_path(folder.entry.root, name), reason);
    if (identity) *identity = read_identity;
    return status;
}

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

FileStatus TreeWalk::status(std::size_t index, FileIdentity* identity) const
{
    return walker_->status(index, identity);
}

FileStatus TreeWalk::status_now(std::size_t index) const
{
    return walker_->status_now(index);
}

}  // namespace listing
