// The texts of the telemetry read-out, worked out without the toolkit.
#include "telemetry/readout.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sonarfile/records.h"
#include "telemetry/timelib/timelib.h"

namespace {

const double kRadToDeg = 57.29578;
const double kHalfPi = 1.5707963267948966;

// The fields' default ellipsoid: Clarke 1866 as the navigation read-out has
// always used it.
const int kEllipsoid = UTM_ELLIPSOID_DEFAULT;

}  // namespace

std::string telemetry_format(const char *fmt, ...)
{
    char buf[128];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (n < (int)sizeof buf)
        return n < 0 ? std::string() : std::string(buf, (size_t)n);
    std::string out((size_t)n, '\0');
    va_start(args, fmt);
    std::vsnprintf(&out[0], (size_t)n + 1, fmt, args);
    va_end(args);
    return out;
}

namespace {

// Moves east, north by d metres to the left of a track of bearing azimuth
// (negative d: to the right), in the two forms the read-out has always
// used; both equal east - d cos(azimuth), north + d sin(azimuth).
void offset_position(double d, double azimuth, double east, double north, double *calcEast,
                     double *calcNorth)
{
    double dEast, dNorth;
    if (azimuth > kHalfPi) {
        double theta = azimuth - kHalfPi;
        dEast = d * std::sin(theta);
        dNorth = d * std::cos(theta);
    } else {
        dEast = -d * std::cos(azimuth);
        dNorth = d * std::sin(azimuth);
    }
    *calcEast = east + dEast;
    *calcNorth = north + dNorth;
}

}  // namespace

void calcPosition(int x, double scaler, double azimuth, double east, double north,
                  double *calcEast, double *calcNorth)
{
    if (x == 255) {
        *calcEast = east;
        *calcNorth = north;
        return;
    }
    offset_position(scaler * position_columns(x), azimuth, east, north, calcEast, calcNorth);
}

double position_columns(double column)
{
    if (column >= 256)
        return column - 255;
    if (column >= 255)
        return 0.0;
    if (column > 254)
        return 2 * (column - 255);
    return column - 256;
}

bool talven_position(const long_pos_buf &h, double across, float clon, double *latitude,
                     double *longitude)
{
    double east = h.utm_e, north = h.utm_n;
    if (across != 0)
        offset_position(across, h.utm_azi, h.utm_e, h.utm_n, &east, &north);
    double lat, lon;
    utmgeo(&lat, &lon, clon, east, north, 'n', kEllipsoid);
    if (!(lat < 90 && lat > -90 && std::fabs(lon) < 180))
        return false;
    *latitude = lat;
    *longitude = lon;
    return true;
}

double metres_per_column(int swath_width, int datasize, int data_reducer)
{
    if (swath_width <= 0 || data_reducer <= 0 || datasize / data_reducer <= 0)
        return 0.0;
    return (double)swath_width / (datasize / data_reducer);
}

namespace {

// The calendar date and time of a header's ping for a year field of 0 to
// 1099 (1900 to 2999), rounded to the second; false for any other year.
bool ping_time(int year, double djday, cal_date *cal)
{
    if (year < 0 || year > 1099)
        return false;
    *cal = {(int16_t)(year + 1900), 1, 0, 0, 0, 0};
    int before = julian(cal);  // the day before 1 January
    invstardate(djday + before, cal);
    return true;
}

}  // namespace

std::string time_text(const long_pos_buf &h)
{
    int year = h.year;
    double djday = h.djday;
    if (year < 0 || year > 1099) {
        year = 70;
        djday = 1.0;
    }
    cal_date cal;
    ping_time(year, djday, &cal);
    if (year <= 99)
        return telemetry_format("%02d/%02d/%02d %02d:%02d:%02d", cal.month, cal.day, year,
                                cal.hour, cal.minute, cal.second);
    return telemetry_format("%02d/%02d/%04d %02d:%02d:%02d", cal.month, cal.day, year + 1900,
                            cal.hour, cal.minute, cal.second);
}

std::string iso_time_text(const long_pos_buf &h)
{
    // A day past the year's end runs on into the next years; one beyond
    // any calendar (or no number at all) has no time to give.
    if (!std::isfinite(h.djday) || h.djday < 0 || h.djday > 36600)
        return "";
    cal_date cal;
    if (!ping_time(h.year, h.djday, &cal))
        return "";
    return telemetry_format("%04d-%02d-%02dT%02d:%02d:%02dZ", cal.year, cal.month, cal.day,
                            cal.hour, cal.minute, cal.second);
}

void pointer_fields(int x, int pixel, double scaler, float alt, Telemetry *t)
{
    if (scaler > 0) {
        double metres = scaler * std::abs(x - 256);
        int range = metres < 2147483647.0 ? (int)metres : 2147483647;
        // In double precision: the float overload of atan is a tenth of a
        // degree off at steep angles (215 m at 15.6 m: 85.9 for 85.8).
        double angle = alt > 0 ? std::atan((double)range / (double)alt) * kRadToDeg : 0.0;
        t->range_buf = telemetry_format("%5d", range);
        t->angle_buf = telemetry_format("%5.1lf", angle);
    }
    t->pixel_buf = telemetry_format("%5d", (int)((pixel - 192) / 63.0 * 255));
}

void talven_fields(const long_pos_buf &h, int pingNumber, int x, int pixel, double scaler,
                   Telemetry *t)
{
    t->time_buf = time_text(h);
    t->ping_buf = telemetry_format("%5d", pingNumber);
    t->pitch_buf = telemetry_format("%5.1f", h.pitch);
    t->roll_buf = telemetry_format("%5.1f", h.roll);
    t->swath_buf = telemetry_format("%d", h.swath_width);
    t->alt_buf = telemetry_format("%6.1f", h.alt);
    t->depth_buf = telemetry_format("%6.1f", h.total_depth);
    t->fishDepth_buf = telemetry_format("%6.1f", h.depth);
    t->slantRange_buf = telemetry_format("%6.1f", h.range);
    t->temperature_buf = telemetry_format("%6.1f", h.temperature);
    // Range and beam angle need the ping's own swath width and a scale;
    // without them the fields stay empty rather than show made-up numbers.
    pointer_fields(x, pixel, h.swath_width > 0 ? scaler : 0.0, h.alt, t);
    t->bearing_buf = telemetry_format("%5.1f", h.utm_azi * kRadToDeg);
}

std::string position_text(const long_pos_buf &h, int x, double scaler, float clon)
{
    if (h.swath_width <= 0 || scaler <= 0)
        return "";
    double lat, lon;
    if (!talven_position(h, scaler * position_columns(x), clon, &lat, &lon))
        return "";
    int latDeg = (int)lat;
    double latMin = (lat - latDeg) * 60;
    int lonDeg = (int)lon;
    double lonMin = std::fabs(lon - lonDeg) * 60;
    // N and W are fixed letters: a western longitude shows a negative degree.
    return telemetry_format("%2dd %4.2fN %3dd %4.2fW", latDeg, latMin, lonDeg, lonMin);
}
