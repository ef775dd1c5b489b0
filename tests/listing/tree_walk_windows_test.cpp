// The walk through Windows' own calls: sizes and times come with the names,
// and paths go past MAX_PATH.
#include "listing_checks.h"
#include "listing_error.h"
#include "system_error_windows.h"
#include "tree_walk.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <windows.h>

using namespace listing;

TEST(TreeWalk, starting_folder_that_cannot_be_opened_fails_naming_it)
{
    TempTree tree;
    tree.file("plain");
    // The reasons are the system's descriptions, in UTF-8 and without the
    // sentence's full stop; what they say depends on the Windows (or Wine).
    struct Case {
        std::string path;
        unsigned long error;
    };
    const Case cases[] = {
        {tree.at("missing"), ERROR_PATH_NOT_FOUND},
        {tree.at("plain"), ERROR_INVALID_NAME},
        {tree.at("missing\\below"), ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        try {
            walk_all(c.path);
            ADD_FAILURE() << "no failure for " << c.path;
        } catch (const ListingError& e) {
            const std::string reason = windows_error(c.error).message();
            EXPECT_EQ(std::string(e.what()), "Não foi possível abrir a pasta " + c.path + ": " + reason) << c.path;
            EXPECT_FALSE(reason.empty() || reason.ends_with('.') || reason.ends_with('\n')) << reason;
            // Reads as an implication: the two ERROR_PATH_NOT_FOUND cases must also equal the
            // portable condition, while the plain file passes on the second operand.
            EXPECT_TRUE(e.reason() == std::errc::no_such_file_or_directory || c.error != ERROR_PATH_NOT_FOUND)
                << "a missing folder is the portable condition too";
        }
    }
}

TEST(TreeWalk, sizes_and_times_come_from_the_folder_listing)
{
    TempTree tree;
    tree.folder("top");
    // 5 GiB needs more than 32 bits: if the high half of the size were lost, 1 GiB would be
    // reported.
    const std::uint64_t five_gib = 5ull << 30;
    tree.file("top/grande.bin", five_gib);
    tree.file("top/antigo.txt", 3);
    // 999999900 ns is the last 100 ns step of its second, so rounding to the nearest would show up
    // as 1614834368.
    tree.set_mtime("top/grande.bin", 1614834367, 999999900);  // the fraction is dropped
    tree.set_mtime("top/antigo.txt", -86401);                  // before 1970, towards the earlier second
    TreeWalk walk(tree.at("top"));
    const FolderEntry* folder = walk.next();
    ASSERT_NE(folder, nullptr);
    // status() takes a position in the files of the folder that next() gave, so each name is
    // looked up first and no listing order is assumed.
    const auto status_of = [&](const char* name) {
        const auto at = std::find(folder->files.begin(), folder->files.end(), name);
        return walk.status(static_cast<std::size_t>(at - folder->files.begin()));
    };
    EXPECT_EQ(status_of("grande.bin").size, five_gib);
    EXPECT_EQ(status_of("grande.bin").modified, 1614834367);
    EXPECT_EQ(status_of("antigo.txt").size, 3u);
    EXPECT_EQ(status_of("antigo.txt").modified, -86401);
}

TEST(TreeWalk, folders_deeper_than_max_path_are_walked_completely)
{
    TempTree tree;
    tree.folder("deep");
    make_deep_tree(tree.at("deep"), 100);
    const std::vector<FolderEntry> expected = reference_walk(tree.at("deep"));
    // Both asserts check the tree itself: unless its last folder lies beyond the 260 characters of
    // MAX_PATH, equal walks would prove nothing about long paths.
    ASSERT_EQ(expected.size(), 201u);
    ASSERT_GT(expected.back().root.size(), 260u);
    EXPECT_EQ(walk_all(tree.at("deep")), expected);
}

TEST(TreeWalk, starting_folder_moved_or_replaced_after_it_was_opened_fails_naming_it)
{
    TempTree tree;
    tree.folder("chosen/sub");
    const std::string chosen = tree.at("chosen");
    // With nothing left at the path, the system's own reason is expected. With a new folder there,
    // a plain open would succeed, so only a comparison with the folder opened first can tell.
    const std::pair<bool, std::string> cases[] = {
        {false, windows_error(ERROR_FILE_NOT_FOUND).message()},
        {true, "a pasta foi trocada por outra durante a listagem"},
    };
    for (const auto& [replaced, reason] : cases) {
        StartingFolder start(chosen);
        // The move happens while `start` exists, so an opened starting folder must not keep itself
        // from being renamed.
        ASSERT_TRUE(MoveFileW(native_path(chosen).c_str(), native_path(tree.at("moved")).c_str()));
        if (replaced) tree.folder("chosen");
        try {
            TreeWalk walk(std::move(start));
            walk.next();
            ADD_FAILURE() << "no failure, replaced " << replaced;
        } catch (const ListingError& e) {
            EXPECT_EQ(std::string(e.what()), "Não foi possível abrir a pasta " + chosen + ": " + reason)
                << "replaced " << replaced;
        }
        // Puts the tree back for the next round. MoveFileW fails when the new name exists, so the
        // replacement has to go first.
        if (replaced) RemoveDirectoryW(native_path(chosen).c_str());
        ASSERT_TRUE(MoveFileW(native_path(tree.at("moved")).c_str(), native_path(chosen).c_str()));
    }
}
