#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// Whether a device's calls make the thread sleep (a share: each call a round
// trip), judged from the calls watched, the older half forgotten as they
// grow, so that the judgement follows the device.
class SleepJudge {
public:
    // Counts a completion's calls; true when the judgement changed.
    bool judge(std::size_t watched, std::size_t waits);
    bool waiting() const { return waiting_; }

private:
    std::size_t watched_ = 0, waits_ = 0;
    bool waiting_ = false;
};

// What an interval showed: the calls completed a second, and the requests
// waiting for a worker on average as its completions were taken back.
struct Sample {
    double rate = 0;
    double backlog = 0;
};

// The completions on one device over an interval of time, as a sample.
class Interval {
public:
    using Clock = std::chrono::steady_clock;

    void restart(Clock::time_point now);
    // Counts a completion; the sample once the interval is long enough in
    // time and in calls, the next interval starting then.
    std::optional<Sample> add(const Completion& completion, Clock::time_point now);

private:
    Clock::time_point from_{};
    std::size_t calls_ = 0, completions_ = 0, backlogs_ = 0;  // backlogs added up
};

// The search for how many workers help a device whose calls wait, fed one
// sample an interval, and no clock. It starts with as many as may be in
// flight; now and then it tries a quarter fewer or twice as many, and a
// change stays only when it pays. A try measures the other count, then this
// one again, and is compared with the intervals on either side of it, so
// that a tree that speeds up or slows down meanwhile is not taken for the
// try's doing. More are tried at once while requests wait for a worker,
// fewer only while none do; a try that did not pay doubles the wait before
// the next.
class Climb {
public:
    // What an update did, for the trace.
    enum class Move { none, held, tried, back, kept, dropped };

    // Workers from `floor` to `ceiling`, starting at the ceiling.
    Climb(std::size_t floor, std::size_t ceiling);

    Move update(const Sample& sample);
    std::size_t workers() const { return step_ == Step::trying ? tried_ : home_; }

private:
    enum class Step { holding, trying, back };

    Move hold_or_try(const Sample& sample);
    Move keep_or_drop(double rate);
    void try_other(bool up);

    std::size_t floor_, ceiling_;
    Step step_ = Step::holding;
    std::size_t home_;       // the count it holds at, left for a try
    std::size_t tried_ = 0;  // the count being tried
    double home_rate_ = 0, rate_before_ = 0, tried_rate_ = 0;
    unsigned hold_, hold_after_;  // intervals left at home; before the next try after that
    bool settling_ = true;        // the interval after a change is not measured
};

// How many workers read ahead and how many statuses one request carries,
// decided from the completions and nothing else, device by device.
// A device whose calls sleep gets many workers, one status a request, and
// then as many workers as the climb finds helpful. A device whose calls do
// not sleep (a local disk, warm or on a busy machine) gets a few workers
// beside the walk and statuses in runs. A device that turns fast or slow is
// seen as the tree goes on, and a folder on another device is judged apart.
// Short of memory or threads, fewer: half of those running, once a round.
class Pace {
public:
    using Clock = Interval::Clock;

    static constexpr std::size_t most_workers = most_workers_anywhere;
    static constexpr std::size_t most_statuses_per_request = 16;

    // `trace` is given a line for each decision, for whoever tunes the pace.
    explicit Pace(PaceLimits limits, std::function<void(const std::string&)> trace = {});

    void completed(const Completion& completion, Clock::time_point now);
    // The workers now run: what the pace said, or fewer when the system gave
    // no more (memory or threads), from then on at most half of those.
    void followed(std::size_t running, bool short_of_threads);

    std::size_t workers() const { return workers_; }
    std::size_t statuses_per_request(std::uint64_t device) const;
    // Whether calls on `device` wait for it.
    bool waits(std::uint64_t device) const;

private:
    struct Device {
        std::uint64_t id = 0;
        Clock::time_point seen{};
        SleepJudge judge;
        Interval interval;
        std::optional<Climb> climb;  // while its calls wait
    };

    Device& device(std::uint64_t id, Clock::time_point now);
    const Device* find(std::uint64_t id) const;
    void run_short();
    void update_workers(Clock::time_point now);
    void trace(const Device& device, const char* what) const;

    const PaceLimits limits_;
    const std::function<void(const std::string&)> trace_;
    const std::size_t computing_workers_;
    std::size_t ceiling_;
    std::size_t running_ = 0;       // as the queue last followed
    bool short_this_round_ = false;  // the ceiling came down since
    std::vector<Device> devices_;
    std::size_t workers_;
};

}  // namespace listing
