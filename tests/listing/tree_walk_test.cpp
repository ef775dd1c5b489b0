#include "eventually.h"
#include "listing_checks.h"
#include "listing_error.h"
#include "path_rules.h"
#include "slowed/slowed_folder_source.h"
#include "tree_walk.h"
#include "walk/pace.h"
#include "walk/processor_use.h"
#include "walk/read_queue.h"
#include "walk/walk_node.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <gtest/gtest.h>
#include <utility>

using namespace listing;

TEST(TreeWalk, produces_folders_in_pre_order_with_their_entries)
{
    TempTree tree;
    tree.folder("top/a/deep");
    tree.folder("top/b");
    tree.file("top/one.txt", 3);
    tree.file("top/.hidden");
    tree.file("top/a/two.txt");
    tree.file("top/a/deep/three.txt");

    const std::vector<FolderEntry> folders = walk_all(tree.at("top"));
    EXPECT_EQ(folders, reference_walk(tree.at("top")));
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0].root, tree.at("top"));
    EXPECT_EQ(folders[0].files.size(), 2u) << "hidden files are entries like any other";
    // a's whole subtree comes right after a
    const auto roots = roots_of(folders);
    const auto a = std::find(roots.begin(), roots.end(), tree.at("top/a"));
    ASSERT_NE(a, roots.end());
    EXPECT_EQ(*(a + 1), tree.at("top/a/deep"));
}

TEST(TreeWalk, join_rule_adds_no_separator_after_a_trailing_one)
{
    TempTree tree;
    tree.folder("top/sub/inner");
    const std::string start = tree.at("top") + path_separator;
    EXPECT_EQ(roots_of(walk_all(start)), (std::vector<std::string>{start, start + "sub", tree.at("top/sub/inner")}));
}

TEST(TreeWalk, few_descriptors_give_the_same_walk)
{
    TempTree tree;
    tree.folder("top");
    make_branching_tree(tree, "top", 6);
    const std::vector<FolderEntry> expected = reference_walk(tree.at("top"));
    ASSERT_EQ(expected.size(), 127u);
    for (const bool folders_ahead : {false, true}) {
        for (std::size_t budget : {1, 2, 3, 64})
            EXPECT_EQ(walk_all(tree.at("top"), budget, folders_ahead), expected)
                << "budget " << budget << (folders_ahead ? ", folders read ahead" : "");
    }
}


namespace {

struct Walked {
    std::vector<std::string> roots;  // produced before the walk ended
    std::string failure;
};

Walked walk_until_the_end(const std::string& path, ReadSettings reading)
{
    Walked walked;
    try {
        TreeWalk walk(path, {.reading = std::move(reading)});
        while (const FolderEntry* folder = walk.next()) walked.roots.push_back(folder->root);
    } catch (const ListingError& e) {
        walked.failure = e.what();
    }
    return walked;
}

}  // namespace

TEST(TreeWalk, folder_failing_while_read_ahead_ends_the_walk_where_one_by_one_does)
{
    TempTree tree;
    tree.folder("top");
    make_branching_tree(tree, "top", 5);
    const std::string failing = tree.at("top/left/right/left");
    const std::vector<std::string> all = roots_of(reference_walk(tree.at("top")));
    const auto at = std::find(all.begin(), all.end(), failing);
    ASSERT_NE(at, all.end());
    const std::vector<std::string> before(all.begin(), at);
    // Everything but the failing folder's subtree (the branching tree names
    // every folder below it with its path as a prefix).
    std::vector<std::string> without;
    for (const std::string& root : all)
        if (!root.starts_with(failing)) without.push_back(root);

    struct Case {
        std::error_code reason;
        Walked expected;
    };
    std::vector<Case> cases;
    // A device that fails, or a share that stops answering or answers
    // "invalid parameter" or "no such process" (which only the process file
    // system means as gone), ends the walk naming the folder.
    for (const std::errc failed : {std::errc::io_error, std::errc::not_connected, std::errc::timed_out,
                                   std::errc::invalid_argument, std::errc::no_such_process}) {
        const std::error_code reason = std::make_error_code(failed);
        cases.push_back({reason, {before, "Não foi possível abrir a pasta " + failing + ": " + reason.message()}});
    }
    // A folder this user may not open, or one gone, is left out with
    // everything below it.
    for (const std::errc left_out : {std::errc::permission_denied, std::errc::no_such_file_or_directory})
        cases.push_back({std::make_error_code(left_out), {without, ""}});
    for (const Case& c : cases) {
        for (const auto& [mode, settings] : reading_modes) {
            ReadSettings reading = settings;
            reading.source = slowed_folder_source({.per_call = std::chrono::microseconds(200),
                                                   .failing_folder = failing, .failure = c.reason});
            const Walked walked = walk_until_the_end(tree.at("top"), reading);
            EXPECT_EQ(walked.roots, c.expected.roots) << mode << ", " << c.reason.message();
            EXPECT_EQ(walked.failure, c.expected.failure) << mode << ", " << c.reason.message();
        }
    }
}

