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
// A sample covers at least this long and this many calls, and as long as
// so many calls take one after the other: the calls of a far share complete
// in waves a round trip apart, and a shorter interval holds one wave or none.
constexpr auto shortest_interval = 20ms, longest_interval = 100ms;
constexpr std::size_t fewest_interval_calls = 32;
constexpr double call_times_an_interval = 4;
// A count is measured over this many samples, after one let pass: one
// interval's folders and files make its rate a fifth off either way.
constexpr std::size_t measured_intervals = 2;
// More workers are worth it where they complete this much more a second;
// fewer where they complete as much within this.
constexpr double worth_more = 1.1, as_much = 0.95;
// Calls in flight fill a count from this share of it on.
constexpr double filled = 0.5;
// Measurements held before a probe: at first, and at most once probes find nothing.
constexpr std::size_t first_hold = 4, longest_hold = 32;
// A device whose completions a second change this many times while a count
// is held has changed: it climbs again at once where it slowed down, and is
// probed down at once where it sped up.
constexpr double changed_by = 2;
// A device with no completion for this long no longer asks for workers.
constexpr auto idle_after = 250ms;
// Devices remembered at once; the one seen longest ago makes room.
constexpr std::size_t devices_remembered = 8;

void append_number(std::string& line, std::uint64_t value)
{
    char digits[24];
    line.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// With one decimal.
void append_number(std::string& line, double value)
{
    char digits[32];
    line.append(digits, std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1).ptr);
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
    calls_ = timed_calls_ = 0;
    timed_seconds_ = 0;
}

std::optional<Sample> Interval::add(const Completion& completion, Clock::time_point now)
{
    calls_ += completion.calls;
    if (completion.watched > 0 && completion.took.count() > 0) {
        timed_calls_ += completion.watched;
        timed_seconds_ += std::chrono::duration<double>(completion.took).count();
    }
    const auto elapsed = now - from_;
    if (elapsed < std::clamp<Clock::duration>(span_, shortest_interval, longest_interval) ||
        calls_ < fewest_interval_calls)
        return std::nullopt;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    Sample sample{.rate = static_cast<double>(calls_) / seconds};
    // The calls not timed are taken to be as long as those timed.
    if (timed_calls_) {
        const double call_seconds = timed_seconds_ / static_cast<double>(timed_calls_);
        sample.in_flight = sample.rate * call_seconds;
        span_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(call_times_an_interval * call_seconds));
    }
    restart(now);
    return sample;
}

InFlightLimit::InFlightLimit(std::size_t floor, std::size_t start, std::size_t ceiling)
    : floor_(std::min(floor, ceiling)), ceiling_(ceiling), workers_(std::clamp(start, floor_, ceiling_)),
      hold_for_(first_hold)
{
}

void InFlightLimit::go(Phase phase, std::size_t workers)
{
    phase_ = phase;
    workers_ = std::clamp(workers, floor_, ceiling_);
    seen_ = 0;
    rate_sum_ = in_flight_sum_ = 0;
}

void InFlightLimit::hold(std::size_t count, double rate)
{
    held_ = count;
    held_rate_ = rate;
    held_for_ = 0;
    go(Phase::holding, count);
}

void InFlightLimit::probe_down()
{
    go(Phase::probing_down, workers_ - std::max<std::size_t>(workers_ / 4, 1));
}

void InFlightLimit::found_nothing()
{
    hold_for_ = std::min(2 * hold_for_, longest_hold);
    hold(held_, held_rate_);
}

void InFlightLimit::climb_from(double rate, bool fills)
{
    held_ = workers_;
    held_rate_ = rate;
    if (workers_ < ceiling_ && fills) go(Phase::climbing, 2 * workers_);
    else hold(workers_, rate);
}

