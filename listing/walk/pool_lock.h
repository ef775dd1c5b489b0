#pragma once

// The lock and the condition the read queue's workers and the walk wait on.
// On Windows they are the system's slim lock and condition variable: the
// thread library's own are built on events and semaphores, a kernel call for
// every wait and wake-up (under Wine, a request to its one server thread,
// which also serves every folder open).

#ifdef _WIN32
#include "pool_lock_windows.h"
#else
#include <condition_variable>
#include <mutex>

namespace listing {
using PoolMutex = std::mutex;
using PoolCondition = std::condition_variable;
}  // namespace listing
#endif
