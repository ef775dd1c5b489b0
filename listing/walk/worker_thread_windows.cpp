#include "worker_thread.h"

#include <limits>
#include <thread>

namespace listing {

// No limit on address space applies to a Windows process.
std::size_t workers_with_room()
{
    return std::numeric_limits<std::size_t>::max();
}

// Windows reserves a thread's stack without committing it, and no limit on
// address space applies: the thread library's own threads serve.
struct WorkerThread::Running {
    std::thread thread;
};

WorkerThread::WorkerThread(std::function<void()> body) : running_(std::make_unique<Running>())
{
    // Started once its record is made: a thread left running by a failed
    // allocation would end the process.
    running_->thread = std::thread(std::move(body));
}

WorkerThread::~WorkerThread()
{
    if (running_->thread.joinable()) running_->thread.join();
}

void WorkerThread::let_go() noexcept
{
    if (running_->thread.joinable()) running_->thread.detach();
}

}  // namespace listing
