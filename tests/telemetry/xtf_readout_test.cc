// The read-out of an XTF ping and the position of a pointed pixel.
//
// The texts come from a ping made field by field with a different value in
// each, so that two fields swapped, or one formatted wrong, shows. The
// positions are checked against PROJ's own command-line tools, run here:
// `geod +ellps=WGS84` walks the geodesic from the sensor, and for
// projected metres `invproj` undoes the transverse Mercator projection
// first, so the expected values never pass through the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "sonarfile/xtf.h"
#include "telemetry/xtfReadout.h"

namespace {

XtfPing ping()
{
    XtfPing p;
    p.year = 2013;
    p.month = 7;
    p.day = 4;
    p.hour = 9;
    p.minute = 5;
    p.second = 7;
    p.pitch = -1.25f;
    p.roll = 3.5f;
    p.sensorDepth = 12.34f;
    p.altitude = 20.0f;
    p.waterTemperature = 8.05f;
    p.heading = 37.5f;
    p.port.slantRange = 75.3f;
    p.port.numSamples = 1000;
    p.stbd.slantRange = 80.6f;
    p.stbd.numSamples = 1000;
    return p;
}

// What a command prints when given `input` on its standard input.
std::string run(const std::string &command, const std::string &input)
{
    std::string line = "printf '%s\\n' '" + input + "' | " + command;
    FILE *f = popen(line.c_str(), "r");
    if (f == nullptr)
        return "";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f) != nullptr)
        out += buf;
    pclose(f);
    return out;
}

// PROJ's geod: the point `distance` metres from lat, lon at `azimuth`.
bool geod_forward(double lat, double lon, double azimuth, double distance, double *lat2,
                  double *lon2)
{
    char in[200];
    std::snprintf(in, sizeof in, "%.15g %.15g %.15g %.15g", lat, lon, azimuth, distance);
    std::istringstream out(run("geod +ellps=WGS84 -f %.12f", in));
    double back;
    return static_cast<bool>(out >> *lat2 >> *lon2 >> back);
}

// PROJ's invproj: latitude and longitude of a transverse Mercator easting
// and northing about `clon`, on the ellipsoid of the TALVEN read-out
// (a = 6378206.4 m, e^2 = 0.00676863).
bool invproj_tm(double east, double north, double clon, double *lat, double *lon)
{
    char in[200];
    std::snprintf(in, sizeof in, "%.15g %.15g", east, north);
    std::string cmd = "invproj +proj=tmerc +lon_0=" + std::to_string(clon) +
                      " +k=0.9996 +x_0=500000 +y_0=0 +a=6378206.4 +es=0.00676863 -f %.12f";
    std::istringstream out(run(cmd, in));
    return static_cast<bool>(out >> *lon >> *lat);
}

TEST(XtfReadout, EveryFieldFromItsOwnPingValue)
{
    Telemetry t;
    XtfPing p = ping();
    // Half a metre a column; the pointer 200 columns left of the track,
    // over the port channel.
    XtfPointed at = xtf_pointed(p, 56, 6, 4);
    ASSERT_TRUE(at.valid);
    EXPECT_TRUE(at.port);
    xtf_fields(p, 1234567, 56, 192 + 63, 0.5, at, &t);
    EXPECT_EQ(t.ping_buf, "1234567");
    EXPECT_EQ(t.time_buf, "07/04/13 09:05:07");
    EXPECT_EQ(t.pitch_buf, " -1.2");
    EXPECT_EQ(t.roll_buf, "  3.5");
    EXPECT_EQ(t.swath_buf, "156");       // 75.3 + 80.6 m, to the nearest metre
    EXPECT_EQ(t.alt_buf, "  20.0");
    EXPECT_EQ(t.fishDepth_buf, "  12.3");
    EXPECT_EQ(t.depth_buf, "  32.3");    // sensor depth + altitude
    EXPECT_EQ(t.slantRange_buf, "  75.3");  // the port channel's
    EXPECT_EQ(t.temperature_buf, "   8.1");
    EXPECT_EQ(t.range_buf, "  100");
    EXPECT_EQ(t.angle_buf, " 78.7");     // atan(100 / 20)
    EXPECT_EQ(t.pixel_buf, "  255");
    EXPECT_EQ(t.bearing_buf, " 37.5");
    EXPECT_EQ(t.latlon_buf, "");         // the position is its own text

    // Right of the track: the starboard channel's slant range.
    Telemetry s;
    xtf_fields(p, 0, 400, 192, 0.5, xtf_pointed(p, 400, 6, 4), &s);
    EXPECT_EQ(s.ping_buf, "    0");
    EXPECT_EQ(s.slantRange_buf, "  80.6");
    EXPECT_EQ(s.range_buf, "   72");
    EXPECT_EQ(s.pixel_buf, "    0");
}

