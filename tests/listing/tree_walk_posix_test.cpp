// The walk on what only a POSIX system makes: symbolic links, permission
// bits, FIFOs, descriptor limits and folders moved while open.
#include "child_process.h"
#include "dead_share.h"
#include "eventually.h"
#include "listing_checks.h"
#include "listing_error.h"
#include "passthrough_source.h"
#include "share_answerer.h"
#include "tree_walk.h"
#include "walk/read_queue.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <csignal>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace listing;

namespace {

// Every getrusage() of the process, counted: the thread's use is what the
// pace asks of the system around a read it watches.
std::atomic<std::size_t> usage_asked{0};

}  // namespace

extern "C" int getrusage(int who, struct rusage* usage) noexcept
{
    using Getrusage = int (*)(int, struct rusage*);
    static const auto real = reinterpret_cast<Getrusage>(dlsym(RTLD_NEXT, "getrusage"));
    usage_asked.fetch_add(1, std::memory_order_relaxed);
    return real(who, usage);
}

TEST(TreeWalk, symlinked_folder_is_named_not_entered)
{
    TempTree tree;
    tree.folder("top/real");
    tree.file("top/real/inside");
    tree.file("target.txt", 5);
    // The first argument is what the link points to, the second where it is made, relative to the
    // tree.
    tree.link(tree.at("top/real"), "top/to_real");
    tree.link(tree.at("target.txt"), "top/to_file");
    tree.link(tree.at("missing"), "top/dangling");

    const std::vector<FolderEntry> folders = walk_all(tree.at("top"));
    ASSERT_EQ(roots_of(folders), (std::vector<std::string>{tree.at("top"), tree.at("top/real")}));
    std::vector<std::string> dirs = folders[0].dirs, files = folders[0].files;
    // The file system decides the order of entries, so the names are sorted before they are
    // compared. The roots above need no sorting, as only one subfolder is entered.
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    // A link is sorted by what it points to: to_real is listed as a folder though not entered, and
    // a link to nothing counts as a file.
    EXPECT_EQ(dirs, (std::vector<std::string>{"real", "to_real"}));
    EXPECT_EQ(files, (std::vector<std::string>{"dangling", "to_file"}));
}

TEST(TreeWalk, starting_path_that_is_a_link_is_entered)
{
    TempTree tree;
    tree.folder("real/sub");
    tree.link(tree.at("real"), "alias");
    const std::vector<FolderEntry> folders = walk_all(tree.at("alias"));
    // What lies below keeps the name the walk was started with, not the path the link resolves to.
    EXPECT_EQ(roots_of(folders), (std::vector<std::string>{tree.at("alias"), tree.at("alias/sub")}));
}

TEST(TreeWalk, starting_folder_that_cannot_be_opened_fails_naming_it)
{
    TempTree tree;
    tree.file("plain");
    // A plain open of a FIFO for reading waits for a writer, so a start that is not a folder has
    // to be refused without such a wait.
    ASSERT_EQ(mkfifo(tree.at("pipe").c_str(), 0600), 0);
    tree.folder("locked");
    chmod(tree.at("locked").c_str(), 0);
    struct Case {
        std::string start, failure;
    };
    const Case cases[] = {
        {tree.at("nothing here"), "Não foi possível abrir a pasta " + tree.at("nothing here") + ": No such file or directory"},
        {tree.at("plain"), "Não foi possível abrir a pasta " + tree.at("plain") + ": Not a directory"},
        {tree.at("pipe"), "Não foi possível abrir a pasta " + tree.at("pipe") + ": Not a directory"},
        {tree.at("locked"), "Não foi possível abrir a pasta " + tree.at("locked") + ": Permission denied"},
    };
    for (const Case& c : cases) {
        // Root may open a folder of mode 0, so the locked case only fails in a process without
        // privileges.
        const ChildResult result = run_unprivileged([&](const auto& report) {
            try {
                walk_all(c.start);
                report("no failure");
            } catch (const ListingError& e) {
                report(e.what());
            }
            return 0;
        });
        EXPECT_EQ(result.output, c.failure) << c.start;
    }
}

