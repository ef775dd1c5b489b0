// How many workers read ahead and how many statuses a request carries,
// decided from streams of completions alone.
#include "walk/pace.h"

#include <algorithm>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace listing;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t local_disk = 1, share = 2;

// A stream of completions as the workers would hand them back: `per_second`
// runs of 16 statuses a second on `device`, each watched, `waiting` or not.
struct Stream {
    std::uint64_t device = local_disk;
    bool waiting = false;
    std::chrono::milliseconds lasting{500};
    // Completions a millisecond, given the workers the pace asks for now:
    // how fast the device answers as they change.
    std::function<std::size_t(std::size_t workers)> per_millisecond = [](std::size_t) { return 4; };
    // How long each call takes, given the workers: a round trip, and more
    // once the calls queue at the device.
    std::function<std::chrono::microseconds(std::size_t workers)> call_time = [](std::size_t) { return 1000us; };
};

struct Clocked {
    explicit Clocked(PaceLimits limits) : pace(limits) {}

    Pace pace;
    Pace::Clock::time_point now{};
    std::map<std::size_t, int> time_at;  // milliseconds at each worker count

    void feed(const Stream& stream)
    {
        for (auto end = now + stream.lasting; now < end; now += 1ms) {
            const std::size_t workers = pace.workers();
            const std::size_t completions = stream.per_millisecond(workers);
            for (std::size_t i = 0; i < completions; ++i)
                pace.completed({.device = stream.device,
                                .calls = 1,
                                .watched = 1,
                                .waits = stream.waiting ? 1u : 0u,
                                .took = stream.call_time(workers)},
                               now);
            ++time_at[pace.workers()];
        }
    }

    // The worker count it stays at most of two more seconds of `stream`.
    std::size_t mostly(const Stream& stream)
    {
        time_at.clear();
        Stream longer = stream;
        longer.lasting = 2s;
        feed(longer);
        return std::max_element(time_at.begin(), time_at.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    }
};

struct Expected {
    std::size_t workers;
    std::size_t local_run, share_run;
};

struct Case {
    std::string name;
    PaceLimits limits;
    std::vector<Stream> streams;
    Expected expected;
};

}  // namespace

TEST(Pace, follows_the_device_from_its_completions)
{
    // A call that costs time but never sleeps: a busy machine keeping the
    // workers from running; the stream gives few completions a millisecond.
    const Stream warm_local{}, busy_machine{.per_millisecond = [](std::size_t) { return 1; }};
    // Each worker has one round trip out at a time, a millisecond each.
    const Stream slow_share{.device = share, .waiting = true, .per_millisecond = [](std::size_t workers) {
                                return std::max<std::size_t>(workers, 1);
                            }};
    const Stream share_now_cached{.device = share, .waiting = false};
    const Case cases[] = {
        {"warm local disk, eight processors", {.processors = 8}, {warm_local}, {4, 16, 16}},
        {"warm local disk, two processors", {.processors = 2}, {warm_local}, {1, 16, 16}},
        {"one processor: one by one", {.processors = 1}, {warm_local}, {0, 16, 16}},
        {"busy machine is no share", {.processors = 8}, {busy_machine}, {4, 16, 16}},
        // Every worker more is one more round trip answered at once.
        {"share", {.processors = 8}, {slow_share}, {256, 16, 1}},
        {"share on one processor", {.processors = 1}, {slow_share}, {256, 16, 1}},
        {"share that turns fast", {.processors = 8}, {slow_share, share_now_cached}, {4, 16, 16}},
        {"share mounted below a local folder", {.processors = 8}, {warm_local, slow_share}, {256, 16, 1}},
        {"back on the local disk once the share is done", {.processors = 8}, {slow_share, warm_local},
         {4, 16, 1}},
        {"workers set by the caller, run judged still", {.processors = 8, .workers = 8}, {slow_share},
         {8, 16, 1}},
        {"one by one asked for", {.processors = 8, .one_by_one = true}, {slow_share}, {0, 16, 16}},
        {"room for two workers only", {.processors = 8, .room = 2}, {slow_share}, {2, 16, 1}},
        {"room for none", {.processors = 8, .workers = 64, .room = 0}, {slow_share}, {0, 16, 1}},
    };
    for (const Case& c : cases) {
        Clocked clocked(c.limits);
        for (const Stream& stream : c.streams) clocked.feed(stream);
        EXPECT_EQ(clocked.mostly(c.streams.back()), c.expected.workers) << c.name;
        const Pace& pace = clocked.pace;
        EXPECT_EQ(pace.statuses_per_request(local_disk), c.expected.local_run) << c.name;
        EXPECT_EQ(pace.statuses_per_request(share), c.expected.share_run) << c.name;
    }
}

