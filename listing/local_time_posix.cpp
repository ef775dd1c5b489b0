// Local time on POSIX systems: localtime_r, with the time zone rules of the year.
#include "local_time.h"

namespace listing {

bool to_local_time(std::int64_t seconds, std::tm& local)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    return localtime_r(&time, &local) != nullptr;
}

}  // namespace listing