TEST(TreeWalk, unreadable_folder_is_left_out_with_everything_below)
{
    TempTree tree;
    tree.folder("top/locked/below");
    tree.file("top/locked/below/x");
    tree.folder("top/open");
    // The mode is taken away only once the contents exist, as nothing could be made below the
    // folder afterwards without privileges.
    chmod(tree.at("top/locked").c_str(), 0);

    const ChildResult result = run_unprivileged([&](const auto& report) {
        for (const std::string& root : roots_of(walk_all(tree.at("top")))) report(root + "\n");
        const std::vector<FolderEntry> folders = walk_all(tree.at("top"));
        // The locked folder still counts among the dirs of top, hence 2, though it is not produced
        // itself. The check for an empty result keeps folders[0] from being read when there is
        // none.
        report(folders.empty() ? "" : "dirs=" + std::to_string(folders[0].dirs.size()));
        return 0;
    });
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, tree.at("top") + "\n" + tree.at("top/open") + "\ndirs=2");
}

TEST(TreeWalk, deep_tree_lists_completely_with_256_descriptors)
{
    TempTree tree;
    tree.folder("deep");
    make_deep_tree(tree.at("deep"), 1200);
    // Taken here, outside the child, so that the reference walk is not bound by the descriptor
    // limit.
    const std::vector<FolderEntry> expected = reference_walk(tree.at("deep"));
    ASSERT_EQ(expected.size(), 2401u);
    std::size_t longest = 0;
    for (const FolderEntry& folder : expected) longest = std::max(longest, folder.root.size());
    // Linux refuses a path longer than 4096 bytes in one call, so the deepest folders cannot be
    // opened by their full path. A shallower tree would leave that untested.
    ASSERT_GT(longest, 4096u);

    // With 1200 levels and 256 descriptors, a walk that held one open for each level would run
    // out.
    const ChildResult result = run_with_descriptor_limit(256, [&](const auto& report) {
        const std::vector<FolderEntry> folders = walk_all(tree.at("deep"));
        report(std::to_string(folders.size()) + "\n");
        // The exit code is 0 only if both walks match the reference, the second one with folders
        // read ahead.
        return folders == expected && walk_all(tree.at("deep"), 64, true) == expected ? 0 : 1;
    });
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, "2401\n");
}

TEST(TreeWalk, status_follows_links_and_names_the_path_when_it_fails)
{
    TempTree tree;
    tree.folder("top");
    tree.file("target", 7);
    tree.link(tree.at("target"), "top/to_target");
    tree.link(tree.at("missing"), "top/dangling");
    // With read ahead, a status may be fetched before it is asked for; its failure must still come
    // out of the status call for that file, with the same text.
    for (const bool ahead : {false, true}) {
        TreeWalk walk(tree.at("top"), {.reading = {.read_ahead = ahead}});
        const FolderEntry* folder = walk.next();
        ASSERT_NE(folder, nullptr);
        // The place of a file in the list depends on the file system, and status takes that place,
        // so it is looked up by name.
        const auto index_of = [&](const char* name) {
            return static_cast<std::size_t>(std::find(folder->files.begin(), folder->files.end(), name) -
                                            folder->files.begin());
        };
        // 7 is the size of the target. The link's own size would be the length of the path it
        // holds.
        EXPECT_EQ(walk.status(index_of("to_target")).size, 7u) << "ahead " << ahead;
        try {
            walk.status(index_of("dangling"));
            ADD_FAILURE() << "no exception, ahead " << ahead;
        } catch (const ListingError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Não foi possível ler o estado do arquivo " + tree.at("top/dangling") + ": No such file or directory")
                << "ahead " << ahead;
        }
    }
}

