#pragma once

// The lock and the condition the read pool and the walk wait on. On Windows
// they are the system's slim lock and condition variable: the thread
// library's own are built on events and semaphores, a kernel call for every
// wait and wake-up (under Wine, a request to its one server thread, which
// also serves every folder open).

#include <condition_variable>
#include <mutex>

namespace listing {

#ifdef _WIN32

class PoolMutex {
public:
    PoolMutex() = default;
    PoolMutex(const PoolMutex&) = delete;
    PoolMutex& operator=(const PoolMutex&) = delete;
    void lock() noexcept;
    void unlock() noexcept;

private:
    friend class PoolCondition;
    void* lock_ = nullptr;  // an SRWLOCK, initially unlocked
};

class PoolCondition {
public:
    PoolCondition() = default;
    PoolCondition(const PoolCondition&) = delete;
    PoolCondition& operator=(const PoolCondition&) = delete;
    void wait(std::unique_lock<PoolMutex>& lock) noexcept;
    template <class Done>
    void wait(std::unique_lock<PoolMutex>& lock, Done done)
    {
        while (!done()) wait(lock);
    }
    void notify_one() noexcept;
    void notify_all() noexcept;

private:
    void* condition_ = nullptr;  // a CONDITION_VARIABLE, initially empty
};

#else

using PoolMutex = std::mutex;
using PoolCondition = std::condition_variable;

#endif

}  // namespace listing
