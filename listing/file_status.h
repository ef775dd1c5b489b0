#pragma once

#include <cstdint>

namespace listing {

// What a file entry shows of a file, read once with symbolic links followed.
struct FileStatus {
    std::uint64_t size = 0;         // in bytes
    std::int64_t modified = 0;      // last modification, whole seconds since the epoch (fraction dropped)
};

// Tells one file from every other, whatever its name: the device and the
// file's number on it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

}  // namespace listing