namespace {

// A chain c1/c2/... with a sibling folder z<i> beside each c<i>, so that every
// level waits for a subfolder and holds a frame.
void make_chain_with_siblings(const TempTree& tree, const std::string& at, int depth)
{
    std::string path = at;
    for (int i = 1; i <= depth; ++i) {
        // For a depth of 2 this makes z1, c1, c1/z2 and c1/c2 below the starting path.
        tree.folder(path + "/z" + std::to_string(i));
        path += "/c" + std::to_string(i);
        tree.folder(path);
    }
}

}  // namespace

TEST(TreeWalk, folder_moved_during_the_walk_leaves_its_old_siblings_listed)
{
    TempTree tree;
    tree.folder("top");
    make_chain_with_siblings(tree, "top", 30);
    const std::vector<FolderEntry> expected = reference_walk(tree.at("top"));
    std::string chain = tree.at("top");
    // Ends at top/c1/c2/c3/c4/c5, the folder that is moved with all the levels below it.
    for (int i = 1; i <= 5; ++i) chain += "/c" + std::to_string(i);

    // Two descriptors: every frame further up is closed when the walk is deep.
    std::vector<FolderEntry> folders;
    TreeWalk walk(tree.at("top"), {.reading = {.max_open_folders = 2}});
    bool moved = false;
    while (const FolderEntry* folder = walk.next()) {
        folders.push_back(*folder);
        // At c25 the walk is twenty levels below the folder about to move, with five more still to
        // go.
        if (!moved && folder->root.ends_with("/c25")) {
            // From inside the moved c5, the parent is now the tree's own folder and no longer c4.
            // If z5 is still to come, it has to be found in c4 at its old place.
            ASSERT_EQ(rename(chain.c_str(), tree.at("moved").c_str()), 0);
            moved = true;
        }
    }
    // If c25 had never been reached, nothing would have moved and the comparison below would prove
    // nothing.
    ASSERT_TRUE(moved);
    // The moved subtree is still walked under the names it was found by, and
    // the siblings left in the old place are all there.
    EXPECT_EQ(roots_of(folders), roots_of(expected));
}

TEST(TreeWalk, out_of_descriptors_gives_back_its_own_and_goes_on)
{
    TempTree tree;
    tree.folder("deep");
    make_deep_tree(tree.at("deep"), 300);
    const std::vector<FolderEntry> expected = reference_walk(tree.at("deep"));

    // Far fewer than the 64 the walk would keep open.
    const ChildResult result = run_with_descriptor_limit(20, [&](const auto& report) {
        try {
            const std::vector<FolderEntry> folders = walk_all(tree.at("deep"));
            report(std::to_string(folders.size()));
            return folders == expected && walk_all(tree.at("deep"), 64, true) == expected ? 0 : 1;
        } catch (const ListingError& e) {
            report(e.what());
            return 2;
        }
    });
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, std::to_string(expected.size()));

    // With no descriptor at all to be had, the walk fails instead of leaving folders out.
    const ChildResult starved = run_with_descriptors_to_spare(0, [&](const auto& report) {
        try {
            walk_all(tree.at("deep"));
            report("no failure");
        } catch (const ListingError& e) {
            report(e.what());
        }
        return 0;
    });
    EXPECT_EQ(starved.output, "Não foi possível abrir a pasta " + tree.at("deep") + ": Too many open files");
}

TEST(TreeWalk, folder_on_a_share_that_died_ends_the_walk_naming_it)
{
    TempTree tree;
    tree.folder("top/before");
    tree.folder("top/share");
    // Its name begins with that of the dead folder, so a message naming the wrong one of the two
    // would be noticed.
    tree.folder("top/share_sibling/below");
    // Declared after the tree and so destroyed before it, while the folder it is mounted on still
    // exists.
    const DeadShare share(tree.at("top/share"));
    if (!share.mounted()) GTEST_SKIP() << share.problem();

    // Unlike a folder without permission, which is left out, a lost connection ends the walk. Only
    // the message is compared, since how many folders come first depends on the listing order.
    const std::string failure =
        "Não foi possível abrir a pasta " + tree.at("top/share") + ": Transport endpoint is not connected";
    for (const auto& [mode, reading] : reading_modes) {
        try {
            TreeWalk walk(tree.at("top"), {.reading = reading});
            while (walk.next()) {
            }
            ADD_FAILURE() << "the walk ended normally, " << mode;
        } catch (const ListingError& e) {
            EXPECT_EQ(std::string(e.what()), failure) << mode;
        }
    }
}

