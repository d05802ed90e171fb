// Measuring a contact: its position against the telemetry read-out's own
// text for the same pixel and against PROJ's command line tools, its
// ranges, time, and the length and width of a dragged contact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "contacts/contact.h"
#include "contacts/measure.h"
#include "harness/temp_dir.h"
#include "sonarfile/layout.h"
#include "sonarfile/records.h"
#include "telemetry/readout.h"
#include "tools/mkfile/sonarwriter.h"

namespace {

constexpr float kClon = -123.0f;

// The output of a shell command, for PROJ's tools.
std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

struct Survey {
    TempDir dir;
    std::string path;
    int fd = -1;
    SurveyLayout layout;
    explicit Survey(const SonarFileOptions &o, int swathForTyped = 0)
    {
        path = dir.file("line.son");
        std::string error;
        EXPECT_EQ(write_sonar_file(path.c_str(), o, &error), 0) << error;
        fd = open(path.c_str(), O_RDONLY);
        if (o.fileType == FT_UNDEFINED) {
            typed_survey_layout(FT_UNDEFINED, o.fileHeaderSize, sonar_record_size(o),
                                o.headsize, swathForTyped, -1, &layout);
        } else {
            SurveyProbe p = probe_survey(fd, o.fileType, 0);
            layout = p.layout;
            // A TALVEN ping of other than 512 x n samples: its sizes as
            // the scan-size dialog would take them.
            if (p.status == PROBE_NEEDS_SCANSIZE)
                EXPECT_EQ(typed_survey_layout(o.fileType, 0, sonar_record_size(o), 256,
                                              o.swathWidth, -1, &layout),
                          0);
            else
                EXPECT_EQ(p.status, PROBE_OK);
        }
    }
    ~Survey() { close(fd); }
    long_pos_buf header(long long ping) const
    {
        long_pos_buf h;
        EXPECT_EQ(pread(fd, &h, sizeof h, layout.ping_at(ping)), (ssize_t)sizeof h);
        return h;
    }
};

SonarFileOptions talven(int samples, int pings = 64)
{
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = samples;
    o.pings = pings;
    o.swathWidth = 200;
    o.seed = 7;
    return o;
}

// The contact's position in the telemetry window's form.
std::string as_readout_text(double lat, double lon)
{
    int latDeg = (int)lat;
    int lonDeg = (int)lon;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2dd %4.2fN %3dd %4.2fW", latDeg, (lat - latDeg) * 60, lonDeg,
                  std::fabs(lon - lonDeg) * 60);
    return buf;
}

// For every pixel the screen shows, the contact at the sample behind it
// lies where the telemetry window says that pixel lies.
TEST(ContactPosition, IsTheTelemetryReadoutsForThePixel)
{
    struct Case {
        int samples, reducer, pad;
    };
    const Case cases[] = {{512, 1, 0}, {1024, 2, 0}, {300, 1, 106}, {2000, 4, 6}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.samples);
        Survey s(talven(k.samples, 8 * k.reducer));
        ASSERT_EQ(contact_reducer(s.layout), k.reducer);
        const double scaler = metres_per_column(s.layout.swath_width, k.samples, k.reducer);
        for (int y : {0, 3, 7}) {
            for (int x : {k.pad, 110, 200, 253, 254, 255, 256, 257, 300, 511 - k.pad}) {
                long long ping = (long long)y * k.reducer;
                long long sample = (long long)(x - k.pad) * k.reducer;
                Contact c;
                ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, ping, sample, -1, -1, &c));
                ASSERT_TRUE(c.latitude && c.longitude) << x;
                EXPECT_EQ(as_readout_text(*c.latitude, *c.longitude),
                          position_text(s.header(ping), x, scaler, kClon))
                    << "x " << x << " y " << y;
                EXPECT_EQ(c.ping, ping);
                EXPECT_EQ(c.sample, sample);
                EXPECT_EQ(c.side, x < 256 ? ContactSide::Starboard : ContactSide::Port) << x;
            }
        }
    }
}

