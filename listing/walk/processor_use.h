#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace listing {

// Processors the process may run on: its affinity, and on Linux the CPU
// quota of its control group where one is set. At least one.
std::size_t usable_processors();

// Tells, for the calls a thread made since it was made, how many kept the
// thread sleeping in the system (waiting for a device) rather than running
// or being kept from running by a busy machine. On Linux from the thread's
// voluntary context switches; on Windows, which counts none, from the
// thread's cycles against the time gone by.
class SleepWatch {
public:
    // Whether this system tells the two apart; where it cannot (Wine gives
    // no thread cycles), a call as slow as a round trip counts as waiting.
    static bool tells_sleeping_from_running() noexcept;

    SleepWatch() noexcept;
    std::size_t waits(std::size_t calls) const noexcept;

private:
    std::uint64_t mark_ = 0;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace listing
