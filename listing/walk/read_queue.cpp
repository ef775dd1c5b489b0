#include "read_queue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace listing {
namespace {

// Makes the request's system calls; memory running out is given back as
// the request's failure.
void execute(ReadRequest& request, const FolderSource& source) noexcept
{
    const auto started = std::chrono::steady_clock::now();
    try {
        if (request.kind == ReadRequest::Kind::statuses) {
            const char* name = request.names.c_str();
            for (ReadRequest::Status& out : request.statuses) {
                out.failure = source.status(*request.in, name, out.status, out.identity);
                name += std::strlen(name) + 1;
            }
        } else {
            if (request.in) request.failure = source.open_child(*request.in, request.name, request.path, request.folder);
            // The parent is let go as soon as it has served.
            request.in.reset();
            if (!request.failure) request.failure = source.read(request.folder, request.listing, request.failed_at);
        }
    } catch (const std::bad_alloc&) {
        request.failure = std::make_error_code(std::errc::not_enough_memory);
    }
    request.took = std::chrono::steady_clock::now() - started;
}

}  // namespace

ReadQueue::ReadQueue(std::size_t threads, std::shared_ptr<const FolderSource> source)
    : source_(source ? std::move(source)
                     : std::shared_ptr<const FolderSource>(std::shared_ptr<void>(), &system_folder_source()))
{
    grow(threads);
}

ReadQueue::~ReadQueue()
{
    stop();
    for (ReadRequest* request : waiting_) delete request;
    for (ReadRequest* request : completed_) delete request;
}

void ReadQueue::grow(std::size_t threads)
{
    try {
        workers_.reserve(threads);
        while (workers_.size() < threads) workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    } catch (const std::system_error&) {
        // The system has no more threads to give: those running go on alone.
    } catch (...) {
        // A worker left waiting would never be woken to end.
        stop();
        throw;
    }
}

void ReadQueue::stop() noexcept
{
    for (std::jthread& worker : workers_) worker.request_stop();
    {
        // Taken between the request and the wake-up: a worker is then either
        // before its look at the stop request or already waiting, and woken.
        std::lock_guard lock(mutex_);
    }
    work_.notify_all();
    workers_.clear();
}

Asked ReadQueue::ask(std::unique_ptr<ReadRequest> request, bool first)
{
    {
        std::lock_guard lock(mutex_);
        // Room for every completion in hand, so that a worker never allocates.
        if (completed_.capacity() <= in_hand_) completed_.reserve(2 * in_hand_ + 16);
        if (first) waiting_.push_front(request.get());
        else waiting_.push_back(request.get());
    }
    ++in_hand_;
    if (!workers_.empty()) work_.notify_one();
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
    --in_hand_;
    std::lock_guard lock(mutex_);
    if (request->state == ReadRequest::State::running) {
        request->state = ReadRequest::State::unwanted;  // dropped as it comes back
        return;
    }
    // Dropped now, so that what it holds is let go now.
    if (request->state == ReadRequest::State::queued)
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), request));
    else
        completed_.erase(std::find(completed_.begin(), completed_.end(), request));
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
    asker_waits_ = true;
    done_.wait(lock, [&] { return request->state == ReadRequest::State::done || (or_any && !completed_.empty()); });
    asker_waits_ = false;
}

ReadRequest* ReadQueue::take_done()
{
    std::lock_guard lock(mutex_);
    if (completed_.empty()) return nullptr;
    ReadRequest* request = completed_.back();
    completed_.pop_back();
    request->taken = true;
    --in_hand_;
    return request;
}

bool ReadQueue::settle()
{
    std::unique_lock lock(mutex_);
    asker_waits_ = true;
    done_.wait(lock, [&] { return running_ == 0; });
    asker_waits_ = false;
    return std::exchange(settled_at_, ended_) != ended_;
}

void ReadQueue::finish(ReadRequest* request) noexcept
{
    if (request->state == ReadRequest::State::unwanted) {
        delete request;
        return;
    }
    request->state = ReadRequest::State::done;
    completed_.push_back(request);
}

void ReadQueue::work(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stop.stop_requested() || !waiting_.empty(); });
        if (stop.stop_requested()) return;
        ReadRequest* request = waiting_.front();
        waiting_.pop_front();
        request->state = ReadRequest::State::running;
        ++running_;
        lock.unlock();
        execute(*request, *source_);
        lock.lock();
        --running_;
        ++ended_;
        // An unwanted request is deleted here, under the lock: it may close a
        // descriptor, which takes no lock of ours.
        finish(request);
        if (asker_waits_) done_.notify_all();
    }
}

}  // namespace listing