namespace {

// What a walk gave, step by step: each folder produced, each status read;
// given up after `steps` of them (the walk then goes with what it read
// ahead). A failure ends it too, as the last step.
std::vector<std::string> walk_steps(const std::string& path, const ReadSettings& reading,
                                    const std::shared_ptr<ReadQueue>& queue, std::size_t steps = SIZE_MAX)
{
    std::vector<std::string> done;
    try {
        TreeWalk walk(path, {.reading = reading, .queue = queue});
        while (done.size() < steps) {
            const FolderEntry* folder = walk.next();
            if (!folder) break;
            done.push_back("folder " + folder->root);
            for (std::size_t i = 0; i < folder->files.size() && done.size() < steps; ++i)
                done.push_back("status " + folder->files[i] + " " + std::to_string(walk.status(i).size));
        }
    } catch (const ListingError& e) {
        done.push_back(e.what());
    }
    return done;
}

}  // namespace

TEST(TreeWalk, walk_ended_at_any_point_leaves_no_worker_on_a_folder_it_let_go)
{
    // A folder produced first, then one whose many subfolders are being
    // read ahead below it when the walk ends.
    TempTree tree;
    tree.folder("top/x");
    tree.file("top/x/f");
    tree.folder("top/a");
    tree.file("top/a/ok.txt", 2);
    for (int i = 0; i < 24; ++i) {
        tree.folder("top/a/b" + std::to_string(i));
        tree.file("top/a/b" + std::to_string(i) + "/f1", 1);
        tree.file("top/a/b" + std::to_string(i) + "/f2", 3);
    }
    for (const auto& [mode, settings] : reading_modes) {
        ReadSettings reading = settings;
        // Every folder open and read waits, so that reads are out whenever the walk ends.
        reading.source = slowed_folder_source({.per_call = std::chrono::microseconds(300)});
        const std::shared_ptr<ReadQueue> queue = make_read_queue(reading);
        const std::vector<std::string> whole = walk_steps(tree.at("top"), reading, queue);
        ASSERT_EQ(whole.size(), 27u + 50) << mode;  // folders, then statuses
        for (std::size_t end = 0; end < whole.size(); ++end) {
            const std::vector<std::string> ended = walk_steps(tree.at("top"), reading, queue, end);
            EXPECT_EQ(ended, std::vector<std::string>(whole.begin(), whole.begin() + end)) << mode << ", " << end;
            // The same workers serve the next walk, which sees the whole tree.
            EXPECT_EQ(walk_steps(tree.at("top"), reading, queue), whole) << mode << ", after one ended at " << end;
        }
    }
}

TEST(TreeWalk, walk_given_up_while_every_reader_waits_leaves_the_readers_to_the_next_walk)
{
    TempTree tree;
    tree.folder("top");
    for (int i = 0; i < 200; ++i) tree.folder("top/d" + std::to_string(i) + "/below");
    const std::vector<std::string> expected = roots_of(reference_walk(tree.at("top")));
    // Every reader is in the middle of a slow call when the first walk is given up.
    const ReadSettings reading{.threads = 64,
                               .source = slowed_folder_source({.per_call = std::chrono::milliseconds(20)})};
    for (int produced = 1; produced <= 3; ++produced) {
        const std::shared_ptr<ReadQueue> queue = make_read_queue(reading);
        {
            TreeWalk given_up(tree.at("top"), {.reading = reading, .queue = queue});
            for (int i = 0; i < produced; ++i) ASSERT_NE(given_up.next(), nullptr) << produced;
        }
        TreeWalk next(tree.at("top"), {.reading = reading, .queue = queue});
        std::vector<std::string> roots;
        while (const FolderEntry* folder = next.next()) roots.push_back(folder->root);
        EXPECT_EQ(roots, expected) << "the walk before given up after " << produced << " folders";
    }
}