// The same positions worked out the slow obvious way: the UTM position
// moved across the track in the test's own arithmetic, then projected back
// by PROJ's cs2cs (exact transverse Mercator, the read-out's ellipsoid).
TEST(ContactPosition, AgreesWithProjsInverseTransverseMercator)
{
    Survey s(talven(1024, 16));  // reducer 2: samples between the shown ones too
    std::string input;
    struct Point {
        long long ping, sample;
        double east, north;
    };
    std::vector<Point> points;
    for (long long ping : {0, 5, 15}) {
        const long_pos_buf h = s.header(ping);
        for (long long sample : {0, 101, 507, 508, 512, 513, 700, 1023}) {
            // Column sample / 2; starboard columns below 254 lie column -
            // 256 columns out, port ones column - 255; 200 m over 512
            // columns.
            double column = sample / 2.0;
            double off = column < 256 ? column - 256 : column - 255;
            double d = off * 200.0 / 512.0;
            Point p{ping, sample, h.utm_e - d * std::cos(h.utm_azi),
                    h.utm_n + d * std::sin(h.utm_azi)};
            points.push_back(p);
            char line[128];
            std::snprintf(line, sizeof line, "%.6f %.6f\n", p.east, p.north);
            input += line;
        }
    }
    const std::string out = run(
        "printf '" + input +
        "' | cs2cs -f %.12f +proj=tmerc +lat_0=0 +lon_0=-123 +k=0.9996 +x_0=500000 +y_0=0 "
        "+a=6378206.4 +es=0.00676863 +no_defs +to +proj=longlat +a=6378206.4 +es=0.00676863 "
        "+no_defs");
    std::istringstream lines(out);
    for (const Point &p : points) {
        double lon = 0, lat = 0, z = 0;
        ASSERT_TRUE(lines >> lon >> lat >> z) << out;
        Contact c;
        ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, p.ping, p.sample, -1, -1, &c));
        ASSERT_TRUE(c.latitude && c.longitude);
        // The read-out's series and PROJ's exact projection agree to well
        // under a millimetre this near the central meridian.
        EXPECT_NEAR(*c.latitude, lat, 1e-8) << p.ping << " " << p.sample;
        EXPECT_NEAR(*c.longitude, lon, 1e-8) << p.ping << " " << p.sample;
    }
}

TEST(ContactMeasure, RangesAltitudeHeadingAndTimeOfTheMarkedPing)
{
    SonarFileOptions o = talven(1024, 16);
    o.editTalvenHeader = [](int ping, long_pos_buf *h) {
        if (ping == 3) {
            h->year = 96;
            h->djday = 100.25;  // 9 April 1996, 06:00
            h->alt = 30.0f;
            h->utm_azi = -M_PI / 2;  // west, stored the other way round
        }
        if (ping == 4)
            h->year = 1200;  // no year a ping could have
        if (ping == 5)
            h->year = 101;  // 2001
    };
    Survey s(o);
    Contact c;
    // Sample 100: column 50, 206 columns to starboard at 200/512 m each.
    ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, 3, 100, -1, -1, &c));
    const double slant = 206 * 200.0 / 512.0;
    EXPECT_DOUBLE_EQ(*c.slantRange, slant);
    EXPECT_DOUBLE_EQ(*c.altitude, 30.0);
    EXPECT_DOUBLE_EQ(*c.groundRange, std::sqrt(slant * slant - 900.0));
    EXPECT_DOUBLE_EQ(*c.heading, 270.0);
    EXPECT_EQ(c.time, "1996-04-09T06:00:00Z");
    EXPECT_EQ(c.side, ContactSide::Starboard);
    EXPECT_FALSE(c.length || c.width);

    // Nearer the track than the sensor is high: ground range 0.
    ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, 3, 520, -1, -1, &c));
    EXPECT_DOUBLE_EQ(*c.slantRange, 5 * 200.0 / 512.0);
    EXPECT_EQ(*c.groundRange, 0.0);
    EXPECT_EQ(c.side, ContactSide::Port);

    ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, 4, 100, -1, -1, &c));
    EXPECT_EQ(c.time, "");
    ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, 5, 100, -1, -1, &c));
    EXPECT_EQ(c.time.substr(0, 5), "2001-");
}

