#pragma once

#include "listing_request.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace listing {

// Appends what follows a file's name in its entry, each part only when its
// option is set: " (1.50 KB)", " (1536 bytes)", " - Data de modificação: dd/mm/YYYY HH:MM:SS".
// The time is local time; fractions of a second never reach here.
// Returns false, with nothing appended, when the time cannot be converted.
bool append_file_details(std::string& out, std::uint64_t size, std::time_t mtime, const ListingOptions& options);

// The file entry text: the name followed by its details.
// Throws ListingError naming the file when its time cannot be converted.
std::string render_file_entry(std::string_view name, std::uint64_t size, std::time_t mtime,
                              const ListingOptions& options);

}  // namespace listing