TEST(TreeWalk, starting_folder_opened_before_is_walked_even_once_moved_and_replaced)
{
    TempTree tree;
    tree.folder("chosen/sub/below");
    tree.file("chosen/a");
    const std::vector<FolderEntry> expected = walk_all(tree.at("chosen"));
    // Holds the folder from here on. The rename and the new folder under the old name come after,
    // so a walk that opened the path again would list impostor.
    StartingFolder start(tree.at("chosen"));
    ASSERT_EQ(rename(tree.at("chosen").c_str(), tree.at("moved").c_str()), 0);
    tree.folder("chosen/impostor");

    std::vector<FolderEntry> folders;
    TreeWalk walk(std::move(start));
    while (const FolderEntry* folder = walk.next()) folders.push_back(*folder);
    // The roots still carry the name "chosen", although the folder is now called "moved".
    EXPECT_EQ(folders, expected);
}

TEST(TreeWalk, link_swapped_in_for_a_folder_after_its_parent_was_read_is_not_followed)
{
    for (const auto& [mode, settings] : reading_modes) {
        // The swap changes the tree for good, so each mode gets a new one.
        TempTree tree;
        tree.folder("top/swapped/below");
        tree.folder("top/kept");
        tree.folder("outside/not_in_the_tree");
        const std::string swapped = tree.at("top/swapped");
        // Between the parent's read and the folder's own open, the folder
        // goes and a link to a folder outside the tree takes its name.
        std::atomic<bool> done{false};
        auto source = std::make_shared<HookedSource>();
        source->before_open_child = [&](const std::string& path) -> std::error_code {
            // The hook may run on a worker thread, and more than once for the same path; the
            // atomic exchange lets the swap happen a single time.
            if (path == swapped && !done.exchange(true)) {
                EXPECT_EQ(rename(swapped.c_str(), tree.at("gone").c_str()), 0);
                EXPECT_EQ(symlink(tree.at("outside").c_str(), swapped.c_str()), 0);
            }
            // An empty error lets the real open go ahead, which then meets the link.
            return {};
        };
        ReadSettings reading = settings;
        reading.source = source;
        std::vector<std::string> roots;
        TreeWalk walk(tree.at("top"), {.reading = reading});
        while (const FolderEntry* folder = walk.next()) roots.push_back(folder->root);
        // Without this, a walk that never tried to open the folder would pass as well.
        EXPECT_TRUE(done) << mode;
        // Had the link been followed, top/swapped/not_in_the_tree would be listed. The swapped
        // folder is left out without a failure.
        EXPECT_EQ(roots, (std::vector<std::string>{tree.at("top"), tree.at("top/kept")})) << mode;
    }
}

