#pragma once

#include "descriptor_count.h"
#include "folder_source.h"
#include "pace.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace listing {

struct WalkNode;  // the walk's record of a folder; the queue never looks into it

// Opens `name` in `in` into `folder` (or, without `in`, takes `folder` as it
// is) and reads its entries.
struct FolderRead {
    std::shared_ptr<const Folder> in{};
    std::string name{}, path{};  // path: as the report shows it
    Folder folder{};
    CountedDescriptor descriptor{};  // reserved for `folder` as the read was asked for
    WalkNode* asker = nullptr;     // the folder of the walk it reads

    FolderListing listing{};
    FailedStep failed_at = FailedStep::open_folder;
};

// Reads the status of each of `names` (each ended by a '\0') in `in`.
struct StatusRead {
    std::shared_ptr<const Folder> in{};
    std::string names{};
    std::size_t first_file = 0;  // the index of the first name among the folder's files

    struct Status {
        FileStatus status;
        FileIdentity identity;
        std::error_code failure;
    };
    std::vector<Status> statuses{};  // one per name, made by the asker
};

// One read made for the walk. It holds everything it reads from and
// everything it gives back; whoever executes it sees nothing else.
struct ReadRequest {
    std::variant<FolderRead, StatusRead> read{};
    // The device it is made on, as the asker knows it; a folder read that
    // succeeded gives its own.
    std::uint64_t device = 0;

    // What comes back beside the read's own. For statuses, `failure` is set
    // only when the whole request could not be made (memory ran out); each
    // file has its own.
    std::error_code failure{};
    // Of the calls made, how many, how many were watched for sleeping, and how many slept.
    std::size_t calls = 0, watched = 0, waits = 0;
    std::chrono::nanoseconds took{};  // the time the calls took, when watched
    bool taken = false;  // its completion is taken: it is the asker's alone

    // The queue's.
    enum class State { queued, running, done, unwanted } state = State::queued;

    FolderRead* folder_read() { return std::get_if<FolderRead>(&read); }
    const StatusRead* status_read() const { return std::get_if<StatusRead>(&read); }
};

// What a completion shows of its device.
Completion completion_of(const ReadRequest& request);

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
    // No worker runs yet: one starts as a request finds none free, up to
    // the count `pace` allows (fewer when the system has no more to give).
    // Throws std::bad_alloc.
    ReadQueue(std::shared_ptr<const FolderSource> source, Pace pace);
    // Stops the workers and drops every request. A worker in a call (a share
    // that hangs) is not waited for: it ends on its own once the call
    // returns, touching nothing but its request and what it shares with
    // the other workers, which it holds.
    ~ReadQueue();
    ReadQueue(const ReadQueue&) = delete;
    ReadQueue& operator=(const ReadQueue&) = delete;

    const FolderSource& source() const;
    // How many workers, and how many statuses a request: told by the
    // completions as they are taken back, obeyed by the queue. Shared by the
    // walks of a run, so the second starts where the first left off.
    const Pace& pace() const { return pace_; }
    std::size_t workers() const;

    // Requests asked for and neither taken back nor unwanted.
    std::size_t in_hand() const { return in_hand_; }
    // Whether no request asked waits or runs: the workers have done all they
    // were given (for a caller that waits for the queue to come to rest).
    bool resting() const;

    Asked ask(std::unique_ptr<ReadRequest> request);
    // Returns once `request` is done, executing it here if no worker has
    // taken it. With `or_any`, as soon as any completion waits to be taken.
    void wait(ReadRequest* request, bool or_any = false);
    // Executes a request never asked for, on this thread; the pace is told.
    void run_here(ReadRequest& request);
    // A completion, or none; the request stays the asker's. The pace is told
    // of each, and once none is left the workers follow it.
    ReadRequest* take_done();

private:
    friend Unwanting;
    void unwant(ReadRequest* request) noexcept;
    struct Shared;
    struct Worker;
    // As many workers as the pace says, at most: the surplus end after the
    // request in hand; fewer when the system gives no more.
    void follow_pace();
    // A worker more, while requests wait with none free to take them and
    // the pace has room (as follow_pace() finds them; a request asked finds
    // its place with place_for_worker() under the lock it takes anyway):
    // under Wine a thread takes milliseconds to start, and a device whose
    // calls wait may want far fewer than the pace allows. False once none
    // is started.
    bool start_worker();
    // Under the lock: the place of the worker to start then, counted as
    // free, or none.
    std::optional<std::size_t> place_for_worker();
    // Starts the worker of a place claimed; false when the system gave none.
    bool start_worker_at(std::size_t slot);
    void stop() noexcept;

    // What the workers use, held by each of them too, so that one still in
    // a call as the queue goes has it to come back to.
    const std::shared_ptr<Shared> shared_;
    Pace pace_;
    // Completions moved out of the shared ones under one lock, handed out
    // one by one: the asker's alone, with room for every request in hand too.
    std::vector<ReadRequest*> taking_;
    bool pace_told_ = false;   // of completions since the workers last followed it
    std::size_t in_hand_ = 0;  // the asker's alone
    // Workers from 0 up to the count wanted take requests; the others end,
    // and are joined when their place is taken again or the queue goes.
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace listing
