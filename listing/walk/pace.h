#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace listing {

// What one finished read tells of the device it was made on.
struct Completion {
    std::uint64_t device = 0;  // of the folder read or read in
    std::size_t calls = 0;     // system calls it made
    std::size_t watched = 0;   // of those, the ones watched for waiting (a sample)
    std::size_t waits = 0;     // of the watched, those the thread slept in
    bool ran_short = false;    // memory ran out in it
    std::size_t backlog = 0;   // requests waiting for a worker as it was taken back
};

inline constexpr std::size_t most_workers_anywhere = 64;

struct PaceLimits {
    // Processors the process may use: the workers of a device whose calls
    // cost processor time, beside the walk's own thread, are at most one
    // fewer (and four: past that the walk itself is the bottleneck).
    std::size_t processors = 1;
    // Workers set by the caller; 0 lets the pace decide.
    std::size_t workers = 0;
    // The most workers the process has room for.
    std::size_t room = most_workers_anywhere;
    // No workers at all: every call is made when the walk gets there.
    bool one_by_one = false;
};

// How many workers read ahead and how many statuses one request carries,
// decided from the completions and nothing else, device by device.
// A device whose calls make the thread sleep (a share: each call a round
// trip) gets many workers, one status a request, and then as many workers
// as are measured to help: the completions per interval are compared as the
// count is cut by a quarter or doubled, and a change stays only when it pays;
// more are tried at once while requests wait for a worker, fewer only while
// none do. A device
// whose calls do not sleep (a local disk, warm or on a busy machine) gets a
// few workers beside the walk and statuses in runs. The judgement follows the
// recent calls, so a device that turns fast or slow is seen as the tree goes
// on, and a folder on another device is judged apart.
class Pace {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t most_workers = most_workers_anywhere;
    static constexpr std::size_t most_statuses_per_request = 16;

    explicit Pace(PaceLimits limits);

    void completed(const Completion& completion, Clock::time_point now);
    // The system gave only `running` workers, or memory ran out with them:
    // from now on fewer, down to none.
    void ran_short(std::size_t running);

    std::size_t workers() const { return workers_; }
    std::size_t statuses_per_request(std::uint64_t device) const;
    // Whether calls on `device` wait for it.
    bool waits(std::uint64_t device) const;

private:
    struct Device {
        std::uint64_t id = 0;
        Clock::time_point seen{};
        // Recent calls watched and those that slept, halved as they grow.
        std::size_t watched = 0, waits = 0;
        bool waiting = false;
        // While waiting: the workers it is given, and the search for how many
        // help. A try measures the other count, then this one again, and
        // compares the try with the two around it, so that a tree that
        // speeds up or slows down meanwhile is not taken for the try's doing.
        enum class Step { holding, trying, back } step = Step::holding;
        std::size_t level = 0;  // what it is given now
        std::size_t home = 0;   // the count it holds at, left for a try
        std::size_t tried = 0;  // the count being tried
        double level_rate = 0, rate_before = 0, tried_rate = 0;
        unsigned hold = 0, hold_after = 0;  // intervals left at this level; after the next try
        bool settling = false;  // the interval after a change is not measured
        bool tried_up = false;
        Clock::time_point interval_from{};
        std::size_t interval_calls = 0;
        std::size_t interval_completions = 0, interval_backlog = 0;  // the backlogs added up
    };

    Device& device(std::uint64_t id, Clock::time_point now);
    const Device* find(std::uint64_t id) const;
    void judge(Device& device, const Completion& completion, Clock::time_point now);
    void measure(Device& device, const Completion& completion, Clock::time_point now);
    void decide(Device& device, double rate, double backlog);
    void hold_or_try(Device& device, double rate, double backlog);
    void keep_or_drop_try(Device& device, double rate);
    void try_other(Device& device, bool up);
    void restart_interval(Device& device, Clock::time_point now);
    void update_workers(Clock::time_point now);

    const PaceLimits limits_;
    const std::size_t computing_workers_;
    std::size_t ceiling_;
    std::vector<Device> devices_;
    std::size_t workers_;
};

}  // namespace listing
