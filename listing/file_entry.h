#pragma once

#include "file_status.h"
#include "listing_request.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace listing {

// The last modification time converted, kept so that a run of files changed
// in the same second converts it once. One per run: it knows nothing of
// changes to the time zone.
struct DateCache {
    std::int64_t second = 0;
    std::size_t length = 0;  // 0 while nothing is kept
    char text[64];
};

// Appends the file entry text of the file `name` in `folder`: the name, then
// each detail whose option is set: " (1.50 KB)", " (1536 bytes)",
// " - Data de modificação: dd/mm/YYYY HH:MM:SS" in local time.
// Throws ListingError naming the file's path, with nothing appended, when its
// time cannot be converted (or its year does not fit the calendar).
void append_file_entry(std::string& out, std::string_view folder, std::string_view name, const FileStatus& status,
                       const ListingOptions& options, DateCache* dates = nullptr);

// The file entry text of a file: its name followed by its details.
std::string render_file_entry(std::string_view name, std::uint64_t size, std::int64_t mtime,
                              const ListingOptions& options);

}  // namespace listing
