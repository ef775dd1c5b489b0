// The walk's descriptors on their own: the budget, the frames closed and
// opened again, and the fallback when the system runs out all the same.
#include "listing_checks.h"
#include "path_rules.h"
#include "walk/open_folders.h"
#include "walk/walk_failure.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace listing;

namespace {

// The platform's folder source, but for the next `refused` opens, which
// fail as a process (EMFILE) or the whole system (ENFILE) out of
// descriptors does.
class RefusingSource final : public FolderSource {
public:
    mutable int refused = 0;
    std::errc reason = std::errc::too_many_files_open;

    std::error_code open(const std::string& path, Folder& out) const override
    {
        return refuse() ? out_of_descriptors() : system_.open(path, out);
    }
    std::error_code open_child(const Folder& parent, const std::string& name, const std::string& path,
                               Folder& out) const override
    {
        return refuse() ? out_of_descriptors() : system_.open_child(parent, name, path, out);
    }
    std::error_code open_parent(const Folder& folder, Folder& out) const override
    {
        return refuse() ? out_of_descriptors() : system_.open_parent(folder, out);
    }
    std::error_code read(const Folder& folder, FolderListing& out, FailedStep& failed) const override
    {
        return system_.read(folder, out, failed);
    }
    std::error_code status(const Folder& folder, const char* name, FileStatus& out,
                           FileIdentity& identity) const override
    {
        return system_.status(folder, name, out, identity);
    }

private:
    bool refuse() const { return refused > 0 && refused-- > 0; }
    std::error_code out_of_descriptors() const { return std::make_error_code(reason); }