TEST(TreeWalk, folder_moved_away_while_its_frame_was_closed_leaves_out_what_was_read_ahead_below_it)
{
    for (const auto& [mode, settings] : reading_modes) {
        TempTree tree;
        for (const char* name : {"p", "q", "r"}) tree.folder("top/x/" + std::string(name) + "/below");
        // Files enough before its subfolders that their reads go to the workers.
        for (int i = 0; i < 20; ++i) tree.file("top/x/f" + std::to_string(i));
        // In x's listing order: a chain deep enough to close x's frame, a
        // folder whose read ahead runs short of descriptors (the walk then
        // reads it itself, and finds x gone), and one read ahead meanwhile.
        const std::vector<std::string> order = in_listing_order(tree.at("top/x"), {"p", "q", "r"});
        ASSERT_EQ(order.size(), 3u);
        const std::string x = tree.at("top/x"), chain = x + "/" + order[0], short_of = x + "/" + order[1];
        std::string deep = chain, moment;
        for (int i = 1; i <= 10; ++i) {
            deep += "/d" + std::to_string(i);
            tree.folder(deep.substr(tree.path().size() + 1));
            if (i == 8) moment = deep;
        }
        std::vector<std::string> expected;
        for (const std::string& root : roots_of(reference_walk(tree.at("top"))))
            if (!root.starts_with(short_of) && !root.starts_with(x + "/" + order[2])) expected.push_back(root);

        // Its first open, made ahead of the walk, before x goes.
        std::atomic<bool> refused{false};
        auto source = std::make_shared<HookedSource>();
        source->before_open_child = [&](const std::string& path) -> std::error_code {
            if (path == short_of && !refused.exchange(true)) return std::make_error_code(std::errc::too_many_files_open);
            return {};
        };
        ReadSettings reading = settings;
        reading.source = source;
        reading.max_open_folders = 64;  // a few frames kept open: x's is closed below the chain
        std::vector<std::string> roots;
        TreeWalk walk(tree.at("top"), {.reading = reading});
        while (const FolderEntry* folder = walk.next()) {
            roots.push_back(folder->root);
            // x goes, and the chain out of it: neither way back finds it.
            if (folder->root == moment) {
                ASSERT_EQ(rename(chain.c_str(), tree.at("top/chain").c_str()), 0);
                ASSERT_EQ(rename(x.c_str(), tree.at("x").c_str()), 0);
            }
        }
        EXPECT_EQ(roots, expected) << mode;
    }
}

TEST(TreeWalk, folders_of_a_process_that_ends_or_is_a_zombie_are_left_out_not_failed)
{
    struct Case {
        const char* name;
        bool zombie;  // else it runs until the walk's first folder, then ends
    };
    const Case cases[] = {
        {"a zombie: its task's net folder cannot be read as a folder (EINVAL)", true},
        {"a process that ends during the walk: its folders go (ESRCH, ENOENT)", false},
    };
    for (const Case& c : cases) {
        for (const auto& [mode, settings] : reading_modes) {
            // Few folders kept open: the walk climbs back with "..", out of
            // the process's folders too.
            ReadSettings reading = settings;
            reading.max_open_folders = 16;
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (!c.zombie) pause();
                _exit(0);
            }
            const std::string folder = "/proc/" + std::to_string(child);
            if (c.zombie) {
                // A zombie until it is waited for.
                siginfo_t info{};
                ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
            }
            std::string failure;
            std::size_t produced = 0;
            bool ended = c.zombie;
            const auto end = [&] {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
                ended = true;
            };
            try {
                TreeWalk walk(folder, {.reading = reading});
                // Ended a dozen folders in, below frames the walk closed.
                while (walk.next())
                    if (++produced == 12 && !ended) end();
            } catch (const ListingError& e) {
                failure = e.what();
            }
            if (!ended) end();
            if (c.zombie) waitpid(child, nullptr, 0);
            EXPECT_EQ(failure, "") << c.name << ", " << mode;
            EXPECT_GE(produced, 1u) << c.name << ", " << mode;
        }
    }
}

namespace {

// A folder source that counts what is made on the walk's own thread, adds
// `names_added` names to each listing but the starting folder's, and, with
// `answered`, has each folder read and status read wait for its answer, as
// on a share.
class CountingSource final : public PassThroughSource {
public:
    CountingSource(std::shared_ptr<const FolderSource> inner, std::size_t names_added = 0,
                   bool answered = false)
        : PassThroughSource(std::move(inner)), names_added_(names_added),
          far_end_(answered ? std::make_unique<ShareAnswerer>() : nullptr)
    {
    }

    std::thread::id walker = std::this_thread::get_id();
    mutable std::atomic<std::size_t> reads{0}, reads_by_walker{0}, statuses{0}, statuses_by_walker{0};

