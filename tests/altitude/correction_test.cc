// Altitude correction without the toolkit: the scale and origin, strokes
// and the filling of skipped pings, the commit into the headers, and the
// write-back into a file compared byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "altitude/correction.h"
#include "altitude/written_bytes.h"
#include "harness/temp_dir.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"

namespace {

// Screen headers holding the given altitudes.
struct Headers {
    std::vector<long_pos_buf> records;
    std::vector<long_pos_buf *> table;
    explicit Headers(const std::vector<float> &alts) : records(alts.size())
    {
        for (size_t k = 0; k < alts.size(); k++) {
            std::memset(&records[k], 0, sizeof records[k]);
            records[k].alt = alts[k];
            table.push_back(&records[k]);
        }
    }
};

TEST(AltitudeScale, TrackLineAndWorkedDistances)
{
    // 500 samples over a 200 m swath: 2.5 zoom pixels a metre.
    EXPECT_FLOAT_EQ(zoom_alt_to_pixel(500, 200, 1), 2.5f);
    EXPECT_FLOAT_EQ(zoom_alt_to_pixel(1024, 256, 2), 8.0f);
    EXPECT_FLOAT_EQ(zoom_alt_to_pixel(1024, 256, 4), 16.0f);
    EXPECT_EQ(zoom_alt_to_pixel(1024, 0, 1), 0.0f);

    struct {
        int base_x, reducer, magnify, nadir;
    } const origins[] = {
        {250, 2, 1, 12}, {250, 2, 2, 24}, {256, 3, 1, 0}, {200, 1, 4, 224}, {300, 2, 1, -88},
    };
    for (const auto &o : origins)
        EXPECT_EQ(dist_to_nadir(o.base_x, o.reducer, o.magnify), o.nadir)
            << o.base_x << " " << o.reducer << " " << o.magnify;

    struct {
        unsigned x;
        int nadir;
        float perMetre, alt;
    } const points[] = {
        {100, 100, 2.5f, 0.0f},   // on the track line
        {125, 100, 2.5f, 10.0f},  // 25 pixels port of it
        {75, 100, 2.5f, 10.0f},   // 25 pixels starboard
        {0, -88, 4.0f, 22.0f},    // track left of a port-only zoom
        {3, 0, 8.0f, 0.375f},
    };
    for (const auto &p : points)
        EXPECT_EQ(altitude_at(p.x, p.nadir, p.perMetre), p.alt) << p.x << " " << p.nadir;
}

TEST(AltitudeScale, SkippedPingsLieOnTheLineBetweenTheRecordedOnes)
{
    std::vector<float> alts = {1, 10, 0, 0, 0, 12, 9};
    interpolate_alts(/*current*/ 14, /*last*/ 10, alts.data(), 5);
    // Entries 1 and 5 stay; 2 to 4 on the line from 10 to 12.
    EXPECT_EQ(alts[1], 10.0f);
    EXPECT_EQ(alts[2], 10.5f);
    EXPECT_EQ(alts[3], 11.0f);
    EXPECT_EQ(alts[4], 11.5f);
    EXPECT_EQ(alts[5], 12.0f);
    EXPECT_EQ(alts[0], 1.0f);
    EXPECT_EQ(alts[6], 9.0f);

    // Values that are not exact in binary, from the line's formula.
    std::vector<float> b = {1.1f, 0, 0, 2.3f};
    interpolate_alts(3, 0, b.data(), 3);
    EXPECT_EQ(b[1], on_line(0, 1.1f, 3, 2.3f, 1));
    EXPECT_EQ(b[2], on_line(0, 1.1f, 3, 2.3f, 2));

    // Neighbouring pings leave nothing to fill.
    std::vector<float> c = {4, 7};
    interpolate_alts(1, 0, c.data(), 1);
    EXPECT_EQ(c[0], 4.0f);
    EXPECT_EQ(c[1], 7.0f);
}

// A stroke down the zoom area at magnify 1: press, motions a few rows
// apart, a move up, the release above the last point, then the commit.
TEST(AltitudeTracing, StrokeSetsEveryPingItCrossesAndCommitsThem)
{
    // Screen of 20 pings; zoom rows 2 to 3 at reducer 4: pings 8 to 15.
    std::vector<float> before(20);
    for (int k = 0; k < 20; k++)
        before[(size_t)k] = 5.0f + k;
    Headers h(before);
    const int nadir = 100;
    const float perMetre = 2.5f;
    AltTracing t;
    ASSERT_TRUE(tracing_begin(&t, 2, 3, 4, 1, nadir, perMetre, h.table.data(), 20));
    ASSERT_EQ(t.n, 8);
    EXPECT_EQ(t.firstScan, 8);
    for (int z = 0; z < 8; z++)
        EXPECT_EQ(t.alts[z], before[(size_t)(8 + z)]);

    tracing_press(&t, 125, 1);  // ping 9: 25 px = 10 m
    TraceSegment seg;
    ASSERT_TRUE(tracing_motion(&t, 130, 4, &seg));  // ping 12: 12 m, 10 and 11 filled
    EXPECT_EQ(seg.x1, 125);
    EXPECT_EQ(seg.y1, 1);
    EXPECT_EQ(seg.x2, 130);
    EXPECT_EQ(seg.y2, 4);
    ASSERT_TRUE(tracing_motion(&t, 90, 2, &seg));   // up: drawn, nothing recorded
    EXPECT_EQ(seg.x1, 130);
    EXPECT_EQ(seg.y1, 4);
    ASSERT_TRUE(tracing_motion(&t, 140, 6, &seg));  // ping 14: 16 m, 13 filled
    EXPECT_EQ(seg.x1, 130);
    EXPECT_EQ(seg.y1, 4);
    ASSERT_TRUE(tracing_release(&t, 80, 3, &seg));  // ping 11 reset: 8 m, no filling
    EXPECT_EQ(seg.x1, 140);
    EXPECT_EQ(seg.y1, 6);
    EXPECT_EQ(seg.x2, 80);
    EXPECT_EQ(seg.y2, 3);
    // After the release no stroke is under way.
    EXPECT_FALSE(tracing_motion(&t, 150, 7, &seg));

    PendingAltitudes pending;
    EXPECT_EQ(tracing_commit(&t, h.table.data(), 20, 1000, &pending), 6);
    tracing_end(&t);

    std::vector<float> want = before;
    want[9] = 10.0f;
    want[12] = 12.0f;
    want[10] = on_line(1, 10.0f, 4, 12.0f, 2);
    want[11] = 8.0f;  // the release, after the filling
    want[14] = 16.0f;
    want[13] = on_line(4, 12.0f, 6, 16.0f, 5);
    for (int k = 0; k < 20; k++)
        EXPECT_EQ(h.records[(size_t)k].alt, want[(size_t)k]) << "ping " << k;
    // Pending by file ping (the screen starts at ping 1000), with what the
    // screen showed before.
    ASSERT_EQ(pending.alt.size(), 6u);
    for (int k : {9, 10, 11, 12, 13, 14}) {
        ASSERT_EQ(pending.alt.count(1000 + k), 1u) << k;
        EXPECT_EQ(pending.alt[1000 + k].alt, want[(size_t)k]);
        EXPECT_EQ(pending.alt[1000 + k].shown, before[(size_t)k]);
    }
    // Discarding puts the screen back as it was.
    discard_pending_altitudes(&pending, h.table.data(), 20, 1000);
    EXPECT_TRUE(pending.alt.empty());
    for (int k = 0; k < 20; k++)
        EXPECT_EQ(h.records[(size_t)k].alt, before[(size_t)k]) << "ping " << k;
}

TEST(AltitudeTracing, MagnifiedRowsShareTheirPing)
{
    // Magnify 2, reducer 1, zoom rows 0 to 5: six pings, two rows each.
    Headers h({3, 3, 3, 3, 3, 3});
    const int nadir = dist_to_nadir(250, 1, 2);  // 12
    const float perMetre = zoom_alt_to_pixel(1024, 256, 2);  // 8
    AltTracing t;
    ASSERT_TRUE(tracing_begin(&t, 0, 5, 1, 2, nadir, perMetre, h.table.data(), 6));
    TraceSegment seg;
    tracing_press(&t, 12 + 16, 0);             // row 0, ping 0: 2 m
    ASSERT_TRUE(tracing_motion(&t, 12 + 40, 1, &seg));  // row 1: still ping 0, not recorded
    ASSERT_TRUE(tracing_motion(&t, 12 + 48, 7, &seg));  // row 7, ping 3: 6 m; 1 and 2 filled
    ASSERT_TRUE(tracing_release(&t, 12, 11, &seg));     // row 11, ping 5: 0 m
    PendingAltitudes pending;
    EXPECT_EQ(tracing_commit(&t, h.table.data(), 6, 0, &pending), 5);
    tracing_end(&t);
    const float want[] = {2.0f, on_line(0, 2.0f, 3, 6.0f, 1), on_line(0, 2.0f, 3, 6.0f, 2),
                          6.0f, 3.0f, 0.0f};
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(h.records[(size_t)k].alt, want[k]) << "ping " << k;
    EXPECT_EQ(pending.alt.count(4), 0u) << "ping 4 was never traced";
}

TEST(AltitudeTracing, EdgesOfTheAreaAndOfTheScreen)
{
    // The zoom area reaches 4 pings below the screen's last ping: those
    // entries exist while tracing but have no header to go to.
    Headers h({1, 1, 1, 1});
    AltTracing t;
    ASSERT_TRUE(tracing_begin(&t, 0, 1, 4, 1, 0, 1.0f, h.table.data(), 4));
    ASSERT_EQ(t.n, 8);
    EXPECT_EQ(t.alts[5], 0.0f);
    TraceSegment seg;
    // Motion and release before any press start nothing.
    EXPECT_FALSE(tracing_motion(&t, 5, 5, &seg));
    EXPECT_FALSE(tracing_release(&t, 5, 5, &seg));
    tracing_press(&t, 2, 2);
    // Rows past the area are skipped, not written, and fill nothing.
    ASSERT_TRUE(tracing_motion(&t, 9, 20, &seg));
    ASSERT_TRUE(tracing_release(&t, 9, 20, &seg));
    // Right button with no other stroke copies the rest back unchanged.
    PendingAltitudes pending;
    EXPECT_EQ(tracing_commit(&t, h.table.data(), 4, 0, &pending), 1);
    tracing_end(&t);
    EXPECT_EQ(h.records[0].alt, 1.0f);
    EXPECT_EQ(h.records[1].alt, 1.0f);
    EXPECT_EQ(h.records[2].alt, 2.0f);
    EXPECT_EQ(h.records[3].alt, 1.0f);

    // An allocation that fails leaves nothing allocated.
    auto failing = [](size_t, size_t) -> void * { return nullptr; };
    altitude_calloc = failing;
    AltTracing u;
    EXPECT_FALSE(tracing_begin(&u, 0, 1, 4, 1, 0, 1.0f, h.table.data(), 4));
    EXPECT_EQ(u.alts, nullptr);
    EXPECT_EQ(u.touched, nullptr);
    altitude_calloc = std::calloc;
}

// A small TALVEN survey whose pings 2 and 5 hold NaN altitudes and ping 5
// a NaN bearing, as some recorders write them.
struct Survey {
    TempDir dir;
    std::string path;
    SonarFileOptions o;
    std::string original;
    Survey()
    {
        path = dir.file("survey.talven");
        o.pings = 8;
        o.samples = 512;
        o.editTalvenHeader = [](int ping, long_pos_buf *h) {
            if (ping == 2 || ping == 5)
                h->alt = std::nanf("");
            if (ping == 5)
                h->utm_azi = std::nan("");
        };
        std::string err;
        EXPECT_EQ(write_talven(path.c_str(), o, &err), 0) << err;
        original = file_bytes(path);
    }
    long long field(int ping) const { return (long long)ping * sonar_record_size(o) + 60; }
    PendingAltitudes pending(const std::vector<std::pair<long long, float>> &alts) const
    {
        PendingAltitudes p;
        p.scansize = sonar_record_size(o);
        for (const auto &a : alts)
            p.alt[a.first] = {a.second, 0.0f};
        return p;
    }
};

TEST(AltitudeWriteBack, OnlyTheCorrectedFieldsChange)
{
    Survey s;
    int fd = open(s.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 3000, SEEK_SET), 3000);
    // Ping 2's NaN is corrected; ping 5's NaNs are left alone.
    PendingAltitudes p = s.pending({{2, 7.5f}, {6, 12.25f}});
    AltWriteResult r = write_pending_altitudes(fd, &p);
    EXPECT_EQ(r.status, ALTW_OK);
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(r.total, 2);
    EXPECT_TRUE(p.alt.empty());
    EXPECT_TRUE(write_result_text(r).empty());
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3000) << "the file position moved";

    std::string want = s.original;
    want.replace((size_t)s.field(2), 4, le_bytes(7.5f));
    want.replace((size_t)s.field(6), 4, le_bytes(12.25f));
    std::string got = file_bytes(s.path);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); k++)
        ASSERT_EQ(got[k], want[k]) << "byte " << k << " of ping " << k / sonar_record_size(s.o);
    float alt5;
    std::memcpy(&alt5, got.data() + s.field(5), 4);
    EXPECT_TRUE(std::isnan(alt5));
    double azi5;
    std::memcpy(&azi5, got.data() + 5 * sonar_record_size(s.o) + 24, 8);
    EXPECT_TRUE(std::isnan(azi5));

    // Nothing left to write: said so, nothing changed.
    AltWriteResult again = write_pending_altitudes(fd, &p);
    EXPECT_EQ(again.status, ALTW_NOTHING);
    EXPECT_NE(write_result_text(again).find("not changed"), std::string::npos);
    EXPECT_EQ(file_bytes(s.path), want);
    close(fd);
}

