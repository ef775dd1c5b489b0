// Memory running out in the middle of a run. This program replaces the
// global operator new, so that a test can make allocations fail: the large
// ones from a chosen moment on, or the Nth one counted from a start, once or
// from then on, on the run's own thread, on the workers or on any.
#include "listing_checks.h"
#include "listing_run.h"
#include "native_text.h"
#include "passthrough_source.h"
#include "temp_tree.h"
#include "walk/read_queue.h"
#include "walk/spare_names.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <thread>

namespace {

// Allocations of at least this many bytes fail while it is not zero.
std::atomic<std::size_t> failing_from{0};

// Which threads' allocations are counted.
enum class Threads { any, the_runs, workers };

struct FailingAllocation {
    std::atomic<bool> armed{false};
    std::atomic<long> counted{0};
    long fails_at = 0;  // the Nth allocation counted, from 1
    bool from_then_on = false;
    Threads threads = Threads::any;
    std::thread::id runs_thread;
    std::atomic<bool> failed{false};
};
FailingAllocation failing;

// Set while a folder source's system calls run (on Windows a status read
// allocates the path it reads), which may allocate: they give memory running
// out back as their failure.
thread_local bool in_system_calls = false;

bool counted_here()
{
    if (in_system_calls) return false;
    switch (failing.threads) {
    case Threads::any:
        return true;
    case Threads::the_runs:
        return std::this_thread::get_id() == failing.runs_thread;
    case Threads::workers:
        return std::this_thread::get_id() != failing.runs_thread;
    }
    return false;
}

// The bytes allocated and not yet freed, and their peak since it was last reset.
std::atomic<std::size_t> live{0}, peak{0};
// Each block keeps its size in front of it, so that a free knows it.
constexpr std::size_t header = alignof(std::max_align_t);

void* allocate(std::size_t size)
{
    const std::size_t limit = failing_from.load(std::memory_order_relaxed);
    if (limit != 0 && size >= limit) throw std::bad_alloc();
    if (failing.armed.load(std::memory_order_relaxed) && counted_here()) {
        const long n = failing.counted.fetch_add(1) + 1;
        if (n == failing.fails_at || (failing.from_then_on && n > failing.fails_at)) {
            failing.failed = true;
            throw std::bad_alloc();
        }
    }
    auto* block = static_cast<unsigned char*>(std::malloc(header + size));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
    for (std::size_t high = peak.load(std::memory_order_relaxed);
         high < now && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed);) {
    }
    return block + header;
}