    std::error_code read(const Folder& folder, FolderListing& out, FailedStep& failed) const override
    {
        if (far_end_) far_end_->wait_for_answer();
        const std::error_code reason = PassThroughSource::read(folder, out, failed);
        if (std::this_thread::get_id() == walker) ++reads_by_walker;
        // The starting folder is read first.
        if (!reason && reads++ > 0)
            for (std::size_t i = 0; i < names_added_; ++i) out.add_file(std::to_string(i % 1000));
        return reason;
    }
    std::error_code status(const Folder& folder, const char* name, FileStatus& out,
                           FileIdentity& identity) const override
    {
        if (std::this_thread::get_id() == walker) ++statuses_by_walker;
        if (far_end_) far_end_->wait_for_answer();
        const std::error_code reason = PassThroughSource::status(folder, name, out, identity);
        ++statuses;
        return reason;
    }

private:
    std::size_t names_added_;
    std::unique_ptr<ShareAnswerer> far_end_;
};

// A queue whose pace already knows that the device of the temporary trees
// waits: a walk of a few folders through it came first.
std::shared_ptr<ReadQueue> queue_on_a_device_known_to_wait(const ReadSettings& reading)
{
    const std::shared_ptr<ReadQueue> queue = make_read_queue(reading);
    TempTree warm;
    for (int i = 0; i < 30; ++i) warm.folder("top/d" + std::to_string(i));
    TreeWalk first(warm.at("top"), {.reading = reading, .queue = queue});
    while (first.next()) {
    }
    return queue;
}

}  // namespace

TEST(TreeWalk, folders_read_ahead_hold_no_more_files_than_their_bound_and_drop_as_the_walk_passes_them)
{
    // 600 folders of 4,000 short names each, read ahead by one worker: the
    // files bound holds about 8 of them (and the 16 requests a worker has in
    // hand), where the descriptors (a budget of 1,024) would hold a window
    // of 256. The caller is slower than the worker, as a report's writer
    // is: before each folder it waits for the worker to do all it was given.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 4096) GTEST_SKIP() << "fewer than 4,096 descriptors";
    const rlimit before = limit;
    limit.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    TempTree tree;
    for (int i = 0; i < 600; ++i) tree.folder("top/d" + std::to_string(i));
    auto source = std::make_shared<CountingSource>(nullptr, 4000);
    const ReadSettings reading{.threads = 1, .max_open_folders = 1024, .source = source};
    const std::shared_ptr<ReadQueue> queue = make_read_queue(reading);
    std::size_t produced = 0, most_held = 0, fewest_held = SIZE_MAX;
    {
        TreeWalk walk(tree.at("top"), {.reading = reading, .statuses = false, .queue = queue});
        while (walk.next()) {
            ++produced;
            ASSERT_TRUE(eventually([&] { return queue->resting(); })) << "folder " << produced;
            const std::size_t held = source->reads.load() - std::min(source->reads.load(), produced);
            most_held = std::max(most_held, held);
            if (produced > 50 && produced < 550) fewest_held = std::min(fewest_held, held);
        }
    }
    setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(produced, 601u);
    EXPECT_LE(most_held, 64u) << "folders read and not yet produced, at most";
    // And as many as the files bound holds, once under way: 4,000 names of
    // about three bytes are 12 KB a folder, far from the bound of names' bytes.
    EXPECT_GE(fewest_held, 6u) << "folders read and not yet produced, at the fewest once under way";

    // 1,500 empty folders, a budget of 256: those produced make room for
    // more past four windows of 64, and the walk reads few of them itself.
    TempTree many;
    for (int i = 0; i < 1500; ++i) many.folder("top/d" + std::to_string(i));
    auto counted = std::make_shared<CountingSource>(nullptr);
    TreeWalk walk(many.at("top"), {.reading = {.threads = 4, .max_open_folders = 256, .source = counted}, .statuses = false});
    while (walk.next()) {
    }
    EXPECT_EQ(counted->reads.load(), 1501u);
    EXPECT_LE(counted->reads_by_walker.load(), 400u) << "folders read on the walk's thread";
}

