#pragma once

#include "folder_source.h"
#include "pool_lock.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace listing {

// One read made for the walk. It holds everything it reads from and
// everything it gives back; whoever executes it sees nothing else.
struct ReadRequest {
    enum class Kind { folder, statuses };
    Kind kind = Kind::folder;

    // folder: opens `name` in `in` into `folder` (or, without `in`, takes
    // `folder` as it is) and reads its entries. statuses: reads the status
    // of each of `names` (each ended by a '\0') in `in`.
    std::shared_ptr<const Folder> in;
    std::string name, path;  // path: as the report shows it
    std::string names;
    std::size_t first_file = 0;  // the index of the first name among the folder's files

    // What comes back. For statuses, `failure` is set only when the whole
    // run could not be made (memory ran out); each file has its own.
    Folder folder;
    FolderListing listing;
    FolderStep failed_at = FolderStep::open;
    std::error_code failure;
    struct Status {
        FileStatus status;
        FileIdentity identity;
        std::error_code failure;
    };
    std::vector<Status> statuses;  // one per name, made by the asker
    std::chrono::steady_clock::duration took{};

    void* asker = nullptr;  // the asker's, to tell which of its records asked
    bool taken = false;     // its completion is taken: it is the asker's alone

    // The queue's.
    enum class State { queued, running, done, unwanted } state = State::queued;
};

class ReadQueue;

// The asker's handle on a request, from ask() on: letting it go unwants it.
struct Unwanting {
    ReadQueue* queue = nullptr;
    void operator()(ReadRequest* request) const noexcept;
};
using Asked = std::unique_ptr<ReadRequest, Unwanting>;

// Requests executed by worker threads, their completions handed back to the
// one thread that asks (the walk's). Until its completion is taken a request
// is the queue's, and one unwanted is dropped here, now or when a worker
// hands it back. Workers know nothing but the request in hand. Without
// workers, a request is executed when it is waited for.
class ReadQueue {
public:
    // With `threads` workers, fewer when the system has no more to give.
    // Throws std::bad_alloc with none left running.
    ReadQueue(std::size_t threads, std::shared_ptr<const FolderSource> source);
    // Stops the workers (each ends the call it is in) and drops every request.
    ~ReadQueue();
    ReadQueue(const ReadQueue&) = delete;
    ReadQueue& operator=(const ReadQueue&) = delete;

    const FolderSource& source() const { return *source_; }
    std::size_t threads() const { return workers_.size(); }
    // Up to `threads` workers. Throws std::bad_alloc.
    void grow(std::size_t threads);
    // Requests asked for and neither taken back nor unwanted.
    std::size_t in_hand() const { return in_hand_; }

    // `first`: before every request waiting.
    Asked ask(std::unique_ptr<ReadRequest> request, bool first = false);
    // Returns once `request` is done, executing it here if no worker has
    // taken it. With `or_any`, as soon as any completion waits to be taken.
    void wait(ReadRequest* request, bool or_any = false);
    // A completion, or none; the request stays the asker's.
    ReadRequest* take_done();
    // Waits until no worker is in the middle of a request, so that what they
    // hold (descriptors above all) is let go; false when none was, and none
    // has ended since the last call.
    bool settle();

private:
    friend Unwanting;
    void unwant(ReadRequest* request) noexcept;
    void work(std::stop_token stop);
    void finish(ReadRequest* request) noexcept;  // under the lock
    void stop() noexcept;

    std::shared_ptr<const FolderSource> source_;
    mutable PoolMutex mutex_;
    PoolCondition work_;  // workers wait here
    PoolCondition done_;  // the asker waits here
    std::deque<ReadRequest*> waiting_;
    std::vector<ReadRequest*> completed_;  // not yet taken
    std::size_t running_ = 0;
    std::size_t ended_ = 0, settled_at_ = 0;  // requests the workers ended; as settle() last saw them
    bool asker_waits_ = false;  // only then is it woken: a wake-up is a system call
    std::size_t in_hand_ = 0;   // the asker's alone
    std::vector<std::jthread> workers_;
};

}  // namespace listing
