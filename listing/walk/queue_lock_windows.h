#pragma once

// The Windows lock and condition of queue_lock.h: the system's slim lock and
// condition variable (queue_lock_windows.cpp).

#include <mutex>

namespace listing {

class QueueMutex {
public:
    QueueMutex() = default;
    QueueMutex(const QueueMutex&) = delete;
    QueueMutex& operator=(const QueueMutex&) = delete;
    void lock() noexcept;
    void unlock() noexcept;

private:
    friend class QueueCondition;
    void* lock_ = nullptr;  // an SRWLOCK, initially unlocked
};

class QueueCondition {
public:
    QueueCondition() = default;
    QueueCondition(const QueueCondition&) = delete;
    QueueCondition& operator=(const QueueCondition&) = delete;
    void wait(std::unique_lock<QueueMutex>& lock) noexcept;
    template <class Done>
    void wait(std::unique_lock<QueueMutex>& lock, Done done)
    {
        while (!done()) wait(lock);
    }
    void notify_one() noexcept;
    void notify_all() noexcept;

private:
    void* condition_ = nullptr;  // a CONDITION_VARIABLE, initially empty
};

}  // namespace listing
