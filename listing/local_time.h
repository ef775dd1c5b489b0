#pragma once

#include <cstdint>
#include <ctime>

namespace listing {

// `seconds` since the epoch as the machine's local calendar time; false when
// the platform cannot convert it.
bool to_local_time(std::int64_t seconds, std::tm& local);

}  // namespace listing
