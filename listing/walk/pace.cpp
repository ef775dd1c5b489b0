#include "pace.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <utility>

namespace listing {
namespace {

using namespace std::chrono_literals;

// Calls watched before a device is judged, and the most remembered: the
// older half is forgotten past that, so the judgement follows the device.
constexpr std::size_t watched_to_judge = 8;
constexpr std::size_t watched_remembered = 64;
// Calls queue at the device when they take this many times their shortest.
constexpr double queued_by = 2;
// A sample covers at least this long and this many calls.
constexpr auto shortest_interval = 20ms;
constexpr std::size_t fewest_interval_calls = 32;
// Intervals in a row with no call near its shortest before the limit
// probes the device, and the most a probe that found nothing new doubles
// that to.
constexpr std::size_t stale_to_probe = 3, most_stale_to_probe = 48;
// A probe takes the shortest of this many calls begun in it, or gives up.
constexpr std::size_t probe_calls = 8;
constexpr auto longest_probe = 250ms;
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
    calls_ = 0;
    for (Kind* each : {&folders_, &statuses_}) {
        each->calls = each->timed_calls = 0;
        each->timed_seconds = 0;
        each->near_shortest = false;
        each->shortest_before = each->shortest;
    }
}

void Interval::probe(Clock::time_point now)
{
    restart(now);
    probing_from_ = now;
    probe_calls_ = 0;
    folders_.probed.reset();
    statuses_.probed.reset();
}

std::optional<Sample> Interval::add(const Completion& completion, Clock::time_point now)
{
    Kind& kind = completion.folder ? folders_ : statuses_;
    calls_ += completion.calls;
    kind.calls += completion.calls;
    if (completion.watched > 0 && completion.waits == completion.watched && completion.took.count() > 0) {
        const double took = std::chrono::duration<double>(completion.took).count();
        kind.timed_calls += completion.watched;
        kind.timed_seconds += took;
        const double per_call = took / static_cast<double>(completion.watched);
        kind.shortest = std::min(kind.shortest.value_or(per_call), per_call);
        if (per_call < queued_by * *kind.shortest) kind.near_shortest = true;
        // Begun once the probe was: in flight with few others.
        if (probing_from_ && now - completion.took >= *probing_from_) {
            kind.probed = std::min(kind.probed.value_or(per_call), per_call);
            probe_calls_ += completion.watched;
        }
    }
    if (probing_from_) return probe_sample(now);
    const auto elapsed = now - from_;
    if (elapsed < shortest_interval || calls_ < fewest_interval_calls) return std::nullopt;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    Sample sample{.rate = static_cast<double>(calls_) / seconds};
    bool timed = false;
    for (const Kind* each : {&folders_, &statuses_}) {
        if (!each->shortest) continue;
        const double calls_a_second = static_cast<double>(each->calls) / seconds;
        sample.in_flight_noload += calls_a_second * *each->shortest;
        // The calls not timed are taken to be as long as those timed.
        sample.in_flight += each->timed_calls ? calls_a_second * each->timed_seconds / static_cast<double>(each->timed_calls)
                                              : calls_a_second * *each->shortest;
        if (each->timed_calls) timed = true;
        if (each->shortest_before && queued_by * *each->shortest < *each->shortest_before) sample.sped_up = true;
    }
    sample.stale = timed && !folders_.near_shortest && !statuses_.near_shortest;
    restart(now);
    return sample;
}

// A probe ends once enough calls begun in it were timed, or it has lasted
// long enough to say the device gives none (its calls answered from a cache).
std::optional<Sample> Interval::probe_sample(Clock::time_point now)
{
    if (probe_calls_ < probe_calls && now - *probing_from_ < longest_probe) return std::nullopt;
    Sample sample{.probed = true};
    for (Kind* each : {&folders_, &statuses_}) {
        if (!each->probed) continue;
        if (each->shortest) sample.slowed_by = std::max(sample.slowed_by, *each->probed / *each->shortest);
        if (!each->shortest || *each->probed > queued_by * *each->shortest) sample.renewed = true;
        each->shortest = each->probed;
        each->probed.reset();
    }
    probing_from_.reset();
    restart(now);
    return sample;
}

InFlightLimit::InFlightLimit(std::size_t floor, std::size_t start, std::size_t ceiling)
    : floor_(std::min(floor, ceiling)), ceiling_(ceiling), workers_(std::clamp(start, floor_, ceiling_)),
      stale_before_probe_(stale_to_probe)
{
    std::fill(std::begin(wanted_), std::end(wanted_), workers_);
}

bool InFlightLimit::update(const Sample& sample)
{
    assert(floor_ <= workers_ && workers_ <= ceiling_);
    if (probing_) {
        // Back to what it had, the votes before the probe forgotten: the
        // probe's own interval had the floor in flight.
        if (!sample.probed) return false;
        probing_ = false;
        if (sample.renewed) {
            const double more = std::ceil(static_cast<double>(workers_) * sample.slowed_by);
            workers_ = more >= static_cast<double>(ceiling_) ? ceiling_ : static_cast<std::size_t>(more);
        }
        std::fill(std::begin(wanted_), std::end(wanted_), workers_);
        confirmed_ = !sample.renewed && !sped_up_probe_;
        if (sample.renewed) stale_before_probe_ = stale_to_probe;
        else if (!sped_up_probe_) stale_before_probe_ = std::min(2 * stale_before_probe_, most_stale_to_probe);
        return workers_ != floor_;
    }
    stale_ = sample.stale ? stale_ + 1 : 0;
    // At the floor too: a device that slowed down there gets its workers
    // back only once its calls are measured anew.
    if (sample.sped_up || stale_ >= stale_before_probe_) {
        stale_ = 0;
        probing_ = true;
        sped_up_probe_ = sample.sped_up;
        return workers_ != floor_;
    }
    const double twice = 2 * std::ceil(sample.in_flight_noload);
    const std::size_t wanted = twice >= static_cast<double>(ceiling_) ? ceiling_ : static_cast<std::size_t>(twice);
    std::rotate(std::begin(wanted_), std::begin(wanted_) + 1, std::end(wanted_));
    wanted_[2] = std::max(wanted, floor_);
    // Up on two intervals in a row, down on three.
    const std::size_t up = std::min(wanted_[1], wanted_[2]);
    const std::size_t down = std::max({wanted_[0], wanted_[1], wanted_[2]});
    const std::size_t before = workers_;
    if (up > workers_) {
        workers_ = up;
    } else if (down < workers_ && sample.in_flight > queued_by * sample.in_flight_noload &&
               (!sample.stale || confirmed_)) {
        // Down a quarter at most, at least one.
        workers_ = std::max({down, std::min(workers_ - workers_ / 4, workers_ - 1), floor_});
    }
    assert(floor_ <= workers_ && workers_ <= ceiling_);
    return workers_ != before;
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
        // Many round trips overlap: start with many in flight, and let the
        // measurements take away those that do not help, or add more.
        if (at.judge.waiting())
            at.limit.emplace(std::max<std::size_t>(computing_workers_, 1), first_workers_waiting, most_workers);
        else at.limit.reset();
        at.interval.restart(now);
        trace(at, at.judge.waiting() ? "its calls wait" : "its calls compute");
    }
    // Samples are for the limit: a device whose calls compute has none.
    if (at.limit) {
        if (const std::optional<Sample> sample = at.interval.add(completion, now)) {
            const bool changed = at.limit->update(*sample);
            if (at.limit->probing() && !at.interval.probing()) {
                at.interval.probe(now);
                trace(at, "probes its shortest call", &*sample);
            } else if (sample->probed) {
                trace(at, sample->renewed ? "found its shortest call longer" : "found its shortest call as it was");
            } else if (changed) {
                trace(at, "changes its count", &*sample);
            }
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
    std::string line = "pace: device ";
    append_number(line, at.id);
    line += ' ';
    line += what;
    if (at.limit) {
        line += ", ";
        append_number(line, at.limit->workers());
        line += " workers";
    }
    if (sample) {
        line += " (";
        append_number(line, static_cast<std::uint64_t>(sample->rate));
        line += " calls a second, ";
        append_number(line, sample->in_flight);
        line += " calls in flight, ";
        append_number(line, sample->in_flight_noload);
        line += " had each taken its shortest)";
    }
    trace_(line);
}

}  // namespace listing
