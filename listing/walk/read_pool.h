#pragma once

#include "folder_entry.h"
#include "folder_source.h"
#include "pool_lock.h"
#include "tree_walk.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace listing {

// The status of one file, read ahead or to be read.
struct StatusSlot {
    // pending: not read yet; read, failed: done; when_reached: to be read
    // when the walk's caller asks for it (the report being written).
    enum State : int { pending, read, failed, when_reached };
    std::atomic<int> state{pending};
    FileStatus status;
    std::error_code failure;
};

// One folder, read by the walk itself or ahead of it on the pool, with the
// statuses of its files.
struct FolderRead {
    FolderEntry entry;  // entry.root is set before it is read
    Folder folder;
    FolderListing listing;  // what the read gave beside the names
    std::error_code failure;
    FolderStep failed_at = FolderStep::open;
    std::vector<std::uint32_t> subfolders;  // indexes in entry.dirs of the folders to enter
    // Its place in walk order: the subfolder numbers from the starting
    // folder down to it; compared as they stand, they give the walk order.
    std::vector<std::uint32_t> order;
    std::vector<std::unique_ptr<FolderRead>> ahead;  // by subfolder: those read ahead so far
    const WalkSettings* walk = nullptr;  // the settings of the walk that reads it
    std::unique_ptr<StatusSlot[]> slots;  // once its statuses are read on the pool
    std::atomic<bool> done{false};        // read ahead, `failure` telling how

    // The pool's, under its lock.
    Folder parent;  // a duplicate of the parent's, for the open; closed once open
    std::string name;
    enum class Queue { none, queued, reading } queue = Queue::none;
    bool files_counted = false;  // among the files waiting ahead
    std::size_t next_unclaimed = 0;  // the first status no reader has taken
    std::size_t runs_in_flight = 0;
};

// Fills `read` from what the source read: the names into its entry, the
// folders to enter (none when `whole_tree` is off).
void take_listing(FolderRead& read, FolderListing& listing, bool whole_tree);

// What the listing's own status of files[index] is worth (Windows lists
// sizes and times with the names): the one to show, or none, the file's
// status to be read ahead or only when reached (the report, by its name).
enum class Listed { use, read_ahead, read_when_reached };
Listed listed_status(const FolderRead& read, std::size_t index, const std::optional<ReachedFile>& reached);

// The system calls that `reading` asks for: its own source, or the platform's.
inline const FolderSource& source_of(const ReadSettings& reading)
{
    return reading.source ? *reading.source : system_folder_source();
}

// Makes the slots of a folder's statuses, with those the listing brought
// already in; true when some are still to be read.
bool prepare_statuses(FolderRead& read, const std::optional<ReachedFile>& reached);

// Threads that open and read folders ahead of a walk and read the statuses
// of their files, many at once: on a network share each call is a round
// trip, and many overlap. One per core to begin with (a local disk's
// calls cost processor time); once the first calls of either kind show a
// device that makes each one wait, many more. The walk's thread alone
// starts threads, queues folders and waits; the readers only read, and a
// folder in its hands is never closed or dropped until forget() is done.
// The walks of one run use one pool, one after the other, so that the
// second starts with the readers the first found the device needs.
class ReadPool {
public:
    // With `reading`'s threads (none set: as the device calls for), its
    // threshold of a slow call and its source. Throws std::system_error
    // when not one thread can be started.
    explicit ReadPool(ReadSettings reading);
    // Stops every reader and waits for them: each ends the call it is in.
    ~ReadPool();
    ReadPool(const ReadPool&) = delete;
    ReadPool& operator=(const ReadPool&) = delete;

    // Opens read.name in read.parent and reads it by read.walk, soon: the folders
    // queued are read in walk order. Its statuses are then queued after
    // those queued already.
    void read_folder(FolderRead& read);
    // True once a folder handed to read_folder() has been read.
    static bool is_read(const FolderRead& read) { return read.done.load(std::memory_order_acquire); }
    // Waits until `read` has been read, calling `meanwhile` first and each
    // time another folder was read.
    template <class Meanwhile>
    void wait_until_read(const FolderRead& read, Meanwhile&& meanwhile);

    // The walk has reached `read`: its statuses go before every other's.
    // `prepared`: prepare_statuses() said some are to be read.
    void reached(FolderRead& read, bool prepared);
    // Waits until files[index] of `read` (the folder reached) has its
    // status; one no reader has taken yet is read here.
    void wait_for_status(FolderRead& read, std::size_t index);
    // Takes `read` out of the pool's hands: what is queued is dropped, what
    // is being read is waited for. The walk may then close or drop it.
    void forget(FolderRead& read);
    // Takes `read` out of the queue if no reader has taken it yet; false
    // when one has (it is being read, or read).
    bool withdraw(FolderRead& read);

    // Files of the folders read ahead and not reached yet.
    std::size_t files_ahead() const;
    // Counts one call's time towards the judgement of the device.
    enum class Call { folder_read, status_read };
    void sample(Call call, std::chrono::steady_clock::duration took) const;
    // Once the first calls have shown a slow device, starts many more readers.
    void grow_if_slow();

private:
    // True once enough calls of that kind have been timed.
    bool judged_calls(Call call) const;
    // Reads the status of files[index] into its slot.
    void read_status(FolderRead& read, std::size_t index) const;
    // Takes the files of `read` off those waiting ahead (under the lock).
    void stop_counting_files(FolderRead& read);
    void start_readers(std::size_t count);
    // Waits, under `lock`, until `done` holds; woken by the readers.
    template <class Done>
    void wait_for_readers(std::unique_lock<PoolMutex>& lock, Done&& done);
    void work(std::stop_token stop);
    bool has_work() const;
    void read_folder_here(FolderRead& read) const;

    const ReadSettings reading_;
    const FolderSource& source_;
    mutable PoolMutex mutex_;
    PoolCondition work_;          // readers wait here
    mutable PoolCondition done_;  // the walk waits here
    std::deque<FolderRead*> folders_;   // to be opened and read, in walk order
    std::deque<FolderRead*> batches_;   // with statuses no reader has taken, in walk order
    FolderRead* first_ = nullptr;       // the walk's current folder: its statuses first
    std::size_t files_ahead_ = 0;
    std::size_t run_ = 16;              // statuses a reader takes at once
    bool judged_ = false;
    // The walk waits for the readers: only then do they wake it (a wake-up
    // costs a system call, and under Wine a request to its server).
    bool walk_waits_ = false;

    // The first calls of each kind, timed: how many, and how many slow.
    mutable std::atomic<unsigned> timed_[2]{}, slow_[2]{};
    std::vector<std::jthread> readers_;  // last: stopped before what they use goes
};

template <class Meanwhile>
void ReadPool::wait_until_read(const FolderRead& read, Meanwhile&& meanwhile)
{
    for (;;) {
        meanwhile();
        std::unique_lock lock(mutex_);
        if (is_read(read)) return;
        walk_waits_ = true;
        done_.wait(lock);
        walk_waits_ = false;
    }
}

template <class Done>
void ReadPool::wait_for_readers(std::unique_lock<PoolMutex>& lock, Done&& done)
{
    walk_waits_ = true;
    done_.wait(lock, done);
    walk_waits_ = false;
}

}  // namespace listing
