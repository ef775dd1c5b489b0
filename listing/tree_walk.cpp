#include "tree_walk.h"

#include "listing_error.h"
#include "path_rules.h"
#include "walk/open_folders.h"
#include "walk/processor_use.h"
#include "walk/read_queue.h"
#include "walk/spare_names.h"
#include "walk/status_reads.h"
#include "walk/walk_failure.h"
#include "walk/walk_node.h"
#include "walk/worker_thread.h"

#include <algorithm>
#include <cassert>
#include <list>
#include <new>
#include <stdexcept>
#include <utility>

namespace listing {
namespace {

using WalkOrder = std::list<WalkNode>;

// Removes a folder and every folder below it from the walk order; what they
// held ahead goes with them.
void erase_subtree(WalkOrder& order, WalkOrder::iterator at)
{
    const std::size_t depth = at->depth;
    do at = order.erase(at);
    while (at != order.end() && at->depth > depth);
}

// The status of a file of `folder`, read now.
FileStatus read_status(const FolderSource& source, const WalkNode& folder, std::size_t index,
                       FileIdentity* identity)
{
    const std::string& name = folder.entry.files[index];
    FileStatus status;
    FileIdentity read_identity;
    if (const std::error_code reason = source.status(*folder.folder, name.c_str(), status, read_identity))
        throw walk_failure(FailedStep::read_file_status, join_path(folder.entry.root, name), reason);
    if (identity) *identity = read_identity;
    return status;
}

}  // namespace

std::shared_ptr<ReadQueue> make_read_queue(const ReadSettings& reading)
{
    const PaceLimits limits{.processors = usable_processors(),
                            .workers = reading.threads,
                            .room = workers_with_room(),
                            .one_by_one = !reading.read_ahead};
    return std::make_shared<ReadQueue>(reading.source, Pace(limits, reading.pace_trace));
}

StartingFolder::StartingFolder(std::string start) : path(std::move(start))
{
    if (const std::error_code reason = open_starting_folder(path, folder))
        throw walk_failure(FailedStep::open_folder, path, reason);
}

StartingFolder StartingFolder::open_again() const
{
    StartingFolder again;
    again.path = path;
    if (const std::error_code reason = folder.open_again(path, again.folder))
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
    FileStatus status_now(std::size_t index);

private:
    using Place = WalkOrder::iterator;

    const FolderEntry* following();
    const FolderEntry* produce(Place at);
    void finish_current();
    void read_ahead();
    void look_ahead();
    void scan_window();
    void ask_reads();
    void ask_read(WalkNode& node, CountedDescriptor descriptor);
    void ask_statuses(WalkNode& node);
    void take_back();
    // `here`: read by the walk itself, as it got there.
    void arrived(WalkNode& node, FolderRead& read, const std::error_code& failure, bool here);
    void expand(Place at);
    void wait_for(WalkNode& node);
    void read_here(WalkNode& node);
    std::size_t most_in_hand() const { return Ahead::asked_per_worker * queue_->workers(); }
    bool hand_off(const WalkNode& node, std::size_t work) const
    {
        return Ahead::hand_off(work, [&] { return pace_.waits(node.device()); });
    }
    std::string path_of(const WalkNode& node) const
    {
        return node.parent ? open_folders_.path_in(*node.parent, node.name) : node.name;
    }
    // One by one (no workers: --serial, one processor, or none to be had) nothing is asked.
    bool reads_ahead() const { return queue_->workers() != 0; }
    // The folder produced last, which holds files[index]. Throws std::logic_error, std::out_of_range.
    WalkNode& current_holding(std::size_t index);

    // First: every record below may hold a request, unwanted as it goes.
    std::shared_ptr<ReadQueue> queue_;
    const WalkSettings settings_;
    const FolderSource& source_;
    OpenFolders open_folders_;
    Folder start_;  // until next() is first called
    bool started_ = false;
    std::string path_;  // the folder being read or produced, for messages

    // Before the folders: their statuses are counted in it until they go.
    Ahead ahead_;
    SpareNames spare_;  // of the folders done with, for those read next
    WalkOrder order_;    // the folders still to be produced, in walk order
    WalkOrder current_;  // the folder produced last, when there is one

    std::size_t folders_produced_ = 0;
    std::size_t files_passed_ = 0;  // of the folder produced last, by the caller's status()
    std::vector<WalkNode*> asking_;  // the folders a look ahead asks for, reused
    const Pace& pace_;
};

TreeWalk::Walker::Walker(std::string start_path, Folder start, WalkSettings settings)
    : queue_(settings.queue ? settings.queue : make_read_queue(settings.reading)),
      settings_(std::move(settings)), source_(queue_->source()),
      open_folders_(source_, start_path, settings_.reading.max_open_folders), start_(std::move(start)),
      path_(std::move(start_path)),
      ahead_(open_folders_.budget()), pace_(queue_->pace())
{
}

const FolderEntry* TreeWalk::Walker::next()
{
    try {
        if (!std::exchange(started_, true)) order_.emplace_back().name = path_;
        return following();
    } catch (const std::bad_alloc&) {
        throw out_of_memory(path_);
    }
}

const FolderEntry* TreeWalk::Walker::following()
{
    finish_current();
    for (;;) {
        read_ahead();
        if (order_.empty()) return nullptr;
        const Place front = order_.begin();
        WalkNode& node = *front;
        if (node.parent) open_folders_.return_to(*node.parent);
        path_ = path_of(node);
        wait_for(node);
        // What is left of a folder that moved away while the walk was below
        // it is left out, as it is when the walk reads one folder at a time.
        if (node.parent && ((!node.read_begun() && !open_folders_.reopen_top()) || node.parent->gone())) {
            erase_subtree(order_, front);
            continue;
        }
        if (!node.read_begun()) read_here(node);
        if (node.read_error) {
            // The starting folder fails whatever the reason.
            if (!node.parent || outcome_of(node.read_error) != Outcome::left_out)
                throw walk_failure(node.failed_at, path_, node.read_error);
            erase_subtree(order_, front);
            continue;
        }
        expand(front);
        assert(ahead_.folders <= order_.size());
        return produce(front);
    }
}

const FolderEntry* TreeWalk::Walker::produce(Place at)
{
    assert(current_.empty());
    at->held.release();
    ++folders_produced_;
    current_.splice(current_.begin(), order_, at);
    WalkNode& node = current_.front();
    node.entry.root = path_;
    files_passed_ = 0;
    return &node.entry;
}

void TreeWalk::Walker::finish_current()
{
    if (current_.empty()) return;
    WalkNode& done = current_.front();
    if (done.frame) open_folders_.enter(std::move(done.frame));
    else open_folders_.finished(std::move(done.folder), done.depth);
    spare_.keep(std::move(done.entry.files));
    spare_.keep(std::move(done.entry.dirs));
    current_.clear();
}

// Takes back what the workers did, and gives them more: the statuses of
// the folder the caller is in, on a device whose calls wait, every time;
// what comes next in walk order, only now and then (look_now): each look
// is a round of wake-ups for the workers, a system call and a switch each.
void TreeWalk::Walker::read_ahead()
{
    take_back();
    if (!reads_ahead()) return;
    // The caller is in the current folder, and a folder of more files than
    // the statuses bound goes on being read ahead as the caller passes them.
    if (!current_.empty() && hand_off(current_.front(), 0)) ask_statuses(current_.front());
    // A look that finds the workers with more than half the requests they
    // may hold would ask for little, and pass again the folders at the front
    // whose reads and statuses are all asked (a folder of a hundred files
    // looked every sixteen files, forty folders passed each time).
    if (ahead_.look_now(folders_produced_) && queue_->in_hand() * 2 < most_in_hand()) look_ahead();
}

// Asks for what comes next in walk order, up to the window: the statuses
// of the folders read, then the reads of the folders the scan gathered.
// Once the folders held ahead fill what the descriptors allow, or the files
// ahead their bound, nothing more is asked for until the walk has gone on.
void TreeWalk::Walker::look_ahead()
{
    ahead_.looked();
    ahead_.follow(open_folders_.budget());
    asking_.clear();
    scan_window();
    ask_reads();
}

// Goes through the walk order up to the window, or until the workers have
// enough in hand: expands the folders read and asks for their statuses, and
// gathers the folders whose read is worth handing off.
void TreeWalk::Walker::scan_window()
{
    // What the walk has to do before it gets to each folder of the order:
    // the files of the current one it has not passed, then a folder's read
    // and files each (for one not read yet, as many as a folder has so far).
    std::size_t work_before = current_.empty() ? 0 : current_.front().entry.files.size() - files_passed_;
    const std::size_t typical_files = ahead_.typical_files();
    std::size_t seen = 0;
    for (Place at = order_.begin(); at != order_.end(); ++at, ++seen) {
        if (seen == ahead_.window()) ahead_.looked_to_the_window(folders_produced_);
        if (seen == ahead_.window() || queue_->in_hand() + asking_.size() >= most_in_hand()) return;
        WalkNode& node = *at;
        if (node.listed()) {
            expand(at);
            ask_statuses(node);
        } else if (!node.read_begun() && node.parent && node.parent->is_open()) {
            // What is read ahead is kept until the walk gets there: a folder
            // dropped to make room would be read twice.
            if (ahead_.files_full() || !ahead_.room_for_folder(asking_.size())) return;
            if (hand_off(node, work_before)) asking_.push_back(&node);
        }
        work_before += 1 + (node.listed() ? node.entry.files.size() : typical_files);
    }
}

// Asks for the reads gathered, as long as a descriptor is to be had.
void TreeWalk::Walker::ask_reads()
{
    for (WalkNode* node : asking_) {
        CountedDescriptor descriptor = open_folders_.reserve();
        if (!descriptor) return;
        ask_read(*node, std::move(descriptor));
    }
}

void TreeWalk::Walker::ask_read(WalkNode& node, CountedDescriptor descriptor)
{
    auto request = std::make_unique<ReadRequest>(ReadRequest{
        .read = FolderRead{.in = node.parent->folder(), .name = node.name, .path = path_of(node),
                           .descriptor = std::move(descriptor), .asker = &node},
        .device = node.device()});
    spare_.lend(request->folder_read()->listing);
    node.asked(queue_->ask(std::move(request)), HeldAhead(ahead_));
}

void TreeWalk::Walker::ask_statuses(WalkNode& node)
{
    if (!settings_.statuses || !hand_off(node, node.entry.files.size())) return;
    node.statuses.ask(*queue_, ahead_, node.folder, node.listing, node.entry.files,
                      pace_.statuses_per_request(node.device()), most_in_hand());
    ahead_.statuses_asked();
}

// Takes every completion back to the folder that asked for it.
void TreeWalk::Walker::take_back()
{
    while (ReadRequest* request = queue_->take_done()) {
        if (FolderRead* read = request->folder_read()) {
            WalkNode& node = *read->asker;
            arrived(node, *read, request->failure, false);
            node.read.reset();
        }
    }
}

void TreeWalk::Walker::arrived(WalkNode& node, FolderRead& read, const std::error_code& failure, bool here)
{
    if (is_out_of_descriptors(failure)) open_folders_.ran_out();
    spare_.take_back(read.listing);
    node.take(failure, read, failure ? nullptr : open_folders_.keep(std::move(read.folder), std::move(read.descriptor)));
    node.held.listed(node.entry.files.size(), node.name_bytes);
    // Its subfolders come before the window's end: they are looked at now.
    // Not those of a folder the walk read itself when its files are not
    // worth handing off the first of them: they come next, the walk reads
    // them itself all the same, and a look at the whole window for each
    // folder of a chain costs more than its read.
    const bool read_by_the_walk_next = here && !hand_off(node, node.entry.files.size());
    if (!node.entry.dirs.empty() && !read_by_the_walk_next) ahead_.nearer_found();
}

// Puts the subfolders of a folder read into the walk order, right after it.
void TreeWalk::Walker::expand(Place at)
{
    if (!at->expand() || !settings_.whole_tree) return;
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
    while (node.stage == WalkNode::Stage::asked) {
        queue_->wait(node.read.get(), true);
        read_ahead();
    }
    if (node.read_error && outcome_of(node.read_error) == Outcome::read_again) node.unread();
}

// Reads a folder the walk has reached and nobody has read, through the
// walk's own opens; memory running out here is final. The folder at the
// top of the way down is open.
void TreeWalk::Walker::read_here(WalkNode& node)
{
    node.held = HeldAhead(ahead_);
    ReadRequest request{.read = FolderRead{.asker = &node}, .device = node.device()};
    FolderRead& read = *request.folder_read();
    spare_.lend(read.listing);
    if (!node.parent) read.folder = std::move(start_);
    if (node.parent) request.failure = open_folders_.open_child(*node.parent, node.name, path_, read.folder);
    else if (!read.folder) request.failure = open_folders_.open_start(read.folder);
    if (!request.failure) queue_->run_here(request);
    if (request.failure == std::errc::not_enough_memory) throw std::bad_alloc();
    arrived(node, read, request.failure, true);
}

FileStatus TreeWalk::Walker::status(std::size_t index, FileIdentity* identity)
{
    WalkNode& folder = current_holding(index);
    files_passed_ = index;
    if (folder.listing.brought_status(index))
        return identity ? read_status(source_, folder, index, identity) : folder.listing.statuses[index];
    // The workers are given more as the caller goes through the files, a
    // request's worth at a time.
    if (index % Ahead::files_between_looks == 0 && reads_ahead()) read_ahead();
    const StatusRead::Status* read = folder.statuses.wait_for(*queue_, index, [&] { read_ahead(); });
    if (!read) return read_status(source_, folder, index, identity);
    if (read->failure)
        throw walk_failure(FailedStep::read_file_status, join_path(folder.entry.root, folder.entry.files[index]),
                           read->failure);
    if (identity) *identity = read->identity;
    return read->status;
}

FileStatus TreeWalk::Walker::status_now(std::size_t index)
{
    return read_status(source_, current_holding(index), index, nullptr);
}

WalkNode& TreeWalk::Walker::current_holding(std::size_t index)
{
    if (current_.empty()) throw std::logic_error("TreeWalk: a file's status needs a folder produced by next()");
    if (index >= current_.front().entry.files.size()) throw std::out_of_range("TreeWalk: no such file");
    return current_.front();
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