TEST(TreeWalk, pace_follows_how_the_device_answers_not_how_long_its_calls_take)
{
    // Ten folders of forty subfolders each; the one listed last stands for a
    // share mounted there, so that the walk's first calls are all local.
    TempTree tree;
    std::vector<std::string> tops;
    for (int i = 0; i < 10; ++i) {
        tops.push_back("d" + std::to_string(i));
        for (int j = 0; j < 40; ++j) {
            const std::string below = "top/" + tops.back() + "/s" + std::to_string(j);
            tree.folder(below);
            tree.file(below + "/f");
        }
    }
    const std::string last = tree.at("top/" + in_listing_order(tree.at("top"), tops).back());
    const std::vector<FolderEntry> expected = reference_walk(tree.at("top"));

    // The workers beside the walk's own thread while calls compute.
    const std::uint64_t computing = Pace({.processors = usable_processors()}).workers();
    struct Case {
        std::string name;
        SlowedFolders slowed;
        // The slowed calls in flight at once, at least and at most.
        std::uint64_t fewest, most;
    };
    const Case cases[] = {
        // Calls that keep a processor busy are what a machine too busy to
        // run the walk's threads looks like: no more workers help there.
        {"every folder call computing for 400 µs", {.per_call = std::chrono::microseconds(400), .spinning = true},
         1, computing + 1},
        // Calls that sleep are round trips: many overlap.
        {"a share mounted as the last subfolder", {.per_call = std::chrono::milliseconds(5), .subtree = last},
         computing + 2, most_workers_anywhere + 1},
    };
    for (const Case& c : cases) {
        if (c.slowed.spinning && !SleepWatch::tells_sleeping_from_running()) {
            // Wine: a computing call as slow as a round trip counts as one.
            std::printf("skipped here: %s\n", c.name.c_str());
            continue;
        }
        SlowedFolders slowed = c.slowed;
        slowed.most_in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
        const ReadSettings reading{.source = slowed_folder_source(slowed)};
        std::vector<FolderEntry> walked;
        TreeWalk walk(tree.at("top"), {.reading = reading});
        while (const FolderEntry* folder = walk.next()) walked.push_back(*folder);
        EXPECT_EQ(walked, expected) << c.name;
        EXPECT_GE(slowed.most_in_flight->load(), c.fewest) << c.name;
        EXPECT_LE(slowed.most_in_flight->load(), c.most) << c.name;
    }
}

TEST(TreeWalk, read_ahead_short_of_descriptors_asks_for_fewer_from_then_on)
{
    TempTree tree;
    for (int i = 0; i < 200; ++i) tree.folder("top/f" + std::to_string(i));
    const std::vector<FolderEntry> expected = reference_walk(tree.at("top"));
    // Every open a worker makes fails as a process out of descriptors does;
    // the walk's own are not refused.
    const auto walker = std::this_thread::get_id();
    std::atomic<int> refused{0};
    auto source = std::make_shared<HookedSource>();
    source->before_open_child = [&](const std::string&) -> std::error_code {
        if (std::this_thread::get_id() == walker) return {};
        ++refused;
        return std::make_error_code(std::errc::too_many_files_open);
    };
    // Twenty names a folder, none of them read: enough to do between two
    // folders that their reads are handed to the workers.
    source->after_read = [](FolderListing& listing) {
        for (int i = 0; i < 20; ++i) listing.add_file("f" + std::to_string(i));
    };
    std::vector<std::string> roots;
    TreeWalk walk(tree.at("top"), {.reading = {.threads = 4, .max_open_folders = 64, .source = source}, .statuses = false});
    while (const FolderEntry* folder = walk.next()) roots.push_back(folder->root);
    EXPECT_EQ(roots, roots_of(expected));
    // The reads in flight when the first came back, and no folder after
    // them: the budget is lowered to half of what the walk holds.
    EXPECT_GT(refused.load(), 0);
    EXPECT_LE(refused.load(), 32);
}

