// Day numbers and calendar dates, checked against the C library's own UTC
// calendar (timegm and gmtime_r), which counts seconds from 1970-01-01.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>

#include "calendar_reference.h"
#include "telemetry/timelib/timelib.h"

namespace {

// The libc calendar date of a day number.
std::tm libc_date(long long dayNumber)
{
    time_t t = (time_t)((dayNumber - kEpochDay) * 86400);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

// Two's complement 16-bit value of an integer, as a field stores it.
int wrapped(long long v)
{
    long long r = ((v % 65536) + 65536) % 65536;
    return (int)(r >= 32768 ? r - 65536 : r);
}

TEST(Calendar, EveryDayFrom1900To2100BothWays)
{
    const long long first = libc_day(1900, 1, 1);
    const long long last = libc_day(2100, 12, 31);
    ASSERT_EQ(last - first + 1, 73414);  // 201 years, 49 of them leap

    long long mismatches = 0;
    std::string firstMismatch;
    for (long long n = first; n <= last; ++n) {
        const std::tm tm = libc_date(n);
        const int year = tm.tm_year + 1900, month = tm.tm_mon + 1, day = tm.tm_mday;

        // Date to day number; the time fields play no part.
        cal_date c = make(year, month, day, 23, 59, 59);
        const int j = julian(&c);

        // Day number to date; the time fields are left as they were.
        cal_date back = make(-1, -1, -1, 7, 8, 9);
        cdate((int)n, &back);

        if (j != n || back.year != year || back.month != month || back.day != day ||
            back.hour != 7 || back.minute != 8 || back.second != 9) {
            if (mismatches++ == 0) {
                std::ostringstream s;
                s << "day " << n << " is " << year << '-' << month << '-' << day
                  << " to libc; julian gives " << j << ", cdate gives " << show(back);
                firstMismatch = s.str();
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << firstMismatch;
}

TEST(Calendar, KnownDays)
{
    struct {
        int year, month, day;
        long long number;
    } const cases[] = {
        {2000, 1, 1, 2451546},   // JDN 2451545 of 2000-01-01 plus one
        {1970, 1, 1, 2440589},   // JDN 2440588 plus one
        {1858, 11, 17, 2400002}, // the Modified Julian Date's origin, JDN 2400001
        {1, 1, 1, 1721427},      // JDN 1721426 of 1 January AD 1 (proleptic Gregorian)
    };
    for (const auto &k : cases) {
        cal_date c = make(k.year, k.month, k.day);
        EXPECT_EQ(julian(&c), k.number) << k.year << '-' << k.month << '-' << k.day;
        cal_date back{};
        cdate((int)k.number, &back);
        EXPECT_EQ(show(back), show(make(k.year, k.month, k.day))) << k.number;
    }
}

// Month and day outside their ranges carry as the calendar does: day 0 is
// the last day of the month before, month 13 January of the next year.
TEST(Calendar, OutOfRangeMonthsAndDaysCarry)
{
    cal_date dayZero = make(1996, 1, 0);
    cal_date newYearsEve = make(1995, 12, 31);
    EXPECT_EQ(julian(&dayZero), julian(&newYearsEve));

    long long mismatches = 0;
    std::string firstMismatch;
    for (int year : {1, 1900, 1969, 1970, 1995, 1996, 1999, 2000, 2100, 2400}) {
        for (int month = -40; month <= 40; ++month) {
            for (int day = -70; day <= 70; ++day) {
                cal_date c = make(year, month, day);
                const long long expected = libc_day(year, month, day);
                if (julian(&c) != expected && mismatches++ == 0)
                    firstMismatch = show(c) + " gives " + std::to_string(julian(&c)) +
                                    ", libc " + std::to_string(expected);
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << firstMismatch;
}

// Every year the 16-bit year field can hold, year 0 and negative years
// included: the first and last day of every month, both ways.
TEST(Calendar, WholeSixteenBitYearRange)
{
    long long mismatches = 0;
    std::string firstMismatch;
    auto check = [&](int year, int month, int day) {
        const long long expected = libc_day(year, month, day);
        cal_date c = make(year, month, day);
        cal_date back{};
        cdate((int)expected, &back);
        if ((julian(&c) != expected || show(back) != show(c)) && mismatches++ == 0)
            firstMismatch = show(c) + ": julian " + std::to_string(julian(&c)) + ", libc " +
                            std::to_string(expected) + ", cdate " + show(back);
    };
    for (int year = -32768; year <= 32767; ++year) {
        for (int month = 1; month <= 12; ++month) {
            check(year, month, 1);
            // The last day: the day before the first of the next month.
            const std::tm tm = libc_date(libc_day(year, month + 1, 1) - 1);
            check(year, month, tm.tm_mday);
        }
    }
    EXPECT_EQ(mismatches, 0) << firstMismatch;
}

// Day numbers beyond the 16-bit years: the date is right but for the year,
// which wraps modulo 2^16.
TEST(Calendar, YearsBeyondSixteenBitsWrap)
{
    cal_date lastDay = make(32767, 12, 31);
    cal_date c{};
    cdate(julian(&lastDay) + 1, &c);
    EXPECT_EQ(show(c), show(make(-32768, 1, 1)));

    cal_date firstDay = make(-32768, 1, 1);
    cdate(julian(&firstDay) - 1, &c);
    EXPECT_EQ(show(c), show(make(32767, 12, 31)));

    // Out to the ends of the day number's range, which libc still reaches.
    for (long long n : {(long long)INT_MAX, (long long)INT_MAX - 1000000, (long long)INT_MIN,
                        (long long)INT_MIN + 123457, 100000000LL, -100000000LL}) {
        const std::tm tm = libc_date(n);
        cal_date got = make(0, 0, 0, 1, 2, 3);
        cdate((int)n, &got);
        EXPECT_EQ(show(got), show(make(wrapped(tm.tm_year + 1900LL), tm.tm_mon + 1,
                                       tm.tm_mday, 1, 2, 3)))
            << "day " << n;
    }
}

}  // namespace