TEST(Pace, keeps_on_a_waiting_device_the_workers_that_help)
{
    struct Limit {
        std::string name;
        std::size_t overlapping;  // calls the device answers at once, at most
        bool queue_there;         // the others wait at the device, else the walk asks for no more
        std::size_t fewest, most;
    };
    const Limit limits[] = {
        {"every worker helps", 256, true, 256, 256},
        {"the share answers sixty-four at once", 64, true, 64, 128},
        {"the share answers eight at once", 8, true, 8, 16},
        {"the share answers one at a time", 1, true, 1, 2},
        // Idle workers cost a sleeping thread; the next burst of requests finds them.
        {"the walk asks for five at a time", 5, false, first_workers_waiting, first_workers_waiting},
    };
    for (const Limit& limit : limits) {
        Clocked clocked({.processors = 2});
        // Each call out is answered within a millisecond; past what the
        // device answers at once, a call waits its turn there.
        const Stream stream{.device = share,
                            .waiting = true,
                            .lasting = 10s,
                            .per_millisecond = [&](std::size_t workers) { return std::min(workers, limit.overlapping); },
                            .call_time = [&](std::size_t workers) {
                                const std::size_t turns = limit.queue_there ? (workers + limit.overlapping - 1) / limit.overlapping : 1;
                                return std::chrono::microseconds(1000 * std::max<std::size_t>(turns, 1));
                            }};
        clocked.feed(stream);
        const std::size_t mostly = clocked.mostly(stream);
        EXPECT_GE(mostly, limit.fewest) << limit.name;
        EXPECT_LE(mostly, limit.most) << limit.name;
    }
}

