// Local time on Windows: each year's time zone rules, from GetTimeZoneInformationForYear.
#include "local_time.h"

#include <windows.h>

namespace listing {

namespace {

// The zone's rules for the year of `utc`: Windows keeps each year's
// daylight-saving dates where they changed (Brazil had summer time until
// 2019, the United States moved theirs in 2007), and the plain conversion
// applies this year's rules to every year.
bool to_local_in_its_year(const SYSTEMTIME& utc, SYSTEMTIME& here)
{
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone))
        return SystemTimeToTzSpecificLocalTime(&zone, &utc, &here);
    return SystemTimeToTzSpecificLocalTime(nullptr, &utc, &here);
}

}  // namespace

// Through the system's own time-zone conversion, as the rest of Windows
// shows file times; the C library's ignores the time zone set for Windows.
bool to_local_time(std::int64_t seconds, std::tm& local)
{
    constexpr std::int64_t epoch_in_filetime_seconds = 11644473600;  // 1601 to 1970
    constexpr std::int64_t last_filetime_second = 0x7FFFFFFFFFFFFFFF / 10'000'000 - epoch_in_filetime_seconds;
    if (seconds < -epoch_in_filetime_seconds || seconds > last_filetime_second) return false;
    const auto ticks = static_cast<std::uint64_t>(seconds + epoch_in_filetime_seconds) * 10'000'000;
    FILETIME file_time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc, here;
    if (!FileTimeToSystemTime(&file_time, &utc) || !to_local_in_its_year(utc, here)) return false;
    local = std::tm{};
    local.tm_year = here.wYear - 1900;
    local.tm_mon = here.wMonth - 1;
    local.tm_mday = here.wDay;
    local.tm_hour = here.wHour;
    local.tm_min = here.wMinute;
    local.tm_sec = here.wSecond;
    local.tm_wday = here.wDayOfWeek;
    local.tm_isdst = -1;
    return true;
}

}  // namespace listing
