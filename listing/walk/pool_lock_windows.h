#pragma once

// The Windows lock and condition of pool_lock.h: the system's slim lock and
// condition variable (pool_lock_windows.cpp).

#include <mutex>

namespace listing {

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

}  // namespace listing