    const FolderSource& system_ = system_folder_source();
};

struct Walked {
    std::vector<std::string> paths;  // every folder opened and read, in walk order
    std::size_t most_held = 0;       // descriptors held at most along the way
    std::string failure;
};

// A depth-first walk made of OpenFolders' steps alone, as the walk makes
// them: a frame entered for each folder with subfolders, returned to for
// each of them (opened again when it was closed), and the folder finished last
// kept as the way back up. `between` runs before each subfolder is opened.
Walked walk_with(OpenFolders& open, const FolderSource& source, const std::string& start,
                 const std::function<void(const std::string& next)>& between = {})
{
    Walked walked;
    const auto read = [&](Folder& folder, const std::string& path, FolderListing& listing) {
        FailedStep failed;
        if (const std::error_code reason = source.read(folder, listing, failed)) throw walk_failure(failed, path, reason);
        walked.paths.push_back(path);
    };
    struct Pending {
        std::shared_ptr<Frame> frame;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    std::vector<Pending> todo;
    const auto arrive = [&](Folder folder, const std::shared_ptr<Frame>& parent, const std::string& name,
                            const std::string& path) {
        FolderListing listing;
        read(folder, path, listing);
        std::shared_ptr<const Folder> kept = open.keep(std::move(folder));
        walked.most_held = std::max(walked.most_held, open.held());
        if (listing.dirs.empty()) {
            open.finished(std::move(kept), parent ? parent->depth + 1 : 0);
            return;
        }
        auto frame = std::make_shared<Frame>(parent, name, std::move(kept), 0);
        open.enter(frame);
        todo.push_back({frame, std::move(listing.dirs)});
    };
    try {
        Folder top;
        if (const std::error_code reason = open.open_start(top))
            throw walk_failure(FailedStep::open_folder, start, reason);
        arrive(std::move(top), nullptr, start, start);
        while (!todo.empty()) {
            Pending& pending = todo.back();
            if (pending.next == pending.names.size()) {
                todo.pop_back();
                continue;
            }
            const std::string name = pending.names[pending.next++];
            const std::shared_ptr<Frame> frame = pending.frame;
            const std::string path = open.path_in(*frame, name);
            if (between) between(path);
            open.return_to(*frame);
            if (!open.reopen_top()) {
                todo.pop_back();  // what is left of it is left out
                continue;
            }
            Folder child;
            if (const std::error_code reason = open.open_child(*frame, name, path, child)) {
                if (outcome_of(reason) == Outcome::left_out) continue;
                throw walk_failure(FailedStep::open_folder, path, reason);
            }
            arrive(std::move(child), frame, name, path);
        }
    } catch (const ListingError& e) {
        walked.failure = e.what();
    }
    return walked;
}

// `levels` nested folders named "c1", "c2", ..., each with a file, and
// after each (in the listing order) a sibling "s<i>" with a file.
void make_chain(const TempTree& tree, const std::string& at, int levels)
{
    std::string path = at;
    for (int i = 1; i <= levels; ++i) {
        tree.file(path + "/f");
        tree.folder(path + "/s" + std::to_string(i));
        path += "/c" + std::to_string(i);
        tree.folder(path);
    }
}

// Every folder of a tree as the reference walk lists them.
std::vector<std::string> paths_of(const std::string& top)
{
    return roots_of(reference_walk(top));
}

const std::size_t budgets[] = {1, 2, 3, 64};

}  // namespace

TEST(OpenFolders, deep_and_wide_trees_are_walked_whole_within_every_budget)
{
    TempTree tree;
    tree.folder("deep");
    make_chain(tree, "deep", 40);
    tree.folder("wide");
    for (int i = 0; i < 30; ++i) tree.folder("wide/w" + std::to_string(i) + "/below/further");
    for (const char* name : {"deep", "wide"}) {
        const std::string top = tree.at(name);
        const std::vector<std::string> expected = paths_of(top);
        for (const std::size_t budget : budgets) {
            OpenFolders open(system_folder_source(), top, budget);
            const Walked walked = walk_with(open, system_folder_source(), top);
            EXPECT_EQ(walked.failure, "") << name << ", budget " << budget;
            EXPECT_EQ(walked.paths, expected) << name << ", budget " << budget;
            // The frames the budget keeps open, the folder finished last and the one just read.
            EXPECT_LE(walked.most_held, std::max<std::size_t>(budget / 16, 1) + 2) << name << ", budget " << budget;
        }
    }
}

TEST(OpenFolders, folder_moved_while_its_frame_was_closed_is_found_by_its_identity_or_left_out)
{
#ifdef _WIN32
    GTEST_SKIP() << "an open folder is its path there: one moved is gone for every frame, open or closed";
#endif
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> moves;  // made as the walk is deep in the chain
        bool then_impostor;  // another "a" made after them, with subfolders of the same names
        bool rest_of_a_left_out;
    };
    const Case cases[] = {
        {"moved with the walk inside it: found again by climbing", {{"top/a", "top/moved"}}, false, false},
        {"moved with the walk gone out of it: found neither way",
         {{"top/a/c1", "top/out"}, {"top/a", "top/moved"}},
         false,
         true},
        {"another folder put in its place: not taken for it",
         {{"top/a/c1", "top/out"}, {"top/a", "top/moved"}},
         true,
         true},
    };
    for (const Case& c : cases) {
        for (const std::size_t budget : budgets) {
            TempTree tree;
            // Siblings of the chain made before it and after it, so that
            // some come after it in the listing order, whatever the order.
            for (int i = 0; i < 5; ++i) tree.folder("top/a/z" + std::to_string(i) + "/below");
            make_chain(tree, "top/a", 10);  // deeper than the frames any budget keeps open
            for (int i = 5; i < 10; ++i) tree.folder("top/a/z" + std::to_string(i) + "/below");
            const std::string top = tree.at("top"), a = tree.at("top/a") + path_separator;
            const std::string chain = tree.at("top/a/c1"), deepest = tree.at("top/a/c1/c2/c3/c4/c5/c6/c7/c8/c9/c10");
            const std::vector<std::string> before = paths_of(top);
            bool moved = false;
            OpenFolders open(system_folder_source(), top, budget);
            const Walked walked = walk_with(open, system_folder_source(), top, [&](const std::string& next) {
                if (moved || next != deepest) return;
                for (const auto& [from, to] : c.moves)
                    std::filesystem::rename(native_path(tree.at(from)), native_path(tree.at(to)));
                for (int i = 0; c.then_impostor && i < 10; ++i) tree.folder("top/a/z" + std::to_string(i));
                moved = true;
            });
            ASSERT_TRUE(moved) << c.name << ", budget " << budget;
            EXPECT_EQ(walked.failure, "") << c.name << ", budget " << budget;
            // Walked under the names it was found by; or, what is left of
            // "a" after the chain, left out.
            std::vector<std::string> expected;
            bool chain_passed = false;
            for (const std::string& path : before) {
                const bool in_chain = path == chain || path.starts_with(chain + path_separator);
                chain_passed = chain_passed || in_chain;
                if (!(c.rest_of_a_left_out && chain_passed && !in_chain && path.starts_with(a)))
                    expected.push_back(path);
            }
            if (c.rest_of_a_left_out) {
                ASSERT_LT(expected.size(), before.size()) << "nothing after the chain";
            }
            EXPECT_EQ(walked.paths, expected) << c.name << ", budget " << budget;
        }
    }
}

