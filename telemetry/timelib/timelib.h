// Time and map conversions for the ping read-out, with no dependency on the
// rest of the viewer.
//
// Times are kept as stardates: a real number of days whose integer part is a
// day number (the Julian Day Number plus one, so 1 January 2000 is day
// 2451546 and 1 January 1970 is day 2440589) and whose fraction is the time
// of day counted from midnight. Day numbers follow the proleptic Gregorian
// calendar for every year, year 0 and negative years included.
//
// Positions come from the inverse Universal Transverse Mercator projection
// on one of three ellipsoids.
#ifndef QUORVIN_TELEMETRY_TIMELIB_TIMELIB_H
#define QUORVIN_TELEMETRY_TIMELIB_TIMELIB_H

#include <cstdint>

// A calendar date and time of day: six signed 16-bit fields in this order.
// A value that does not fit a field is stored modulo 2^16 (two's complement),
// so a year beyond 32767 wraps to a negative one.
struct cal_date {
    int16_t year;    // full year, for example 1996
    int16_t month;   // 1 to 12
    int16_t day;     // day of the month, or a count of days in a duration
    int16_t hour;    // 0 to 23
    int16_t minute;  // 0 to 59
    int16_t second;  // 0 to 59
};
static_assert(sizeof(cal_date) == 6 * sizeof(int16_t), "cal_date is six packed 16-bit fields");

// Half a second in days (1 / 172800), written to fourteen digits. Added
// before truncating so that a time comes out at the nearest second.
constexpr double halfsec = 5.78703703703704e-6;

// Ellipsoid selectors of utmgeo, with the semi-major axis a and the
// eccentricity squared e2 each stands for:
//   1  WGS 84: a = 6378137.0 m, e2 = 0.00669437999 (the World Geodetic
//      System 1984 figure, 1/f = 298.257223563, e2 to eleven decimals).
//   2  Clarke 1866: a = 6378206.4 m, e2 = 0.006768657998 (from its axes
//      6378206.4 m and 6356583.8 m, the NAD 27 ellipsoid, as tabled in
//      Snyder, Map Projections - A Working Manual, USGS Prof. Paper 1395).
//   any other value: Clarke 1866's a = 6378206.4 m with e2 = 0.00676863, a
//      value 2.8e-8 below the full one, kept as the set the ping read-out uses.
constexpr int UTM_ELLIPSOID_WGS84 = 1;
constexpr int UTM_ELLIPSOID_CLARKE1866 = 2;
constexpr int UTM_ELLIPSOID_DEFAULT = 0;

// Day number of cal's year, month and day (hour, minute, second unused).
// Month 13 is January of the next year, day 0 the last day of the month before.
int julian(const cal_date *cal);

// Sets cal's year, month and day to the date of day number j: julian's exact
// inverse. Hour, minute and second are left alone; years past 16 bits wrap.
void cdate(int j, cal_date *cal);

// Fraction of a day of cal's hour, minute and second (the other fields unused),
// each used as it stands: 12:00:00 is 0.5, 36:00:00 is 1.5.
double hms2sd(const cal_date *cal);

// Sets cal's hour, minute and second to the time `fraction` of a day after
// midnight, truncated to the whole second. A NaN or infinity gives 00:00:00.
void sd2hms(double fraction, cal_date *cal);

// Stardate of cal: julian(cal) plus the fraction of its hour, minute and
// second.
double stardate(const cal_date *cal);

// Sets all six fields of cal to stardate sd rounded to the nearest second
// (23:59:59.5 is the next day's 00:00:00). NaN, infinity or a day past 32 bits: all 0.
void invstardate(double sd, cal_date *cal);

// Duration of cal in days: its day field as a count of days plus the fraction
// of its hour, minute and second.
double sd_diff(const cal_date *cal);

// Sets cal to the duration d rounded to the nearest second: year and month 0,
// whole days in day (floored; wraps past 16 bits), the rest as 00:00:00 to 23:59:59.
void invsd_diff(double d, cal_date *cal);

// Latitude and longitude in degrees (north, east positive) of UTM easting and northing in metres
// about clon; hemisphere 's' counts northing from 10000000 m at the equator; any other
// character (upper-case 'S' included) counts it from 0.
void utmgeo(double *lat, double *lon, double clon, double east, double north, char hemisphere,
            int ellipsoid);

#endif