void release(void* p) noexcept
{
    if (!p) return;
    unsigned char* block = static_cast<unsigned char*>(p) - header;
    live.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

using namespace listing;

TEST(OutOfMemory, run_fails_naming_the_folder_and_keeps_what_was_written)
{
    TempTree tree;
    tree.folder("top/grande");
    tree.file("top/a.txt", 3);
    // Enough names that reading the folder needs one allocation of over 64 KiB.
    for (int i = 0; i < 5000; ++i) tree.file("top/grande/f" + std::to_string(i));

    const ListingRequest request{tree.at("top"), tree.at("r.txt"), {.list_files = true, .recurse_folders = true}};
    std::string failure;
    try {
        // Memory runs out once the first file entry is written. Statuses are
        // not read ahead, so that the next folder is read only after that.
        process_directory(
            request, [](std::uint64_t, std::uint64_t) { failing_from = 64 * 1024; }, {},
            ReadSettings{.read_ahead = false});
    } catch (const ListingError& e) {
        failure = e.what();
    }
    failing_from = 0;
    EXPECT_EQ(failure, "Memória insuficiente ao ler a pasta " + tree.at("top/grande") + ": Cannot allocate memory");
    EXPECT_EQ(read_file(tree.at("r.txt")),
              native_lines("Local: " + tree.at("top") + "\n\nArquivos:\na.txt\n\nTotal de pastas: 1\n"
                           "Total de arquivos: 1\nVolume total no diretório: 3.00 bytes\n\n"));
}

namespace {

// From now on, the Nth allocation on `threads` fails (with `from_then_on`,
// every one after it too), until it goes; "the run's" is this thread.
struct AllocationsFailing {
    AllocationsFailing(Threads threads, long fails_at, bool from_then_on)
    {
        failing.counted = 0;
        failing.fails_at = fails_at;
        failing.from_then_on = from_then_on;
        failing.threads = threads;
        failing.runs_thread = std::this_thread::get_id();
        failing.failed = false;
        failing.armed = true;
    }
    ~AllocationsFailing() { failing.armed = false; }
    AllocationsFailing(const AllocationsFailing&) = delete;
    AllocationsFailing& operator=(const AllocationsFailing&) = delete;
};

// From now on, every allocation on `threads` fails, until it goes.
struct NothingAllocated : AllocationsFailing {
    explicit NothingAllocated(Threads threads) : AllocationsFailing(threads, 1, true) {}
};

struct Outcome {
    std::string report;
    std::string failure;  // empty when the run completed
    bool failed_allocation = false;
};

Outcome run_failing(const ListingRequest& request, const ReadSettings& reading, long fails_at, bool from_then_on,
                    Threads threads)
{
    Outcome outcome;
    {
        const AllocationsFailing armed(threads, fails_at, from_then_on);
        // Each handler lets go first: copying the failure allocates too.
        try {
            process_directory(request, {}, {}, reading);
        } catch (const ListingError& e) {
            failing.armed = false;
            outcome.failure = e.what();
        } catch (const std::bad_alloc&) {
            failing.armed = false;
            outcome.failure = "std::bad_alloc, not the run's failure";
        }
    }
    outcome.failed_allocation = failing.failed;
    outcome.report = read_file(request.output_path);
    return outcome;
}

}  // namespace

TEST(OutOfMemory, allocation_failing_anywhere_gives_the_whole_report_or_the_message)
{
    TempTree tree;
    tree.folder("top/a/b");
    tree.folder("top/c");
    tree.file("top/one", 1);
    tree.file("top/a/two", 2);
    tree.file("top/a/b/three", 3);
    tree.file("top/c/four", 4);
    const ListingOptions everything{true, true, true, true, true, true};
    const ListingRequest request{tree.at("top"), tree.at("r.txt"), everything};
    process_directory(request, {});
    const std::string whole = read_file(request.output_path);

    const std::pair<const char*, ReadSettings> modes[] = {
        {"one by one", {.read_ahead = false}},
        {"read ahead by one thread", {.threads = 1}},
        {"read ahead by four threads", {.threads = 4}},
    };
    const std::pair<const char*, Threads> where[] = {
        {"on any thread", Threads::any}, {"on the run's thread", Threads::the_runs}, {"on a worker", Threads::workers}};
    for (const auto& [mode, reading] : modes) {
        for (const auto& [thread, threads] : where) {
            for (const bool from_then_on : {false, true}) {
                // Every allocation in turn, until one past the last of the run.
                for (long n = 1;; ++n) {
                    const Outcome outcome = run_failing(request, reading, n, from_then_on, threads);
                    const std::string which = std::string(mode) + ", " + thread + ", allocation " + std::to_string(n) +
                                              (from_then_on ? " and all after it" : " alone");
                    if (!outcome.failed_allocation) {
                        EXPECT_EQ(outcome.failure, "") << which;
                        break;
                    }
                    if (outcome.failure.empty()) {
                        EXPECT_EQ(outcome.report, whole) << which;
                    } else {
                        // Named where it ran out, or by the run's folder, made
                        // before it started; or, when not even that could be
                        // made, by the message made as the program started.
                        EXPECT_TRUE(outcome.failure.starts_with("Memória insuficiente ao ler a pasta " + tree.at("top")) ||
                                    outcome.failure == "Memória insuficiente: Cannot allocate memory")
                            << which << ": " << outcome.failure;
                        EXPECT_TRUE(whole.starts_with(outcome.report)) << which << ": " << outcome.report;
                    }
                }
            }
        }
    }
}

TEST(OutOfMemory, workers_running_out_cost_the_workers_not_the_run)
{
    TempTree tree;
    tree.folder("top");
    for (int i = 0; i < 12; ++i) {
        tree.folder("top/d" + std::to_string(i) + "/e");
        tree.file("top/d" + std::to_string(i) + "/e/f", i);
    }
    const ListingRequest request{tree.at("top"), tree.at("r.txt"), {true, true, true, true, true, true}};
    process_directory(request, {}, {}, ReadSettings{.read_ahead = false});
    const std::string whole = read_file(request.output_path);

    const std::pair<const char*, ReadSettings> modes[] = {
        {"as many workers as the device calls for", {}},
        {"read ahead by four threads", {.threads = 4}},
        {"read ahead by 64 threads", {.threads = 64}},
    };
    for (const auto& [mode, reading] : modes) {
        // Every allocation on a worker fails, from the first one on: what one
        // by one can do, the run's own thread does.
        const Outcome outcome = run_failing(request, reading, 1, true, Threads::workers);
        EXPECT_EQ(outcome.failure, "") << mode;
        EXPECT_EQ(outcome.report, whole) << mode;
    }
}

TEST(OutOfMemory, folder_of_many_files_read_ahead_holds_little_more_than_one_by_one)
{
#ifdef _WIN32
    GTEST_SKIP() << "the folder listing brings every status: none is read ahead";
#endif
    TempTree tree;
    tree.folder("top");
    for (int i = 0; i < 40000; ++i) tree.file("top/file number " + std::to_string(i));
    const ListingRequest request{tree.at("top"), tree.at("r.txt"), {true, true, true, true, true, true}};
    const auto peak_of = [&](const ReadSettings& reading) {
        peak = live.load();
        const std::size_t before = peak;
        process_directory(request, {}, {}, reading);
        return peak - before;
    };
    const std::size_t one_by_one = peak_of({.read_ahead = false});
    // What is read ahead of the report is bounded (a few thousand statuses),
    // whatever the folder holds.
    constexpr std::size_t most_more = 4 * 1024 * 1024;
    for (const auto& [mode, reading] : reading_ahead_modes)
        EXPECT_LE(peak_of(reading), one_by_one + most_more) << mode << "; one by one " << one_by_one << " bytes";
}

namespace {

// The platform's folder source, whose status reads wait while it is closed.
// The wait spins: a condition's wait may allocate on the waiting thread
// (Windows), which would be counted as the worker's.
class GatedSource final : public PassThroughSource {
public:
    std::error_code status(const Folder& folder, const char* name, FileStatus& out,
                           FileIdentity& identity) const override
    {
        ++begun_;
        while (!open_) std::this_thread::yield();
        in_system_calls = true;
        const std::error_code reason = PassThroughSource::status(folder, name, out, identity);
        in_system_calls = false;
        return reason;
    }
    void set_open(bool open) const { open_ = open; }
    void wait_until_begun(int reads) const
    {
        while (begun_ < reads) std::this_thread::yield();
    }

private:
    mutable std::atomic<bool> open_{true};
    mutable std::atomic<int> begun_{0};
};

}  // namespace

TEST(OutOfMemory, workers_allocate_nothing_while_requests_are_in_flight)
{
    // A worker hands a completion back in a path that cannot fail: room for
    // it is made as it is asked for, however many are in hand, and whatever
    // the asker took back meanwhile (nothing, while every one is out).
    TempTree tree;
    tree.folder("top");
    tree.file("top/f", 1);
    Folder opened;
    ASSERT_FALSE(system_folder_source().open(tree.at("top"), opened));
    const auto top = std::make_shared<const Folder>(std::move(opened));
    auto gated = std::make_shared<GatedSource>();
    ReadQueue queue(gated, Pace(PaceLimits{.processors = 8, .workers = 4}));
    const auto request = [&] {
        StatusRead read{.in = top, .names = std::string("f") + '\0'};
        read.statuses.resize(1);
        return std::make_unique<ReadRequest>(ReadRequest{.read = std::move(read)});
    };
    // The four workers started first, each held in a read: a thread's start
    // allocates on the thread (Windows).
    {
        std::vector<Asked> started;
        gated->set_open(false);
        for (int i = 0; i < 4; ++i) started.push_back(queue.ask(request()));
        gated->wait_until_begun(4);
        gated->set_open(true);
        for (const Asked& each : started) queue.wait(each.get());
        while (queue.take_done()) {
        }
    }
    std::size_t failed = 0;
    for (std::size_t burst = 1; burst <= 40; ++burst) {
        std::vector<std::unique_ptr<ReadRequest>> made;
        for (std::size_t i = 0; i < burst; ++i) made.push_back(request());
        std::vector<Asked> asked;
        asked.reserve(burst);
        gated->set_open(false);
        const NothingAllocated on_workers(Threads::workers);
        for (auto& each : made) asked.push_back(queue.ask(std::move(each)));
        EXPECT_EQ(queue.take_done(), nullptr) << "a burst of " << burst;
        gated->set_open(true);
        for (const Asked& each : asked) queue.wait(each.get());
        while (ReadRequest* done = queue.take_done()) failed += done->failure ? 1 : 0;
        EXPECT_FALSE(failing.failed) << "a worker allocated, a burst of " << burst;
    }
    EXPECT_EQ(failed, 0u);
}

TEST(OutOfMemory, worker_whose_thread_cannot_be_started_leaves_the_others_to_serve_every_request)
{
    // Each allocation of the asker's in turn fails as it asks for eight reads
    // held at the gate, the first four each starting a worker. Where it is a
    // worker's start, those started go on, at most half as many from then
    // on, every request is served, and the place claimed for the worker that
    // never ran is given back (the queue asserts so as it joins its workers).
    TempTree tree;
    tree.folder("top");
    for (int i = 0; i < 8; ++i) tree.file("top/f" + std::to_string(i), i);
    Folder opened;
    ASSERT_FALSE(system_folder_source().open(tree.at("top"), opened));
    const auto top = std::make_shared<const Folder>(std::move(opened));
    bool a_start_failed = false;
    for (long n = 1;; ++n) {
        const std::string which = "allocation " + std::to_string(n);
        auto gated = std::make_shared<GatedSource>();
        ReadQueue queue(gated, Pace(PaceLimits{.processors = 8, .workers = 4}));
        std::vector<Asked> asked;
        asked.reserve(8);
        bool failed = false;
        gated->set_open(false);
        {
            const AllocationsFailing nth(Threads::the_runs, n, false);
            for (int i = 0; i < 8; ++i) {
                try {
                    StatusRead read{.in = top, .first_file = static_cast<std::size_t>(i)};
                    read.names = "f" + std::to_string(i) + '\0';
                    read.statuses.resize(1);
                    asked.push_back(queue.ask(std::make_unique<ReadRequest>(ReadRequest{.read = std::move(read)})));
                } catch (const std::bad_alloc&) {
                    // Short of memory for the request or its room in the queue: not asked.
                }
            }
            failed = failing.failed;
        }
        if (queue.workers() < 4) a_start_failed = true;
        gated->set_open(true);
        for (const Asked& each : asked) queue.wait(each.get());
        while (queue.take_done()) {
        }
        for (const Asked& each : asked) {
            const StatusRead& read = std::get<StatusRead>(each->read);
            EXPECT_FALSE(read.statuses[0].failure) << which;
            EXPECT_EQ(read.statuses[0].status.size, read.first_file) << which;
        }
        EXPECT_GE(asked.size(), 7u) << which;
        if (!failed) break;
    }
    EXPECT_TRUE(a_start_failed) << "no allocation was a worker's start";
}

TEST(OutOfMemory, spare_names_kept_past_their_bounds_allocate_nothing)
{
    SpareNames spare;
    // More names, and more vectors with room, than it keeps.
    std::vector<std::vector<std::string>> listings;
    for (std::size_t i = 0; i < SpareNames::most_vectors + 8; ++i) {
        std::vector<std::string>& names = listings.emplace_back();
        names.reserve(SpareNames::most_kept_capacity);
        for (std::size_t j = 0; j < 80; ++j) names.push_back(std::string(40, 'n'));
    }
    const NothingAllocated here(Threads::the_runs);
    for (std::vector<std::string>& names : listings) spare.keep(std::move(names));
    EXPECT_FALSE(failing.failed);
}
