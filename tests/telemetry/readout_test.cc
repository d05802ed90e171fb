// The texts of a TALVEN ping's read-out, from a header made field by field
// with a different value in each, so that any two fields swapped, or one
// formatted wrong, shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sonarfile/records.h"
#include "telemetry/readout.h"

namespace {

long_pos_buf header()
{
    long_pos_buf h;
    std::memset(&h, 0, sizeof h);
    h.year = 96;
    h.djday = 100.25;
    h.pitch = -1.25f;
    h.roll = 3.5f;
    h.depth = 12.34f;        // the sensor's depth
    h.alt = 15.6f;
    h.total_depth = 27.94f;  // the water's
    h.range = 215.7f;        // slant range
    h.temperature = 8.05f;
    h.swath_width = 430;
    h.utm_azi = M_PI / 2;
    return h;
}

TEST(TalvenReadout, EveryFieldFromItsOwnHeaderValue)
{
    Telemetry t;
    // One metre a column; the pointer 215 columns to port of the track.
    talven_fields(header(), 1234, 256 + 215, 192 + 63, 1.0, &t);
    EXPECT_EQ(t.ping_buf, " 1234");
    EXPECT_EQ(t.time_buf, "04/09/96 06:00:00");
    EXPECT_EQ(t.pitch_buf, " -1.2");
    EXPECT_EQ(t.roll_buf, "  3.5");
    EXPECT_EQ(t.swath_buf, "430");
    EXPECT_EQ(t.alt_buf, "  15.6");
    EXPECT_EQ(t.fishDepth_buf, "  12.3");
    EXPECT_EQ(t.depth_buf, "  27.9");
    EXPECT_EQ(t.slantRange_buf, " 215.7");
    EXPECT_EQ(t.temperature_buf, "   8.1");
    EXPECT_EQ(t.range_buf, "  215");
    // atan(215 / 15.6) is 85.8499... degrees: 85.8, which single
    // precision rounds up to 85.9.
    EXPECT_EQ(t.angle_buf, " 85.8");
    EXPECT_EQ(t.pixel_buf, "  255");
    EXPECT_EQ(t.bearing_buf, " 90.0");
}

}  // namespace
