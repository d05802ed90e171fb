// Contacts on an XTF survey: side, slant and ground range from the
// channel's own range, the ping's altitude, heading and time, as the
// writer of the fixture put them there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "contacts/contact.h"
#include "harness/temp_dir.h"
#include "sonarfile/xtfSurvey.h"
#include "telemetry/xtfReadout.h"
#include "tools/mkfile/sonarwriter.h"

namespace {

TEST(XtfContact, RangesTimeAndSideFromThePingItself)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.samples = 800;  // 400 a side
    o.pings = 40;
    o.bitsPerPixel = 16;
    o.swathWidth = 300;  // 150 m slant range a side
    o.seed = 3;
    const std::string path = dir.file("line.xtf");
    std::string error;
    ASSERT_EQ(write_sonar_file(path.c_str(), o, &error), 0) << error;
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    SurveyProbe probe = probe_xtf_survey(fd, XtfPair{});
    ASSERT_EQ(probe.status, PROBE_OK) << probe.message;

    struct Case {
        long long sample;
        ContactSide side;
        double outward;  // samples from the track to the sample's middle
    };
    // Port samples run from the outer edge in; starboard from the track out.
    const Case cases[] = {
        {0, ContactSide::Port, 399.5},
        {399, ContactSide::Port, 0.5},
        {400, ContactSide::Starboard, 0.5},
        {799, ContactSide::Starboard, 399.5},
        {550, ContactSide::Starboard, 150.5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sample);
        const long long ping = 17;
        const XtfPing written = sonar_xtf_ping(o, (int)ping);
        Contact c;
        ASSERT_TRUE(measure_contact(fd, probe.layout, 0.0f, ping, k.sample, -1, -1, &c));
        EXPECT_EQ(c.side, k.side);
        const double slant = k.outward * 150.0 / 400.0;
        EXPECT_DOUBLE_EQ(*c.slantRange, slant);
        EXPECT_DOUBLE_EQ(*c.altitude, written.altitude);
        EXPECT_DOUBLE_EQ(*c.groundRange,
                         std::sqrt(std::max(0.0, slant * slant -
                                                     (double)written.altitude * written.altitude)));
        EXPECT_NEAR(*c.heading, std::fmod(written.heading + 360.0, 360.0), 1e-4);
        char time[40];
        std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%02dZ", written.year,
                      written.month, written.day, written.hour, written.minute, written.second,
                      written.hseconds);
        EXPECT_EQ(c.time, time);
    }
    // A drag across the track: the two corners' ground ranges add up.
    Contact a, b, c;
    ASSERT_TRUE(measure_contact(fd, probe.layout, 0.0f, 5, 100, -1, -1, &a));
    ASSERT_TRUE(measure_contact(fd, probe.layout, 0.0f, 9, 700, -1, -1, &b));
    ASSERT_TRUE(measure_contact(fd, probe.layout, 0.0f, 5, 100, 9, 700, &c));
    ASSERT_TRUE(c.width);
    EXPECT_NEAR(*c.width, *a.groundRange + *b.groundRange, 1e-9);
    // Positions: for the sample every column of the screen shows, the
    // telemetry window's text for that pixel.
    const float clon = -123.0f;
    const int reducer = 2, pad = (512 - 800 / reducer) / 2;
    const int navUnits = xtf_index_of(probe.layout)->header().navUnits;
    for (long long ping : {0LL, 17LL, 39LL}) {
        const XtfPing written = sonar_xtf_ping(o, (int)ping);
        for (int column : {pad, 100, 255, 256, 300, 511 - pad}) {
            SCOPED_TRACE(column);
            const XtfPointed at = xtf_pointed(written, column, pad, reducer);
            ASSERT_TRUE(at.valid);
            const long long sample = xtf_column_sample(column, pad, reducer, 800);
            Contact p;
            ASSERT_TRUE(measure_contact(fd, probe.layout, clon, ping, sample, -1, -1, &p));
            ASSERT_TRUE(p.latitude && p.longitude && p.sensorLatitude);
            EXPECT_EQ(latlon_hemisphere_text(*p.latitude, *p.longitude),
                      xtf_position_text(written, navUnits, at, clon));
            EXPECT_DOUBLE_EQ(*p.slantRange, at.slantRange);
            EXPECT_EQ(p.side, at.port ? ContactSide::Port : ContactSide::Starboard);
        }
    }
    // Pings past the file's end are refused without walking it whole.
    EXPECT_FALSE(measure_contact(fd, probe.layout, 0.0f, 40, 0, -1, -1, &c));
    close(fd);
}

}  // namespace
