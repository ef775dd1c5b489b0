// How many workers read ahead and how many statuses a request carries,
// decided from streams of completions alone.
#include "walk/pace.h"

#include <algorithm>
#include <cmath>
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

TEST(Interval, counts_the_calls_a_second_and_in_flight_as_they_took)
{
    struct Call {
        std::chrono::microseconds took;
        std::size_t calls = 1;  // watched, all of them
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;  // one completion a millisecond, over and over
        double in_flight;
    };
    const Case cases[] = {
        {"every call a round trip of a millisecond", {{1000us}}, 1},
        {"calls queued after the first: four times as long", {{1000us}, {4000us}, {4000us}, {4000us}}, 3.25},
        // Little's law whatever the calls: those from a cache are in flight for little time.
        {"statuses answered from a cache beside folder reads", {{2000us}, {2us}}, 1},
        {"a request of four calls", {{8000us, 4}}, 8},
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
            if (auto sample = interval.add(
                    {.device = share, .calls = call.calls, .watched = call.calls, .waits = call.calls, .took = call.took},
                    now))
                last = sample;
        }
        ASSERT_TRUE(last) << c.name;
        EXPECT_NEAR(last->rate, 1000.0 * calls_each / static_cast<double>(c.calls.size()), 60) << c.name;
        EXPECT_NEAR(last->in_flight, c.in_flight, c.in_flight / 10) << c.name;
    }
}

namespace {

// A device as the limit sees it: what an interval shows with so many
// workers, the interval's number given for a device that changes.
using Device = std::function<Sample(std::size_t workers, std::size_t interval)>;

// The workers the limit asks for after each interval.
std::vector<std::size_t> workers_followed(const Device& device, std::size_t intervals)
{
    InFlightLimit limit(1, first_workers_waiting, most_workers_anywhere);
    std::vector<std::size_t> workers;
    for (std::size_t i = 0; i < intervals; ++i) {
        limit.update(device(limit.workers(), i));
        workers.push_back(limit.workers());
    }
    return workers;
}

// Every worker has a call out; the device answers `overlapping` at once,
// each in a round trip of a millisecond, and the others wait their turn there.
Sample answering(std::size_t overlapping, std::size_t workers)
{
    return {.rate = 1000 * static_cast<double>(std::min(workers, overlapping)), .in_flight = static_cast<double>(workers)};
}

// A share whose client answers more at once the more it is asked, each call
// taking longer as more are in flight: completions rise as the square root
// of the calls in flight (a share mounted afresh, a folder's lookups one at
// a time across many folders).
Sample slower_yet_more(std::size_t workers)
{
    return {.rate = 1000 * std::sqrt(static_cast<double>(workers)), .in_flight = static_cast<double>(workers)};
}

// The same, a fifth from a cache: each of those calls is answered at once.
Sample cached_beside_a_far_end(std::size_t workers)
{
    const Sample far = slower_yet_more(workers);
    return {.rate = far.rate * 5 / 4, .in_flight = far.in_flight};
}

// `sample` off by up to a fifth either way, as one interval's folders and
// files make it, the same for the same interval.
Sample jittered(Sample sample, std::size_t interval)
{
    const double off = static_cast<double>((interval * 2654435761u) % 401) / 1000 - 0.2;
    sample.rate *= 1 + off;
    return sample;
}

// The count the limit stays at most over the intervals from `from` on.
std::size_t mostly(const std::vector<std::size_t>& workers, std::size_t from)
{
    std::map<std::size_t, int> count;
    for (std::size_t i = from; i < workers.size(); ++i) ++count[workers[i]];
    return std::max_element(count.begin(), count.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

}  // namespace

TEST(InFlightLimit, climbs_while_more_workers_complete_more_and_keeps_the_fewest_that_give_as_much)
{
    struct Case {
        const char* name;
        Device device;
        std::size_t fewest, most;  // where it stays, mostly, once settled
    };
    const Case cases[] = {
        {"every worker helps", [](std::size_t w, std::size_t) { return answering(256, w); }, 256, 256},
        {"calls slower as more are in flight, completions still rising",
         [](std::size_t w, std::size_t) { return slower_yet_more(w); }, 256, 256},
        {"a cache beside a far end", [](std::size_t w, std::size_t) { return cached_beside_a_far_end(w); }, 256, 256},
        {"sixty-four at once", [](std::size_t w, std::size_t) { return answering(64, w); }, 64, 96},
        {"eight at once", [](std::size_t w, std::size_t) { return answering(8, w); }, 8, 12},
        {"one at a time", [](std::size_t w, std::size_t) { return answering(1, w); }, 1, 2},
        {"eight at once, then every worker helps",
         [](std::size_t w, std::size_t i) { return answering(i < 200 ? 8 : 256, w); }, 256, 256},
        {"every worker helps, then eight at once",
         [](std::size_t w, std::size_t i) { return answering(i < 200 ? 256 : 8, w); }, 8, 12},
        {"jittery, every worker helps", [](std::size_t w, std::size_t i) { return jittered(answering(256, w), i); },
         256, 256},
        {"jittery, eight at once", [](std::size_t w, std::size_t i) { return jittered(answering(8, w), i); }, 6, 18},
    };
    for (const Case& c : cases) {
        const std::vector<std::size_t> workers = workers_followed(c.device, 600);
        const std::size_t settled = mostly(workers, 400);
        EXPECT_GE(settled, c.fewest) << c.name;
        EXPECT_LE(settled, c.most) << c.name;
        for (std::size_t i = 1; i < workers.size(); ++i)
            EXPECT_LE(workers[i], 2 * workers[i - 1]) << c.name << ": at most twice as many, interval " << i;
    }
}

TEST(InFlightLimit, a_count_the_calls_in_flight_do_not_fill_moves_nothing)
{
    // The walk asks for five at a time: more workers would be idle, fewer
    // would cost nothing, and neither says anything of the device.
    const std::vector<std::size_t> workers = workers_followed(
        [](std::size_t w, std::size_t) {
            const double asked = static_cast<double>(std::min<std::size_t>(w, 5));
            return Sample{.rate = 1000 * asked, .in_flight = asked};
        },
        300);
    for (std::size_t i = 0; i < workers.size(); ++i) EXPECT_EQ(workers[i], first_workers_waiting) << "interval " << i;
}

TEST(InFlightLimit, each_count_is_measured_after_one_interval_let_pass_and_probes_wait_longer_as_they_find_nothing)
{
    // Sixteen workers on a device that answers sixteen at once: each try of
    // more or fewer gives less or nothing.
    InFlightLimit limit(4, 16, 256);
    std::vector<std::string> seen;
    const char* names[] = {"climb", "hold", "up", "down"};
    std::string last;
    for (int i = 0; i < 140; ++i) {
        limit.update(answering(16, limit.workers()));
        std::string now = std::string(names[static_cast<int>(limit.phase())]) + " " + std::to_string(limit.workers());
        if (now != last) seen.push_back(std::to_string(i) + ": " + now);
        last = now;
    }
    // 16 measured (one interval let pass, two counted), then 32: no tenth
    // more, so 16 is held. Held four measurements of two intervals, then
    // probed up (24: no more, back), down (12: less, back), up, down, each
    // probe that finds nothing doubling the measurements held before the next.
    EXPECT_EQ(seen, (std::vector<std::string>{"0: climb 16", "2: climb 32", "5: hold 16", "14: up 24", "17: hold 16",
                                              "34: down 12", "37: hold 16", "70: up 24", "73: hold 16", "138: down 12"}));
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
            if (interval.add({.device = share, .calls = 1, .watched = 1, .waits = 1, .took = 1ms}, now))
                sampled = true;
        }
        EXPECT_EQ(sampled, c.sampled) << c.name;
    }
}

