#pragma once

// For tests and benchmarks: the platform's folder source slowed down like a
// share far away, without a share.

#include "walk/folder_source.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace listing {

struct SlowedFolders {
    // Waited in every folder open (by path, by name or climbing to the
    // parent) and every folder read.
    std::chrono::microseconds per_call{1000};
    // Only the folders at this path and below it (as the report shows them)
    // are slowed, and they are on a device of their own, like a share
    // mounted there; empty: every folder.
    std::string subtree{};
    // The wait keeps the processor busy instead of sleeping, like a machine
    // so busy that every call waits for a processor.
    bool spinning = false;
    // The path (as the report shows it) of a folder whose open fails with
    // `failure`, after the wait; empty for none.
    std::string failing_folder{};
    std::error_code failure = std::make_error_code(std::errc::io_error);
    // When set, counts every folder read (a folder read twice costs a share
    // its round trips twice).
    std::shared_ptr<std::atomic<std::uint64_t>> folder_reads{};
    // When set, the most slowed calls that were in flight at once.
    std::shared_ptr<std::atomic<std::uint64_t>> most_in_flight{};
};

// For ReadSettings::source (tree_walk.h).
std::shared_ptr<const FolderSource> slowed_folder_source(SlowedFolders slowed);

}  // namespace listing
