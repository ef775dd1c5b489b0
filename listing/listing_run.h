#pragma once

#include "listing_error.h"
#include "listing_request.h"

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
// Returns once the report is complete and closed. A failure (a file whose
// status cannot be read, a report that cannot be written, a name that is not
// UTF-8, a time that cannot be converted) throws ListingError; what was
// written before it stays in the report, which is closed.
// A stop request ends the run at the next folder or file entry; it returns
// normally then, with the report closed as far as it was written.
ListingTotals process_directory(const ListingRequest& request, const ProgressCallback& progress,
                       std::stop_token stop = {});

}  // namespace listing
