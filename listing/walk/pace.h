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
    std::chrono::nanoseconds took{};  // the time its calls took, when watched
    bool ran_short = false;    // memory ran out in it
};

// A device whose calls wait starts with the first, and gets up to the
// second where more calls in flight pay (a share far away answers hundreds
// at once).
inline constexpr std::size_t first_workers_waiting = 64;
inline constexpr std::size_t most_workers_anywhere = 256;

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

// What an interval showed of a device: the calls it completed a second,
// and how many were in flight on average (Little's law: the rate times the
// time a call took).
struct Sample {
    double rate = 0;
    double in_flight = 0;
};

// The completions on one device over an interval of time, as a sample.
class Interval {
public:
    using Clock = std::chrono::steady_clock;

    // A new interval from `now`.
    void restart(Clock::time_point now);
    // Counts a completion; the sample once the interval is long enough in
    // time and in calls, the next interval starting then.
    std::optional<Sample> add(const Completion& completion, Clock::time_point now);

private:
    Clock::time_point from_{};
    std::size_t calls_ = 0;
    // Of the completions watched: their calls and the seconds those took.
    std::size_t timed_calls_ = 0;
    double timed_seconds_ = 0;
    // As long as a few calls took one after the other, when last sampled.
    Clock::duration span_{};
};

// How many workers a device whose calls wait gets, fed one sample an
// interval, and no clock: as many as its completions a second say help.
// The calls' own times decide nothing: on a share they grow with the calls
// in flight while the completions still rise (its client answers more at
// once than it shows), and a call answered from a cache beside round trips
// says nothing of either.
// Each count is measured over two samples, after one let pass for the
// workers to fill it. From its start, the count doubles while each doubling
// completes a tenth more calls a second (climbing); where one does not,
// the count before it stays (holding). Held, it is measured on, and tried
// higher now and then (probing up: half as many again, kept and climbed
// from where they give a tenth more) and lower (probing down: a quarter
// fewer, and fewer again while they give as much, within a twentieth of
// what the count held gave). A probe that finds nothing makes the next
// wait twice as long, up to a limit; one that moves the count makes it
// soon again. A rate that halves while held is a device that slowed down
// (each call holds its worker longer): it climbs again at once, from as
// many times the workers as the rate fell; one that doubles is probed
// down at once. A count the calls in flight do not fill
// (under half of it) says nothing of the device, the walk asking for fewer
// than the workers could carry: it is neither climbed from nor probed.
class InFlightLimit {
public:
    // Workers from `floor` to `ceiling`, starting at `start`.
    InFlightLimit(std::size_t floor, std::size_t start, std::size_t ceiling);

    enum class Phase { climbing, holding, probing_up, probing_down };

    void update(const Sample& sample);
    std::size_t workers() const { return workers_; }
    Phase phase() const { return phase_; }

private:
    // Moves to `workers` in `phase`, measured from the next interval but one.
    void go(Phase phase, std::size_t workers);
    // The count measured gave `rate`, as much as was asked of it: it is the
    // one to hold, doubled first while the calls fill it.
    void climb_from(double rate, bool fills);
    void hold(std::size_t count, double rate);
    // A quarter fewer, at least one.
    void probe_down();
    // A probe gave no more than the count held: back to it, and the next
    // probe waits twice as long.
    void found_nothing();

    std::size_t floor_, ceiling_;
    Phase phase_ = Phase::climbing;
    std::size_t workers_;
    // The count held, or climbed or probed from, and its rate (0: not measured yet).
    std::size_t held_ = 0;
    double held_rate_ = 0;
    // The count being measured: intervals seen at it (the first let pass),
    // and the sums of their rates and calls in flight.
    std::size_t seen_ = 0;
    double rate_sum_ = 0, in_flight_sum_ = 0;
    // Measurements held before the next probe, and which way it goes.
    std::size_t hold_for_;
    std::size_t held_for_ = 0;
    bool up_next_ = true;
};

// How many workers read ahead and how many statuses one request carries,
// decided from the completions and nothing else, device by device.
// A device whose calls sleep gets many workers, one status a request, and
// then as many workers as its limit finds in flight. A device whose calls do
// not sleep (a local disk, warm or on a busy machine) gets a few workers
// beside the walk and statuses in runs. A device that turns fast or slow is
// seen as the tree goes on, and a folder on another device is judged apart.
// Short of memory or threads, fewer: half of the workers the queue last
// followed with, once a round.
class Pace {
public:
    using Clock = Interval::Clock;

    static constexpr std::size_t most_statuses_per_request = 16;

    // `trace` is given a line for each decision, for whoever tunes the pace.
    explicit Pace(PaceLimits limits, std::function<void(const std::string&)> trace = {});

    void completed(const Completion& completion, Clock::time_point now);
    // The queue follows the pace with `allowed` workers (what the pace said,
    // or fewer when the system gave no more threads, from then on at most
    // half of those). It starts them as requests wait.
    void followed(std::size_t allowed, bool short_of_threads);

    std::size_t workers() const { return workers_; }
    // Whether completions change anything: not one by one.
    bool decides() const { return !limits_.one_by_one; }
    std::size_t statuses_per_request(std::uint64_t device) const;
    // Whether calls on `device` wait for it.
    bool waits(std::uint64_t device) const;

private:
    struct Device {
        std::uint64_t id = 0;
        Clock::time_point seen{};
        SleepJudge judge;
        Interval interval;
        std::optional<InFlightLimit> limit;  // while its calls wait
    };

    Device& device(std::uint64_t id, Clock::time_point now);
    const Device* find(std::uint64_t id) const;
    void run_short();
    void update_workers(Clock::time_point now);
    void trace(const Device& device, const char* what, const Sample* sample = nullptr) const;

    const PaceLimits limits_;
    const std::function<void(const std::string&)> trace_;
    const std::size_t computing_workers_;
    std::size_t ceiling_;
    std::size_t allowed_ = 0;  // as the queue last followed
    std::vector<Device> devices_;
    std::size_t workers_;
};

}  // namespace listing
