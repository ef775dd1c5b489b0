#pragma once

#include "folder_source.h"

#include <cstddef>
#include <string>
#include <vector>

namespace listing {

// The storage of the names of folders the walk is done with, lent to the
// folders it reads next. A name read on a worker and let go on the walk's
// thread otherwise costs the allocator a block taken on one thread and
// given back on the other, which it serves slowly: the taker's cache of
// free blocks stays empty and the giver's full. Only the walk's thread
// keeps and lends; what is lent travels in the request.
class SpareNames {
public:
    // Room for the most it keeps, taken at once: keeping and lending then
    // allocate nothing, and cannot run out of memory.
    SpareNames();

    // Keeps the storage of `names` and of the vector, within the bounds below.
    void keep(std::vector<std::string>&& names) noexcept;
    // Gives a listing about to be read vectors and names to fill.
    void lend(FolderListing& listing) noexcept;
    // Keeps what a listing read did not use.
    void take_back(FolderListing& listing) noexcept { keep(std::move(listing.spare)); }

    // Some folders' worth: the names' storage up to 255 bytes each and 64
    // vectors of 256, about 1.6 MiB at most (more on Windows, where a name
    // holds up to 255 UTF-16 characters). A folder of many names gives back
    // its names, not its vector.
    static constexpr std::size_t most_names = 4096;
    static constexpr std::size_t most_vectors = 64;
    static constexpr std::size_t most_kept_capacity = 256;

private:
    std::vector<std::string> names_;
    std::vector<std::vector<std::string>> vectors_;  // empty, each with room
};

}  // namespace listing