TEST(Pace, trace_says_each_interval_s_calls_a_second_and_in_flight_beside_the_workers)
{
    std::vector<std::string> lines;
    Pace pace({.processors = 8}, [&](const std::string& line) { lines.push_back(line); });
    Pace::Clock::time_point now{};
    // Sixteen calls a millisecond, each out for two: 32 in flight, which
    // fill half of 64 workers and not of 128.
    for (int ms = 0; ms < 200; ++ms, now += 1ms)
        for (int i = 0; i < 16; ++i)
            pace.completed({.device = share, .calls = 1, .watched = 1, .waits = 1, .took = 2ms}, now);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "pace: device 2 its calls wait; climbing, 64 workers");
    EXPECT_EQ(lines.back(), "pace: device 2 measured: 16000 calls a second, 32.0 in flight; climbing, 128 workers");
}

TEST(InFlightLimit, probes_come_at_most_thirty_two_measurements_apart_however_many_found_nothing)
{
    // A device that answers sixteen at once: every probe finds nothing.
    InFlightLimit limit(4, 16, 256);
    std::size_t since = 0, longest = 0;
    for (int i = 0; i < 2000; ++i) {
        limit.update(answering(16, limit.workers()));
        since = limit.phase() == InFlightLimit::Phase::holding ? since + 1 : 0;
        longest = std::max(longest, since);
    }
    // Thirty-two measurements of two intervals, and the one let pass.
    EXPECT_LE(longest, 2u * 32 + 2) << "intervals held in a row";
    EXPECT_GE(longest, 2u * 32) << "intervals held in a row";
}

