#include "worker_thread.h"

#include <algorithm>
#include <climits>
#include <pthread.h>
#include <system_error>

namespace listing {
namespace {

// A folder read keeps 32 KiB of records on the stack; the rest is small.
constexpr std::size_t stack_size = 256 * 1024;

void* run(void* body)
{
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
}

}  // namespace

struct WorkerThread::Running {
    std::function<void()> body;
    pthread_t thread{};
};

WorkerThread::WorkerThread(std::function<void()> body) : running_(std::make_unique<Running>())
{
    running_->body = std::move(body);
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes)) throw std::system_error(error, std::system_category());
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
    const int error = pthread_create(&running_->thread, &attributes, run, &running_->body);
    pthread_attr_destroy(&attributes);
    if (error) throw std::system_error(error, std::system_category());
}

WorkerThread::~WorkerThread()
{
    pthread_join(running_->thread, nullptr);
}

}  // namespace listing
