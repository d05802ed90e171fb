// Where the altitude traces lie.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "altitude/traces.h"

namespace {

TEST(Traces, AltitudeOffsetsFromTheTrack)
{
    // 500 data columns over a 200 m swath: 2.5 columns a metre.
    float perMetre = main_pixels_per_metre(500, 1, 200);
    EXPECT_FLOAT_EQ(perMetre, 2.5f);
    struct {
        float alt;
        int offset;
    } const cases[] = {{0.0f, 0}, {10.0f, 25}, {10.3f, 25}, {10.4f, 26}, {-3.3f, -8},
                       {1e9f, 32767}, {-1e9f, -32767}, {std::nanf(""), 0},
                       {INFINITY, 32767}};
    for (const auto &c : cases)
        EXPECT_EQ(trace_offset(perMetre, c.alt), c.offset) << c.alt;
    // Without a usable swath width there is no scale at all.
    EXPECT_EQ(main_pixels_per_metre(500, 1, 0), 0.0f);
    EXPECT_EQ(main_pixels_per_metre(500, 1, -5), 0.0f);
    EXPECT_EQ(zoom_pixels_per_metre(1024, 0, 1), 0.0f);
}

TEST(Traces, ScalesOfAnySizesTypedInDoNotOverflow)
{
    // Sizes refused by probing stay in the globals (the scan-size dialog
    // stores what was typed), so the scales see every int.
    struct {
        int datasize, reducer, swath;
        float main, zoom;
    } const cases[] = {
        {INT_MIN, 1, 200, 0.0f, 0.0f},
        {INT_MIN, 2, 200, 0.0f, 0.0f},
        {-256, 1, 200, 0.0f, 0.0f},
        {0, 1, 200, 0.0f, 0.0f},
        // Band of INT_MAX columns: 512 - 2 x ((512 - INT_MAX) / 2).
        {INT_MAX, 1, 1, 2147483646.0f, 2147483647.0f},
        {INT_MAX, INT_MAX, 1, 2.0f, 2147483647.0f},
        {1023, 2, 512, 1.0f, 1023.0f / 512.0f},
    };
    for (const auto &c : cases) {
        EXPECT_FLOAT_EQ(main_pixels_per_metre(c.datasize, c.reducer, c.swath), c.main)
            << c.datasize << " / " << c.reducer;
        EXPECT_FLOAT_EQ(zoom_pixels_per_metre(c.datasize, c.swath, 1), c.zoom) << c.datasize;
    }
}

TEST(Traces, MainTraceJoinsTheShownPingsRowByRow)
{
    // 1024 samples: reducer 2, full band of 512 columns over 256 m: 2 a metre.
    float perMetre = main_pixels_per_metre(1024, 2, 256);
    ASSERT_FLOAT_EQ(perMetre, 2.0f);
    std::vector<float> alts(8);
    for (int k = 0; k < 8; k++)
        alts[k] = 10.0f + k;  // rows show pings 0, 2, 4, 6
    std::vector<TraceSegment> port = main_trace(alts.data(), 8, 2, perMetre, true);
    std::vector<TraceSegment> stbd = main_trace(alts.data(), 8, 2, perMetre, false);
    ASSERT_EQ(port.size(), 3u);  // the last row with data gets no segment
    ASSERT_EQ(stbd.size(), 3u);
    const int x[] = {276, 280, 284, 288};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(port[i].x1, x[i]);
        EXPECT_EQ(port[i].x2, x[i + 1]);
        EXPECT_EQ(port[i].y1, i);
        EXPECT_EQ(port[i].y2, i + 1);
        EXPECT_EQ(stbd[i].x1, 512 - x[i]);
        EXPECT_EQ(stbd[i].x2, 512 - x[i + 1]);
    }
    // One row of data: nothing to join.
    EXPECT_TRUE(main_trace(alts.data(), 2, 2, perMetre, true).empty());
    EXPECT_TRUE(main_trace(alts.data(), 0, 2, perMetre, true).empty());
}

TEST(Traces, ZoomTraceHasASegmentPerPingMagnifyPixelsHigh)
{
    std::vector<float> alts = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    // 1024 samples over 256 m: 4 zoom pixels a metre, 8 at magnify 2.
    float perMetre = zoom_pixels_per_metre(1024, 256, 2);
    ASSERT_FLOAT_EQ(perMetre, 8.0f);
    std::vector<TraceSegment> s = zoom_trace(alts.data(), 6, 1, 40, 10, 2, perMetre, true);
    // y = 1, 3, 5, 7 (y <= 10 - 2), pings 1..4 joined to the next.
    ASSERT_EQ(s.size(), 4u);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(s[k].y1, 1 + 2 * k);
        EXPECT_EQ(s[k].y2, 3 + 2 * k);
        EXPECT_EQ(s[k].x1, 40 + 8 * (k + 1));
        EXPECT_EQ(s[k].x2, 40 + 8 * (k + 2));
    }
    std::vector<TraceSegment> st = zoom_trace(alts.data(), 6, 0, 40, 100, 1, 4.0f, false);
    ASSERT_EQ(st.size(), 5u);  // stops before the last ping of the screen
    EXPECT_EQ(st[0].x1, 40);   // altitude 0 on the track
    EXPECT_EQ(st[4].x2, 40 - 20);
}

}  // namespace
