// The queue of reads: requests made by workers that start as requests find none free, up to the pace's
// count, and their completions handed back to the walk, a batch under one lock.
#include "read_queue.h"

#include "queue_lock.h"
#include "processor_use.h"
#include "worker_thread.h"

#include <algorithm>
#include <chrono>
#include <cassert>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

namespace listing {
namespace {

// Status reads watched for sleeping, one in so many: watching costs two
// system calls, about what a status read costs on a local disk.
constexpr unsigned watch_one_status_read_in = 4;

void read_folder(FolderRead& read, const FolderSource& source, ReadRequest& request)
{
    if (read.in) {
        request.failure = source.open_child(*read.in, read.name, read.path, read.folder);
        ++request.calls;
    }
    // The parent is let go as soon as it has served.
    read.in.reset();
    if (!request.failure) {
        request.failure = source.read(read.folder, read.listing, read.failed_at);
        ++request.calls;
        if (!request.failure) request.device = read.listing.device;
    }
}

void read_statuses(StatusRead& read, const FolderSource& source, ReadRequest& request)
{
    const char* name = read.names.c_str();
    for (StatusRead::Status& out : read.statuses) {
        out.failure = source.status(*read.in, name, out.status, out.identity);
        name += std::strlen(name) + 1;
        ++request.calls;
    }
}

// Makes the request's system calls, watched for sleeping now and then when
// `watching`; memory running out is given back as the request's failure.
void execute(ReadRequest& request, const FolderSource& source, bool watching = true) noexcept
{
    thread_local unsigned status_reads_seen = 0;
    // A thread's first request is not watched: a new thread sleeps on the
    // process's memory map as its stack and heap are first touched.
    thread_local bool first = true;
    FolderRead* folder = request.folder_read();
    const bool watched = !std::exchange(first, false) && watching &&
                         (folder || ++status_reads_seen % watch_one_status_read_in == 0);
    std::optional<SleepWatch> watch;
    std::chrono::steady_clock::time_point began{};
    if (watched) {
        watch.emplace();
        began = std::chrono::steady_clock::now();
    }
    try {
        if (folder) read_folder(*folder, source, request);
        else read_statuses(std::get<StatusRead>(request.read), source, request);
    } catch (const std::bad_alloc&) {
        request.failure = std::make_error_code(std::errc::not_enough_memory);
    }
    if (watch) {
        request.took = std::chrono::steady_clock::now() - began;
        request.watched = request.calls;
        request.waits = watch->waits(request.calls);
    }
}

}  // namespace

Completion completion_of(const ReadRequest& request)
{
    return {.device = request.device,
            .calls = request.calls,
            .watched = request.watched,
            .waits = request.waits,
            .took = request.took,
            .ran_short = request.failure == std::errc::not_enough_memory};
}

// Everything a worker touches beside its request. The asker takes the lock
// to ask, to wait and to take completions back; each worker to take a
// request and to hand it back.
struct ReadQueue::Shared {
    explicit Shared(std::shared_ptr<const FolderSource> from) : source(std::move(from)) {}
    // Whoever lets it go last: what no one took is dropped with it.
    ~Shared()
    {
        for (ReadRequest* request : waiting) delete request;
        for (ReadRequest* request : completed) delete request;
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    const std::shared_ptr<const FolderSource> source;
    QueueMutex mutex;
    QueueCondition work;  // workers wait here
    QueueCondition done;  // the asker waits here
    std::deque<ReadRequest*> waiting;
    std::vector<ReadRequest*> completed;  // not yet taken
    bool asker_waits = false;  // only then is it woken: a wake-up is a system call
    // Workers whose place is below it take requests; written by the asker
    // under the lock, so the asker reads it without.
    std::size_t wanted = 0;
    std::size_t idle = 0;     // workers started and not in a request
    std::size_t running = 0;  // requests a worker is executing
};

namespace {

// One worker's own state, under the shared lock.
struct WorkerState {
    bool ended = false;       // it takes no more requests
    bool in_request = false;  // it is in the calls of a request
};

// Marks a request executed, or drops it when it was unwanted meanwhile. Under the lock.
void finish(std::vector<ReadRequest*>& completed, ReadRequest* request) noexcept
{
    assert(request->state == ReadRequest::State::running || request->state == ReadRequest::State::unwanted);
    if (request->state == ReadRequest::State::unwanted) {
        // Deleted here, under the lock: it may close a descriptor, which
        // takes no lock of ours.
        delete request;
        return;
    }
    request->state = ReadRequest::State::done;
    completed.push_back(request);
}

}  // namespace

struct ReadQueue::Worker {
    std::shared_ptr<WorkerState> state = std::make_shared<WorkerState>();
    std::optional<WorkerThread> thread;

