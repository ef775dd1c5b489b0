/*
 * Counts the processors in the affinity mask, lowered to the control group's quota when that is
 * smaller, and counts a thread's sleeps by its voluntary context switches. A SleepWatch marks the
 * thread's count when made and waits() subtracts that mark, so both must run on the same thread.
 */
#include "processor_use.h"

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/resource.h>

namespace listing {
namespace {

// The quota of the control group, in processors rounded up; 0 for none.
// cgroup v2 writes "max 100000" or "QUOTA PERIOD" in cpu.max, v1 the two
// in cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
std::size_t cgroup_quota()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        // Each line reads id:controllers:path, so "4:cpu,cpuacct:/a" gives "cpu,cpuacct" and "/a";
        // v2 leaves the controllers empty.
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        long long quota = -1, period = 0;
        if (controllers.empty()) {
            std::ifstream max("/sys/fs/cgroup" + path + "/cpu.max");
            std::string text;
            if (!(max >> text >> period) || text == "max") continue;
            // Throws on text that is no number; usable_processors() catches it and keeps the
            // affinity count.
            quota = std::stoll(text);
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
            const std::string folder = "/sys/fs/cgroup/" + controllers + path;
            std::ifstream quota_file(folder + "/cpu.cfs_quota_us"), period_file(folder + "/cpu.cfs_period_us");
            if (!(quota_file >> quota) || !(period_file >> period)) continue;
        }
        // The first line with a quota decides: 150000 in a period of 100000 gives 2.
        if (quota > 0 && period > 0) return static_cast<std::size_t>((quota + period - 1) / period);
    }
    return 0;
}

}  // namespace

std::size_t usable_processors()
{
    cpu_set_t set;
    std::size_t count = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<std::size_t>(CPU_COUNT(&set));
    if (count == 0) count = 1;
    try {
        if (const std::size_t quota = cgroup_quota()) count = std::min(count, quota);
    } catch (...) {
        // An unreadable quota limits nothing.
    }
    return std::max<std::size_t>(count, 1);
}

bool SleepWatch::tells_sleeping_from_running() noexcept
{
    return true;
}

SleepWatch::SleepWatch() noexcept
{
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) mark_ = static_cast<std::uint64_t>(usage.ru_nvcsw);
}

std::size_t SleepWatch::waits(std::size_t calls) const noexcept
{
    rusage usage{};
    // Without a count, no call is taken to have waited.
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    // One call may sleep more than once: 7 switches over 3 calls count as 3.
    return std::min<std::size_t>(static_cast<std::size_t>(usage.ru_nvcsw) - mark_, calls);
}

}  // namespace listing
