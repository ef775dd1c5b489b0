// The read queue's lock and condition on Windows: an SRWLOCK and a CONDITION_VARIABLE.
#include "pool_lock_windows.h"

#include <windows.h>

namespace listing {
namespace {

// Treats the void* member of each class as the system's own lock or condition object, in place, so
// the sizes must match and nothing is allocated or freed.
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

void PoolMutex::lock() noexcept
{
    AcquireSRWLockExclusive(srw(lock_));
}

void PoolMutex::unlock() noexcept
{
    ReleaseSRWLockExclusive(srw(lock_));
}

void PoolCondition::wait(std::unique_lock<PoolMutex>& lock) noexcept
{
    // Lets go of the lock while asleep and holds it again on return; it can wake without a notify,
    // so the caller has to check its condition again.
    SleepConditionVariableSRW(condition(condition_), srw(lock.mutex()->lock_), INFINITE, 0);
}

void PoolCondition::notify_one() noexcept
{
    WakeConditionVariable(condition(condition_));
}

void PoolCondition::notify_all() noexcept
{
    WakeAllConditionVariable(condition(condition_));
}

}  // namespace listing
