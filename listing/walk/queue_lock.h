#pragma once

// The lock and the condition the read queue's workers and the walk wait on.
// On Windows they are the system's slim lock and condition variable: the
// thread library's own are built on events and semaphores, a kernel call for
// every wait and wake-up (under Wine, a request to its one server thread,
// which also serves every folder open).

#ifdef _WIN32
#include "queue_lock_windows.h"
#else
#include <condition_variable>
#include <mutex>

namespace listing {
using QueueMutex = std::mutex;
using QueueCondition = std::condition_variable;
}  // namespace listing
#endif