TEST(TreeWalk, read_ahead_short_of_descriptors_looks_no_further_than_its_lowered_budget_allows)
{
    // 200 folders of twenty names, a budget of 64 descriptors: the workers
    // read up to a window of 16 folders ahead of the caller. The twentieth
    // open a worker makes fails as a process out of descriptors does, which
    // lowers the budget to half of what the walk holds then, and the window
    // with it. The caller waits for the workers before each folder.
    TempTree tree;
    for (int i = 0; i < 200; ++i) tree.folder("top/f" + std::to_string(100 + i));
    const std::vector<FolderEntry> expected = reference_walk(tree.at("top"));
    const auto walker = std::this_thread::get_id();
    std::atomic<std::size_t> produced{0}, worker_opens{0}, produced_when_refused{SIZE_MAX};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::size_t>> opened;  // by a worker, and the folders produced by then
    auto source = std::make_shared<HookedSource>();
    source->before_open_child = [&](const std::string& path) -> std::error_code {
        if (std::this_thread::get_id() == walker) return {};
        if (++worker_opens == 20) {
            produced_when_refused = produced.load();
            return std::make_error_code(std::errc::too_many_files_open);
        }
        std::lock_guard lock(mutex);
        opened.emplace_back(path, produced.load());
        return {};
    };
    source->after_read = [](FolderListing& listing) {
        for (int i = 0; i < 20; ++i) listing.add_file("f" + std::to_string(i));
    };
    const ReadSettings reading{.threads = 4, .max_open_folders = 64, .source = source};
    const std::shared_ptr<ReadQueue> queue = make_read_queue(reading);
    std::vector<std::string> roots;
    TreeWalk walk(tree.at("top"), {.reading = reading, .statuses = false, .queue = queue});
    while (const FolderEntry* folder = walk.next()) {
        roots.push_back(folder->root);
        ++produced;
        ASSERT_TRUE(eventually([&] { return queue->resting(); })) << "folder " << roots.size();
    }
    ASSERT_EQ(roots, roots_of(expected));
    ASSERT_NE(produced_when_refused.load(), SIZE_MAX) << "no worker's open was refused";
    // How far ahead of the caller the workers read, before and after.
    std::size_t furthest_before = 0, furthest_after = 0;
    for (const auto& [path, produced_then] : opened) {
        const std::size_t at = std::find(roots.begin(), roots.end(), path) - roots.begin();
        ASSERT_LT(at, roots.size()) << path;
        std::size_t& furthest = produced_then < produced_when_refused ? furthest_before : furthest_after;
        // The reads asked for before the refusal may still come just after it.
        if (produced_then <= produced_when_refused.load() + 1 && &furthest == &furthest_after) continue;
        furthest = std::max(furthest, at - produced_then);
    }
    EXPECT_GE(furthest_before, 12u) << "folders read ahead of the caller, with the whole budget";
    // A window of a quarter of the lowered budget; the window of the whole
    // budget reached 5 or 6, as far as the descriptors left allowed.
    EXPECT_LE(furthest_after, 2u) << "folders read ahead of the caller, once the budget fell";
}

TEST(TreeWalk, each_folder_is_read_once_even_when_the_walk_goes_down_before_the_siblings)
{
    // A chain whose next folder the file system lists first (as tmpfs lists
    // the newest), with two side folders of three leaves every seventh
    // level: the walk goes down the chain while the side folders read ahead
    // wait for it to come back up.
    TempTree tree;
    std::string level = "top";
    for (int depth = 0; depth < 300; ++depth) {
        if (depth % 7 == 0)
            for (const char* side : {"s1", "s2"})
                for (const char* leaf : {"a", "b", "c"}) tree.folder(level + "/" + side + "/" + leaf);
        level += "/c";
        tree.folder(level);
    }
    const std::size_t folders = reference_walk(tree.at("top")).size();
    auto source = std::make_shared<HookedSource>();
    std::atomic<std::size_t> reads{0};
    source->after_read = [&](FolderListing& listing) {
        ++reads;
        const auto chain = std::find(listing.dirs.begin(), listing.dirs.end(), "c");
        if (chain == listing.dirs.end()) return;
        const auto at = chain - listing.dirs.begin();
        std::rotate(listing.dirs.begin(), chain, chain + 1);
        std::rotate(listing.dir_is_link.begin(), listing.dir_is_link.begin() + at, listing.dir_is_link.begin() + at + 1);
    };
    for (const auto& [mode, settings] : reading_modes) {
        for (const std::size_t budget : {std::size_t{64}, std::size_t{0}}) {
            reads = 0;
            ReadSettings reading = settings;
            reading.source = source;
            reading.max_open_folders = budget;
            std::size_t produced = 0;
            TreeWalk walk(tree.at("top"), {.reading = reading});
            while (walk.next()) ++produced;
            EXPECT_EQ(produced, folders) << mode << ", budget " << budget;
            EXPECT_EQ(reads.load(), folders) << mode << ", budget " << budget;
        }
    }
}

TEST(WalkNode, folder_read_again_or_let_go_gives_back_its_share_of_what_is_held_ahead)
{
    struct Case {
        const char* name;
        std::function<void(WalkNode& node)> then;
    };
    const Case cases[] = {
        // Its read ran short of descriptors or memory: the walk reads it again.
        {"read again",
         [](WalkNode& node) {
             node.stage = WalkNode::Stage::failed;
             node.unread();
         }},
        {"asked for again", [](WalkNode& node) { node = WalkNode(); }},
        {"let go with its subtree", [](WalkNode&) {}},
    };
    for (const Case& c : cases) {
        Ahead ahead(1024);
        {
            WalkNode node;
            node.name = "folder";
            node.held = HeldAhead(ahead);
            node.held.listed(40, 400);
            ASSERT_EQ(ahead.folders, 1u) << c.name;
            ASSERT_EQ(ahead.files, 40u) << c.name;
            ASSERT_EQ(ahead.name_bytes, 400u) << c.name;
            c.then(node);
        }
        EXPECT_EQ(ahead.folders, 0u) << c.name;
        EXPECT_EQ(ahead.files, 0u) << c.name;
        EXPECT_EQ(ahead.name_bytes, 0u) << c.name;
    }
}
