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
    // Requests waiting for a worker as each completion is taken back.
    std::size_t backlog = 0;
    // Completions a millisecond, given the workers the pace asks for now:
    // how fast the device answers as they change.
    std::function<std::size_t(std::size_t workers)> per_millisecond = [](std::size_t) { return 4; };
};

struct Clocked {
    explicit Clocked(PaceLimits limits) : pace(limits) {}

    Pace pace;
    Pace::Clock::time_point now{};
    std::map<std::size_t, int> time_at;  // milliseconds at each worker count

    void feed(const Stream& stream)
    {
        for (auto end = now + stream.lasting; now < end; now += 1ms) {
            const std::size_t completions = stream.per_millisecond(pace.workers());
            for (std::size_t i = 0; i < completions; ++i)
                pace.completed({.device = stream.device,
                                .calls = 1,
                                .watched = 1,
                                .waits = stream.waiting ? 1u : 0u,
                                .backlog = stream.backlog},
                               now);
            ++time_at[pace.workers()];
        }
    }

    // The worker count it stays at most of two more seconds of `stream`:
    // now and then it tries another.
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
        {"share", {.processors = 8}, {slow_share}, {64, 16, 1}},
        {"share on one processor", {.processors = 1}, {slow_share}, {64, 16, 1}},
        {"share that turns fast", {.processors = 8}, {slow_share, share_now_cached}, {4, 16, 16}},
        {"share mounted below a local folder", {.processors = 8}, {warm_local, slow_share}, {64, 16, 1}},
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
        std::size_t fewest, most;
    };
    const Limit limits[] = {
        {"every worker helps", 64, 64, 64},
        {"the share answers eight at once", 8, 8, 16},
        {"the share answers one at a time", 1, 1, 2},
    };
    for (const Limit& limit : limits) {
        Clocked clocked({.processors = 2});
        // Each worker has one call out at a time, answered within a millisecond.
        const Stream stream{.device = share,
                            .waiting = true,
                            .lasting = 10s,
                            .per_millisecond = [&](std::size_t workers) { return std::min(workers, limit.overlapping); }};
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

namespace {

// What a climb does, interval after interval, given the workers' rate.
struct Climbed {
    std::vector<std::size_t> workers;   // after each interval
    std::vector<std::size_t> tries_at;  // the intervals at which it tried another count
};

Climbed climb_with(const std::function<Sample(std::size_t workers)>& device, std::size_t intervals,
                   std::size_t floor = 1)
{
    Climb climb(floor, Pace::most_workers);
    Climbed climbed;
    for (std::size_t i = 0; i < intervals; ++i) {
        if (climb.update(device(climb.workers())) == Climb::Move::tried) climbed.tries_at.push_back(i);
        climbed.workers.push_back(climb.workers());
    }
    return climbed;
}

// The count it stays at most of the second half of the intervals.
std::size_t mostly(const Climbed& climbed)
{
    std::map<std::size_t, int> intervals_at;
    for (std::size_t i = climbed.workers.size() / 2; i < climbed.workers.size(); ++i) ++intervals_at[climbed.workers[i]];
    return std::max_element(intervals_at.begin(), intervals_at.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

}  // namespace

TEST(Climb, keeps_the_workers_that_raise_the_rate_whatever_waits_for_them)
{
    struct Case {
        const char* name;
        std::size_t overlapping;  // calls the device answers at once
        double backlog;           // requests waiting for a worker
        std::size_t fewest, most;
    };
    const Case cases[] = {
        {"every worker helps, none waits", 64, 0, 64, 64},
        {"eight at once, none waits", 8, 0, 8, 16},
        {"one at a time, none waits", 1, 0, 1, 2},
        // Fewer are tried only while no request waits: more could not be started.
        {"eight at once, requests waiting all along at the most", 8, 1000, 64, 64},
        {"every worker helps, requests waiting", 64, 1000, 64, 64},
    };
    for (const Case& c : cases) {
        const Climbed climbed = climb_with(
            [&](std::size_t workers) {
                return Sample{.rate = 1000.0 * static_cast<double>(std::min(workers, c.overlapping)),
                              .backlog = c.backlog};
            },
            2000);
        EXPECT_GE(mostly(climbed), c.fewest) << c.name;
        EXPECT_LE(mostly(climbed), c.most) << c.name;
    }
}

TEST(Climb, a_try_that_does_not_pay_doubles_the_wait_before_the_next)
{
    // Every worker helps: each try of fewer loses, and is dropped.
    const Climbed climbed = climb_with(
        [](std::size_t workers) { return Sample{.rate = 1000.0 * static_cast<double>(workers), .backlog = 0}; }, 3000);
    ASSERT_GE(climbed.tries_at.size(), 5u);
    std::vector<std::size_t> waits;
    for (std::size_t i = 1; i < climbed.tries_at.size(); ++i) waits.push_back(climbed.tries_at[i] - climbed.tries_at[i - 1]);
    // A try takes four intervals (its settling, its measure, the way back and
    // its settling), one compares, then the wait: 32, 64, 128, 256, no longer.
    for (std::size_t i = 0; i < waits.size(); ++i)
        EXPECT_EQ(waits[i], 5 + std::min<std::size_t>(std::size_t{32} << i, 256)) << "after try " << i + 1;
    EXPECT_EQ(mostly(climbed), 64u);
}

TEST(Pace, more_workers_stay_only_while_they_raise_the_rate_even_with_requests_waiting)
{
    // The share answers four calls at once: past four workers the rate
    // stays where it is, however many requests wait for a worker.
    static constexpr std::size_t overlapping = 4;
    const auto answered = [](std::size_t workers) { return std::min(workers, overlapping); };
    Clocked clocked({.processors = 2});
    clocked.feed({.device = share, .waiting = true, .lasting = 10s, .per_millisecond = answered});
    const Stream backed_up{.device = share, .waiting = true, .lasting = 10s, .backlog = 1000, .per_millisecond = answered};
    clocked.feed(backed_up);
    EXPECT_LE(clocked.mostly(backed_up), 2 * overlapping);
}
