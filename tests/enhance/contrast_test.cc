// Equalization, stretch and the ramp flip without a display: the new
// pixel values compared with tables worked out from the file's bytes with
// whole-number arithmetic, one sample at a time (expected.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "display/reference.h"
#include "display/screen.h"
#include "enhance/expected.h"
#include "enhance/contrast.h"
#include "harness/temp_dir.h"
#include "shell/quorvin.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"

namespace {

// ---------------------------------------------------------------------------
// The reference rule

// A file of one type, and what a screen of it is read with.
struct Case {
    const char *name;
    int fileType;
    int samples;            // displayed samples per ping
    int pings;              // records in the file
    int bits = 8;           // QMIPS sample size
    int channels = 2;       // QMIPS channels
    int headsize = 0;       // undefined type
    int fileHeader = 0;     // undefined type
    int stbdShift = 4, portShift = 4;
    int oneValue = -1;      // every sample of the file set to this value
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

struct Survey {
    TempDir dir;
    std::string path;
    SonarFileOptions o;
    SurveyLayout s{};
    GreySettings show{};
    ReferenceScreen screen;  // the first screen as the reader shows it
    int reducer = 0, pad = 0;
};

// Writes the case's file and reads its first screen the plain way.
void make_survey(const Case &c, Survey &v)
{
    v.path = v.dir.file("survey");
    v.o.fileType = c.fileType;
    v.o.samples = c.samples;
    v.o.pings = c.pings;
    v.o.bitsPerPixel = c.bits;
    v.o.channels = c.channels;
    v.o.headsize = c.headsize;
    v.o.fileHeaderSize = c.fileHeader;
    v.o.seed = 21;
    std::string err;
    ASSERT_EQ(write_sonar_file(v.path.c_str(), v.o, &err), 0) << err;

    v.s.fileType = c.fileType;
    v.s.fileHeaderSize = sonar_file_header_size(v.o);
    v.s.scansize = sonar_record_size(v.o);
    v.s.headsize = c.fileType == FT_TALVEN ? 256 : c.fileType == FT_UNDEFINED ? c.headsize : 0;
    v.s.datasize = c.samples;
    v.s.bitsPerPixel = c.fileType == FT_QMIPS ? c.bits : 8;
    v.show.stbdBitShift = c.stbdShift;
    v.show.portBitShift = c.portShift;
    v.reducer = (c.samples + 511) / 512;
    v.pad = (512 - c.samples / v.reducer) / 2;

    if (c.oneValue >= 0) {
        // Every sample byte of every record, headers and trailers kept.
        int fd = open(v.path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        int bytes = c.samples * (v.s.bitsPerPixel / 8);
        std::vector<unsigned char> block((size_t)bytes, (unsigned char)c.oneValue);
        for (int p = 0; p < c.pings; p++)
            ASSERT_EQ(pwrite(fd, block.data(), block.size(),
                             v.s.fileHeaderSize + (long long)p * v.s.scansize + v.s.headsize),
                      bytes);
        close(fd);
    }
    ReferenceLayout l{v.s.fileHeaderSize, v.s.scansize, v.s.headsize, c.samples,
                      v.s.bitsPerPixel, c.portShift, c.stbdShift, 1};
    v.screen = reference_screen(v.path, l);
}

// The first screen after Equalize, from the file's bytes.
std::vector<uint8_t> reference_equalized(const Survey &v)
{
    ScreenSource src{v.path, v.s.fileHeaderSize, v.s.scansize, v.s.headsize, v.s.datasize,
                     v.s.bitsPerPixel, v.show.stbdBitShift, v.show.portBitShift};
    return expected_equalized(src, v.screen.pixels, v.screen.dataRows);
}

// Equalizes `display` (the screen) the way the Equalize entry does.
void equalize_screen(const Survey &v, long long inbytes, std::vector<uint8_t> &display)
{
    int fd = open(v.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int rows = main_data_rows(inbytes, v.s.scansize, v.reducer);
    EqualizeGrid g = main_equalize_grid(v.s, rows);
    // In uneven steps, as the progress bar takes them.
    for (int y = 0; y < g.height; y += 7)
        read_main_entries(fd, v.s, v.show, 0, g, y, std::min(g.height, y + 7));
    ValueHistogram h;
    histogram_clear(h);
    histogram_add_grid(h, g, 0, g.height, 1);
    unsigned char table[256];
    equalize_table(h, table);
    apply_grid(g, table, display.data(), 512, v.pad, 1, 0, g.height);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "the file position is not used";
    close(fd);
}

class MainEqualization : public ::testing::TestWithParam<Case> {};

TEST_P(MainEqualization, MatchesTheTableWorkedOutFromTheFile)
{
    const Case &c = GetParam();
    Survey v;
    make_survey(c, v);
    ASSERT_GT(v.screen.dataRows, 0);
    std::vector<uint8_t> want = reference_equalized(v);
    ASSERT_NE(want, v.screen.pixels) << "the case changes nothing";

    for (bool viewed : {true, false}) {
        SCOPED_TRACE(viewed ? "viewed in memory" : "read with pread");
        screen_view_files(viewed);
        std::vector<uint8_t> display = v.screen.pixels;
        equalize_screen(v, v.screen.inbytes, display);
        EXPECT_EQ(picture_differences(display, want), "");
        // From the file again, not from the picture: the same once more.
        equalize_screen(v, v.screen.inbytes, display);
        EXPECT_EQ(picture_differences(display, want), "") << "equalized twice";
    }
    screen_view_files(true);
}

Case one_value(const char *name, int value)
{
    Case c{name, FT_TALVEN, 1024, 1024};
    c.oneValue = value;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    EveryTypeAndReducer, MainEqualization,
    ::testing::Values(
        Case{"talven512", FT_TALVEN, 512, 512},
        Case{"talven1024", FT_TALVEN, 1024, 1024},
        Case{"talven4096", FT_TALVEN, 4096, 4096},
        // 1000 pings at reducer 3: 334 rows hold data, the last from ping 999.
        Case{"talven1536ShortScreen", FT_TALVEN, 1536, 1000},
        // An odd band: its last column has no sample and stays black.
        Case{"talven602OddBand", FT_TALVEN, 602, 700},
        Case{"undefined300", FT_UNDEFINED, 300, 512, 8, 2, 20, 100},
        Case{"raster640", FT_RASTER, 640, 1030},
        Case{"qmips8bit", FT_QMIPS, 1024, 1100, 8, 2},
        // Shifts that differ, a band with pad 56 and sub-bottom samples.
        Case{"qmips16bit3ch", FT_QMIPS, 800, 1024, 16, 3, 0, 0, 1, 5},
        Case{"qmips16bit4ch", FT_QMIPS, 2048, 2048, 16, 4, 0, 0, 0, 9}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(MainEqualization, EverySampleOfOneValueBecomesTheBrightestGrey)
{
    Survey v;
    make_survey(one_value("allOneValue", 77), v);
    std::vector<uint8_t> display = v.screen.pixels;
    equalize_screen(v, v.screen.inbytes, display);
    for (size_t k = 0; k < display.size(); k++)
        ASSERT_EQ(display[k], 255) << "pixel " << k;
}

TEST(MainEqualization, SixteenBitValuesWrapToTheirLowEightBits)
{
    // Shift 0: the entry of 0x0123 is 0x23, not 255 as on the screen.
    Survey v;
    make_survey(Case{"wrap", FT_QMIPS, 512, 512, 16, 2, 0, 0, 0, 0}, v);
    int fd = open(v.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> samples(1024);
    for (int k = 0; k < 512; k++) {
        unsigned value = k < 256 ? 0x0123 : 0x8046;  // a set top bit is no part of the value
        samples[(size_t)2 * k] = (unsigned char)(value & 0xFF);
        samples[(size_t)2 * k + 1] = (unsigned char)(value >> 8);
    }
    for (int p = 0; p < 512; p++)
        ASSERT_EQ(pwrite(fd, samples.data(), samples.size(), v.s.fileHeaderSize + (long long)p * v.s.scansize), 1024);
    close(fd);
    std::vector<uint8_t> display(512 * 512, 1);
    equalize_screen(v, 512LL * v.s.scansize, display);
    // Values 0x23 and 0x46 in equal numbers: 35 / 105 of the weight.
    int low = 192 + (2 * 63 * 35 + 105) / (2 * 105);
    EXPECT_EQ(display[0], low);
    EXPECT_EQ(display[255], low);
    EXPECT_EQ(display[256], 255);
    EXPECT_EQ(display[511 * 512 + 511], 255);
}

TEST(MainEqualization, PingsGoneFromTheFileLeaveTheirRowsAsTheyWere)
{
    Survey v;
    make_survey(Case{"talven512", FT_TALVEN, 512, 512}, v);
    std::vector<uint8_t> reread = v.screen.pixels;
    // The screen was read whole; then the file lost its last 12 pings.
    ASSERT_EQ(truncate(v.path.c_str(), v.s.fileHeaderSize + 500LL * v.s.scansize + 77), 0);
    Survey shorter;
    shorter.s = v.s;
    shorter.path = v.path;
    shorter.reducer = v.reducer;
    shorter.pad = v.pad;
    ReferenceLayout l{v.s.fileHeaderSize, v.s.scansize, v.s.headsize, 512, 8, 4, 4, 1};
    shorter.screen = reference_screen(v.path, l);
    ASSERT_EQ(shorter.screen.dataRows, 500);
    std::vector<uint8_t> want = reference_equalized(shorter);
    for (size_t k = 500 * 512; k < want.size(); k++)
        want[k] = v.screen.pixels[k];

    for (bool viewed : {true, false}) {
        screen_view_files(viewed);
        std::vector<uint8_t> display = v.screen.pixels;
        equalize_screen(v, v.screen.inbytes, display);
        EXPECT_EQ(picture_differences(display, want), "") << (viewed ? "viewed" : "pread");
    }
    screen_view_files(true);
}

TEST(MainEqualization, RowsHoldingDataAreCountedUp)
{
    // Complete records of the screen, one row per reducer-th, at most 512.
    struct {
        long long records;
        int reducer;
        int rows;
    } cases[] = {{512, 1, 512}, {100, 1, 100}, {1023, 2, 512}, {1021, 2, 511},
                 {1000, 3, 334}, {999, 3, 333}, {0, 2, 0},      {1, 16, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(main_data_rows(c.records * 1000 + 999, 1000, c.reducer), c.rows)
            << c.records << " records, reducer " << c.reducer;
}

// ---------------------------------------------------------------------------
// The table itself

TEST(EqualizeTable, ValueWeightedCumulativeFractionRoundedHalfUp)
{
    struct {
        const char *name;
        std::vector<std::pair<int, long long>> counts;  // value, count
    } cases[] = {
        {"two values", {{1, 1}, {2, 1}}},
        {"one value", {{200, 5000}}},
        {"spread", {{3, 17}, {40, 900}, {41, 2}, {128, 4000}, {254, 13}}},
        {"ramp", {}},
    };
    for (int v = 1; v < 256; v++)
        cases[3].counts.push_back({v, 1 + (v * 37) % 11});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ValueHistogram h;
        histogram_clear(h);
        std::vector<long long> count(256, 0);
        std::vector<unsigned char> entries;
        for (auto [value, n] : c.counts) {
            count[(size_t)value] += n;
            entries.insert(entries.end(), (size_t)n, (unsigned char)value);
        }
        entries.insert(entries.end(), 999, 0);  // zeros do not count
        histogram_add_entries(h, entries.data(), (int)entries.size(), 1);
        unsigned char table[256];
        equalize_table(h, table);
        std::vector<int> want = expected_table(count);
        for (int v = 0; v < 256; v++)
            ASSERT_EQ(table[v], want[(size_t)v]) << "value " << v;
        EXPECT_EQ(table[0], 192);
        int highest = c.counts.back().first;
        EXPECT_EQ(table[highest], 255);
    }
}

TEST(EqualizeTable, NothingCountedMapsEverythingToTheDarkestGrey)
{
    ValueHistogram h;
    histogram_clear(h);
    std::vector<unsigned char> zeros(5000, 0);
    histogram_add_entries(h, zeros.data(), (int)zeros.size(), 1);
    unsigned char table[256];
    equalize_table(h, table);
    for (int v = 0; v < 256; v++)
        ASSERT_EQ(table[v], 192);
}

// ---------------------------------------------------------------------------
// The zoom picture

// A zoom rectangle of a screen, as the zoom window reads it.
struct ZoomCase {
    const char *name;
    Case file;
    int baseX, baseY, zoomX, zoomY;  // screen pixels, inclusive
    int magnify;
};

void PrintTo(const ZoomCase &c, std::ostream *os)
{
    *os << c.name;
}

class ZoomEqualization : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomEqualization, MatchesTheTableWorkedOutFromTheFile)
{
    const ZoomCase &c = GetParam();
    Survey v;
    make_survey(c.file, v);
    ZoomRect r{};
    r.x0 = (c.baseX - v.pad) * v.reducer;
    r.firstPing = (long long)c.baseY * v.reducer;
    r.width = (c.zoomX - c.baseX + 1) * v.reducer;
    r.height = (c.zoomY - c.baseY + 1) * v.reducer;
    const int m = c.magnify;
    const int W = r.width * m;
    int fd = open(v.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    off_t fileSize = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);

    // The zoom picture as the zoom window shows it: grey levels of the
    // samples, black (1) where the rectangle has none.
    const int bps = v.s.bitsPerPixel / 8;
    std::vector<uint8_t> picture((size_t)W * r.height * m, 1);
    std::vector<unsigned char> rec((size_t)v.s.scansize);
    for (int y = 0; y < r.height; y++) {
        long long at = v.s.fileHeaderSize + (r.firstPing + y) * v.s.scansize;
        for (int x = 0; x < r.width; x++) {
            long long s = (long long)r.x0 + x;
            if (s < 0 || s >= v.s.datasize || at + v.s.headsize + (s + 1) * bps > fileSize)
                continue;
            unsigned char b[2] = {};
            ASSERT_EQ(pread(fd, b, (size_t)bps, at + v.s.headsize + s * bps), bps);
            unsigned value = bps == 1 ? b[0] : ((b[0] | (b[1] << 8)) & 0x7FFFu) >>
                                                   (s < v.s.datasize / 2 ? v.show.stbdBitShift
                                                                         : v.show.portBitShift);
            uint8_t grey = (uint8_t)(192 + std::min(value, 255u) * 63 / 255);
            for (int h = 0; h < m; h++)
                std::memset(&picture[((size_t)y * m + h) * W + (size_t)x * m], grey, (size_t)m);
        }
    }
    ScreenSource src{v.path, v.s.fileHeaderSize, v.s.scansize, v.s.headsize, v.s.datasize,
                     v.s.bitsPerPixel, v.show.stbdBitShift, v.show.portBitShift};
    std::vector<uint8_t> want = expected_zoom_equalized(
        src, {r.x0, r.firstPing, r.width, r.height}, v.s.fileType == FT_QMIPS, picture, m);
    ASSERT_NE(want, picture);

    for (bool viewed : {true, false}) {
        SCOPED_TRACE(viewed ? "viewed in memory" : "read with pread");
        screen_view_files(viewed);
        std::vector<uint8_t> got = picture;
        EqualizeGrid g = zoom_equalize_grid(v.s, r);
        for (int y = 0; y < g.height; y += 5)
            read_zoom_entries(fd, v.s, r, got.data(), m, g, y, std::min(g.height, y + 5));
        ValueHistogram hist;
        histogram_clear(hist);
        histogram_add_grid(hist, g, 0, g.height, (long long)m * m);
        unsigned char t[256];
        equalize_table(hist, t);
        apply_grid(g, t, got.data(), W, 0, m, 0, g.height);
        int wrong = 0;
        for (size_t k = 0; k < want.size() && wrong < 4; k++)
            if (got[k] != want[k]) {
                ADD_FAILURE() << "row " << k / W << " column " << k % W << ": " << (int)got[k]
                              << " != " << (int)want[k];
                wrong++;
            }
    }
    screen_view_files(true);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, ZoomEqualization,
    ::testing::Values(
        // Every ping and sample of the area, where the screen keeps every second.
        ZoomCase{"talven1024Reducer2", {"", FT_TALVEN, 1024, 1024}, 100, 40, 160, 90, 1},
        ZoomCase{"talven1024Magnified3", {"", FT_TALVEN, 1024, 1024}, 300, 200, 340, 230, 3},
        // Into the black band on the left and past the last ping of the file.
        ZoomCase{"undefined300BandAndEnd", {"", FT_UNDEFINED, 300, 400, 8, 2, 16, 64}, 60, 380,
                 180, 420, 2},
        // Past the right end of the ping.
        ZoomCase{"raster640RightBand", {"", FT_RASTER, 640, 512}, 400, 10, 511, 60, 1},
        // QMIPS: the picture's own grey levels, magnified.
        ZoomCase{"qmips16Magnified4", {"", FT_QMIPS, 800, 1024, 16, 3, 0, 0, 2, 6}, 30, 100,
                 300, 140, 4},
        ZoomCase{"qmips8", {"", FT_QMIPS, 512, 512, 8, 2}, 0, 0, 511, 63, 1}),
    [](const ::testing::TestParamInfo<ZoomCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Stretch

TEST(TwoPointStretch, CutLevelsAndTheLineBetween)
{
    struct {
        int pixval, min, max, want;
    } cases[] = {
        {200, 200, 240, 192},  // at the lower cut
        {240, 200, 240, 255},  // at the upper cut
        {199, 200, 240, 192},  {241, 200, 240, 255},
        {220, 200, 240, 223},  // 20 / 40 x 63 = 31.5, truncated
        {201, 200, 240, 193},  // 1.575
        {239, 200, 240, 253},  // 61.425
        {230, 230, 230, 192},  // equal cuts: the first test wins, no division
        {1, 192, 255, 192},    // background
    };
    for (const auto &c : cases)
        EXPECT_EQ(two_pt_stretch(c.pixval, c.min, c.max), c.want)
            << c.pixval << " between " << c.min << " and " << c.max;
}

StretchCuts cuts_of(const std::vector<std::pair<int, long long>> &counts)
{
    ValueHistogram h;
    histogram_clear(h);
    std::vector<unsigned char> pixels;
    for (auto [value, n] : counts)
        pixels.insert(pixels.end(), (size_t)n, (unsigned char)value);
    histogram_add_pixels(h, pixels.data(), (int)pixels.size());
    return stretch_cuts(h);
}

TEST(StretchCuts, ValueWeightedFractionsPassedStrictly)
{
    struct {
        const char *name;
        std::vector<std::pair<int, long long>> counts;
        bool found;
        int min, max;
    } cases[] = {
        // 200 x 5 / (200 x 5 + 250 x 36) is exactly 0.1: not above it.
        {"exactly a tenth", {{200, 5}, {250, 36}}, true, 250, 250},
        // 200 x 45 / (200 x 45 + 250 x 4) is exactly 0.9: not above it.
        {"exactly nine tenths", {{200, 45}, {250, 4}}, true, 200, 250},
        {"one level", {{230, 900}}, true, 230, 230},
        // Background weighs in the sum only, and may keep 0.9 out of reach.
        {"black bands", {{1, 4000}, {210, 100}, {240, 100}}, true, 210, 240},
        {"heavy background", {{191, 1000}, {210, 10}}, false, 0, 0},
        {"no grey", {{1, 400}, {0, 20}}, false, 0, 0},
        {"nothing", {{0, 400}}, false, 0, 0},
        {"levels skipped when absent", {{192, 1}, {200, 10}, {255, 10}}, true, 200, 255},
    };
    for (const auto &c : cases) {
        StretchCuts got = cuts_of(c.counts);
        EXPECT_EQ(got.found, c.found) << c.name;
        if (c.found && got.found) {
            EXPECT_EQ(got.min_pixel, c.min) << c.name;
            EXPECT_EQ(got.max_pixel, c.max) << c.name;
        }
    }
}

TEST(StretchCuts, CutsNotFoundLeaveEveryValue)
{
    unsigned char table[256];
    stretch_table(StretchCuts{false, 0, 0}, table);
    for (int v = 0; v < 256; v++)
        EXPECT_EQ(table[v], v);
}

// ---------------------------------------------------------------------------
// The grey ramp

void start_up_ramp(XColor gray[256])
{
    for (int cell = 0; cell < 256; cell++) {
        gray[cell].pixel = (unsigned long)cell;
        gray[cell].red = (unsigned short)(cell * 100);  // low cells: anything
        gray[cell].green = (unsigned short)(cell * 90);
        gray[cell].blue = (unsigned short)(cell * 80);
        gray[cell].flags = DoRed | DoGreen | DoBlue;
    }
    for (int k = 0; k < 63; k++)
        gray[192 + k].red = gray[192 + k].green = gray[192 + k].blue = (unsigned short)(4 * k * 257);
    gray[255].red = gray[255].green = gray[255].blue = 65535;
}

TEST(FlipGreyRamp, TheTwoRampsExactlyAndBackAgain)
{
    XColor start[256], gray[256];
    start_up_ramp(start);
    std::memcpy(gray, start, sizeof gray);

    flip_grey_ramp(gray);
    for (int k = 0; k < 63; k++) {
        EXPECT_EQ(gray[192 + k].red, (255 - 4 * k) * 257) << "cell " << 192 + k;
        EXPECT_EQ(gray[192 + k].green, gray[192 + k].red);
        EXPECT_EQ(gray[192 + k].blue, gray[192 + k].red);
        EXPECT_EQ(gray[192 + k].pixel, (unsigned long)(192 + k));
    }
    EXPECT_EQ(gray[255].red, 0);  // 7 would follow; the top cell jumps to black
    EXPECT_EQ(std::memcmp(gray, start, 192 * sizeof(XColor)), 0) << "cells 0 to 191 untouched";

    flip_grey_ramp(gray);
    for (int cell = 0; cell < 256; cell++) {
        EXPECT_EQ(gray[cell].red, start[cell].red) << "cell " << cell;
        EXPECT_EQ(gray[cell].green, start[cell].green) << "cell " << cell;
        EXPECT_EQ(gray[cell].blue, start[cell].blue) << "cell " << cell;
        EXPECT_EQ(gray[cell].pixel, start[cell].pixel) << "cell " << cell;
        EXPECT_EQ(gray[cell].flags, start[cell].flags) << "cell " << cell;
    }
}

}  // namespace
