// The telemetry read-out of an XTF ping, and the position of a pointed
// pixel, worked out without the toolkit.
#include "telemetry/xtfReadout.h"

#include <cmath>
#include <cstdlib>

#include <geodesic.h>

#include "telemetry/timelib/timelib.h"

namespace {

// WGS84, the ellipsoid of satellite positioning and of XTF positions in
// degrees.
constexpr double kWgs84A = 6378137.0;
// Taken as a reciprocal because geod_init wants the flattening f itself, not 1/f.
constexpr double kWgs84F = 1 / 298.257223563;

// The ellipsoid is prepared on the first call and shared afterwards; the function-local static
// keeps the returned reference valid between calls.
const geod_geodesic &wgs84()
{
    static const geod_geodesic g = [] {
        geod_geodesic init;
        geod_init(&init, kWgs84A, kWgs84F);
        return init;
    }();
    return g;
}

// Both limits are inclusive, and a longitude of 190 is refused rather than wrapped to -170.
bool on_globe(double lat, double lon)
{
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90 &&
           std::fabs(lon) <= 180;
}

}  // namespace

bool xtf_sensor_position(const XtfPing &ping, int navUnits, float clon, double *lat,
                         double *lon)
{
    // Positions are 0 until the navigation fix arrives; the ship's stand
    // in for a sensor that records none of its own.
    double y = ping.sensorY, x = ping.sensorX;
    // Both coordinates must be 0 before the ship's replace them, and they are replaced as a pair:
    // a sensor on the equator at longitude 12.5 keeps its own position.
    if (y == 0 && x == 0) {
        y = ping.shipY;
        x = ping.shipX;
    }
    if (y == 0 && x == 0)
        return false;
    // Worked out in locals so that a refusal further down leaves the caller's values untouched.
    double la, lo;
    if (navUnits == XTF_NAV_DEGREES) {
        la = y;
        lo = x;
    } else if (navUnits == XTF_NAV_METRES) {
        if (!std::isfinite(x) || !std::isfinite(y))
            return false;
        // Easting goes in before northing, while the results come out latitude first.
        utmgeo(&la, &lo, clon, x, y, 'n', UTM_ELLIPSOID_DEFAULT);
    } else {
        return false;
    }
    if (!on_globe(la, lo))
        return false;
    *lat = la;
    *lon = lo;
    return true;
}

bool xtf_pixel_position(const XtfPing &ping, int navUnits, bool port, double slantRange,
                        float clon, double *lat, double *lon)
{
    double alt = ping.altitude, heading = ping.heading;
    // These tests must precede the square root: fmax(0.0, NaN) is 0, so a NaN altitude would
    // otherwise pass for a point right under the sensor.
    if (!std::isfinite(slantRange) || !std::isfinite(alt) || !std::isfinite(heading))
        return false;
    double la, lo;
    if (!xtf_sensor_position(ping, navUnits, clon, &la, &lo))
        return false;
    // Slant range 50 at altitude 30 gives 40 m; slant range 20 at altitude 30 gives -500 under the
    // root, clamped to 0.
    double ground = std::sqrt(std::fmax(0.0, slantRange * slantRange - alt * alt));
    double azimuth = port ? heading - 90.0 : heading + 90.0;
    double la2, lo2;
    // The longitude comes back within -180 to 180, so a line crossing the antimeridian still
    // passes on_globe.
    geod_direct(&wgs84(), la, lo, azimuth, ground, &la2, &lo2, nullptr);
    if (!on_globe(la2, lo2))
        return false;
    *lat = la2;
    *lon = lo2;
    return true;
}

XtfPointed xtf_pointed(const XtfPing &ping, int column, int pad, int reducer)
{
    XtfPointed at;
    long long np = ping.port.numSamples, ns = ping.stbd.numSamples;
    long long k = xtf_column_sample(column, pad, reducer, np + ns);
    if (k < 0)
        return at;
    // Here k < np implies np > 0, so the division has a non-zero divisor; the starboard branch
    // likewise relies on k staying below np + ns.
    if (k < np) {
        at.port = true;
        at.sample = k;
        // With 512 samples over 128 m, sample 511 lies at 0.125 m and sample 0 at 127.875 m.
        at.slantRange = ((double)(np - k) - 0.5) * ping.port.slantRange / (double)np;
    } else {
        at.port = false;
        at.sample = k - np;
        at.slantRange = ((double)at.sample + 0.5) * ping.stbd.slantRange / (double)ns;
    }
    at.valid = true;
    return at;
}

int xtf_swath_width(const XtfPing &first)
{
    double sum = (double)first.port.slantRange + (double)first.stbd.slantRange;
    // Written as !(sum > 0) so that NaN is refused too; the upper bound stops infinity and keeps
    // the rounded value within int. A sum of 0.4 passes but still rounds to 0.
    if (!(sum > 0) || sum >= 2147483647.0)
        return 0;
    return (int)std::lround(sum);
}

void xtf_fields(const XtfPing &ping, long long number, int x, int pixel, double scaler,
                const XtfPointed &at, Telemetry *t)
{
    t->time_buf = telemetry_format("%02d/%02d/%02d %02d:%02d:%02d", ping.month, ping.day,
                                   ping.year % 100, ping.hour, ping.minute, ping.second);
    t->ping_buf = telemetry_format("%5lld", number);
    t->pitch_buf = telemetry_format("%5.1f", ping.pitch);
    t->roll_buf = telemetry_format("%5.1f", ping.roll);
    int swath = xtf_swath_width(ping);
    t->swath_buf = telemetry_format("%d", swath);
    t->alt_buf = telemetry_format("%6.1f", ping.altitude);
    t->fishDepth_buf = telemetry_format("%6.1f", ping.sensorDepth);
    t->depth_buf = telemetry_format("%6.1f", (double)ping.sensorDepth + (double)ping.altitude);
    // Without a valid sample the side follows the display half: column 255 is port, 256 starboard.
    bool port = at.valid ? at.port : x < 256;
    t->slantRange_buf =
        telemetry_format("%6.1f", port ? ping.port.slantRange : ping.stbd.slantRange);
    t->temperature_buf = telemetry_format("%6.1f", ping.waterTemperature);
    // A ping without a usable swath overrides the caller's scaler with 0.
    pointer_fields(x, pixel, swath > 0 ? scaler : 0.0, ping.altitude, t);
    t->bearing_buf = telemetry_format("%5.1f", ping.heading);
}

std::string latlon_hemisphere_text(double lat, double lon)
{
    if (!on_globe(lat, lon))
        return "";
    // Hundredths of a minute, rounded once, so that the minutes never
    // show 60.00.
    long long la = std::llround(std::fabs(lat) * 6000.0);
    long long lo = std::llround(std::fabs(lon) * 6000.0);
    // Latitude 45.5125 becomes 273075 hundredths: 45 degrees, remainder 3075, shown as 30.75
    // minutes. The sign survives only in the letter.
    return telemetry_format("%2lldd %4.2f%c %3lldd %4.2f%c", la / 6000, (la % 6000) / 100.0,
                            lat < 0 ? 'S' : 'N', lo / 6000, (lo % 6000) / 100.0,
                            lon < 0 ? 'W' : 'E');
}

std::string xtf_position_text(const XtfPing &ping, int navUnits, const XtfPointed &at,
                              float clon)
{
    double lat, lon;
    // The validity test comes first because lat and lon are set only when xtf_pixel_position
    // succeeds.
    if (!at.valid || !xtf_pixel_position(ping, navUnits, at.port, at.slantRange, clon, &lat, &lon))
        return "";
    return latlon_hemisphere_text(lat, lon);
}