TEST(OpenFolders, reserving_stops_at_the_budget_and_every_folder_let_go_gives_its_descriptor_back)
{
    TempTree tree;
    tree.folder("top");
    OpenFolders open(system_folder_source(), tree.at("top"), 3);
    std::vector<CountedDescriptor> reserved;
    for (CountedDescriptor d = open.reserve(); d; d = open.reserve()) reserved.push_back(std::move(d));
    EXPECT_EQ(reserved.size(), 3u);
    reserved.pop_back();
    Folder folder;
    ASSERT_FALSE(open.open_start(folder));
    std::shared_ptr<const Folder> kept = open.keep(std::move(folder));
    EXPECT_EQ(open.held(), 3u);
    EXPECT_FALSE(open.reserve());
    // Let go on another thread, as a worker lets go of the last request holding it.
    std::thread([held = std::move(kept)]() mutable { held.reset(); }).join();
    EXPECT_EQ(open.held(), 2u);
    reserved.clear();
    EXPECT_EQ(open.held(), 0u);
}

TEST(OpenFolders, reads_running_out_together_halve_the_budget_once)
{
    TempTree tree;
    tree.folder("top");
    OpenFolders open(system_folder_source(), tree.at("top"), 64);
    std::vector<CountedDescriptor> in_flight;
    for (int i = 0; i < 16; ++i) in_flight.push_back(open.reserve());
    // Each of the reads in flight comes back short of descriptors.
    for (std::size_t i = 0; i < in_flight.size(); ++i) open.ran_out();
    EXPECT_EQ(open.budget(), 8u);
}

TEST(OpenFolders, system_out_of_descriptors_takes_back_the_oldest_frames_and_then_fails)
{
    TempTree tree;
    tree.folder("deep");
    make_chain(tree, "deep", 12);
    const std::string top = tree.at("deep");
    const std::vector<std::string> expected = paths_of(top);
    // Four frames are kept open (64 / 16): at c8, c4 to c7, of which the
    // three below the top can be given back. A folder left before (a
    // sibling s<i> listed before its c<i>, as the file system orders them)
    // is one more.
    bool left_one = false;
    std::string level = top;
    for (int i = 1; i <= 8; ++i) {
        const std::string number = std::to_string(i), c = 'c' + number, s = 's' + number;
        left_one = left_one || in_listing_order(level, {c, s}).front() != c;
        level += path_separator;
        level += c;
    }
    struct Case {
        const char* name;
        int refused;  // opens refused in a row, from the middle of the walk on
        bool completes;
    };
    const Case cases[] = {
        {"one open refused: a frame is closed and the open made again", 1, true},
        {"a few refused: the frames below the top are given back", 3, true},
        // Never the top frame: the child is opened in it.
        {"one more refused: the folder finished last, if any, is given back", 4, left_one},
        {"refused whatever is given back", 1000, false},
    };
    for (const std::errc reason : {std::errc::too_many_files_open, std::errc::too_many_files_open_in_system}) {
        const std::string message = std::make_error_code(reason).message();
        for (const Case& c : cases) {
            RefusingSource source;
            source.reason = reason;
            OpenFolders open(source, top, 64);
            const Walked walked = walk_with(open, source, top, [&](const std::string& next) {
                if (next.ends_with(std::string(1, path_separator) + "c8")) source.refused = c.refused;
            });
            if (c.completes) {
                EXPECT_EQ(walked.failure, "") << c.name << ", " << message;
                EXPECT_EQ(walked.paths, expected) << c.name << ", " << message;
                // The system gave fewer than the budget: from then on no more
                // than the walk held is spent.
                EXPECT_LE(open.budget(), walked.most_held) << c.name << ", " << message;
            } else {
                EXPECT_NE(walked.failure.find(": " + message), std::string::npos)
                    << c.name << ", " << message << ": " << walked.failure;
            }
        }
    }
}