TEST(ContactMeasure, ADraggedContactsLengthAndWidth)
{
    Survey s(talven(512, 64));
    Contact c;
    // From ping 10, sample 100 (156 columns to starboard) to ping 50,
    // sample 400 (145 to port): it lies at the middle of the rectangle.
    ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, 50, 400, 10, 100, &c));
    EXPECT_EQ(c.ping, 30);
    EXPECT_EQ(c.sample, 250);
    Contact a, b;
    ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, 10, 100, -1, -1, &a));
    ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, 50, 400, -1, -1, &b));
    ASSERT_TRUE(c.width && c.length);
    EXPECT_NEAR(*c.width, *a.groundRange + *b.groundRange, 1e-9);

    // Along the track: PROJ's geod between the two pings' sensors.
    char cmd[512];
    std::snprintf(cmd, sizeof cmd,
                  "echo '%.12f %.12f %.12f %.12f' | geod +a=6378206.4 +es=0.00676863 -I -f %%.9f "
                  "-F %%.9f",
                  *a.sensorLatitude, *a.sensorLongitude, *b.sensorLatitude, *b.sensorLongitude);
    double az1 = 0, az2 = 0, dist = 0;
    ASSERT_EQ(std::sscanf(run(cmd).c_str(), "%lf %lf %lf", &az1, &az2, &dist), 3);
    EXPECT_NEAR(*c.length, dist, 1e-6);
    EXPECT_GT(*c.length, 1.0);

    // Both corners on one side: the difference of their ground ranges.
    ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, 10, 100, 12, 50, &c));
    Contact e;
    ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, 12, 50, -1, -1, &e));
    EXPECT_NEAR(*c.width, *e.groundRange - *a.groundRange, 1e-9);
}

TEST(ContactMeasure, TypesWithoutNavigationKeepPositionsEmpty)
{
    struct Case {
        const char *what;
        int fileType;
        int typedSwath;
        bool slant;
    };
    const Case cases[] = {
        {"raster", FT_RASTER, 0, false},
        {"qmips", FT_QMIPS, 0, false},
        {"undefined without swath", FT_UNDEFINED, 0, false},
        {"undefined with swath", FT_UNDEFINED, 300, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        SonarFileOptions o;
        o.fileType = k.fileType;
        o.samples = 512;
        o.pings = 16;
        o.headsize = 20;
        o.fileHeaderSize = 100;
        Survey s(o, k.typedSwath);
        Contact c;
        ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, 2, 10, -1, -1, &c));
        EXPECT_EQ(c.ping, 2);
        EXPECT_EQ(c.sample, 10);
        EXPECT_EQ(c.side, ContactSide::Starboard);
        EXPECT_FALSE(c.latitude || c.longitude || c.sensorLatitude || c.sensorLongitude);
        EXPECT_FALSE(c.altitude || c.groundRange || c.heading);
        EXPECT_EQ(c.time, "");
        EXPECT_EQ(c.slantRange.has_value(), k.slant);
        if (k.slant) {
            EXPECT_DOUBLE_EQ(*c.slantRange, 246 * 300.0 / 512.0);
        }
        // A drag has no length without positions, nor width without
        // altitudes.
        ASSERT_TRUE(measure_contact(s.fd, s.layout, kClon, 2, 10, 8, 30, &c));
        EXPECT_FALSE(c.length || c.width);
    }
}

TEST(ContactMeasure, OutsideTheFileIsRefused)
{
    Survey s(talven(512, 16));
    Contact c;
    EXPECT_FALSE(measure_contact(s.fd, s.layout, kClon, 16, 0, -1, -1, &c));
    EXPECT_FALSE(measure_contact(s.fd, s.layout, kClon, -1, 0, -1, -1, &c));
    EXPECT_FALSE(measure_contact(s.fd, s.layout, kClon, 0, 512, -1, -1, &c));
    EXPECT_FALSE(measure_contact(s.fd, s.layout, kClon, 0, -1, -1, -1, &c));
    EXPECT_FALSE(measure_contact(s.fd, s.layout, kClon, 0, 0, 16, 0, &c));
    EXPECT_TRUE(measure_contact(s.fd, s.layout, kClon, 15, 511, 0, 0, &c));
}

}  // namespace
