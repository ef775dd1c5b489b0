#include "pace.h"

#include <algorithm>
#include <utility>

namespace listing {
namespace {

using namespace std::chrono_literals;

// Calls watched before a device is judged, and the most remembered: the
// older half is forgotten past that, so the judgement follows the device.
constexpr std::size_t watched_to_judge = 4;
constexpr std::size_t watched_remembered = 64;
// Completions per second are compared over intervals of at least this long
// and this many calls; a change of the worker count stays when it raised
// them by `gain`, or (fewer workers) lost less than `loss`.
constexpr auto interval = 20ms;
constexpr std::size_t interval_calls = 32;
constexpr double gain = 1.15, loss = 0.90;
// Intervals at a level before the next try.
constexpr unsigned hold_intervals = 8;
// A device with no completion for this long no longer asks for workers.
constexpr auto idle_after = 250ms;
// Devices remembered at once; the one seen longest ago makes room.
constexpr std::size_t devices_remembered = 8;

}  // namespace

Pace::Pace(PaceLimits limits)
    : limits_(limits),
      computing_workers_(std::clamp<std::size_t>(limits.processors, 1, 5) - 1),
      workers_(limits.one_by_one ? 0 : limits.workers ? std::min(limits.workers, most_workers) : computing_workers_)
{
}

void Pace::completed(const Completion& completion, Clock::time_point now)
{
    if (limits_.one_by_one) return;
    if (completion.ran_short) ran_short(workers_);
    Device& at = device(completion.device, now);
    judge(at, completion, now);
    if (at.waiting) measure(at, completion.calls, now);
    update_workers(now);
}

void Pace::ran_short(std::size_t running)
{
    ceiling_ = std::min(ceiling_, running / 2);
    workers_ = std::min(workers_, ceiling_);
}

std::size_t Pace::statuses_per_request(std::uint64_t id) const
{
    // A waiting device: each worker waits on one file, so that every file
    // asked for is in flight. Otherwise a run pays for its request's lock
    // and wake-up many times over.
    return waits(id) ? 1 : statuses_per_run;
}

bool Pace::waits(std::uint64_t id) const
{
    const Device* at = find(id);
    return at && at->waiting;
}

Pace::Device& Pace::device(std::uint64_t id, Clock::time_point now)
{
    for (Device& known : devices_)
        if (known.id == id) {
            known.seen = now;
            return known;
        }
    if (devices_.size() == devices_remembered)
        devices_.erase(std::min_element(devices_.begin(), devices_.end(),
                                        [](const Device& a, const Device& b) { return a.seen < b.seen; }));
    // Never more than devices_remembered: no allocation after the first.
    devices_.reserve(devices_remembered);
    return devices_.emplace_back(Device{.id = id, .seen = now});
}

const Pace::Device* Pace::find(std::uint64_t id) const
{
    for (const Device& known : devices_)
        if (known.id == id) return &known;
    return nullptr;
}

void Pace::judge(Device& at, const Completion& completion, Clock::time_point now)
{
    at.watched += completion.watched;
    at.waits += std::min(completion.waits, completion.watched);
    while (at.watched > watched_remembered) {
        at.watched /= 2;
        at.waits /= 2;
    }
    if (at.watched < watched_to_judge) return;
    // Half the calls sleeping makes a waiting device, under a quarter a
    // computing one; between the two it stays as it was.
    const bool waiting = at.waiting ? at.waits * 4 >= at.watched : at.waits * 2 >= at.watched;
    if (waiting == at.waiting) return;
    at.waiting = waiting;
    // Many round trips overlap: start with as many as may be in flight, and
    // let the measurements take away those that do not help.
    at.level = most_workers;
    at.trying_from = 0;
    at.hold = 2;
    at.settling = true;
    restart_interval(at, now);
}

void Pace::measure(Device& at, std::size_t calls, Clock::time_point now)
{
    at.interval_calls += calls;
    const auto elapsed = now - at.interval_from;
    if (elapsed < interval || at.interval_calls < interval_calls) return;
    const double rate = at.interval_calls / std::chrono::duration<double>(elapsed).count();
    restart_interval(at, now);
    if (std::exchange(at.settling, false)) return;
    decide(at, rate);
}

void Pace::decide(Device& at, double rate)
{
    const std::size_t floor = std::max<std::size_t>(computing_workers_, 1);
    if (at.trying_from != 0) {
        const bool went_up = at.level > at.trying_from;
        const bool paid = went_up ? rate >= at.rate_before * gain : rate >= at.rate_before * loss;
        if (paid && went_up && at.level < most_workers) {
            // Still rising: on up.
            at.trying_from = at.level;
            at.rate_before = rate;
            at.level = std::min(at.level * 2, most_workers);
            at.settling = true;
            return;
        }
        if (!paid) {
            at.level = at.trying_from;
            rate = at.rate_before;
            at.settling = true;
        }
        at.trying_from = 0;
        at.level_rate = rate;
        at.hold = hold_intervals;
        return;
    }
    at.level_rate = at.level_rate == 0 ? rate : (at.level_rate + rate) / 2;
    if (at.hold > 0) {
        --at.hold;
        return;
    }
    // Try the other way from last time, where there is room.
    bool up = !at.probed_up;
    if (at.level >= most_workers) up = false;
    if (at.level <= floor) up = true;
    if (up && at.level >= most_workers) {
        at.hold = hold_intervals;
        return;
    }
    at.probed_up = up;
    at.trying_from = at.level;
    at.rate_before = at.level_rate;
    at.level = up ? std::min(at.level * 2, most_workers) : std::max(at.level / 2, floor);
    at.settling = true;
}

void Pace::restart_interval(Device& at, Clock::time_point now)
{
    at.interval_from = now;
    at.interval_calls = 0;
}

void Pace::update_workers(Clock::time_point now)
{
    if (limits_.workers) {
        workers_ = std::min(limits_.workers, ceiling_);
        return;
    }
    std::size_t wanted = computing_workers_;
    for (const Device& known : devices_)
        if (known.waiting && now - known.seen < idle_after) wanted = std::max(wanted, known.level);
    workers_ = std::min(wanted, ceiling_);
}

}  // namespace listing
