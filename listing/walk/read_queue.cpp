// The queue of reads: requests made by workers that start as requests find none free, up to the pace's
// count, and their completions handed back to the walk, a batch under one lock.
#include "read_queue.h"

#include "processor_use.h"

#include <algorithm>
#include <chrono>
#include <cassert>
#include <cstring>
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

// Makes the request's system calls; memory running out is given back as
// the request's failure.
void execute(ReadRequest& request, const FolderSource& source) noexcept
{
    thread_local unsigned status_reads_seen = 0;
    // A thread's first request is not watched: a new thread sleeps on the
    // process's memory map as its stack and heap are first touched.
    thread_local bool first = true;
    FolderRead* folder = request.folder_read();
    const bool watched = !std::exchange(first, false) && (folder || ++status_reads_seen % watch_one_status_read_in == 0);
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
            .folder = std::holds_alternative<FolderRead>(request.read),
            .calls = request.calls,
            .watched = request.watched,
            .waits = request.waits,
            .took = request.took,
            .ran_short = request.failure == std::errc::not_enough_memory};
}

struct ReadQueue::Worker {
    bool ended = false;  // under the lock: it takes no more requests
    std::optional<WorkerThread> thread;
};

ReadQueue::ReadQueue(std::shared_ptr<const FolderSource> source, Pace pace)
    : source_(source ? std::move(source)
                     : std::shared_ptr<const FolderSource>(std::shared_ptr<void>(), &system_folder_source())),
      pace_(pace)
{
    follow_pace();
}

ReadQueue::~ReadQueue()
{
    stop();
    for (ReadRequest* request : waiting_) delete request;
    for (ReadRequest* request : completed_) delete request;
    for (ReadRequest* request : taking_) delete request;
}

void ReadQueue::follow_pace()
{
    if (pace_.workers() != wanted_) {
        {
            std::lock_guard lock(mutex_);
            wanted_ = pace_.workers();
        }
        // The surplus, waiting, see that they are no longer wanted.
        work_.notify_all();
    }
    pace_.followed(wanted_, false);
    while (start_worker()) {
    }
}

std::optional<std::size_t> ReadQueue::place_for_worker()
{
    if (waiting_.size() <= idle_) return std::nullopt;
    std::size_t slot = 0;
    while (slot < wanted_ && slot < workers_.size() && !workers_[slot]->ended) ++slot;
    if (slot == wanted_) return std::nullopt;
    ++idle_;  // it takes a request as soon as it runs
    return slot;
}

bool ReadQueue::start_worker()
{
    std::optional<std::size_t> slot;
    {
        std::lock_guard lock(mutex_);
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
        worker.ended = false;
        worker.thread.emplace([this, slot, &worker] { work(slot, worker); });
        return true;
    } catch (const std::exception&) {
        // The system has no more threads, or memory, to give: those running
        // go on alone, and from now on at most half of them.
        {
            std::lock_guard lock(mutex_);
            --idle_;
            if (slot < workers_.size()) workers_[slot]->ended = true;
        }
        pace_.followed(slot, true);
        follow_pace();
        return false;
    }
}

void ReadQueue::stop() noexcept
{
    {
        std::lock_guard lock(mutex_);
        wanted_ = 0;
    }
    work_.notify_all();
    workers_.clear();
    // Every worker joined: each place claimed was given back, by its worker
    // as it ended or where its thread failed to start.
    assert(idle_ == 0 && running_ == 0);
}

Asked ReadQueue::ask(std::unique_ptr<ReadRequest> request)
{
    // Room for every completion in hand, so that a worker never allocates,
    // nor the asker once the request is queued.
    if (taking_.capacity() <= in_hand_) taking_.reserve(2 * in_hand_ + 16);
    std::optional<std::size_t> slot;
    {
        std::lock_guard lock(mutex_);
        if (completed_.capacity() <= in_hand_) completed_.reserve(2 * in_hand_ + 16);
        waiting_.push_back(request.get());
        slot = place_for_worker();
    }
    ++in_hand_;
    if (!workers_.empty()) work_.notify_one();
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
    std::lock_guard lock(mutex_);
    if (request->state == ReadRequest::State::running) {
        request->state = ReadRequest::State::unwanted;  // dropped as it comes back
        return;
    }
    // Dropped now, so that what it holds is let go now.
    if (request->state == ReadRequest::State::queued) {
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), request));
    } else if (const auto at = std::find(taking_.begin(), taking_.end(), request); at != taking_.end()) {
        taking_.erase(at);
    } else {
        completed_.erase(std::find(completed_.begin(), completed_.end(), request));
    }
    delete request;
}

void ReadQueue::wait(ReadRequest* request, bool or_any)
{
    std::unique_lock lock(mutex_);
    if (request->state == ReadRequest::State::queued) {
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), request));
        request->state = ReadRequest::State::running;
        lock.unlock();
        execute(*request, *source_);
        lock.lock();
        finish(request);
        return;
    }
    if (or_any && !taking_.empty()) return;
    asker_waits_ = true;
    done_.wait(lock, [&] { return request->state == ReadRequest::State::done || (or_any && !completed_.empty()); });
    asker_waits_ = false;
}

bool ReadQueue::resting() const
{
    std::lock_guard lock(mutex_);
    return waiting_.empty() && running_ == 0;
}

void ReadQueue::run_here(ReadRequest& request)
{
    execute(request, *source_);
    pace_.completed(completion_of(request), Pace::Clock::now());
}

ReadRequest* ReadQueue::take_done()
{
    if (taking_.empty()) {
        std::lock_guard lock(mutex_);
        // Both have room for every request in hand: the swap allocates nothing.
        taking_.swap(completed_);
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

void ReadQueue::finish(ReadRequest* request) noexcept
{
    assert(request->state == ReadRequest::State::running || request->state == ReadRequest::State::unwanted);
    if (request->state == ReadRequest::State::unwanted) {
        delete request;
        return;
    }
    request->state = ReadRequest::State::done;
    completed_.push_back(request);
}

void ReadQueue::work(std::size_t index, Worker& self)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return index >= wanted_ || !waiting_.empty(); });
        if (index >= wanted_) {
            self.ended = true;
            --idle_;
            // A wake-up meant for a worker may have come to this one.
            if (!waiting_.empty()) work_.notify_one();
            return;
        }
        ReadRequest* request = waiting_.front();
        waiting_.pop_front();
        request->state = ReadRequest::State::running;
        --idle_;
        ++running_;
        lock.unlock();
        execute(*request, *source_);
        lock.lock();
        ++idle_;
        --running_;
        // An unwanted request is deleted here, under the lock: it may close a
        // descriptor, which takes no lock of ours.
        finish(request);
        if (asker_waits_) done_.notify_all();
    }
}

}  // namespace listing
