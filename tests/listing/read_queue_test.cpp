// The queue of reads on its own: every request comes back once, with what
// it read, however many workers; and one unwanted in any state is dropped
// with what it holds, never handed back. Beside it, one folder's statuses
// asked for ahead, within their bounds.
#include "eventually.h"
#include "passthrough_source.h"
#include "temp_tree.h"
#include "walk/processor_use.h"
#include "walk/read_queue.h"
#include "walk/status_reads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include "share_answerer.h"
#endif

using namespace listing;

namespace {

// The platform's folder source, whose status calls wait at a gate the test
// opens, and tell the test when one has begun.
class GatedSource final : public PassThroughSource {
public:
    std::error_code status(const Folder& folder, const char* name, FileStatus& out,
                           FileIdentity& identity) const override
    {
        std::unique_lock lock(mutex_);
        ++begun_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        lock.unlock();
        return PassThroughSource::status(folder, name, out, identity);
    }

    void wait_until_begun() const
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return begun_ > 0; });
    }
    void open_gate() const
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int begun_ = 0;
    mutable bool open_ = false;
};

ReadQueue queue_with(std::size_t workers, std::shared_ptr<const FolderSource> source = {})
{
    return ReadQueue(std::move(source), Pace(PaceLimits{.processors = 8, .workers = workers,
                                                        .one_by_one = workers == 0}));
}

std::shared_ptr<const Folder> open_folder(const std::string& path)
{
    Folder folder;
    EXPECT_FALSE(system_folder_source().open(path, folder)) << path;
    return std::make_shared<const Folder>(std::move(folder));
}

// A request for the statuses of `names` in `in`.
std::unique_ptr<ReadRequest> statuses_of(const std::shared_ptr<const Folder>& in, std::size_t first_file,
                                         const std::vector<std::string>& names)
{
    StatusRead read{.in = in, .first_file = first_file};
    for (const std::string& name : names) read.names.append(name).push_back('\0');
    read.statuses.resize(names.size());
    return std::make_unique<ReadRequest>(ReadRequest{.read = std::move(read)});
}

}  // namespace

TEST(ReadQueue, every_request_comes_back_once_with_what_it_read_whatever_the_workers)
{
    TempTree tree;
    tree.folder("top/sub/below");
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i) {
        names.push_back(std::to_string(i).insert(0, 1, 'f'));
        tree.file("top/" + names.back(), i);
    }
    for (const std::size_t workers : {0, 1, 4, 64}) {
        ReadQueue queue = queue_with(workers);
        const std::shared_ptr<const Folder> top = open_folder(tree.at("top"));
        std::vector<Asked> asked;
        for (std::size_t from = 0; from < names.size(); from += 7) {
            const std::size_t to = std::min(from + 7, names.size());
            asked.push_back(queue.ask(statuses_of(top, from, {names.begin() + from, names.begin() + to})));
        }
        asked.push_back(queue.ask(std::make_unique<ReadRequest>(ReadRequest{.read = FolderRead{.in = top, .name = "sub"}})));

        std::map<const ReadRequest*, int> came_back;
        for (const Asked& request : asked) {
            queue.wait(request.get());
            while (ReadRequest* done = queue.take_done()) ++came_back[done];
        }
        EXPECT_EQ(queue.in_hand(), 0u) << workers << " workers";
        for (const Asked& request : asked) {
            EXPECT_EQ(came_back[request.get()], 1) << workers << " workers";
            EXPECT_FALSE(request->failure) << workers << " workers";
            if (const StatusRead* read = request->status_read()) {
                for (std::size_t i = 0; i < read->statuses.size(); ++i)
                    EXPECT_EQ(read->statuses[i].status.size, read->first_file + i) << workers << " workers";
            } else {
                const FolderRead& folder = std::get<FolderRead>(request->read);
                EXPECT_EQ(folder.listing.dirs, std::vector<std::string>{"below"}) << workers << " workers";
                EXPECT_EQ(folder.in, nullptr) << "the parent is let go once it has served, " << workers << " workers";
            }
        }
    }
}