TEST(Pace, running_short_halves_the_workers_running_once_a_round_down_to_none)
{
    const auto waiting_share = [](Pace& pace, Pace::Clock::time_point& now) {
        for (int i = 0; i < 16; ++i) pace.completed({.device = share, .calls = 1, .watched = 1, .waits = 1}, now += 1ms);
    };
    struct Round {
        std::size_t short_of_memory;  // completions that ran out of memory in it
        std::size_t started;          // threads the system then started; 0: as many as asked
        std::size_t workers;          // what the pace says after it
    };
    struct Case {
        const char* name;
        std::vector<Round> rounds;
    };
    const Case cases[] = {
        {"one completion short of memory", {{1, 0, 32}}},
        // Each of the requests in flight may run short together.
        {"six completions short of memory in one round", {{6, 0, 32}}},
        {"rounds short one after the other", {{1, 0, 32}, {2, 0, 16}, {1, 0, 8}}},
        {"the system starting 10 of the threads asked for", {{0, 10, 5}}},
        {"down to none, and none again",
         {{1, 0, 32}, {1, 0, 16}, {1, 0, 8}, {1, 0, 4}, {1, 0, 2}, {1, 0, 1}, {1, 0, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        Pace pace({.processors = 8});
        Pace::Clock::time_point now{};
        waiting_share(pace, now);
        ASSERT_EQ(pace.workers(), 64u) << c.name;
        pace.followed(64, false);
        for (const Round& round : c.rounds) {
            for (std::size_t i = 0; i < round.short_of_memory; ++i)
                pace.completed({.device = share, .calls = 1, .ran_short = true}, now += 1ms);
            // The queue follows the pace, or gets fewer threads.
            if (round.started) pace.followed(round.started, true);
            pace.followed(pace.workers(), false);
            waiting_share(pace, now);
            EXPECT_EQ(pace.workers(), round.workers) << c.name;
        }
    }
}

TEST(Pace, a_device_past_the_eighth_makes_the_one_seen_longest_ago_forgotten)
{
    Pace pace({.processors = 8});
    Pace::Clock::time_point now{};
    const auto seen = [&](std::uint64_t device, bool waiting) {
        for (int i = 0; i < 16; ++i)
            pace.completed({.device = device, .calls = 1, .watched = 1, .waits = waiting ? 1u : 0u}, now += 1ms);
    };
    seen(100, true);
    for (std::uint64_t device = 1; device <= 7; ++device) seen(device, false);
    EXPECT_TRUE(pace.waits(100)) << "eight devices are remembered";
    seen(8, false);
    EXPECT_FALSE(pace.waits(100)) << "the ninth takes the place of the one seen longest ago";
    for (std::uint64_t device = 2; device <= 8; ++device) EXPECT_FALSE(pace.waits(device)) << device;
}

TEST(Interval, counts_the_calls_in_flight_at_their_shortest_and_as_they_took)
{
    struct Call {
        bool folder;
        bool slept;
        std::chrono::microseconds took;
        std::size_t calls = 1;   // watched, all of them
        std::size_t asleep = 0;  // of those, slept in when not all did
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;  // one a millisecond, over and over
        double in_flight_noload, in_flight;
    };
    const Case cases[] = {
        {"every call a round trip", {{true, true, 1000us}}, 1, 1},
        {"calls queue after the first: four times their shortest",
         {{true, true, 1000us}, {true, true, 4000us}, {true, true, 4000us}, {true, true, 4000us}}, 1, 3.25},
        // A status from a cache tells nothing of a round trip, and costs none.
        {"statuses answered from a cache beside folder reads",
         {{true, true, 2000us}, {false, false, 2us}}, 1, 1},
        // Those answered from a cache are counted as round trips: more workers, never fewer.
        {"statuses half from a cache, half round trips", {{false, false, 2us}, {false, true, 1000us}}, 1, 1},
        {"statuses and folder reads each at their own shortest",
         {{true, true, 2000us}, {false, true, 500us}}, 1.25, 1.25},
        // Only a request whose every call slept times a round trip: one
        // partly from a cache would make the shortest far too short.
        {"a status request half from a cache", {{false, true, 1000us}, {false, false, 8us, 4, 2}}, 2.5, 2.5},
    };
    for (const Case& c : cases) {
        Interval interval;
        Interval::Clock::time_point now{};
        interval.restart(now);
        std::optional<Sample> last;
        std::size_t calls_each = 0;  // the calls of one round of c.calls
        for (const Call& call : c.calls) calls_each += call.calls;
        for (int i = 0; i < 400; ++i) {
            const Call& call = c.calls[static_cast<std::size_t>(i) % c.calls.size()];
            now += 1ms;
            const std::size_t waits = call.asleep ? call.asleep : call.slept ? call.calls : 0;
            if (auto sample = interval.add({.device = share,
                                            .folder = call.folder,
                                            .calls = call.calls,
                                            .watched = call.calls,
                                            .waits = waits,
                                            .took = call.took},
                                           now))
                last = sample;
        }
        ASSERT_TRUE(last) << c.name;
        EXPECT_NEAR(last->rate, 1000.0 * calls_each / static_cast<double>(c.calls.size()), 60) << c.name;
        EXPECT_NEAR(last->in_flight_noload, c.in_flight_noload, 0.1) << c.name;
        EXPECT_NEAR(last->in_flight, c.in_flight, 0.2) << c.name;
    }
}

namespace {

// The workers a gauge asks for after each interval, given what the device
// shows with them.
std::vector<std::size_t> gauged(const std::function<Sample(std::size_t workers, std::size_t interval)>& device,
                                std::size_t intervals)
{
    InFlightLimit gauge(1, first_workers_waiting, Pace::most_workers);
    std::vector<std::size_t> workers;
    for (std::size_t i = 0; i < intervals; ++i) {
        gauge.update(device(gauge.workers(), i));
        workers.push_back(gauge.workers());
    }
    return workers;
}

// A device that answers `overlapping` calls at once, each in a round trip;
// the others queue there.
Sample answering(std::size_t overlapping, std::size_t workers)
{
    const double answered = static_cast<double>(std::min(workers, overlapping));
    return {.rate = 1000 * answered, .in_flight = static_cast<double>(workers), .in_flight_noload = answered};
}

}  // namespace

TEST(InFlightLimit, asks_for_twice_the_calls_in_flight_and_fewer_only_while_they_queue)
{
    struct Case {
        const char* name;
        std::function<Sample(std::size_t workers, std::size_t interval)> device;
        std::size_t settles_at;
    };
    const Case cases[] = {
        {"every worker helps", [](std::size_t w, std::size_t) { return answering(256, w); }, 256},
        {"sixty-four at once", [](std::size_t w, std::size_t) { return answering(64, w); }, 128},
        {"eight at once", [](std::size_t w, std::size_t) { return answering(8, w); }, 16},
        {"one at a time", [](std::size_t w, std::size_t) { return answering(1, w); }, 2},
        {"the walk asks for five, nothing queues",
         [](std::size_t w, std::size_t) {
             const double asked = static_cast<double>(std::min<std::size_t>(w, 5));
             return Sample{.rate = 1000 * asked, .in_flight = asked, .in_flight_noload = asked};
         },
         first_workers_waiting},
        {"eight at once, then every worker helps",
         [](std::size_t w, std::size_t i) { return answering(i < 40 ? 8 : 256, w); }, 256},
    };
    for (const Case& c : cases) {
        const std::vector<std::size_t> workers = gauged(c.device, 80);
        EXPECT_EQ(workers.back(), c.settles_at) << c.name;
        for (std::size_t i = 1; i < workers.size(); ++i) {
            EXPECT_LE(workers[i], 2 * workers[i - 1]) << c.name << ": at most twice as many, interval " << i;
            const std::size_t before = workers[i - 1];
            EXPECT_GE(workers[i], std::min(before - before / 4, before - 1))
                << c.name << ": a quarter fewer at most (or one), interval " << i;
        }
    }
}

TEST(InFlightLimit, one_interval_of_burst_or_two_of_lull_move_nothing)
{
    struct Case {
        const char* name;
        Sample odd;  // the intervals unlike the others
        std::size_t intervals;
    };
    const Case cases[] = {
        {"a lull with the calls queued", {.rate = 1000, .in_flight = 16, .in_flight_noload = 1}, 1},
        {"two intervals of lull", {.rate = 1000, .in_flight = 16, .in_flight_noload = 1}, 2},
        {"a burst", {.rate = 64000, .in_flight = 64, .in_flight_noload = 64}, 1},
    };
    for (const Case& c : cases) {
        // Settled at 16 on a device answering eight at once.
        const std::vector<std::size_t> workers = gauged(
            [&](std::size_t w, std::size_t i) { return i >= 40 && i < 40 + c.intervals ? c.odd : answering(8, w); }, 60);
        ASSERT_EQ(workers[39], 16u) << c.name;
        for (std::size_t i = 40; i < workers.size(); ++i) EXPECT_EQ(workers[i], 16u) << c.name << ", interval " << i;
    }
}

TEST(Pace, follows_a_share_that_slows_down_speeds_up_or_swings)
{
    // Each worker has one call out at a time; the share answers `overlapping`
    // at once and the others wait their turn there.
    const auto share_at = [](std::chrono::microseconds round_trip, std::size_t overlapping) {
        return Stream{.device = share,
                      .waiting = true,
                      .lasting = 300ms,
                      .per_millisecond =
                          [=](std::size_t workers) {
                              const double per_worker = 1000.0 / static_cast<double>(round_trip.count());
                              return static_cast<std::size_t>(
                                  std::max(1.0, per_worker * static_cast<double>(std::min(workers, overlapping))));
                          },
                      .call_time =
                          [=](std::size_t workers) {
                              const std::size_t turns = std::max<std::size_t>((workers + overlapping - 1) / overlapping, 1);
                              return round_trip * static_cast<long>(turns);
                          }};
    };
    const Stream near = share_at(100us, 16), far = share_at(5000us, 1000);
    struct Case {
        const char* name;
        std::vector<Stream> streams;
        std::size_t fewest, most;  // it stays at mostly, last
    };
    const Case cases[] = {
        {"a near share, sixteen at once", {near}, 16, 32},
        {"a far share answering every call at once", {far}, 256, 256},
        // The shortest call of the fast part is no round trip of the slow one.
        {"a near share that slows down to a far one", {near, far}, 256, 256},
        {"a far share that turns near", {far, near}, 16, 32},
        {"a share swinging between near and far", {near, far, near, far, near, far}, 256, 256},
    };
    for (const Case& c : cases) {
        Clocked clocked({.processors = 8});
        for (const Stream& stream : c.streams) clocked.feed(stream);
        const std::size_t mostly = clocked.mostly(c.streams.back());
        EXPECT_GE(mostly, c.fewest) << c.name;
        EXPECT_LE(mostly, c.most) << c.name;
    }
}

TEST(Interval, measures_the_shortest_anew_in_a_probe_of_the_calls_begun_in_it)
{
    struct Case {
        const char* name;
        std::chrono::microseconds before, after;  // a call's time before the probe, and in it
        bool renewed;
        double in_flight_noload;  // after the probe, one call a millisecond
    };
    const Case cases[] = {
        {"the device slowed down fifty times", 100us, 5000us, true, 5},
        {"the calls queued there: the shortest is as it was", 100us, 150us, false, 0.15},
        {"the device sped up: any shorter call counts at once", 5000us, 100us, false, 0.1},
    };
    for (const Case& c : cases) {
        Interval interval;
        Interval::Clock::time_point now{};
        interval.restart(now);
        const auto call = [&](std::chrono::microseconds took) {
            now += 1ms;
            return interval.add({.device = share, .folder = true, .calls = 1, .watched = 1, .waits = 1, .took = took},
                                now);
        };
        for (int i = 0; i < 100; ++i) call(c.before);
        // Calls begun before the probe tell nothing of it.
        interval.probe(now);
        EXPECT_FALSE(call(10ms)) << c.name;
        std::optional<Sample> probed;
        for (int i = 0; i < 50 && !probed; ++i) probed = call(c.after);
        ASSERT_TRUE(probed && probed->probed) << c.name;
        EXPECT_EQ(probed->renewed, c.renewed) << c.name;
        EXPECT_FALSE(interval.probing()) << c.name;
        std::optional<Sample> next;
        for (int i = 0; i < 100; ++i)
            if (auto sample = call(c.after)) next = sample;
        ASSERT_TRUE(next) << c.name;
        EXPECT_NEAR(next->in_flight_noload, c.in_flight_noload, c.in_flight_noload / 10) << c.name;
        EXPECT_FALSE(next->stale) << c.name;
    }
}

TEST(InFlightLimit, probes_after_stale_intervals_and_goes_back_to_what_it_had)
{
    const Sample steady{.rate = 16000, .in_flight = 16, .in_flight_noload = 8};
    Sample stale = steady;
    stale.stale = true;
    const Sample found_longer{.probed = true, .renewed = true}, found_the_same{.probed = true};
    InFlightLimit limit(4, 16, 256);
    std::vector<std::string> seen;
    const auto feed = [&](const Sample& sample) {
        limit.update(sample);
        seen.push_back((limit.probing() ? "probe " : "") + std::to_string(limit.workers()));
    };
    for (const Sample& sample : {steady, steady, stale, stale, stale, found_longer, stale, stale, stale,
                                 found_the_same, stale, stale, stale, stale, stale, stale})
        feed(sample);
    // A probe at the third stale interval, and after one that found the
    // shortest as it was, at the sixth.
    EXPECT_EQ(seen, (std::vector<std::string>{"16", "16", "16", "16", "probe 4", "16", "16", "16", "probe 4", "16",
                                              "16", "16", "16", "16", "16", "probe 4"}));
}

TEST(SleepJudge, a_device_between_a_quarter_and_half_asleep_keeps_its_judgement)
{
    struct Case {
        const char* name;
        std::size_t first_waits;  // of the first 8 calls watched, those asleep
        bool waiting;             // the judgement, all along after them
    };
    const Case cases[] = {
        {"judged waiting first", 8, true},
        {"judged computing first", 0, false},
    };
    for (const Case& c : cases) {
        SleepJudge judge;
        judge.judge(8, c.first_waits);
        ASSERT_EQ(judge.waiting(), c.waiting) << c.name;
        // Three calls of eight asleep, over and over.
        for (int i = 0; i < 50; ++i) {
            EXPECT_FALSE(judge.judge(8, 3)) << c.name << ", judgement " << i;
            EXPECT_EQ(judge.waiting(), c.waiting) << c.name << ", judgement " << i;
        }
    }
}

TEST(Interval, a_sample_needs_its_time_and_its_calls_both)
{
    struct Case {
        const char* name;
        std::size_t calls;
        std::chrono::microseconds apart;
        bool sampled;
    };
    const Case cases[] = {
        {"five calls over 30 ms", 5, 6000us, false},
        {"32 calls within a millisecond", 32, 30us, false},
        {"32 calls over 32 ms", 32, 1000us, true},
    };
    for (const Case& c : cases) {
        Interval interval;
        Interval::Clock::time_point now{};
        interval.restart(now);
        bool sampled = false;
        for (std::size_t i = 0; i < c.calls; ++i) {
            now += c.apart;
            if (interval.add({.device = share, .folder = true, .calls = 1, .watched = 1, .waits = 1, .took = 1ms}, now))
                sampled = true;
        }
        EXPECT_EQ(sampled, c.sampled) << c.name;
    }
}
