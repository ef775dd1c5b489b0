#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace listing {

// How many workers the process's address space has room for, leaving half
// of what is left to the walk's own thread: each takes its stack and, with
// the C library's allocator, a memory arena of its own (64 MiB of address
// space reserved). Unbounded where no limit is set.
std::size_t workers_with_room();

// A thread for the read queue's workers, with a small stack: they only make
// system calls, and many must fit where address space is short.
class WorkerThread {
public:
    // Throws std::system_error when the system has no thread to give, and
    // std::bad_alloc.
    explicit WorkerThread(std::function<void()> body);
    // Waits for the body to return, unless it was let go.
    ~WorkerThread();
    // The body goes on alone and is not waited for: it owns what it runs.
    void let_go() noexcept;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

private:
    struct Running;
    std::unique_ptr<Running> running_;
};

}  // namespace listing
