#pragma once

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string_view>

// Local time in the zone `tz` (POSIX form, "UTC" or "<-03>3") for as long as
// it lives. A Windows process takes its zone when it starts: there the test
// programs are started in UTC and only "UTC" may be asked for.
class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
#ifdef _WIN32
        if (std::string_view(tz) != "UTC") throw std::invalid_argument("Windows test programs run in UTC only");
#else
        setenv("TZ", tz, 1);
        tzset();
#endif
    }
    ~TimeZone()
    {
#ifndef _WIN32
        unsetenv("TZ");
        tzset();
#endif
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;
};