TEST(InFlightLimit, device_that_slows_down_while_held_climbs_again_at_once)
{
    // Sixteen at once at 100 us a call, held there long enough for the
    // probes to wait their longest; then every call at once at 5 ms: each
    // call holds its worker fifty times longer, and more workers give more.
    InFlightLimit limit(4, 16, 256);
    std::size_t interval = 0;
    const auto device = [&](std::size_t w) {
        if (interval < 600) return Sample{.rate = 10000 * static_cast<double>(std::min<std::size_t>(w, 16)),
                                          .in_flight = static_cast<double>(w)};
        return Sample{.rate = 200 * static_cast<double>(w), .in_flight = static_cast<double>(w)};
    };
    for (; interval < 600; ++interval) limit.update(device(limit.workers()));
    ASSERT_LE(limit.workers(), 24u);
    std::size_t climbed_in = 0;
    for (; interval < 700 && limit.workers() < 256; ++interval, ++climbed_in) limit.update(device(limit.workers()));
    EXPECT_EQ(limit.workers(), 256u);
    // Its fall seen within two measurements (the first may hold intervals
    // from before it), and fifty times the workers asked for in one move.
    EXPECT_LE(climbed_in, 4u) << "intervals to get every worker";
}

TEST(InFlightLimit, device_n_times_slower_while_held_is_given_about_n_times_the_workers_at_once)
{
    // Sixteen workers held on a device that answers sixteen at once; it
    // slows down n times, its fall split across two measurements. Where
    // every call is then answered at once, more workers help: about n times
    // sixteen are asked for in one move (not a doubling a measurement), and
    // the climb goes on from there. Where sixteen at once is all it answers
    // still, the move gives nothing and the count held comes back.
    struct Case {
        const char* name;
        double slower;
        std::size_t overlapping_after;
        std::size_t fewest_asked, kept;
    };
    const Case cases[] = {
        {"three times slower, room for all", 3, 1000, 40, 256},
        {"five times slower, room for all", 5, 1000, 64, 256},
        {"a hundred times slower: the ceiling at once", 100, 1000, 256, 256},
        {"three times slower, no room for more", 3, 16, 40, 16},
    };
    for (const Case& c : cases) {
        InFlightLimit limit(4, 16, 256);
        std::size_t interval = 0;
        const auto device = [&](std::size_t w) {
            const bool slowed = interval >= 300;
            const std::size_t overlapping = slowed ? c.overlapping_after : 16;
            const double per_worker = slowed ? 1000 / c.slower : 1000;
            return Sample{.rate = per_worker * static_cast<double>(std::min(w, overlapping)),
                          .in_flight = static_cast<double>(w)};
        };
        for (; interval < 300; ++interval) limit.update(device(limit.workers()));
        ASSERT_EQ(limit.workers(), 16u) << c.name;
        ASSERT_EQ(limit.phase(), InFlightLimit::Phase::holding) << c.name;
        // The first measurement holds an interval from before the fall, the
        // second none.
        std::size_t most = 0;
        for (; interval < 305; ++interval) {
            limit.update(device(limit.workers()));
            most = std::max(most, limit.workers());
        }
        EXPECT_GE(most, c.fewest_asked) << c.name << ": asked for at once";
        for (; interval < 340; ++interval) limit.update(device(limit.workers()));
        EXPECT_EQ(limit.workers(), c.kept) << c.name << ": kept once measured";
    }
}

TEST(InFlightLimit, probe_that_moves_the_count_makes_the_next_come_soon)
{
    // Sixteen at once until the probes wait their longest, then every
    // worker helps: a probe up finds it, the count climbs to the ceiling,
    // and the next probe (down, at the ceiling) comes after four measurements.
    InFlightLimit limit(4, 16, 256);
    std::size_t interval = 0;
    const auto device = [&](std::size_t w) { return answering(interval < 400 ? 16 : 256, w); };
    for (; interval < 400; ++interval) limit.update(device(limit.workers()));
    for (; interval < 600 && !(limit.workers() == 256 && limit.phase() == InFlightLimit::Phase::holding); ++interval)
        limit.update(device(limit.workers()));
    ASSERT_EQ(limit.workers(), 256u);
    std::size_t held = 0;
    for (; interval < 700 && limit.phase() == InFlightLimit::Phase::holding; ++interval, ++held)
        limit.update(device(limit.workers()));
    EXPECT_EQ(limit.phase(), InFlightLimit::Phase::probing_down);
    EXPECT_LE(held, 2u * 4 + 2) << "intervals held before the next probe";
}
