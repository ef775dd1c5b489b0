#pragma once

// The listing engine: one run writes the inventory of a folder tree.
//   listing_request.h   what a run is asked for (options, paths, layout)
//   tree_walk.h         the walk over the folders and how it reads them; inside,
//                       walk/open_folders.* holds its descriptors,
//                       walk/read_queue.* executes its reads on worker
//                       threads, walk/pace.* decides how many, and
//                       walk/folder_source_*.cpp hold each platform's system
//                       calls (docs/walk.md tells the whole)
//   path_rules.h        separator, join rule, separator count, last component
//   file_entry.h        a file's entry text; size_format.h its sizes
//   report_elements.h   the text and HTML forms of each line of a block
//   report_file.h       the report file, locked while written (report_file_posix.cpp
//                       and report_file_windows.cpp hold each platform's calls)
//   listing_error.h     the failure that ends a run
// This header: the run itself.

#include "listing_error.h"
#include "listing_request.h"
#include "tree_walk.h"

#include <cstdint>
#include <functional>
#include <stop_token>

namespace listing {

// Called after each file entry written, with the entries written so far in
// the run and the run's total, counted before the report was created.
using ProgressCallback = std::function<void(std::uint64_t processed, std::uint64_t file_count)>;

// What a run counted: the file entries written and the total counted first.
struct ListingTotals {
    std::uint64_t processed = 0;
    std::uint64_t file_count = 0;
};

// One listing run: counts the files of the whole tree, creates the report at
// request.output_path and writes one block per folder visited, in the text or
// the HTML layout.
//
// Returns once the report is complete and closed. A failure (a chosen folder
// that cannot be read, a file whose status cannot be read, a report that
// cannot be written or that another run is writing, a name that is not UTF-8,
// a time that cannot be converted, memory running out) throws ListingError;
// what was written before it stays in the report, which is closed. A chosen
// folder that cannot be read fails before the report is created or emptied.
// A stop request ends the run at the next folder or file entry; it returns
// normally then, with the report closed as far as it was written.
ListingTotals process_directory(const ListingRequest& request, const ProgressCallback& progress,
                                std::stop_token stop = {}, ReadSettings settings = {});

}  // namespace listing