#ifdef __linux__
namespace {

std::size_t threads_of_this_process()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace

TEST(ReadQueue, starts_only_the_workers_its_waiting_requests_need_of_the_most_the_pace_allows)
{
    TempTree tree;
    tree.folder("top");
    tree.file("top/f", 1);
    auto gated = std::make_shared<GatedSource>();
    // ThreadSanitizer starts a thread of its own with the process's first
    // thread: start one first, so that only the queue's are counted.
    std::thread([] {}).join();
    const std::size_t before = threads_of_this_process();
    {
        ReadQueue queue = queue_with(64, gated);
        ASSERT_EQ(queue.workers(), 64u);
        const std::shared_ptr<const Folder> top = open_folder(tree.at("top"));
        // Three requests held in their calls: three workers, not 64.
        std::vector<Asked> asked;
        for (int i = 0; i < 3; ++i) asked.push_back(queue.ask(statuses_of(top, 0, {"f"})));
        gated->wait_until_begun();
        ASSERT_TRUE(eventually([&] { return threads_of_this_process() >= before + 3; }));
        EXPECT_EQ(threads_of_this_process(), before + 3);
        gated->open_gate();
        for (const Asked& request : asked) queue.wait(request.get());
        while (queue.take_done()) {
        }
    }
    // A thread joined leaves the process's list of threads a moment after.
    EXPECT_TRUE(eventually([&] { return threads_of_this_process() == before; }))
        << "every worker is joined with the queue: " << threads_of_this_process() << " threads, " << before << " before";
}
#endif

TEST(ReadQueue, request_unwanted_in_any_state_is_dropped_with_its_folder_and_never_handed_back)
{
    TempTree tree;
    tree.folder("top");
    tree.file("top/a", 1);
    enum class When { queued, running, done, taken };
    const std::pair<const char*, When> cases[] = {
        {"unwanted while it waits for a worker", When::queued},
        {"unwanted while a worker is in it", When::running},
        {"unwanted once done, before it is taken", When::done},
        {"unwanted once taken", When::taken},
    };
    for (const auto& [name, when] : cases) {
        const auto source = std::make_shared<GatedSource>();
        if (when != When::running) source->open_gate();
        // No worker: a request waits until it is waited for.
        ReadQueue queue = queue_with(when == When::queued ? 0 : 1, source);
        std::weak_ptr<const Folder> folder;
        Asked request;
        {
            const std::shared_ptr<const Folder> top = open_folder(tree.at("top"));
            folder = top;
            request = queue.ask(statuses_of(top, 0, {"a"}));
        }
        if (when == When::running) source->wait_until_begun();
        if (when == When::done || when == When::taken) queue.wait(request.get());
        if (when == When::taken) {
            ASSERT_EQ(queue.take_done(), request.get()) << name;
        }
        request.reset();
        EXPECT_EQ(queue.in_hand(), 0u) << name;
        if (when == When::running) {
            // Held by the worker until it comes back; then dropped there.
            source->open_gate();
            EXPECT_TRUE(eventually([&] { return folder.expired(); })) << name;
        }
        EXPECT_TRUE(folder.expired()) << name;
        EXPECT_EQ(queue.take_done(), nullptr) << name;
    }
}

TEST(ReadQueue, completion_unwanted_after_another_was_taken_with_it_is_dropped_and_never_handed_back)
{
    TempTree tree;
    tree.folder("one");
    tree.folder("two");
    tree.file("one/a", 1);
    tree.file("two/b", 2);
    // No worker: each request runs as it is waited for, and both wait to be taken.
    ReadQueue queue = queue_with(0);
    std::weak_ptr<const Folder> folders[2];
    Asked asked[2];
    for (int i = 0; i < 2; ++i) {
        const std::shared_ptr<const Folder> folder = open_folder(tree.at(i == 0 ? "one" : "two"));
        folders[i] = folder;
        asked[i] = queue.ask(statuses_of(folder, 0, {i == 0 ? "a" : "b"}));
    }
    for (const Asked& request : asked) queue.wait(request.get());
    ReadRequest* taken = queue.take_done();
    ASSERT_NE(taken, nullptr);
    const int other = taken == asked[0].get() ? 1 : 0;
    asked[other].reset();
    EXPECT_EQ(queue.in_hand(), 0u);
    EXPECT_TRUE(folders[other].expired()) << "what it held is let go with it";
    EXPECT_EQ(queue.take_done(), nullptr) << "an unwanted completion is never handed back";
}

TEST(StatusReads, asks_for_no_more_statuses_than_their_bounds_however_many_requests_the_queue_takes)
{
    struct Case {
        const char* name;
        std::size_t files, name_size, per_request;
    };
    // A share's one status a request and a local disk's runs; names short,
    // and long enough that the bytes of the requests bound them first.
    const Case cases[] = {
        {"one a request", 40000, 20, 1},
        {"runs of 16", 40000, 20, 16},
        {"long names", 20000, 1000, 16},
    };
    for (const Case& c : cases) {
        // No worker: nothing asked for is executed, so all of it is held.
        ReadQueue queue = queue_with(0);
        const auto folder = std::make_shared<const Folder>();
        FolderListing listing;
        std::vector<std::string> files;
        for (std::size_t i = 0; i < c.files; ++i) files.push_back(std::string(c.name_size, 'n') + std::to_string(i));
        Ahead ahead(1024);
        {
            StatusReads statuses;
            statuses.ask(queue, ahead, folder, listing, files, c.per_request, c.files);
            const std::size_t asked = queue.in_hand() * c.per_request;
            EXPECT_GT(asked, 0u) << c.name;
            EXPECT_EQ(ahead.statuses, asked) << c.name;
            EXPECT_LE(asked, Ahead::most_statuses + c.per_request) << c.name;
            // Each status holds its name and more.
            EXPECT_LE(asked * (c.name_size + 1), Ahead::most_status_bytes + c.per_request * (c.name_size + 1))
                << c.name;
            // Asked again with nothing passed: nothing more.
            statuses.ask(queue, ahead, folder, listing, files, c.per_request, c.files);
            EXPECT_EQ(queue.in_hand() * c.per_request, asked) << c.name;
            // The caller past the first request: that one is let go.
            const std::size_t before = ahead.statuses;
            EXPECT_NE(statuses.wait_for(queue, c.per_request, [&] { while (queue.take_done()) {} }), nullptr) << c.name;
            EXPECT_EQ(ahead.statuses, before - c.per_request) << c.name;
        }
        // Every request let go with the folder's statuses.
        EXPECT_EQ(ahead.statuses, 0u) << c.name;
        EXPECT_EQ(ahead.status_bytes, 0u) << c.name;
        EXPECT_EQ(queue.in_hand(), 0u) << c.name;
    }
}

namespace {

// The platform's folder source, whose opens of a subfolder fail as memory
// running out does.
class ShortOfMemorySource final : public PassThroughSource {
public:
    std::error_code open_child(const Folder&, const std::string&, const std::string&, Folder&) const override
    {
        return std::make_error_code(std::errc::not_enough_memory);
    }
};

}  // namespace

TEST(ReadQueue, idle_worker_takes_a_request_asked_after_it_went_idle)
{
    TempTree tree;
    tree.folder("top");
    tree.file("top/f", 1);
    ReadQueue queue = queue_with(1);
    const std::shared_ptr<const Folder> top = open_folder(tree.at("top"));
    // The worker takes the first and hands it back; once the completion is
    // taken, the worker is waiting for work (it lets the lock go there).
    const Asked first = queue.ask(statuses_of(top, 0, {"f"}));
    ASSERT_TRUE(eventually([&] { return queue.take_done() != nullptr; }));
    // Nobody waits for the second: only the worker, woken, makes it.
    const Asked second = queue.ask(statuses_of(top, 0, {"f"}));
    EXPECT_TRUE(eventually([&] { return queue.take_done() != nullptr; })) << "the idle worker was not woken";
}

TEST(ReadQueue, is_at_rest_only_once_no_request_waits_or_runs)
{
    TempTree tree;
    tree.folder("top");
    tree.file("top/f", 1);
    auto gated = std::make_shared<GatedSource>();
    ReadQueue queue = queue_with(1, gated);
    EXPECT_TRUE(queue.resting()) << "nothing asked";
    const std::shared_ptr<const Folder> top = open_folder(tree.at("top"));
    const Asked asked = queue.ask(statuses_of(top, 0, {"f"}));
    gated->wait_until_begun();
    EXPECT_FALSE(queue.resting()) << "one running, none waiting";
    gated->open_gate();
    ASSERT_TRUE(eventually([&] { return queue.resting(); }));
    EXPECT_NE(queue.take_done(), nullptr);
}

TEST(ReadQueue, read_short_of_memory_halves_the_workers_the_queue_followed)
{
    TempTree tree;
    tree.folder("top/sub");
    auto source = std::make_shared<ShortOfMemorySource>();
    ReadQueue queue = queue_with(8, source);
    ASSERT_EQ(queue.workers(), 8u);
    const std::shared_ptr<const Folder> top = open_folder(tree.at("top"));
    const Asked read = queue.ask(std::make_unique<ReadRequest>(ReadRequest{.read = FolderRead{.in = top, .name = "sub"}}));
    queue.wait(read.get());
    while (queue.take_done()) {
    }
    EXPECT_EQ(read->failure, std::errc::not_enough_memory);
    EXPECT_EQ(queue.workers(), 4u) << "half of the eight it followed with, not none";
}

#ifdef __linux__
namespace {

// A share whose status reads are answered from its far end (each caller
// asleep until then), or at once, as a share answers from its cache.
class ShareSource final : public PassThroughSource {
public:
    std::atomic<bool> from_its_cache{false};

