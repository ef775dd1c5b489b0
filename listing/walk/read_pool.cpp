#include "read_pool.h"

#include "listing_error.h"

#include <algorithm>
#include <new>

namespace listing {
namespace {

// Readers to begin with: one per core keeps a local disk's calls, which
// cost processor time, on every core.
std::size_t first_readers()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

// Readers once the device shows itself slow: each call is then a wait, and
// many waits overlap.
constexpr std::size_t readers_for_slow_device = 64;
// The device is judged on the first calls timed of each kind, folders
// opened and read (on Windows the open costs nothing and the read makes the
// round trips) and status reads: slow when half of those of either kind or
// more are (a reader the system kept waiting makes one call look slow, not
// half of them). A share may answer one kind from a cache and not the other.
constexpr unsigned calls_to_judge[] = {8, 16};

// Whether some of the statuses of `read` (when there is one) are still for a reader to take.
bool statuses_left(const FolderRead* read)
{
    return read && read->next_unclaimed < read->entry.files.size();
}

void remove_from(std::deque<FolderRead*>& queue, const FolderRead* read)
{
    const auto at = std::find(queue.begin(), queue.end(), read);
    if (at != queue.end()) queue.erase(at);
}

// Queues `read` after the folders before it in walk order.
void insert_in_walk_order(std::deque<FolderRead*>& queue, FolderRead& read)
{
    const auto at = std::upper_bound(queue.begin(), queue.end(), &read,
                                     [](const FolderRead* a, const FolderRead* b) { return a->order < b->order; });
    queue.insert(at, &read);
}

}  // namespace

void take_listing(FolderRead& read, FolderListing& listing, bool whole_tree)
{
    read.entry.dirs = std::move(listing.dirs);
    read.entry.files = std::move(listing.files);
    read.listing = std::move(listing);
    read.subfolders.clear();
    if (!whole_tree) return;
    for (std::size_t i = 0; i < read.entry.dirs.size(); ++i)
        if (!read.listing.dir_is_link[i]) read.subfolders.push_back(static_cast<std::uint32_t>(i));
}

bool prepare_statuses(FolderRead& read, const std::optional<ReachedFile>& reached)
{
    const std::size_t files = read.entry.files.size();
    if (files == 0) return false;
    read.slots = std::make_unique<StatusSlot[]>(files);
    const FolderListing& listing = read.listing;
    if (listing.statuses.empty()) return true;
    bool to_read = false;
    for (std::size_t i = 0; i < files; ++i) {
        StatusSlot& slot = read.slots[i];
        switch (listed_status(read, i, reached)) {
        case Listed::use:
            slot.status = listing.statuses[i];
            slot.state.store(StatusSlot::read, std::memory_order_relaxed);
            break;
        case Listed::read_ahead:
            to_read = true;
            break;
        case Listed::read_when_reached:
            slot.state.store(StatusSlot::when_reached, std::memory_order_relaxed);
            break;
        }
    }
    return to_read;
}

Listed listed_status(const FolderRead& read, std::size_t index, const std::optional<ReachedFile>& reached)
{
    const FolderListing& listing = read.listing;
    if (listing.statuses.empty()) return Listed::read_ahead;
    // A link shows its target's size and time.
    if (listing.file_is_link[index]) return Listed::read_ahead;
    if (reached && same_file_name(read.entry.files[index], reached->name)) return Listed::read_when_reached;
    return Listed::use;
}

ReadPool::ReadPool(ReadSettings reading) : reading_(std::move(reading)), source_(source_of(reading_))
{
    const std::size_t threads = reading_.threads ? reading_.threads : first_readers();
    judged_ = reading_.threads != 0;
    run_ = threads > 4 ? 1 : 16;
    start_readers(threads);
    if (readers_.empty()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

ReadPool::~ReadPool()
{
    // Every reader told at once, then each waited for. The lock taken in
    // between: a reader is then either before its look at the stop request
    // or already waiting, and woken.
    for (std::jthread& reader : readers_) reader.request_stop();
    {
        std::lock_guard lock(mutex_);
    }
    work_.notify_all();
    readers_.clear();
}

void ReadPool::start_readers(std::size_t count)
{
    try {
        while (readers_.size() < count) readers_.emplace_back([this](std::stop_token stop) { work(stop); });
    } catch (const std::system_error&) {
        // The readers already running go on alone.
    }
}

void ReadPool::read_folder(FolderRead& read)
{
    {
        std::lock_guard lock(mutex_);
        read.queue = FolderRead::Queue::queued;
        // The folder nearest in walk order is read first, wherever it was found.
        insert_in_walk_order(folders_, read);
    }
    work_.notify_one();
}

void ReadPool::reached(FolderRead& read, bool prepared)
{
    std::size_t runs;
    {
        std::lock_guard lock(mutex_);
        stop_counting_files(read);
        remove_from(batches_, &read);
        // Statuses the readers have not taken yet; none when there is nothing to read.
        if (!prepared) read.next_unclaimed = read.entry.files.size();
        first_ = &read;
        runs = (read.entry.files.size() - read.next_unclaimed + run_ - 1) / run_;
    }
    // As many readers woken as there are runs to take.
    for (std::size_t i = 0; i < std::min(runs, readers_.size()); ++i) work_.notify_one();
}

void ReadPool::wait_for_status(FolderRead& read, std::size_t index)
{
    std::size_t from, to;
    {
        std::lock_guard lock(mutex_);
        from = read.next_unclaimed;
        // A run, as a reader takes, so that the two do not take turns file by file.
        to = std::max(index + 1, std::min(from + run_, read.entry.files.size()));
        if (from <= index) read.next_unclaimed = to;
        else to = from;
    }
    // Caught up with the readers: this one is read here.
    for (std::size_t i = from; i < to; ++i) read_status(read, i);
    const StatusSlot& slot = read.slots[index];
    if (slot.state.load(std::memory_order_acquire) != StatusSlot::pending) return;
    // A reader has it: woken when the reader is done with its run. (Not
    // std::atomic::wait, which some C++ libraries do not wake reliably
    // where the system has no futex.)
    std::unique_lock lock(mutex_);
    wait_for_readers(lock, [&] { return slot.state.load(std::memory_order_acquire) != StatusSlot::pending; });
}

void ReadPool::forget(FolderRead& read)
{
    std::unique_lock lock(mutex_);
    if (read.queue == FolderRead::Queue::queued) {
        remove_from(folders_, &read);
        read.queue = FolderRead::Queue::none;
    }
    wait_for_readers(lock, [&] { return read.queue == FolderRead::Queue::none; });
    stop_counting_files(read);
    remove_from(batches_, &read);
    if (first_ == &read) first_ = nullptr;
    read.next_unclaimed = read.entry.files.size();
    wait_for_readers(lock, [&] { return read.runs_in_flight == 0; });
}

bool ReadPool::withdraw(FolderRead& read)
{
    std::lock_guard lock(mutex_);
    if (read.queue != FolderRead::Queue::queued) return false;
    remove_from(folders_, &read);
    read.queue = FolderRead::Queue::none;
    return true;
}

void ReadPool::stop_counting_files(FolderRead& read)
{
    if (!read.files_counted) return;
    files_ahead_ -= read.entry.files.size();
    read.files_counted = false;
}

std::size_t ReadPool::files_ahead() const
{
    std::lock_guard lock(mutex_);
    return files_ahead_;
}

bool ReadPool::judged_calls(Call call) const
{
    const auto kind = static_cast<std::size_t>(call);
    return timed_[kind].load(std::memory_order_relaxed) >= calls_to_judge[kind];
}

void ReadPool::sample(Call call, std::chrono::steady_clock::duration took) const
{
    const auto kind = static_cast<std::size_t>(call);
    if (timed_[kind].load(std::memory_order_relaxed) >= calls_to_judge[kind]) return;
    // A folder read is an open and a read or two, and goes through every
    // name: a local folder of a hundred names takes about as long as the
    // slowest status read from the cache, and six times that is slow.
    const auto slow = call == Call::folder_read ? reading_.slow_call * 6 : reading_.slow_call;
    if (took >= slow) slow_[kind].fetch_add(1, std::memory_order_relaxed);
    timed_[kind].fetch_add(1, std::memory_order_relaxed);
}

void ReadPool::grow_if_slow()
{
    if (judged_) return;
    bool slow[2] = {false, false}, judged = true;
    for (std::size_t kind = 0; kind < 2; ++kind) {
        const unsigned timed = timed_[kind].load(std::memory_order_relaxed);
        if (timed >= calls_to_judge[kind]) slow[kind] = slow_[kind].load(std::memory_order_relaxed) * 2 >= timed;
        else judged = false;
    }
    // Judged once both kinds have been timed, or as soon as one shows slow.
    if (!slow[0] && !slow[1] && !judged) return;
    judged_ = true;
    if (!slow[0] && !slow[1]) return;
    if (slow[static_cast<std::size_t>(Call::status_read)]) {
        std::lock_guard lock(mutex_);
        run_ = 1;  // each reader waits on one file, so that every file ahead is in flight
    }
    start_readers(readers_for_slow_device);
}

void ReadPool::read_status(FolderRead& read, std::size_t index) const
{
    StatusSlot& slot = read.slots[index];
    if (slot.state.load(std::memory_order_relaxed) != StatusSlot::pending) return;
    FileIdentity identity;
    // Only the first calls are timed.
    const bool timed = !judged_calls(Call::status_read);
    const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    slot.failure = source_.status(read.folder, read.entry.files[index], slot.status, identity);
    if (timed) sample(Call::status_read, std::chrono::steady_clock::now() - started);
    const std::optional<ReachedFile>& reached = read.walk->read_when_reached;
    const int state = slot.failure                                ? StatusSlot::failed
                      : reached && reached->identity == identity ? StatusSlot::when_reached
                                                                 : StatusSlot::read;
    slot.state.store(state, std::memory_order_release);
}

bool ReadPool::has_work() const
{
    return statuses_left(first_) || !folders_.empty() || !batches_.empty();
}

void ReadPool::read_folder_here(FolderRead& read) const
{
    try {
        const auto started = std::chrono::steady_clock::now();
        read.failure = source_.open_child(read.parent, read.name, read.entry.root, read.folder);
        read.parent = Folder();
        if (read.failure) return;
        FolderListing listing;
        read.failure = source_.read(read.folder, listing, read.failed_at);
        sample(Call::folder_read, std::chrono::steady_clock::now() - started);
        if (read.failure) return;
        take_listing(read, listing, read.walk->whole_tree);
    } catch (const std::bad_alloc&) {
        // Tried again on the walk's thread, which fails naming the folder.
        read.failure = std::make_error_code(std::errc::not_enough_memory);
    }
    read.parent = Folder();
}

void ReadPool::work(std::stop_token stop)
{
    for (;;) {
        FolderRead* folder = nullptr;
        FolderRead* batch = nullptr;
        std::size_t from = 0, to = 0;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stop.stop_requested() || has_work(); });
            if (stop.stop_requested()) return;
            // On a slow device the walk's current folder first. Then, of the
            // next folder to read and the next statuses to read, whichever
            // the walk reaches first: reading every folder ahead before any
            // status left the statuses to be read long after their folder,
            // in a deep tree a fifth slower on a local disk. On a fast
            // device the walk reads its current folder's statuses itself as
            // fast as the readers would, and the readers keep ahead of it:
            // the current folder comes last.
            if (statuses_left(first_) && (run_ == 1 || (folders_.empty() && batches_.empty()))) {
                batch = first_;
            } else if (!folders_.empty() && (batches_.empty() || folders_.front()->order < batches_.front()->order)) {
                folder = folders_.front();
                folders_.pop_front();
                folder->queue = FolderRead::Queue::reading;
            } else {
                batch = batches_.front();  // has_work(): not empty
            }
            if (batch) {
                from = batch->next_unclaimed;
                to = std::min(from + run_, batch->entry.files.size());
                batch->next_unclaimed = to;
                ++batch->runs_in_flight;
                if (to == batch->entry.files.size() && batch != first_) batches_.pop_front();
            }
        }
        if (folder) {
            read_folder_here(*folder);
            bool to_read = false;
            bool wake;
            if (!folder->failure && folder->walk->statuses) {
                try {
                    to_read = prepare_statuses(*folder, folder->walk->read_when_reached);
                } catch (const std::bad_alloc&) {
                    folder->slots.reset();  // read one by one when reached
                }
            }
            {
                std::lock_guard lock(mutex_);
                folder->queue = FolderRead::Queue::none;
                if (!folder->failure) {
                    files_ahead_ += folder->entry.files.size();
                    folder->files_counted = true;
                }
                if (to_read) insert_in_walk_order(batches_, *folder);
                else folder->next_unclaimed = folder->entry.files.size();
                folder->done.store(true, std::memory_order_release);
                wake = walk_waits_;
            }
            if (wake) done_.notify_all();
            if (to_read) work_.notify_one();
            continue;
        }
        for (std::size_t index = from; index < to && !stop.stop_requested(); ++index) read_status(*batch, index);
        bool wake;
        {
            std::lock_guard lock(mutex_);
            --batch->runs_in_flight;
            wake = walk_waits_;
        }
        if (wake) done_.notify_all();
    }
}

}  // namespace listing