TEST(XtfReadout, TimeShowsTheLastTwoDigitsOfTheYear)
{
    struct Case {
        int year, month, day, hour, minute, second;
        const char *text;
    } cases[] = {
        {1999, 12, 31, 23, 59, 59, "12/31/99 23:59:59"},
        {2000, 1, 1, 0, 0, 0, "01/01/00 00:00:00"},
        {2024, 2, 29, 12, 30, 5, "02/29/24 12:30:05"},
    };
    for (const Case &c : cases) {
        XtfPing p = ping();
        p.year = c.year;
        p.month = c.month;
        p.day = c.day;
        p.hour = c.hour;
        p.minute = c.minute;
        p.second = c.second;
        Telemetry t;
        xtf_fields(p, 0, 100, 192, 0.5, XtfPointed{}, &t);
        EXPECT_EQ(t.time_buf, c.text) << c.year;
    }
}

TEST(XtfReadout, NoSwathLeavesRangeAndBeamAngleEmpty)
{
    XtfPing p = ping();
    p.port.slantRange = 0;
    p.stbd.slantRange = 0;
    Telemetry t;
    xtf_fields(p, 3, 100, 200, 0.5, xtf_pointed(p, 100, 6, 4), &t);
    EXPECT_EQ(t.swath_buf, "0");
    EXPECT_EQ(t.range_buf, "");
    EXPECT_EQ(t.angle_buf, "");
    EXPECT_EQ(t.pixel_buf, "   32");
    // Without a scale from the survey, likewise.
    Telemetry u;
    xtf_fields(ping(), 3, 100, 200, 0.0, XtfPointed{}, &u);
    EXPECT_EQ(u.range_buf, "");
    EXPECT_EQ(u.angle_buf, "");
}

TEST(XtfReadout, SwathWidthIsTheFirstPingsSlantRangesAdded)
{
    XtfPing p = ping();
    EXPECT_EQ(xtf_swath_width(p), 156);
    p.port.slantRange = 50;
    p.stbd.slantRange = 50;
    EXPECT_EQ(xtf_swath_width(p), 100);
    p.stbd.slantRange = NAN;
    EXPECT_EQ(xtf_swath_width(p), 0);
    p.stbd.slantRange = -60;
    EXPECT_EQ(xtf_swath_width(p), 0);
    p.port.slantRange = 3e9f;
    p.stbd.slantRange = 0;
    EXPECT_EQ(xtf_swath_width(p), 0);
}

