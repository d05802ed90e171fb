// Calendar, time-of-day and inverse UTM conversions.

#include "telemetry/timelib/timelib.h"

#include <cfloat>
#include <climits>
#include <cmath>

namespace {

// Quotient rounded toward minus infinity (b > 0). The day-count formulas
// below come from the classic "shift the year to start in March" algorithm,
// which is exact for every year as long as the year and the day count are
// split with floored division; truncating division would misplace every day
// before 1 March of year 0.
long long floor_div(long long a, long long b)
{
    long long q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Stores an integer into a 16-bit field modulo 2^16, the way a two's
// complement store behaves, without relying on the conversion's
// implementation-defined behaviour.
int16_t wrap16(long long v)
{
    long r = (long)(v & 0xFFFF);
    if (r >= 0x8000)
        r -= 0x10000;
    return (int16_t)r;
}

// The same for an integral double of any size; NaN and infinity give 0.
int16_t wrap16(double whole)
{
    if (!std::isfinite(whole))
        return 0;
    return wrap16((long long)std::fmod(whole, 65536.0));
}

// The time-of-day steps truncate each intermediate after rounding it to
// double. Where the compiler keeps doubles in wider registers, force the
// rounding through memory.
inline double as_double(double v)
{
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
    volatile double r = v;
    return r;
#else
    return v;
#endif
}

// Whole days and fraction of day of s, for s finite: floor(s) and s - floor(s)
// in [0, 1). The subtraction is exact except for s in (-1, 0), where it may
// round up to 1; the largest double below 1 keeps it within the day.
void split_days(double s, double *whole, double *fraction)
{
    *whole = std::floor(s);
    double f = as_double(s - *whole);
    if (f >= 1.0)
        f = std::nextafter(1.0, 0.0);
    *fraction = f;
}

void clear(cal_date *cal)
{
    *cal = cal_date{0, 0, 0, 0, 0, 0};
}

// Day number of 29 February of year 0 (proleptic Gregorian), the day before
// the March-based count of the formulas below starts.
constexpr long long kMarchEpoch = 1721120;
constexpr double kPi = 3.141592653589793;

}  // namespace

int julian(const cal_date *cal)
{
    long long year = cal->year;
    long long month = cal->month;
    long long day = cal->day;

    // Months outside 1 to 12 carry into the year: 13 is January of the next
    // year, 0 December of the one before.
    long long carry = floor_div(month - 1, 12);
    year += carry;
    month -= 12 * carry;

    // Count years from March, so that the leap day ends the year: March is
    // month 0, February month 11 of the year before.
    long long m, y;
    if (month > 2) {
        m = month - 3;
        y = year;
    } else {
        m = month + 9;
        y = year - 1;
    }
    long long c = floor_div(y, 100);  // centuries
    long long r = y - 100 * c;        // years within the century, 0 to 99

    // 146097 days in 400 Gregorian years, 1461 in 4 Julian ones; the month
    // lengths 31 30 31 30 31 31 30 31 30 31 31 (28/29) follow (153 m + 2) / 5.
    return (int)(floor_div(146097 * c, 4) + (1461 * r) / 4 + (153 * m + 2) / 5 + day +
                 kMarchEpoch);
}

void cdate(int j, cal_date *cal)
{
    long long n = (long long)j - kMarchEpoch;

    // Centuries since March of year 0 and the day within the century.
    long long y = floor_div(4 * n - 1, 146097);
    long long d = (4 * n - 1 - 146097 * y) / 4;
    // Years within the century and the day within the March-based year (1-366).
    long long k = (4 * d + 3) / 1461;
    d = (4 * d + 3 - 1461 * k + 4) / 4;
    // Month from March (0-11) and the day within it.
    long long m = (5 * d - 3) / 153;
    d = (5 * d - 3 - 153 * m + 5) / 5;

    y = 100 * y + k;
    if (m < 10) {
        m += 3;
    } else {
        m -= 9;
        y += 1;
    }
    cal->year = wrap16(y);
    cal->month = (int16_t)m;
    cal->day = (int16_t)d;
}

double hms2sd(const cal_date *cal)
{
    return cal->hour / 24.0 + cal->minute / 1440.0 + cal->second / 86400.0;
}

void sd2hms(double fraction, cal_date *cal)
{
    if (!std::isfinite(fraction)) {
        cal->hour = cal->minute = cal->second = 0;
        return;
    }
    // Peel off hours, then minutes, then seconds, truncating each and taking
    // the remainder from the field as stored. Should the hour wrap in its 16
    // bits, the remainder is out by a multiple of 65536 hours, 65536 x 60
    // minutes, which wraps away again in the minute field: the minutes and
    // seconds stay right.
    double t = as_double(fraction * 24.0);
    cal->hour = wrap16(std::trunc(t));
    t = as_double((t - cal->hour) * 60.0);
    cal->minute = wrap16(std::trunc(t));
    t = as_double((t - cal->minute) * 60.0);
    cal->second = wrap16(std::trunc(t));
}

double stardate(const cal_date *cal)
{
    return julian(cal) + hms2sd(cal);
}

void invstardate(double sd, cal_date *cal)
{
    double s = as_double(sd + halfsec);
    if (!std::isfinite(s)) {
        clear(cal);
        return;
    }
    double whole, fraction;
    split_days(s, &whole, &fraction);
    if (whole < INT_MIN || whole > INT_MAX) {
        clear(cal);
        return;
    }
    cdate((int)whole, cal);
    sd2hms(fraction, cal);
}

double sd_diff(const cal_date *cal)
{
    return cal->day + hms2sd(cal);
}

void invsd_diff(double d, cal_date *cal)
{
    double s = as_double(d + halfsec);
    if (!std::isfinite(s)) {
        clear(cal);
        return;
    }
    double whole, fraction;
    split_days(s, &whole, &fraction);
    cal->year = 0;
    cal->month = 0;
    cal->day = wrap16(whole);
    sd2hms(fraction, cal);
}

void utmgeo(double *lat, double *lon, double clon, double east, double north, char hemisphere,
            int ellipsoid)
{
    // Semi-major axis (m) and eccentricity squared; sources in the header.
    double a, e2;
    switch (ellipsoid) {
    case UTM_ELLIPSOID_WGS84:
        a = 6378137.0;
        e2 = 0.00669437999;
        break;
    case UTM_ELLIPSOID_CLARKE1866:
        a = 6378206.4;
        e2 = 0.006768657998;
        break;
    default:
        a = 6378206.4;
        e2 = 0.00676863;
        break;
    }

    // UTM: scale 0.9996 on the central meridian, 500 km false easting, and
    // in the southern hemisphere 10000 km false northing.
    const double k0 = 0.9996;
    const double falseEasting = 500000.0;
    const double southFalseNorthing = 10000000.0;

    // The inverse transverse Mercator series of Snyder (USGS Professional
    // Paper 1395, "Map Projections - A Working Manual", chapter 8), with the
    // footpoint latitude from the rectifying latitude mu.
    const double e4 = e2 * e2;
    const double e6 = e2 * e2 * e2;
    const double ep2 = e2 / (1.0 - e2);  // second eccentricity squared
    const double root = std::sqrt(1.0 - e2);
    const double e1 = (1.0 - root) / (1.0 + root);
    const double lon0 = clon * kPi / 180.0;

    const double x = east - falseEasting;
    // Only the lower-case s selects the southern numbering; callers have
    // always passed 'n', and any other character, 'S' included, means north.
    const double y = hemisphere == 's' ? north - southFalseNorthing : north;

    // Meridian distance from the equator, then the rectifying latitude.
    const double M = y / k0;
    const double mu = M / (a * (1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0));

    // Footpoint latitude: the latitude on the central meridian with the same
    // northing.
    const double phi1 = mu + (3.0 * e1 / 2.0 - 27.0 * e1 * e1 * e1 / 32.0) * std::sin(2.0 * mu) +
                        (21.0 * e1 * e1 / 16.0 - 55.0 * e1 * e1 * e1 * e1 / 32.0) * std::sin(4.0 * mu) +
                        (151.0 * e1 * e1 * e1 / 96.0) * std::sin(6.0 * mu);

    const double sinPhi1 = std::sin(phi1);
    const double cosPhi1 = std::cos(phi1);
    const double tanPhi1 = std::tan(phi1);
    const double W = std::sqrt(1.0 - e2 * sinPhi1 * sinPhi1);
    const double N1 = a / W;                     // radius of curvature in the prime vertical
    const double R1 = a * (1.0 - e2) / (W * W * W);  // radius of curvature in the meridian
    const double T1 = tanPhi1 * tanPhi1;
    const double C1 = ep2 * cosPhi1 * cosPhi1;
    const double D = x / (N1 * k0);
    const double D2 = D * D;
    const double D3 = D2 * D;
    const double D4 = D2 * D2;
    const double D5 = D4 * D;
    const double D6 = D4 * D2;

    const double phi =
        phi1 - (N1 * tanPhi1 / R1) *
                   (D2 / 2.0 - (5.0 + 3.0 * T1 + 10.0 * C1 - 4.0 * C1 * C1 - 9.0 * ep2) * D4 / 24.0 +
                    (61.0 + 90.0 * T1 + 298.0 * C1 + 45.0 * T1 * T1 - 252.0 * ep2 - 3.0 * C1 * C1) *
                        D6 / 720.0);
    const double lambda =
        lon0 + (D - (1.0 + 2.0 * T1 + C1) * D3 / 6.0 +
                (5.0 - 2.0 * C1 + 28.0 * T1 - 3.0 * C1 * C1 + 8.0 * ep2 + 24.0 * T1 * T1) * D5 / 120.0) /
                   cosPhi1;

    *lat = phi * 180.0 / kPi;
    *lon = lambda * 180.0 / kPi;
}
