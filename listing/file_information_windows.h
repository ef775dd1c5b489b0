#pragma once

// What Windows tells of an open file, as the engine's values.

#include "file_status.h"

#include <cstdint>
#include <windows.h>

namespace listing {

// The identity of the file the information describes: its volume and its index there.
inline FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information)
{
    return FileIdentity{information.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

}  // namespace listing