    // The worker at place `index`: takes requests until its place is no
    // longer wanted. It holds what it touches, so that it may outlive the queue.
    static void work(const std::shared_ptr<Shared>& shared, std::size_t index, WorkerState& self);
};

void ReadQueue::Worker::work(const std::shared_ptr<Shared>& shared, std::size_t index, WorkerState& self)
{
    Shared& queue = *shared;
    std::unique_lock lock(queue.mutex);
    for (;;) {
        queue.work.wait(lock, [&] { return index >= queue.wanted || !queue.waiting.empty(); });
        if (index >= queue.wanted) {
            self.ended = true;
            --queue.idle;
            // A wake-up meant for a worker may have come to this one.
            if (!queue.waiting.empty()) queue.work.notify_one();
            return;
        }
        ReadRequest* request = queue.waiting.front();
        queue.waiting.pop_front();
        request->state = ReadRequest::State::running;
        --queue.idle;
        ++queue.running;
        self.in_request = true;
        lock.unlock();
        execute(*request, *queue.source);
        lock.lock();
        self.in_request = false;
        ++queue.idle;
        --queue.running;
        finish(queue.completed, request);
        if (queue.asker_waits) queue.done.notify_all();
    }
}

ReadQueue::ReadQueue(std::shared_ptr<const FolderSource> source, Pace pace)
    : shared_(std::make_shared<Shared>(
          source ? std::move(source)
                 : std::shared_ptr<const FolderSource>(std::shared_ptr<void>(), &system_folder_source()))),
      pace_(pace)
{
    follow_pace();
}

ReadQueue::~ReadQueue()
{
    stop();
    for (ReadRequest* request : taking_) delete request;
}

const FolderSource& ReadQueue::source() const
{
    return *shared_->source;
}

std::size_t ReadQueue::workers() const
{
    return shared_->wanted;
}

void ReadQueue::follow_pace()
{
    if (pace_.workers() != shared_->wanted) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->wanted = pace_.workers();
        }
        // The surplus, waiting, see that they are no longer wanted.
        shared_->work.notify_all();
    }
    pace_.followed(shared_->wanted, false);
    while (start_worker()) {
    }
}

std::optional<std::size_t> ReadQueue::place_for_worker()
{
    Shared& queue = *shared_;
    if (queue.waiting.size() <= queue.idle) return std::nullopt;
    std::size_t slot = 0;
    while (slot < queue.wanted && slot < workers_.size() && !workers_[slot]->state->ended) ++slot;
    if (slot == queue.wanted) return std::nullopt;
    ++queue.idle;  // it takes a request as soon as it runs
    return slot;
}

bool ReadQueue::start_worker()
{
    std::optional<std::size_t> slot;
    {
        std::lock_guard lock(shared_->mutex);
        slot = place_for_worker();
    }
    return slot && start_worker_at(*slot);
}

bool ReadQueue::start_worker_at(std::size_t slot)
{
    try {
        if (slot == workers_.size()) workers_.push_back(std::make_unique<Worker>());
        Worker& worker = *workers_[slot];
        worker.thread.reset();  // it ended: joined at once
        worker.state->ended = false;
        worker.thread.emplace([shared = shared_, slot, state = worker.state] { Worker::work(shared, slot, *state); });
        return true;
    } catch (const std::exception&) {
        // The system has no more threads, or memory, to give: those running
        // go on alone, and from now on at most half of them.
        {
            std::lock_guard lock(shared_->mutex);
            --shared_->idle;
            if (slot < workers_.size()) workers_[slot]->state->ended = true;
        }
        pace_.followed(slot, true);
        follow_pace();
        return false;
    }
}

