#pragma once

#include <string>

namespace listing {

// What a listing holds, as ticked when the run started.
struct ListingOptions {
    bool list_folders = false;
    bool list_files = false;
    bool recurse_folders = false;
    bool size_short = false;
    bool size_full = false;
    bool include_datetime = false;

    bool operator==(const ListingOptions&) const = default;
};

// One run's inputs. Paths are kept exactly as the user chose them.
struct ListingRequest {
    std::string processing_path;
    std::string output_path;
    ListingOptions options;
    bool createHTML = false;
};

}  // namespace listing
