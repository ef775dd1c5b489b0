/*
 * Runs a listing, or walks a tree, and packs what came out into plain values that tests can
 * compare. run_listing goes through run_once for each reading mode and holds the later ones to the
 * first, which reads one by one. walk_all does the walk alone, and the small helpers build
 * requests, expected orders and trees.
 */
#include "listing_checks.h"

#include "tree_walk.h"

#include <span>

#include <algorithm>
#include <filesystem>

using namespace listing;

namespace {

bool exists(const std::string& path)
{
    // With an error_code the call reports a failure as false instead of throwing.
    std::error_code none;
    return std::filesystem::exists(native_path(path), none);
}

void remove(const std::string& path)
{
    std::error_code none;
    std::filesystem::remove(native_path(path), none);
}

}  // namespace

RunResult run_once(const ListingRequest& request, const ReadSettings& settings)
{
    RunResult run;
    try {
        process_directory(
            request, [&](std::uint64_t p, std::uint64_t t) { run.progress.emplace_back(p, t); }, {}, settings);
    } catch (const ListingError& e) {
        run.failure = e.what();
    }
    // Read after a failure too, since a failed run may leave part of a report; with no file the
    // text stays empty.
    if (exists(request.output_path)) run.report = read_file(request.output_path);
    return run;
}

RunResult run_listing(const ListingRequest& request)
{
    const bool existed = exists(request.output_path);
    RunResult serial = run_once(request, reading_modes[0].second);
    for (const auto& [mode, settings] : std::span(reading_modes).subspan(1)) {
        // A report left by the mode before would make this run start from an existing file, unlike
        // the first one. A file that was there beforehand stays for all the modes.
        if (!existed) remove(request.output_path);
        const RunResult ahead = run_once(request, settings);
        // Kept as text besides the EXPECT lines, whose results in a forked child do not reach the
        // parent's test.
        if (ahead.report != serial.report) serial.mismatch += std::string(mode) + ": another report\n";
        if (ahead.progress != serial.progress) serial.mismatch += std::string(mode) + ": another progress\n";
        if (ahead.failure != serial.failure) serial.mismatch += std::string(mode) + ": " + ahead.failure + "\n";
        EXPECT_EQ(ahead.report, serial.report) << mode;
        EXPECT_EQ(ahead.progress, serial.progress) << mode;
        EXPECT_EQ(ahead.failure, serial.failure) << mode;
    }
    return serial;
}

ListingRequest request_for(const std::string& folder, const std::string& report, ListingOptions options, bool html)
{
    return ListingRequest{folder, report, options, html};
}

std::vector<std::string> in_listing_order(const std::string& folder, std::vector<std::string> names)
{
    std::vector<std::string> ordered;
    for (const std::string& n : listing_order(folder))
        if (std::find(names.begin(), names.end(), n) != names.end()) ordered.push_back(n);
    return ordered;
}

std::vector<FolderEntry> walk_all(const std::string& path, std::size_t max_open_folders, bool folders_ahead)
{
    std::vector<FolderEntry> folders;
    ReadSettings reading = (folders_ahead ? reading_modes[2] : reading_modes[0]).second;
    reading.max_open_folders = max_open_folders;
    TreeWalk walk(path, {.reading = reading});
    while (const FolderEntry* folder = walk.next()) folders.push_back(*folder);
    return folders;
}

std::vector<std::string> roots_of(const std::vector<FolderEntry>& folders)
{
    std::vector<std::string> roots;
    for (const FolderEntry& f : folders) roots.push_back(f.root);
    return roots;
}

void make_branching_tree(const TempTree& tree, const std::string& at, int levels)
{
    // One file per folder: levels = 2 makes 6 folders below `at` and 1 + 2 + 4 = 7 files.
    tree.file(at + "/file");
    if (levels == 0) return;
    for (const char* name : {"left", "right"}) {
        tree.folder(at + "/" + name);
        make_branching_tree(tree, at + "/" + name, levels - 1);
    }
}
