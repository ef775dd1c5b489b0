#pragma once

#include <system_error>

namespace listing {

// A Windows error code whose message is the system's own description in
// UTF-8 (the C++ library's goes through the ANSI code page, which mangles
// an accented description on a localised Windows). Compares equal to the
// std::errc conditions the engine tests for (missing, denied, out of
// memory or handles).
std::error_code windows_error(unsigned long code);

// windows_error(GetLastError()).
std::error_code last_windows_error();

}  // namespace listing
