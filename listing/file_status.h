#pragma once

#include <cstdint>

namespace listing {

// What a file entry shows of a file, read once with symbolic links followed.
struct FileStatus {
    std::uint64_t size = 0;         // in bytes
    std::int64_t modified = 0;      // last modification, whole seconds since the epoch (fraction dropped)
};

}  // namespace listing
