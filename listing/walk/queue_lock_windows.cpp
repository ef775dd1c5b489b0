// The read queue's lock and condition on Windows: an SRWLOCK and a CONDITION_VARIABLE.
#include "queue_lock_windows.h"

#include <windows.h>

namespace listing {
namespace {

// Passes the address of each class's pointer-sized member to the system, which keeps the whole
// state of the lock or condition there, so that the header needs no windows.h.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

SRWLOCK* srw(void*& state)
{
    return reinterpret_cast<SRWLOCK*>(&state);
}

CONDITION_VARIABLE* condition(void*& state)
{
    return reinterpret_cast<CONDITION_VARIABLE*>(&state);
}

}  // namespace

void QueueMutex::lock() noexcept
{
    AcquireSRWLockExclusive(srw(lock_));
}

void QueueMutex::unlock() noexcept
{
    ReleaseSRWLockExclusive(srw(lock_));
}

void QueueCondition::wait(std::unique_lock<QueueMutex>& lock) noexcept
{
    // The caller must hold the lock exclusively, as the flags of 0 say; with no time limit, the
    // sleep lasts until a wake-up, which may be a spurious one.
    SleepConditionVariableSRW(condition(condition_), srw(lock.mutex()->lock_), INFINITE, 0);
}

void QueueCondition::notify_one() noexcept
{
    WakeConditionVariable(condition(condition_));
}

void QueueCondition::notify_all() noexcept
{
    WakeAllConditionVariable(condition(condition_));
}

}  // namespace listing