TEST(XtfReadout, ColumnsShowPortOnTheLeftAndStarboardOnTheRight)
{
    // 1000 samples a side at 4 a column: 500 columns of data, 6 black on
    // each side; the track between columns 255 and 256.
    XtfPing p = ping();
    const double portStep = 75.3f / 1000.0, stbdStep = 80.6f / 1000.0;
    struct Case {
        int column;
        bool valid, port;
        long long sample;
        double slant;
    } cases[] = {
        {5, false, false, -1, 0},
        {6, true, true, 0, 999.5 * portStep},      // outer port edge
        {255, true, true, 996, 3.5 * portStep},    // next to the track
        {256, true, false, 0, 0.5 * stbdStep},     // first starboard sample
        {505, true, false, 996, 996.5 * stbdStep}, // outer starboard edge
        {506, false, false, -1, 0},
    };
    for (const Case &c : cases) {
        XtfPointed at = xtf_pointed(p, c.column, 6, 4);
        EXPECT_EQ(at.valid, c.valid) << c.column;
        if (!c.valid)
            continue;
        EXPECT_EQ(at.port, c.port) << c.column;
        EXPECT_EQ(at.sample, c.sample) << c.column;
        EXPECT_NEAR(at.slantRange, c.slant, 1e-9) << c.column;
    }
    // After a range change a ping of 500 samples a side fills the first
    // 250 columns of the band: its track lies at column 6 + 125.
    p.port.numSamples = p.stbd.numSamples = 500;
    p.port.slantRange = p.stbd.slantRange = 37.5f;
    XtfPointed at = xtf_pointed(p, 131, 6, 4);
    ASSERT_TRUE(at.valid);
    EXPECT_FALSE(at.port);
    EXPECT_EQ(at.sample, 0);
    EXPECT_NEAR(at.slantRange, 0.5 * 37.5 / 500, 1e-12);
    EXPECT_FALSE(xtf_pointed(p, 256, 6, 4).valid);  // black past its row
}

TEST(XtfPosition, DegreesMoveAcrossTheTrackAlongTheGeodesic)
{
    struct Case {
        const char *what;
        double sensorY, sensorX, shipY, shipX;
        float heading, alt;
        bool port;
        double slant;
        double azimuth;   // what geod is asked
        double ground;
    } cases[] = {
        {"port of a north-east track", 48.1175, -122.7711, 0, 0, 37.5f, 20.0f, true, 101.0,
         37.5 - 90, std::sqrt(101.0 * 101.0 - 400.0)},
        {"starboard of it", 48.1175, -122.7711, 0, 0, 37.5f, 20.0f, false, 101.0, 37.5 + 90,
         std::sqrt(101.0 * 101.0 - 400.0)},
        {"south and east of both meridians", -33.8568, 151.2153, 0, 0, 350.0f, 12.5f, true,
         212.25, 350.0 - 90, std::sqrt(212.25 * 212.25 - 12.5 * 12.5)},
        {"across the antimeridian", 10.0, 179.9999, 0, 0, 0.0f, 5.0f, false, 500.0, 90,
         std::sqrt(500.0 * 500.0 - 25.0)},
        {"no sensor position: the ship's", 0, 0, 56.5, 3.25, 180.0f, 30.0f, true, 30.5, 90,
         std::sqrt(30.5 * 30.5 - 900.0)},
        {"inside the altitude: the sensor's own spot", 60.0, 5.0, 0, 0, 90.0f, 40.0f, false,
         39.0, 180, 0.0},
    };
    for (const Case &c : cases) {
        XtfPing p = ping();
        p.sensorY = c.sensorY;
        p.sensorX = c.sensorX;
        p.shipY = c.shipY;
        p.shipX = c.shipX;
        p.heading = c.heading;
        p.altitude = c.alt;
        double lat = 0, lon = 0, wantLat, wantLon;
        double fromLat = c.sensorY != 0 ? c.sensorY : c.shipY;
        double fromLon = c.sensorY != 0 ? c.sensorX : c.shipX;
        ASSERT_TRUE(geod_forward(fromLat, fromLon, c.azimuth, c.ground, &wantLat, &wantLon))
            << "the geod program of PROJ (proj-bin) is needed";
        ASSERT_TRUE(xtf_pixel_position(p, XTF_NAV_DEGREES, c.port, c.slant, 0.0f, &lat, &lon))
            << c.what;
        EXPECT_NEAR(lat, wantLat, 1e-10) << c.what;
        EXPECT_NEAR(lon, wantLon, 1e-10) << c.what;
    }
}

