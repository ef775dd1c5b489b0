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
    bool folder = false;       // a folder read, not status reads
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
// and how many were in flight at once on average (Little's law: the rate
// times the time a call takes), as they took and had each taken the
// shortest time a call of its kind takes there now (with no load). A call
// answered at once takes a round trip; one that queues behind others at the
// device takes longer.
struct Sample {
    double rate = 0;
    double in_flight = 0, in_flight_noload = 0;
    // No call timed in the interval came near its shortest: the device is
    // queued, or has slowed down since the shortest was measured.
    bool stale = false;
    // A call came in at less than half the shortest the interval began
    // with: the device sped up, and with as many in flight its calls may
    // queue there as long as the shortest is now.
    bool sped_up = false;
    // The interval was a probe, which measured the shortest anew; `renewed`:
    // it found it longer than it was (the device slowed down), `slowed_by`
    // times (of folder reads or statuses, the more).
    bool probed = false, renewed = false;
    double slowed_by = 1;
};

// The completions on one device over an interval of time, as a sample.
// The shortest time a call takes follows the device: it goes down with
// any call shorter, and is measured anew by a probe (a few calls in flight,
// begun after it started), which the limit asks for when the samples say
// the shortest may be stale.
class Interval {
public:
    using Clock = std::chrono::steady_clock;

    // A new interval from `now`; the shortest calls seen are kept.
    void restart(Clock::time_point now);
    // From `now` on, the calls begun then measure the shortest anew; the
    // sample that ends the probe says so.
    void probe(Clock::time_point now);
    bool probing() const { return probing_from_.has_value(); }
    // Counts a completion; the sample once the interval is long enough in
    // time and in calls, the next interval starting then.
    std::optional<Sample> add(const Completion& completion, Clock::time_point now);

private:
    // Folder reads and status reads apart: on a share whose statuses come
    // from a cache, only the folder reads are round trips.
    struct Kind {
        std::size_t calls = 0;  // in the interval
        // Of the requests whose every call slept (a call answered without a
        // round trip tells nothing of one), the calls and the seconds they
        // took in the interval, and the shortest a call takes.
        std::size_t timed_calls = 0;
        double timed_seconds = 0;
        std::optional<double> shortest, shortest_before;  // before: as the interval began
        bool near_shortest = false;  // a call in the interval took less than queued_by times it
        std::optional<double> probed;  // the shortest of the calls begun in the probe
    };
    std::optional<Sample> probe_sample(Clock::time_point now);

    Clock::time_point from_{};
    std::size_t calls_ = 0;
    Kind folders_, statuses_;
    std::optional<Clock::time_point> probing_from_;
    std::size_t probe_calls_ = 0;  // timed, begun in the probe
};

// How many workers a device whose calls wait gets, fed one sample an
// interval, and no clock: twice the calls the device had in flight, had
// each taken its shortest time (Vegas's rate times rtt_noload). A device
// answering more at once shows a higher rate with more workers and gets
// more, up to doubling an interval. Fewer only while the calls queue at the
// device (they take twice their shortest): it answers no faster with more,
// and the surplus only waits there. While they do not, workers beyond those
// busy cost nothing but a sleeping thread, and the next burst of requests
// finds them. It goes up on two intervals in a row asking for more, and
// down on three asking for fewer, by a quarter at most an interval: one
// interval's burst or lull moves nothing.
// When no call came near its shortest for a few intervals in a row, the
// device may have slowed down rather than queued: the limit asks for a
// probe (its floor of workers for one interval), then goes back to what it
// had, or, where the probe found the device slowed down, as many times more
// as it slowed (capped): each call now holds its worker that much longer,
// and a far share answers them all at once. A probe that finds nothing new
// makes the next one wait twice as long. Calls far above their shortest
// take workers away only once a probe found the shortest as it was: until
// then they may be a device that slowed down, which wants more.
// A device that sped up is probed at once: its calls may all queue there
// now, none of them showing how short a call is without the others.
class InFlightLimit {
public:
    // Workers from `floor` to `ceiling`, starting at `start`.
    InFlightLimit(std::size_t floor, std::size_t start, std::size_t ceiling);

    // True when the workers changed.
    bool update(const Sample& sample);
    std::size_t workers() const { return probing_ ? floor_ : workers_; }
    bool probing() const { return probing_; }

private:
    std::size_t floor_, ceiling_, workers_;
    std::size_t wanted_[3] = {};  // by the last three intervals, oldest first
    bool probing_ = false;
    bool sped_up_probe_ = false;            // the probe under way is for a device that sped up
    // The last probe found the shortest as it was: calls far above it queue
    // here, and fewer workers help. Until then they may be a device slowed down.
    bool confirmed_ = false;
    std::size_t stale_ = 0;                 // intervals stale in a row
    std::size_t stale_before_probe_ = 0;    // how many make a probe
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

    static constexpr std::size_t most_workers = most_workers_anywhere;
    static constexpr std::size_t most_statuses_per_request = 16;

    // `trace` is given a line for each decision, for whoever tunes the pace.
    explicit Pace(PaceLimits limits, std::function<void(const std::string&)> trace = {});

    void completed(const Completion& completion, Clock::time_point now);
    // The queue follows the pace with `allowed` workers (what the pace said,
    // or fewer when the system gave no more threads, from then on at most
    // half of those). It starts them as requests wait.
    void followed(std::size_t allowed, bool short_of_threads);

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
