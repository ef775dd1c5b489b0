#pragma once

// What the walk and listing-run tests share: running a listing every way the
// engine can read a tree and comparing the results, and walking a tree whole.

#include "folder_entry.h"
#include "listing_run.h"
#include "reference_walk.h"
#include "temp_tree.h"
#include "time_zone.h"
#include "walk/folder_source.h"

#include <cstdint>
#include <functional>
#include <system_error>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct RunResult {
    std::string report;
    Progress progress;
    std::string failure;   // the message when the run ended at a failure
    std::string mismatch;  // how runs reading statuses ahead differed from the one-by-one run
};

// The ways a walk reads a tree, one by one first: each must give the same
// walk and the same report.
inline const std::pair<const char*, listing::ReadSettings> reading_modes[] = {
    {"one by one", {.read_ahead = false}},
    {"read ahead by one thread", {.threads = 1}},
    {"read ahead by 64 threads", {.threads = 64}},
};
// Reading ahead as a run does by default, and by 64 threads.
inline const std::pair<const char*, listing::ReadSettings> reading_ahead_modes[] = {
    {"as a run reads by default", {}},
    {"read ahead by 64 threads", {.threads = 64}},
};

RunResult run_once(const listing::ListingRequest& request, const listing::ReadSettings& settings);

// Runs the listing with every folder and status read as the report reaches
// it, then read ahead by one thread and by 64: the three must
// write the same report, report the same progress and end at the same
// failure. A difference is recorded in `mismatch` (and fails the test when
// not in a child process).
RunResult run_listing(const listing::ListingRequest& request);

listing::ListingRequest request_for(const std::string& folder, const std::string& report,
                                    listing::ListingOptions options, bool html = false);

inline const listing::ListingOptions everything{true, true, true, true, true, true};

// Names of `folder` among `names`, in the file system's listing order.
std::vector<std::string> in_listing_order(const std::string& folder, std::vector<std::string> names);

// The platform's folder source, with `before_open_child` called before each
// open of a subfolder (from whichever thread makes it): it may change the
// tree, or return a failure that the open then gives instead.
class HookedSource final : public listing::FolderSource {
public:
    std::function<std::error_code(const std::string& path)> before_open_child;
    // Called with each folder's listing once read: it may reorder it.
    std::function<void(listing::FolderListing& listing)> after_read;

    std::error_code open(const std::string& path, listing::Folder& out) const override
    {
        return system_.open(path, out);
    }
    std::error_code open_child(const listing::Folder& parent, const std::string& name, const std::string& path,
                               listing::Folder& out) const override
    {
        if (before_open_child)
            if (const std::error_code reason = before_open_child(path)) return reason;
        return system_.open_child(parent, name, path, out);
    }
    std::error_code open_parent(const listing::Folder& folder, listing::Folder& out) const override
    {
        return system_.open_parent(folder, out);
    }
    std::error_code read(const listing::Folder& folder, listing::FolderListing& out,
                         listing::FailedStep& failed) const override
    {
        const std::error_code reason = system_.read(folder, out, failed);
        if (!reason && after_read) after_read(out);
        return reason;
    }
    std::error_code status(const listing::Folder& folder, const char* name, listing::FileStatus& out,
                           listing::FileIdentity& identity) const override
    {
        return system_.status(folder, name, out, identity);
    }

private:
    const listing::FolderSource& system_ = listing::system_folder_source();
};

// Listing runs whose dates are shown in UTC.
class ListingRun : public ::testing::Test {
    TimeZone utc_{"UTC"};
};

// The whole walk from `path`: folders read one by one as the walk gets
// there, or read ahead by 64 threads when `folders_ahead` is set.
std::vector<listing::FolderEntry> walk_all(const std::string& path, std::size_t max_open_folders = 64,
                                           bool folders_ahead = false);

std::vector<std::string> roots_of(const std::vector<listing::FolderEntry>& folders);

// Two subfolders a level, `levels` levels deep, a file in each folder.
void make_branching_tree(const TempTree& tree, const std::string& at, int levels);
