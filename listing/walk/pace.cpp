#include "pace.h"

#include <algorithm>
#include <utility>

namespace listing {
namespace {

using namespace std::chrono_literals;

// Calls watched before a device is judged, and the most remembered: the
// older half is forgotten past that, so the judgement follows the device.
constexpr std::size_t watched_to_judge = 8;
constexpr std::size_t watched_remembered = 64;
// Completions per second are compared over intervals of at least this long
// and this many calls; a change of the worker count stays when it raised
// them by `gain` (twice the workers), or lost less than `loss` (a quarter
// fewer).
constexpr auto interval = 20ms;
constexpr std::size_t interval_calls = 32;
constexpr double gain = 1.15, loss = 0.92;
// Intervals at a level before the next try; each try that did not pay
// doubles it, up to the longest, since a try costs what it does not give.
constexpr unsigned hold_intervals = 16, longest_hold = 256;
// A device with no completion for this long no longer asks for workers.
constexpr auto idle_after = 250ms;
// Devices remembered at once; the one seen longest ago makes room.
constexpr std::size_t devices_remembered = 8;

// A quarter fewer workers, at least one fewer: a try with fewer costs up
// to what the workers taken away would have done.
std::size_t fewer(std::size_t level, std::size_t floor)
{
    return std::max(std::min(level - level / 4, level - 1), floor);
}

}  // namespace

Pace::Pace(PaceLimits limits)
    : limits_(limits),
      computing_workers_(std::clamp<std::size_t>(limits.processors, 1, 5) - 1),
      ceiling_(std::min(limits.room, most_workers)),
      workers_(limits.one_by_one ? 0 : std::min(limits.workers ? limits.workers : computing_workers_, ceiling_))
{
}

void Pace::completed(const Completion& completion, Clock::time_point now)
{
    if (limits_.one_by_one) return;
    if (completion.ran_short) ran_short(workers_);
    Device& at = device(completion.device, now);
    judge(at, completion, now);
    if (at.waiting) measure(at, completion, now);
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
    return waits(id) ? 1 : most_statuses_per_request;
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
    at.level = at.home = most_workers;
    at.step = Device::Step::holding;
    at.level_rate = 0;
    at.hold = 2;
    at.hold_after = hold_intervals;
    at.settling = true;
    restart_interval(at, now);
}

void Pace::measure(Device& at, const Completion& completion, Clock::time_point now)
{
    at.interval_calls += completion.calls;
    ++at.interval_completions;
    at.interval_backlog += completion.backlog;
    const auto elapsed = now - at.interval_from;
    if (elapsed < interval || at.interval_calls < interval_calls) return;
    const double rate = at.interval_calls / std::chrono::duration<double>(elapsed).count();
    const double backlog = static_cast<double>(at.interval_backlog) / static_cast<double>(at.interval_completions);
    restart_interval(at, now);
    if (std::exchange(at.settling, false)) return;
    decide(at, rate, backlog);
}

void Pace::decide(Device& at, double rate, double backlog)
{
    switch (at.step) {
    case Device::Step::holding:
        hold_or_try(at, rate, backlog);
        return;
    case Device::Step::trying:
        at.tried_rate = rate;
        at.level = at.home;  // back for one interval, to compare with
        at.step = Device::Step::back;
        at.settling = true;
        return;
    case Device::Step::back:
        keep_or_drop_try(at, rate);
        return;
    }
}

void Pace::hold_or_try(Device& at, double rate, double backlog)
{
    const std::size_t floor = std::max<std::size_t>(computing_workers_, 1);
    at.level_rate = at.level_rate == 0 ? rate : (at.level_rate + rate) / 2;
    // Requests waiting for a worker all along: more, now. None waiting:
    // the walk asks for less than the workers do, and fewer may do.
    const bool backed_up = backlog >= static_cast<double>(at.level), idle = backlog < 1;
    if (backed_up && at.level < most_workers) {
        try_other(at, true);
        return;
    }
    if (at.hold > 0) {
        --at.hold;
        return;
    }
    if (at.level > floor && idle) try_other(at, false);
    else if (at.level < most_workers && !idle) try_other(at, true);
    else at.hold = at.hold_after;
}

// The interval back at the count left for a try: the try is compared with
// the intervals on either side of it.
void Pace::keep_or_drop_try(Device& at, double rate)
{
    const std::size_t floor = std::max<std::size_t>(computing_workers_, 1);
    const double around = (at.rate_before + rate) / 2;
    const bool paid = at.tried_up ? at.tried_rate >= around * gain : at.tried_rate >= around * loss;
    at.step = Device::Step::holding;
    if (!paid) {
        at.level_rate = rate;
        at.hold_after = std::min(at.hold_after * 2, longest_hold);
        at.hold = at.hold_after;
        return;
    }
    at.level = at.home = at.tried;
    at.level_rate = at.tried_rate;
    at.hold_after = hold_intervals;
    at.hold = hold_intervals;
    at.settling = true;
    // Still paying: on the same way.
    if (at.tried_up ? at.level < most_workers : at.level > floor) try_other(at, at.tried_up);
}

void Pace::try_other(Device& at, bool up)
{
    const std::size_t floor = std::max<std::size_t>(computing_workers_, 1);
    at.tried_up = up;
    at.rate_before = at.level_rate;
    at.home = at.level;
    at.tried = up ? std::min(at.level * 2, most_workers) : fewer(at.level, floor);
    at.level = at.tried;
    at.step = Device::Step::trying;
    at.settling = true;
}

void Pace::restart_interval(Device& at, Clock::time_point now)
{
    at.interval_from = now;
    at.interval_calls = at.interval_completions = at.interval_backlog = 0;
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
