#include "pace.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <utility>

namespace listing {
namespace {

using namespace std::chrono_literals;

// Calls watched before a device is judged, and the most remembered: the
// older half is forgotten past that, so the judgement follows the device.
constexpr std::size_t watched_to_judge = 8;
constexpr std::size_t watched_remembered = 64;
// Completions per second are compared over intervals of at least this long
// and this many calls.
constexpr auto shortest_interval = 20ms;
constexpr std::size_t fewest_interval_calls = 32;
// A change of the worker count stays when it raised the rate by `gain`
// (twice the workers), or lost less than `loss` (a quarter fewer).
constexpr double gain = 1.15, loss = 0.92;
// Intervals at a count before the next try; each try that did not pay
// doubles it, up to the longest, since a try costs what it does not give.
constexpr unsigned hold_intervals = 16, longest_hold = 256;
// A device with no completion for this long no longer asks for workers.
constexpr auto idle_after = 250ms;
// Devices remembered at once; the one seen longest ago makes room.
constexpr std::size_t devices_remembered = 8;

// A quarter fewer workers, at least one fewer: a try with fewer costs up
// to what the workers taken away would have done.
std::size_t fewer(std::size_t workers, std::size_t floor)
{
    return std::max(std::min(workers - workers / 4, workers - 1), floor);
}

// What the trace tells of a climb's move; nothing for an interval held.
const char* told(Climb::Move move)
{
    switch (move) {
    case Climb::Move::tried:
        return "tries another count";
    case Climb::Move::back:
        return "back for a comparison";
    case Climb::Move::kept:
        return "keeps the count tried";
    case Climb::Move::dropped:
        return "drops the count tried";
    case Climb::Move::none:
    case Climb::Move::held:
        break;
    }
    return nullptr;
}

void append_number(std::string& line, std::uint64_t value)
{
    char digits[24];
    line.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

bool SleepJudge::judge(std::size_t watched, std::size_t waits)
{
    watched_ += watched;
    waits_ += std::min(waits, watched);
    while (watched_ > watched_remembered) {
        watched_ /= 2;
        waits_ /= 2;
    }
    if (watched_ < watched_to_judge) return false;
    // Half the calls sleeping makes a waiting device, under a quarter a
    // computing one; between the two it stays as it was.
    const bool waiting = waiting_ ? waits_ * 4 >= watched_ : waits_ * 2 >= watched_;
    return std::exchange(waiting_, waiting) != waiting;
}

void Interval::restart(Clock::time_point now)
{
    from_ = now;
    calls_ = completions_ = backlogs_ = 0;
}

std::optional<Sample> Interval::add(const Completion& completion, Clock::time_point now)
{
    calls_ += completion.calls;
    ++completions_;
    backlogs_ += completion.backlog;
    const auto elapsed = now - from_;
    if (elapsed < shortest_interval || calls_ < fewest_interval_calls) return std::nullopt;
    const Sample sample{.rate = static_cast<double>(calls_) / std::chrono::duration<double>(elapsed).count(),
                        .backlog = static_cast<double>(backlogs_) / static_cast<double>(completions_)};
    restart(now);
    return sample;
}

Climb::Climb(std::size_t floor, std::size_t ceiling)
    : floor_(std::min(floor, ceiling)), ceiling_(ceiling), home_(ceiling), hold_(2), hold_after_(hold_intervals)
{
}

Climb::Move Climb::update(const Sample& sample)
{
    if (std::exchange(settling_, false)) return Move::none;
    switch (step_) {
    case Step::holding:
        return hold_or_try(sample);
    case Step::trying:
        tried_rate_ = sample.rate;
        step_ = Step::back;  // back at home for one interval, to compare with
        settling_ = true;
        return Move::back;
    case Step::back:
        return keep_or_drop(sample.rate);
    }
    return Move::none;
}

Climb::Move Climb::hold_or_try(const Sample& sample)
{
    home_rate_ = home_rate_ == 0 ? sample.rate : (home_rate_ + sample.rate) / 2;
    // Requests waiting for a worker all along: more, now. None waiting: the
    // walk asks for less than the workers do, and fewer may do.
    const bool backed_up = sample.backlog >= static_cast<double>(home_), idle = sample.backlog < 1;
    if (backed_up && home_ < ceiling_) {
        try_other(true);
        return Move::tried;
    }
    if (hold_ > 0) {
        --hold_;
        return Move::held;
    }
    if (home_ > floor_ && idle) {
        try_other(false);
        return Move::tried;
    }
    if (home_ < ceiling_ && !idle) {
        try_other(true);
        return Move::tried;
    }
    hold_ = hold_after_;
    return Move::held;
}

// The interval back home after a try: the try is compared with the
// intervals on either side of it.
Climb::Move Climb::keep_or_drop(double rate)
{
    const bool up = tried_ > home_;
    const double around = (rate_before_ + rate) / 2;
    const bool paid = tried_rate_ >= around * (up ? gain : loss);
    step_ = Step::holding;
    if (!paid) {
        home_rate_ = rate;
        hold_after_ = std::min(hold_after_ * 2, longest_hold);
        hold_ = hold_after_;
        return Move::dropped;
    }
    home_ = tried_;
    home_rate_ = tried_rate_;
    hold_after_ = hold_ = hold_intervals;
    settling_ = true;
    // Still paying: on the same way.
    if (up ? home_ < ceiling_ : home_ > floor_) try_other(up);
    return Move::kept;
}

void Climb::try_other(bool up)
{
    rate_before_ = home_rate_;
    tried_ = up ? std::min(home_ * 2, ceiling_) : fewer(home_, floor_);
    assert(tried_ != home_);
    step_ = Step::trying;
    settling_ = true;
}

Pace::Pace(PaceLimits limits, std::function<void(const std::string&)> trace)
    : limits_(limits), trace_(std::move(trace)),
      computing_workers_(std::clamp<std::size_t>(limits_.processors, 1, 5) - 1),
      ceiling_(std::min(limits_.room, most_workers)),
      workers_(limits_.one_by_one ? 0 : std::min(limits_.workers ? limits_.workers : computing_workers_, ceiling_))
{
}

void Pace::completed(const Completion& completion, Clock::time_point now)
{
    if (limits_.one_by_one) return;
    if (completion.ran_short) run_short();
    Device& at = device(completion.device, now);
    if (at.judge.judge(completion.watched, completion.waits)) {
        // Many round trips overlap: start with as many as may be in flight,
        // and let the measurements take away those that do not help.
        if (at.judge.waiting()) at.climb.emplace(std::max<std::size_t>(computing_workers_, 1), most_workers);
        else at.climb.reset();
        at.interval.restart(now);
        trace(at, at.judge.waiting() ? "its calls wait" : "its calls compute");
    }
    if (at.climb) {
        if (const std::optional<Sample> sample = at.interval.add(completion, now)) {
            if (const char* move = told(at.climb->update(*sample))) trace(at, move);
        }
    }
    update_workers(now);
}

void Pace::followed(std::size_t running, bool short_of_threads)
{
    running_ = running;
    short_this_round_ = false;
    if (short_of_threads) run_short();
}

// Memory or threads ran short with the workers running: half of those,
// once a round, however many of the round's completions say so (each of the
// requests in flight may have run short together).
void Pace::run_short()
{
    if (!std::exchange(short_this_round_, true)) ceiling_ = std::min(ceiling_, running_ / 2);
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
    return at && at->judge.waiting();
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
    Device& added = devices_.emplace_back();
    added.id = id;
    added.seen = now;
    return added;
}

const Pace::Device* Pace::find(std::uint64_t id) const
{
    for (const Device& known : devices_)
        if (known.id == id) return &known;
    return nullptr;
}

void Pace::update_workers(Clock::time_point now)
{
    if (limits_.workers) {
        workers_ = std::min(limits_.workers, ceiling_);
        return;
    }
    std::size_t wanted = computing_workers_;
    for (const Device& known : devices_)
        if (known.climb && now - known.seen < idle_after) wanted = std::max(wanted, known.climb->workers());
    workers_ = std::min(wanted, ceiling_);
}

void Pace::trace(const Device& at, const char* what) const
{
    if (!trace_) return;
    std::string line = "pace: device ";
    append_number(line, at.id);
    line += ' ';
    line += what;
    if (at.climb) {
        line += ", ";
        append_number(line, at.climb->workers());
        line += " workers";
    }
    trace_(line);
}

}  // namespace listing