void InFlightLimit::update(const Sample& sample)
{
    assert(floor_ <= workers_ && workers_ <= ceiling_);
    // The first interval at a count is let pass: its workers were starting, or ending.
    if (seen_++ == 0) return;
    rate_sum_ += sample.rate;
    in_flight_sum_ += sample.in_flight;
    if (seen_ <= measured_intervals) return;
    const double rate = rate_sum_ / measured_intervals;
    const bool fills = in_flight_sum_ / measured_intervals >= filled * static_cast<double>(workers_);
    switch (phase_) {
    case Phase::climbing:
        if (!fills && workers_ < ceiling_) {
            // The calls in flight do not fill it: more would not be filled
            // either, and fewer would say nothing. Measured again, until
            // they do.
            held_ = workers_;
            held_rate_ = rate;
            go(Phase::climbing, workers_);
        } else if (held_ == workers_ || held_rate_ == 0 || rate >= worth_more * held_rate_) {
            // Its start, a count the calls fill at last, or a count above
            // the one climbed from that gives more.
            climb_from(rate, fills);
        } else {
            hold(held_, held_rate_);
        }
        break;
    case Phase::holding:
        // Measured anew: the device changes. One that slowed down much
        // climbs again at once, while the calls fill the count (each call
        // holds its worker longer, and more give more); one that sped up
        // much is probed down at once.
        if (rate < held_rate_ / changed_by && fills && workers_ < ceiling_) {
            // As many times the workers as the rate fell (each call holds
            // its worker so much longer), measured as a climb from here.
            // The last interval says best how slow it is now: the two
            // measured may hold one from before the fall.
            const double now = std::min(rate, sample.rate);
            const double slower = held_rate_ / now;
            hold_for_ = first_hold;
            held_rate_ = now;
            go(Phase::climbing,
               static_cast<std::size_t>(std::min(slower * static_cast<double>(workers_), static_cast<double>(ceiling_))));
            break;
        }
        if (rate > held_rate_ * changed_by) {
            hold_for_ = first_hold;
            held_for_ = hold_for_;
            up_next_ = false;
        }
        // The rate held follows the device over two measurements, so that
        // a fall split across two of them is seen as one.
        held_rate_ = (held_rate_ + rate) / 2;
        seen_ = 1;
        rate_sum_ = in_flight_sum_ = 0;
        // A count the calls in flight do not fill says nothing of the device.
        if (++held_for_ < hold_for_ || !fills) break;
        held_for_ = 0;
        if (workers_ < ceiling_ && (up_next_ || workers_ == floor_)) go(Phase::probing_up, workers_ + (workers_ + 1) / 2);
        else if (workers_ > floor_) probe_down();
        up_next_ = !up_next_;
        break;
    case Phase::probing_up:
        if (rate >= worth_more * held_rate_) {
            hold_for_ = first_hold;
            climb_from(rate, fills);
        } else {
            found_nothing();
        }
        break;
    case Phase::probing_down:
        // Fewer again while they give as much as the count held before the
        // first of them: no more than a twentieth lost in all.
        if (rate >= as_much * held_rate_) {
            hold_for_ = first_hold;
            held_ = workers_;
            if (workers_ > floor_) probe_down();
            else hold(workers_, rate);
        } else {
            found_nothing();
        }
        break;
    }
    assert(floor_ <= workers_ && workers_ <= ceiling_);
    assert(phase_ != Phase::holding || workers_ == held_);
}

Pace::Pace(PaceLimits limits, std::function<void(const std::string&)> trace)
    : limits_(limits), trace_(std::move(trace)),
      computing_workers_(std::clamp<std::size_t>(limits_.processors, 1, 5) - 1),
      ceiling_(std::min(limits_.room, most_workers_anywhere)),
      workers_(limits_.one_by_one ? 0 : std::min(limits_.workers ? limits_.workers : computing_workers_, ceiling_))
{
}

void Pace::completed(const Completion& completion, Clock::time_point now)
{
    if (limits_.one_by_one) return;
    if (completion.ran_short) run_short();
    Device& at = device(completion.device, now);
    if (at.judge.judge(completion.watched, completion.waits)) {
        // Many round trips overlap: start with many in flight, and let the
        // measurements take away those that do not help, or add more.
        if (at.judge.waiting())
            at.limit.emplace(std::max<std::size_t>(computing_workers_, 1), first_workers_waiting, most_workers_anywhere);
        else at.limit.reset();
        at.interval.restart(now);
        trace(at, at.judge.waiting() ? "its calls wait" : "its calls compute");
    }
    // Samples are for the limit: a device whose calls compute has none.
    if (at.limit) {
        if (const std::optional<Sample> sample = at.interval.add(completion, now)) {
            at.limit->update(*sample);
            trace(at, "measured", &*sample);
        }
    }
    update_workers(now);
}

void Pace::followed(std::size_t allowed, bool short_of_threads)
{
    allowed_ = allowed;
    if (short_of_threads) run_short();
}

// Memory or threads ran short with `allowed_` workers: half of those. However
// many of a round's completions say so (each of the requests in flight may
// have run short together), that is once a round: allowed_ changes only as
// the queue follows.
void Pace::run_short()
{
    ceiling_ = std::min(ceiling_, allowed_ / 2);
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
        if (known.limit && now - known.seen < idle_after) wanted = std::max(wanted, known.limit->workers());
    workers_ = std::min(wanted, ceiling_);
}

void Pace::trace(const Device& at, const char* what, const Sample* sample) const
{
    if (!trace_) return;
    static constexpr const char* phases[] = {"climbing", "holding", "probing up", "probing down"};
    std::string line = "pace: device ";
    append_number(line, at.id);
    line += ' ';
    line += what;
    if (sample) {
        line += ": ";
        append_number(line, static_cast<std::uint64_t>(sample->rate));
        line += " calls a second, ";
        append_number(line, sample->in_flight);
        line += " in flight";
    }
    if (at.limit) {
        line += "; ";
        line += phases[static_cast<int>(at.limit->phase())];
        line += ", ";
        append_number(line, at.limit->workers());
        line += " workers";
    }
    trace_(line);
}

}  // namespace listing
