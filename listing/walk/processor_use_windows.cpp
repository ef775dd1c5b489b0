#include "processor_use.h"

#include <algorithm>
#include <bit>

#include <windows.h>

namespace listing {
namespace {

// The processor's clock in cycles a microsecond, as the system recorded it
// at start-up; 0 when unknown.
std::uint64_t cycles_per_microsecond()
{
    static const std::uint64_t per_microsecond = [] {
        DWORD mhz = 0, size = sizeof mhz;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"~MHz",
                         RRF_RT_REG_DWORD, nullptr, &mhz, &size) != ERROR_SUCCESS)
            return std::uint64_t{0};
        return std::uint64_t{mhz};
    }();
    return per_microsecond;
}

// A call that took less than this is no round trip, whatever it shows.
constexpr std::chrono::microseconds shortest_wait{20};

}  // namespace

std::size_t usable_processors()
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
}

bool SleepWatch::tells_sleeping_from_running() noexcept
{
    ULONG64 cycles = 0;
    return cycles_per_microsecond() != 0 && QueryThreadCycleTime(GetCurrentThread(), &cycles);
}

SleepWatch::SleepWatch() noexcept : started_(std::chrono::steady_clock::now())
{
    ULONG64 cycles = 0;
    if (QueryThreadCycleTime(GetCurrentThread(), &cycles)) mark_ = cycles;
}

std::size_t SleepWatch::waits(std::size_t calls) const noexcept
{
    if (calls == 0) return 0;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_);
    if (took < shortest_wait * calls) return 0;
    ULONG64 cycles = 0;
    const std::uint64_t per_microsecond = cycles_per_microsecond();
    // Without the thread's cycles, a call that slow is taken to have waited.
    if (per_microsecond == 0 || !QueryThreadCycleTime(GetCurrentThread(), &cycles) || cycles < mark_) return calls;
    const auto ran = static_cast<std::int64_t>((cycles - mark_) / per_microsecond);
    // Most of the time spent off the processor: waiting (Windows cannot tell
    // a wait for the device from a thread kept ready by a busy machine).
    return ran * 2 < took.count() ? calls : 0;
}

}  // namespace listing
