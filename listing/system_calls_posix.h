#pragma once

// What the POSIX system calls give back, as the engine's values.

#include "file_status.h"

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <system_error>

namespace listing {

// The reason the last system call of this thread failed.
inline std::error_code last_error()
{
    return std::error_code(errno, std::system_category());
}

// The identity of the file a status describes.
inline FileIdentity identity_of(const struct stat& status)
{
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace listing
