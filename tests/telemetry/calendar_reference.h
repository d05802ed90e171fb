// Helpers shared by the calendar and clock tests: calendar records, their
// text for failure messages, and day numbers worked out by libc, which is
// the reference these tests hold the library to.
#ifndef QUORVIN_TESTS_TELEMETRY_CALENDAR_REFERENCE_H
#define QUORVIN_TESTS_TELEMETRY_CALENDAR_REFERENCE_H

#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>

#include "telemetry/timelib/timelib.h"

// Day number of 1970-01-01: the Julian Day Number 2440588 plus one.
constexpr long long kEpochDay = 2440589;

// Floored quotient, so that days before 1970 count down correctly.
inline long long floor_div(long long a, long long b)
{
    long long q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

inline cal_date make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return cal_date{(int16_t)year, (int16_t)month, (int16_t)day,
                    (int16_t)hour, (int16_t)minute, (int16_t)second};
}

inline std::string show(const cal_date &c)
{
    std::ostringstream s;
    s << c.year << '-' << c.month << '-' << c.day << ' ' << c.hour << ':' << c.minute << ':'
      << c.second;
    return s.str();
}

// The libc day number of a (possibly denormalised) date: timegm normalises
// months and days outside their ranges the way the calendar carries them.
inline long long libc_day(long long year, long long month, long long day)
{
    std::tm tm{};
    tm.tm_year = (int)(year - 1900);
    tm.tm_mon = (int)(month - 1);
    tm.tm_mday = (int)day;
    tm.tm_hour = 12;  // away from any boundary
    time_t t = timegm(&tm);
    return kEpochDay + floor_div((long long)t, 86400);
}

#endif