TEST(TreeWalk, folders_left_out_give_back_their_place_among_those_read_ahead)
{
    // 1,500 empty folders, 600 of them refused (left out) as they are read
    // ahead, a budget of 256: the places of those left out are taken by the
    // next, and the walk reads few of them itself.
    TempTree tree;
    for (int i = 0; i < 1500; ++i) tree.folder("top/" + std::string(i % 5 < 2 ? "r" : "k") + std::to_string(i));
    auto refusing = std::make_shared<HookedSource>();
    const std::string refused = tree.at("top/r");
    refusing->before_open_child = [refused](const std::string& path) -> std::error_code {
        if (path.starts_with(refused)) return std::make_error_code(std::errc::permission_denied);
        return {};
    };
    auto counted = std::make_shared<CountingSource>(refusing);
    const ReadSettings reading{.threads = 4, .max_open_folders = 256, .source = counted};
    const std::shared_ptr<ReadQueue> queue = make_read_queue(reading);
    TreeWalk walk(tree.at("top"), {.reading = reading, .statuses = false, .queue = queue});
    // The caller is slower than the workers: what the walk reads itself it
    // never asked them for.
    std::size_t produced = 0;
    while (walk.next()) {
        ++produced;
        ASSERT_TRUE(eventually([&] { return queue->resting(); })) << "folder " << produced;
    }
    EXPECT_EQ(produced, 901u);
    EXPECT_EQ(counted->reads.load(), 901u);
    EXPECT_LE(counted->reads_by_walker.load(), 100u) << "folders read on the walk's thread, of 900";
}

TEST(TreeWalk, statuses_of_a_folder_of_many_files_on_a_waiting_device_are_all_read_ahead)
{
    // One folder of 40,000 files on a device whose calls wait, and more
    // subfolders than a window after it: the walk reads none of the
    // statuses itself, past the bound of 16,384 ahead as the caller passes them.
    TempTree tree;
    for (int i = 0; i < 300; ++i) tree.folder("top/d" + std::to_string(i));
    for (int i = 0; i < 40000; ++i) tree.file("top/f" + std::to_string(i));
    auto source = std::make_shared<CountingSource>(nullptr, 0, true);
    const ReadSettings reading{.threads = 32, .source = source};
    const std::shared_ptr<ReadQueue> queue = queue_on_a_device_known_to_wait(reading);
    source->statuses_by_walker = 0;
    TreeWalk walk(tree.at("top"), {.reading = reading, .queue = queue});
    const FolderEntry* folder = walk.next();
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->files.size(), 40000u);
    // The caller is slower than the workers, as a report's writer is: every
    // hundred files it waits for them to do all they were given, and they
    // get far enough ahead to meet the bound.
    for (std::size_t i = 0; i < folder->files.size(); ++i) {
        walk.status(i);
        if (i % 100 == 99) {
            ASSERT_TRUE(eventually([&] { return queue->resting(); })) << "file " << i;
        }
    }
    EXPECT_LE(source->statuses_by_walker.load(), 2000u) << "statuses read on the walk's thread";
    // Its subfolders were read ahead meanwhile: the folder the caller is in
    // holds no place among those ahead, whatever its files.
    EXPECT_GE(source->reads.load(), 1u + 30 + 1 + 150) << "folders read before the caller left the big one";
}

