// Times of day, stardates and durations. Expected dates come from the C
// library's UTC calendar (gmtime_r), expected times from whole-second
// integer arithmetic.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>

#include "calendar_reference.h"
#include "telemetry/timelib/timelib.h"

namespace {

constexpr double kSecond = 1.0 / 86400.0;

// The calendar date and time, to libc, of a count of seconds since the start
// of day number 0.
cal_date libc_instant(long long secondsFromDayZero)
{
    time_t t = (time_t)(secondsFromDayZero - kEpochDay * 86400);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return make(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A duration in whole seconds as invsd_diff lays it out: floored days, then
// the time of day.
cal_date duration_fields(long long seconds)
{
    long long days = floor_div(seconds, 86400);
    long long rest = seconds - days * 86400;
    return make(0, 0, (int)days, (int)(rest / 3600), (int)(rest / 60 % 60), (int)(rest % 60));
}

TEST(TimeOfDay, Hms2sdIsTheSecondsOverADay)
{
    for (int k = 0; k < 86400; ++k) {
        cal_date c = make(1996, 4, 9, k / 3600, k / 60 % 60, k % 60);
        ASSERT_NEAR(hms2sd(&c), k / 86400.0, 1e-15) << show(c);
    }
    // Fields outside their ranges count as they stand.
    struct {
        int hour, minute, second;
        double fraction;
    } const cases[] = {
        {12, 0, 0, 0.5}, {36, 0, 0, 1.5}, {0, 90, 0, 0.0625}, {0, 1440, 0, 1.0}, {0, 0, 32400, 0.375}, {-6, 0, 0, -0.25},
    };
    for (const auto &k : cases) {
        cal_date c = make(0, 0, 0, k.hour, k.minute, k.second);
        EXPECT_DOUBLE_EQ(hms2sd(&c), k.fraction) << show(c);
    }
}

// sd2hms truncates to the second: from the middle of every second, and from
// nine tenths of the way through it, it gives that second.
TEST(TimeOfDay, Sd2hmsTruncatesToTheSecond)
{
    for (int k = 0; k < 86400; ++k) {
        for (double part : {0.5, 0.9}) {
            cal_date c = make(1, 2, 3, -1, -1, -1);
            sd2hms((k + part) / 86400.0, &c);
            ASSERT_EQ(show(c), show(make(1, 2, 3, k / 3600, k / 60 % 60, k % 60)))
                << "second " << k << " + " << part;
        }
    }
    struct {
        double fraction;
        int hour, minute, second;
    } const exact[] = {{0.0, 0, 0, 0}, {0.25, 6, 0, 0}, {0.5, 12, 0, 0}, {0.75, 18, 0, 0},
                       {1.5, 36, 0, 0}};
    for (const auto &k : exact) {
        cal_date c{};
        sd2hms(k.fraction, &c);
        EXPECT_EQ(show(c), show(make(0, 0, 0, k.hour, k.minute, k.second))) << k.fraction;
    }
}

// Just below any second boundary no field reaches 60 (or the hour 24), and
// the time is that second or the one before.
TEST(TimeOfDay, Sd2hmsNeverOverflowsAField)
{
    for (int k = 1; k <= 86400; ++k) {
        const double f = std::nextafter(k / 86400.0, 0.0);
        cal_date c{};
        sd2hms(f, &c);
        ASSERT_TRUE(c.hour >= 0 && c.hour < 24 && c.minute >= 0 && c.minute < 60 &&
                    c.second >= 0 && c.second < 60)
            << show(c) << " from " << f;
        const int got = c.hour * 3600 + c.minute * 60 + c.second;
        ASSERT_TRUE(got == k || got == k - 1) << show(c) << " from second " << k;
    }
    cal_date c{};
    sd2hms(std::nextafter(1.0, 0.0), &c);
    EXPECT_EQ(show(c), show(make(0, 0, 0, 23, 59, 59)));
}

// Hours beyond 16 bits wrap; the minutes and seconds are still right. NaN
// and infinity clear the time.
TEST(TimeOfDay, Sd2hmsOutsideTheDay)
{
    cal_date c{};
    sd2hms(2000.0 + (12 * 3600 + 34 * 60 + 56.5) * kSecond, &c);
    EXPECT_EQ(show(c), show(make(0, 0, 0, 48012 - 65536, 34, 56)));

    for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        cal_date d = make(1996, 4, 9, 5, 6, 7);
        sd2hms(bad, &d);
        EXPECT_EQ(show(d), show(make(1996, 4, 9, 0, 0, 0))) << bad;
    }
}

TEST(Stardate, IsDayNumberPlusFraction)
{
    // Every day of two centuries, at a time of day that moves through the day.
    const long long first = libc_day(1900, 1, 1), last = libc_day(2100, 12, 31);
    for (long long n = first; n <= last; ++n) {
        const long long k = (n * 7919) % 86400;
        cal_date c = libc_instant(n * 86400 + k);
        const double sd = stardate(&c);
        ASSERT_NEAR(sd, n + k / 86400.0, 1e-9) << show(c);
        cal_date back{};
        invstardate(sd, &back);
        ASSERT_EQ(show(back), show(c));
    }
}

// invstardate rounds to the nearest second: a stardate built from a time
// k + part seconds into day n gives libc's date and time of second k, or of
// k + 1 from half a second on, across midnight and month and year ends.
TEST(Stardate, InvstardateRoundsToTheNearestSecond)
{
    const double parts[] = {0.0, 0.3, 0.49, 0.51, 0.7, 0.999};
    const long long first = libc_day(1900, 1, 1), last = libc_day(2100, 12, 31);
    long long mismatches = 0;
    std::string firstMismatch;
    for (long long n = first; n <= last; ++n) {
        // Through the day, and the last second before midnight.
        for (long long k : {(n * 104729) % 86400, 86399LL}) {
            const double part = parts[(n + k) % 6];
            const double sd = (double)n + (k + part) / 86400.0;
            const cal_date expected = libc_instant(n * 86400 + k + (part >= 0.5 ? 1 : 0));
            cal_date got{};
            invstardate(sd, &got);
            if (show(got) != show(expected) && mismatches++ == 0)
                firstMismatch = "day " + std::to_string(n) + " second " + std::to_string(k) +
                                " + " + std::to_string(part) + ": " + show(got) + ", libc " +
                                show(expected);
        }
    }
    EXPECT_EQ(mismatches, 0) << firstMismatch;

    // Every second of three days, exactly on the second.
    for (long long n : {kEpochDay, libc_day(2000, 2, 29), libc_day(2100, 12, 31)}) {
        for (long long k = 0; k < 86400; ++k) {
            cal_date got{};
            invstardate(n + k / 86400.0, &got);
            ASSERT_EQ(show(got), show(libc_instant(n * 86400 + k)));
        }
    }
}

TEST(Stardate, Cases)
{
    cal_date dayZero = make(1996, 1, 0);  // 1995-12-31
    const double j = julian(&dayZero);
    cal_date jan1 = make(2000, 1, 1);
    const double y2k = julian(&jan1);
    struct {
        double sd;
        cal_date expected;
    } const cases[] = {
        // 100.25 days into 1996, a leap year: 9 April, 06:00.
        {j + 100.25, make(1996, 4, 9, 6, 0, 0)},
        {j + 1.0, make(1996, 1, 1, 0, 0, 0)},
        // 0.3 s before midnight rounds up into the next day, 0.7 s does not.
        {y2k - 0.3 * kSecond, make(2000, 1, 1, 0, 0, 0)},
        {y2k - 0.7 * kSecond, make(1999, 12, 31, 23, 59, 59)},
        {y2k + 0.5 - 0.3 * kSecond, make(2000, 1, 1, 12, 0, 0)},
        {y2k + 0.5 - 0.7 * kSecond, make(2000, 1, 1, 11, 59, 59)},
    };
    for (const auto &k : cases) {
        cal_date got{};
        invstardate(k.sd, &got);
        EXPECT_EQ(show(got), show(k.expected)) << std::to_string(k.sd);
    }
}

// Stardates below 0 (days before 4714 BC) keep the time of day from
// midnight: the day is floored, not cut toward zero.
TEST(Stardate, NegativeStardates)
{
    struct {
        double sd;
        int dayNumber;
        int hour, minute, second;
    } const cases[] = {
        {-0.25, -1, 18, 0, 0},
        {0.75, 0, 18, 0, 0},
        {-1.5, -2, 12, 0, 0},
        {-0.7 * kSecond, -1, 23, 59, 59},
        {-0.3 * kSecond, 0, 0, 0, 0},
    };
    for (const auto &k : cases) {
        cal_date got{};
        invstardate(k.sd, &got);
        cal_date day{};
        cdate(k.dayNumber, &day);
        EXPECT_EQ(show(got), show(make(day.year, day.month, day.day, k.hour, k.minute, k.second)))
            << k.sd;
        EXPECT_EQ(julian(&got), k.dayNumber) << k.sd;
    }
}

// Stardates with no day number of 32 bits, and NaN, give an all-zero record.
TEST(Stardate, UnrepresentableStardatesClearTheRecord)
{
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 4294967296.0, -4294967296.0,
                          (double)INT_MAX + 1.0, (double)INT_MIN - 1.0};
    for (double sd : bad) {
        cal_date got = make(1996, 4, 9, 6, 7, 8);
        invstardate(sd, &got);
        EXPECT_EQ(show(got), show(make(0, 0, 0))) << sd;
    }
    // The last day that still fits is converted.
    cal_date got{};
    invstardate((double)INT_MAX + 0.5, &got);
    cal_date day{};
    cdate(INT_MAX, &day);
    EXPECT_EQ(show(got), show(make(day.year, day.month, day.day, 12, 0, 0)));
}

TEST(Duration, RoundTripsAndRounding)
{
    cal_date c{};
    invsd_diff(1.5, &c);
    EXPECT_EQ(show(c), show(make(0, 0, 1, 12, 0, 0)));
    EXPECT_EQ(sd_diff(&c), 1.5);

    // Whole days (either sign), a second within the day, and part of a
    // second, which rounds to the nearest: expected fields from integers.
    const long long dayCounts[] = {0, 1, 2, 365, 10000, 32767, -1, -2, -366, -32768};
    const long long seconds[] = {0, 1, 59, 60, 3599, 3600, 43200, 86398, 86399};
    const double parts[] = {0.0, 0.3, -0.3, 0.7, -0.7};
    for (long long days : dayCounts) {
        for (long long k : seconds) {
            for (double part : parts) {
                const double d = days + (k + part) / 86400.0;
                long long total = days * 86400 + k + std::lround(part);
                const long long wholeDays = floor_div(total, 86400);
                if (wholeDays < INT16_MIN || wholeDays > INT16_MAX)
                    continue;  // the day field wraps: checked below
                cal_date expected = duration_fields(total);
                cal_date got = make(9, 9, 9, 9, 9, 9);
                invsd_diff(d, &got);
                ASSERT_EQ(show(got), show(expected))
                    << days << " days + " << k << " + " << part << " s";
                ASSERT_NEAR(sd_diff(&got), total / 86400.0, 1e-9) << show(got);
            }
        }
    }
}

// A duration just under minus half a second: the day split of a value just
// below 0 must not round the time of day up to 24:00:00.
TEST(Duration, JustBelowZeroStaysInTheDayBefore)
{
    cal_date got{};
    invsd_diff(-(halfsec + 1e-18), &got);
    EXPECT_EQ(show(got), show(make(0, 0, -1, 23, 59, 59)));
}

// Day counts beyond 16 bits wrap; the time of day is still right.
TEST(Duration, DaysBeyondSixteenBitsWrap)
{
    struct {
        double d;
        int day, hour, minute, second;
    } const cases[] = {
        {40000.25, 40000 - 65536, 6, 0, 0},
        {32768.0 + 3723.0 * kSecond, -32768, 1, 2, 3},
        {-32769.5, -32769 - 1 + 65536, 12, 0, 0},
        {65536.0 * 3 + 0.75, 0, 18, 0, 0},
    };
    for (const auto &k : cases) {
        cal_date got{};
        invsd_diff(k.d, &got);
        EXPECT_EQ(show(got), show(make(0, 0, k.day, k.hour, k.minute, k.second))) << k.d;
    }
    for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        cal_date got = make(1, 2, 3, 4, 5, 6);
        invsd_diff(bad, &got);
        EXPECT_EQ(show(got), show(make(0, 0, 0))) << bad;
    }
}

}  // namespace
