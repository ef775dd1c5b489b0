#include "listing_checks.h"
#include "path_rules.h"
#include "tree_walk.h"

#include <algorithm>
#include <gtest/gtest.h>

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