TEST(XtfPosition, ProjectedMetresAreUnprojectedAboutTheCentralLongitude)
{
    XtfPing p = ping();
    p.sensorX = 512345.75;   // easting
    p.sensorY = 5329876.5;   // northing
    p.heading = 200.0f;
    p.altitude = 15.0f;
    const float clon = -123.0f;
    double sLat, sLon;
    ASSERT_TRUE(invproj_tm(p.sensorX, p.sensorY, clon, &sLat, &sLon))
        << "the invproj program of PROJ (proj-bin) is needed";
    double lat, lon;
    ASSERT_TRUE(xtf_sensor_position(p, XTF_NAV_METRES, clon, &lat, &lon));
    // The TALVEN conversion carries its series to a millimetre or so.
    EXPECT_NEAR(lat, sLat, 1e-7);
    EXPECT_NEAR(lon, sLon, 1e-7);

    double wantLat, wantLon;
    ASSERT_TRUE(geod_forward(lat, lon, 200.0 + 90, std::sqrt(90.0 * 90.0 - 225.0), &wantLat,
                             &wantLon));
    ASSERT_TRUE(xtf_pixel_position(p, XTF_NAV_METRES, false, 90.0, clon, &lat, &lon));
    EXPECT_NEAR(lat, wantLat, 1e-10);
    EXPECT_NEAR(lon, wantLon, 1e-10);
}

TEST(XtfPosition, NoPositionWithoutAFixOrAUsableValue)
{
    double lat = 7, lon = 7;
    XtfPing p = ping();  // every position 0: before the navigation fix
    EXPECT_FALSE(xtf_sensor_position(p, XTF_NAV_DEGREES, 0.0f, &lat, &lon));
    EXPECT_FALSE(xtf_pixel_position(p, XTF_NAV_DEGREES, true, 50.0, 0.0f, &lat, &lon));
    EXPECT_FALSE(xtf_pixel_position(p, XTF_NAV_METRES, true, 50.0, 0.0f, &lat, &lon));

    p.sensorY = 45.0;
    p.sensorX = 9.0;
    EXPECT_FALSE(xtf_pixel_position(p, 7, true, 50.0, 0.0f, &lat, &lon)) << "unknown NavUnits";
    EXPECT_FALSE(xtf_pixel_position(p, XTF_NAV_DEGREES, true, NAN, 0.0f, &lat, &lon));
    p.altitude = NAN;
    EXPECT_FALSE(xtf_pixel_position(p, XTF_NAV_DEGREES, true, 50.0, 0.0f, &lat, &lon));
    p.altitude = 10;
    p.heading = INFINITY;
    EXPECT_FALSE(xtf_pixel_position(p, XTF_NAV_DEGREES, true, 50.0, 0.0f, &lat, &lon));
    p.heading = 0;
    p.sensorY = 91.0;  // not a latitude
    EXPECT_FALSE(xtf_sensor_position(p, XTF_NAV_DEGREES, 0.0f, &lat, &lon));
    EXPECT_EQ(lat, 7);
    EXPECT_EQ(lon, 7);
    EXPECT_EQ(xtf_position_text(p, XTF_NAV_DEGREES, xtf_pointed(p, 100, 6, 4), 0.0f), "");
}

TEST(XtfPosition, TextNamesTheHemispheres)
{
    struct Case {
        double lat, lon;
        const char *text;
    } cases[] = {
        {48.088333333, -122.421666667, "48d 5.30N 122d 25.30W"},
        {-33.5, 151.2, "33d 30.00S 151d 12.00E"},
        {-0.25, 0.0, " 0d 15.00S   0d 0.00E"},
        {10.9999999, 2.0, "11d 0.00N   2d 0.00E"},  // 59.99999 minutes round up
        {91.0, 0.0, ""},
        {0.0, NAN, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(latlon_hemisphere_text(c.lat, c.lon), c.text) << c.lat << " " << c.lon;

    // The read-out of a pointed pixel is that text of its position.
    XtfPing p = ping();
    p.sensorY = 48.1175;
    p.sensorX = -122.7711;
    XtfPointed at = xtf_pointed(p, 56, 6, 4);
    double lat, lon;
    ASSERT_TRUE(xtf_pixel_position(p, XTF_NAV_DEGREES, true, at.slantRange, 0.0f, &lat, &lon));
    EXPECT_EQ(xtf_position_text(p, XTF_NAV_DEGREES, at, 0.0f), latlon_hemisphere_text(lat, lon));
    EXPECT_EQ(xtf_position_text(p, XTF_NAV_DEGREES, XtfPointed{}, 0.0f), "");
}

}  // namespace