    std::error_code status(const Folder& folder, const char* name, FileStatus& out,
                           FileIdentity& identity) const override
    {
        if (!from_its_cache) far_end_.wait_for_answer();
        return PassThroughSource::status(folder, name, out, identity);
    }

private:
    ShareAnswerer far_end_;
};

}  // namespace

TEST(ReadQueue, workers_ended_as_the_pace_went_down_start_again_as_it_goes_up)
{
    // The pace tells a share by its calls sleeping, which only a system
    // that counts a thread's sleeps shows: under Wine a call is judged by its time.
    if (!SleepWatch::tells_sleeping_from_running()) GTEST_SKIP() << "calls told apart by their time alone";
    TempTree tree;
    tree.folder("top");
    tree.file("top/f", 1);
    auto share = std::make_shared<ShareSource>();
    std::thread([] {}).join();  // ThreadSanitizer's own thread, started with the first
    const std::size_t before = threads_of_this_process();
    ReadQueue queue(share, Pace(PaceLimits{.processors = 2}));
    const std::shared_ptr<const Folder> top = open_folder(tree.at("top"));
    // The asker keeps many requests in hand, taking back what is done, until
    // `settled` holds (or the deadline passes).
    std::vector<Asked> in_hand;
    const auto keep_asking = [&](const std::function<bool()>& settled) {
        return eventually([&] {
            while (in_hand.size() < 512) in_hand.push_back(queue.ask(statuses_of(top, 0, {"f"})));
            queue.wait(in_hand.front().get(), true);
            while (ReadRequest* done = queue.take_done())
                in_hand.erase(std::find_if(in_hand.begin(), in_hand.end(), [&](const Asked& a) { return a.get() == done; }));
            return settled();
        });
    };
    // A share whose calls sleep: many workers start (eight running at once
    // will do: on a machine too busy to run them all the pace soon finds
    // that more do not help, and sheds them).
    const auto many_running = [&] { return threads_of_this_process() >= before + 8; };
    ASSERT_TRUE(keep_asking(many_running)) << threads_of_this_process() - before << " threads";
    // Answered from its cache, its calls compute: the workers but one end.
    share->from_its_cache = true;
    ASSERT_TRUE(keep_asking([&] { return queue.workers() <= 1 && threads_of_this_process() <= before + 2; }))
        << threads_of_this_process() - before << " threads, the pace asking for " << queue.workers();
    // Its calls sleep again: the workers that ended start again in their places.
    share->from_its_cache = false;
    EXPECT_TRUE(keep_asking(many_running))
        << threads_of_this_process() - before << " threads, the pace asking for " << queue.workers();
}
#endif
