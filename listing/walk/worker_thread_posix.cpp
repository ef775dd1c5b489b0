#include "worker_thread.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <limits>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace listing {
namespace {

// A folder read keeps 32 KiB of records on the stack; the rest is small.
constexpr std::size_t stack_size = 256 * 1024;
// What a worker takes of the address space: its stack and its arena.
constexpr std::size_t address_space_per_worker = stack_size + 64 * 1024 * 1024;

// The body is the thread's own: it may outlive its WorkerThread.
void* run(void* body)
{
    const std::unique_ptr<std::function<void()>> own(static_cast<std::function<void()>*>(body));
    (*own)();
    return nullptr;
}

}  // namespace

std::size_t workers_with_room()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    // Stays 0 when the file cannot be opened, and the whole limit then counts as free.
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const std::size_t used = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (used >= limit.rlim_cur) return 0;
    // With 1 GiB left, half is 512 MiB, and at 64.25 MiB a worker that gives 7.
    return (limit.rlim_cur - used) / 2 / address_space_per_worker;
}

struct WorkerThread::Running {
    pthread_t thread{};
    bool joined = true;  // waited for as it goes, unless let go
};

WorkerThread::WorkerThread(std::function<void()> body) : running_(std::make_unique<Running>())
{
    auto own = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes)) throw std::system_error(error, std::system_category());
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
    const int error = pthread_create(&running_->thread, &attributes, run, own.get());
    pthread_attr_destroy(&attributes);
    if (error) throw std::system_error(error, std::system_category());
    own.release();  // the thread's now
}

WorkerThread::~WorkerThread()
{
    if (running_->joined) pthread_join(running_->thread, nullptr);
}

void WorkerThread::let_go() noexcept
{
    if (std::exchange(running_->joined, false)) pthread_detach(running_->thread);
}

}  // namespace listing