TEST(TreeWalk, on_a_local_disk_statuses_are_asked_for_folders_ahead_as_the_walk_goes)
{
    // 200 folders of 20 files, a window of 16 folders: as the caller reaches
    // each folder, the workers have read the statuses of several beyond it.
    // The caller is slower than the workers: before each folder it waits for
    // them to do all they were given.
    TempTree tree;
    for (int i = 0; i < 200; ++i) {
        const std::string folder = "top/d" + std::to_string(100 + i);
        tree.folder(folder);
        for (int j = 0; j < 20; ++j) tree.file(folder + "/f" + std::to_string(j));
    }
    auto source = std::make_shared<CountingSource>(nullptr);
    const ReadSettings reading{.threads = 4, .max_open_folders = 64, .source = source};
    const std::shared_ptr<ReadQueue> queue = make_read_queue(reading);
    TreeWalk walk(tree.at("top"), {.reading = reading, .queue = queue});
    std::size_t produced = 0, fewest_ahead = SIZE_MAX;
    while (const FolderEntry* folder = walk.next()) {
        ASSERT_TRUE(eventually([&] { return queue->resting(); })) << "folder " << produced;
        // Read so far beyond what the caller passed: the statuses of folders ahead.
        const std::size_t passed = produced > 0 ? 20 * (produced - 1) : 0;
        // Past the first look at the window, before the last folders.
        if (produced >= 12 && produced < 180) fewest_ahead = std::min(fewest_ahead, source->statuses.load() - passed);
        for (std::size_t i = 0; i < folder->files.size(); ++i) walk.status(i);
        ++produced;
    }
    EXPECT_EQ(produced, 201u);
    EXPECT_GE(fewest_ahead, 4u * 20) << "statuses read ahead, at the fewest: four folders' worth";
    EXPECT_LE(source->statuses_by_walker.load(), 200u) << "statuses read on the walk's thread";
}

TEST(TreeWalk, on_a_waiting_device_a_chain_and_its_few_files_are_read_by_the_workers)
{
    // A chain of 60 folders of three files each, on a device whose calls
    // wait: the walk would wait for each read all the same, and a worker's
    // is one of many in flight (the files of the next folders).
    TempTree tree;
    std::string chain = "top";
    for (int i = 0; i < 60; ++i) {
        chain += "/c";
        tree.folder(chain);
        for (int j = 0; j < 3; ++j) tree.file(chain + "/f" + std::to_string(j));
    }
    auto source = std::make_shared<CountingSource>(nullptr, 0, true);
    const ReadSettings reading{.threads = 8, .source = source};
    const std::shared_ptr<ReadQueue> queue = queue_on_a_device_known_to_wait(reading);
    source->reads_by_walker = 0;
    source->statuses_by_walker = 0;
    TreeWalk walk(tree.at("top"), {.reading = reading, .queue = queue});
    std::size_t produced = 0;
    while (const FolderEntry* folder = walk.next()) {
        for (std::size_t i = 0; i < folder->files.size(); ++i) walk.status(i);
        ++produced;
    }
    EXPECT_EQ(produced, 61u);
    // A request no worker has taken yet when the walk waits for it is made
    // by the walk: some, as the machine schedules the workers (a few on a
    // quiet machine); without the rules for a waiting device, every one.
    EXPECT_LE(source->reads_by_walker.load(), 20u) << "folders read on the walk's thread, of 61";
    EXPECT_LE(source->statuses_by_walker.load(), 60u) << "statuses read on the walk's thread, of 180";
}

TEST(TreeWalk, one_by_one_the_walk_never_asks_for_its_thread_s_use)
{
    // Nothing decides from how the reads went when no worker reads: the
    // walk's own reads are not watched. Read ahead, they are.
    TempTree tree;
    tree.folder("top");
    make_branching_tree(tree, "top", 4);
    for (const bool ahead : {false, true}) {
        usage_asked = 0;
        const ReadSettings reading{.read_ahead = ahead, .threads = ahead ? 2u : 0u};
        TreeWalk walk(tree.at("top"), {.reading = reading});
        while (const FolderEntry* folder = walk.next())
            for (std::size_t i = 0; i < folder->files.size(); ++i) walk.status(i);
        if (ahead) EXPECT_GT(usage_asked.load(), 0u) << "read ahead";
        else EXPECT_EQ(usage_asked.load(), 0u) << "one by one";
    }
}