TEST(AltitudeWriteBack, RefusalsWriteNothingAndKeepTheCorrections)
{
    Survey s;
    {
        // Opened for reading only.
        int fd = open(s.path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        PendingAltitudes p = s.pending({{1, 3.0f}, {4, 4.0f}});
        AltWriteResult r = write_pending_altitudes(fd, &p);
        EXPECT_EQ(r.status, ALTW_READ_ONLY);
        EXPECT_EQ(r.written, 0);
        EXPECT_EQ(p.alt.size(), 2u);
        std::string text = write_result_text(r);
        EXPECT_NE(text.find("reading only"), std::string::npos) << text;
        EXPECT_NE(text.find("no altitudes were written"), std::string::npos) << text;
        close(fd);
    }
    EXPECT_EQ(file_bytes(s.path), s.original);
    {
        // The file lost its last pings since the screen was read: the
        // whole write-back is refused, the file is never extended.
        ASSERT_EQ(truncate(s.path.c_str(), 6LL * sonar_record_size(s.o) + 10), 0);
        std::string shortened = file_bytes(s.path);
        int fd = open(s.path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        PendingAltitudes p = s.pending({{1, 3.0f}, {7, 4.0f}});
        AltWriteResult r = write_pending_altitudes(fd, &p);
        EXPECT_EQ(r.status, ALTW_FILE_SHORT);
        EXPECT_EQ(r.written, 0);
        EXPECT_EQ(p.alt.size(), 2u);
        close(fd);
        EXPECT_EQ(file_bytes(s.path), shortened);
    }
}

TEST(AltitudeWriteBack, FailedWritesAreCountedAndTheRestKept)
{
    // A device that takes no bytes: every write fails with "no space".
    // It reads as zeros, so the first two corrections (0 m) are already
    // there and count as written; the third cannot be.
    int fd = open("/dev/full", O_RDWR);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    PendingAltitudes p;
    p.scansize = 768;
    p.alt[0] = {0.0f, 1.0f};
    p.alt[1] = {0.0f, 1.0f};
    p.alt[2] = {5.0f, 1.0f};
    p.alt[3] = {6.0f, 1.0f};
    AltWriteResult r = write_pending_altitudes(fd, &p);
    close(fd);
    EXPECT_EQ(r.status, ALTW_WRITE_FAILED);
    EXPECT_EQ(r.error, ENOSPC);
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(r.total, 4);
    // The device cannot be synced either, so not even the two that hold
    // their values are known to be safe: all stay to be written again.
    EXPECT_EQ(p.alt.size(), 4u);
    std::string text = write_result_text(r);
    EXPECT_NE(text.find("2 of 4"), std::string::npos) << text;
    EXPECT_NE(text.find("failed"), std::string::npos) << text;
}

}  // namespace