void ReadQueue::stop() noexcept
{
    std::size_t let_go = 0;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->wanted = 0;
        // One in a call may wait for a share that never answers: the walk's
        // failure must not wait with it.
        for (const std::unique_ptr<Worker>& worker : workers_) {
            if (!worker->thread || !worker->state->in_request) continue;
            worker->thread->let_go();
            ++let_go;
        }
    }
    shared_->work.notify_all();
    workers_.clear();
    // Every worker joined gave its place back as it ended, or where its
    // thread failed to start; one let go holds at most one.
    std::lock_guard lock(shared_->mutex);
    assert(shared_->idle + shared_->running <= let_go);
    (void)let_go;
}

Asked ReadQueue::ask(std::unique_ptr<ReadRequest> request)
{
    Shared& queue = *shared_;
    // Room for every completion in hand, so that a worker never allocates,
    // nor the asker once the request is queued.
    if (taking_.capacity() <= in_hand_) taking_.reserve(2 * in_hand_ + 16);
    std::optional<std::size_t> slot;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.completed.capacity() <= in_hand_) queue.completed.reserve(2 * in_hand_ + 16);
        queue.waiting.push_back(request.get());
        slot = place_for_worker();
    }
    ++in_hand_;
    if (!workers_.empty()) queue.work.notify_one();
    if (slot) start_worker_at(*slot);
    return Asked(request.release(), Unwanting{this});
}

void Unwanting::operator()(ReadRequest* request) const noexcept
{
    queue->unwant(request);
}

void ReadQueue::unwant(ReadRequest* request) noexcept
{
    if (request->taken) {
        delete request;
        return;
    }
    assert(in_hand_ > 0);
    --in_hand_;
    Shared& queue = *shared_;
    std::lock_guard lock(queue.mutex);
    if (request->state == ReadRequest::State::running) {
        request->state = ReadRequest::State::unwanted;  // dropped as it comes back
        return;
    }
    // Dropped now, so that what it holds is let go now.
    if (request->state == ReadRequest::State::queued) {
        queue.waiting.erase(std::find(queue.waiting.begin(), queue.waiting.end(), request));
    } else if (const auto at = std::find(taking_.begin(), taking_.end(), request); at != taking_.end()) {
        taking_.erase(at);
    } else {
        queue.completed.erase(std::find(queue.completed.begin(), queue.completed.end(), request));
    }
    delete request;
}

void ReadQueue::wait(ReadRequest* request, bool or_any)
{
    Shared& queue = *shared_;
    std::unique_lock lock(queue.mutex);
    if (request->state == ReadRequest::State::queued) {
        queue.waiting.erase(std::find(queue.waiting.begin(), queue.waiting.end(), request));
        request->state = ReadRequest::State::running;
        lock.unlock();
        execute(*request, *queue.source);
        lock.lock();
        finish(queue.completed, request);
        return;
    }
    if (or_any && !taking_.empty()) return;
    queue.asker_waits = true;
    queue.done.wait(lock, [&] {
        return request->state == ReadRequest::State::done || (or_any && !queue.completed.empty());
    });
    queue.asker_waits = false;
}

bool ReadQueue::resting() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->waiting.empty() && shared_->running == 0;
}

void ReadQueue::run_here(ReadRequest& request)
{
    // One by one, the pace decides nothing: the thread's use is not asked for.
    execute(request, *shared_->source, pace_.decides());
    pace_.completed(completion_of(request), Pace::Clock::now());
}

ReadRequest* ReadQueue::take_done()
{
    if (taking_.empty()) {
        std::lock_guard lock(shared_->mutex);
        // Both have room for every request in hand: the swap allocates nothing.
        taking_.swap(shared_->completed);
    }
    ReadRequest* request = nullptr;
    if (!taking_.empty()) {
        request = taking_.back();
        taking_.pop_back();
    }
    if (!request) {
        if (std::exchange(pace_told_, false)) follow_pace();
        return nullptr;
    }
    // The asker's alone from here: the pace is the asker's too.
    request->taken = true;
    assert(in_hand_ > 0);
    --in_hand_;
    pace_.completed(completion_of(*request), Pace::Clock::now());
    pace_told_ = true;
    return request;
}

}  // namespace listing
