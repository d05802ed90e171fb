// Record layouts, field readers, header cleaning, file sizes and the header
// probing cores, checked against bytes on disk.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"

// The program defines this table with the viewer's globals; this test links
// only the data layer, so it keeps its own.
long_pos_buf *scans[MAX_SCREEN_PINGS];

namespace {

// A NaN compares unequal to everything, itself included, so the tests that feed this in check for
// the 0 that replaces it or ask std::isnan.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------
// Layouts

TEST(RecordLayout, TalvenFieldsLieAtTheirFileOffsets)
{
    // Zeroed as raw bytes first, because the memcmp calls at the end compare the whole record,
    // including the spare slots that are not set here.
    long_pos_buf h;
    std::memset(&h, 0, sizeof h);
    h.djday = 152.375;
    h.utm_n = 4123456.5;
    h.utm_e = 512345.25;
    h.utm_azi = 1.25;
    h.fish_azi = 2.5f;
    h.latitude = 3.5f;
    h.longitude = 4.5f;
    h.course = 5.5f;
    h.pitch = -1.5f;
    h.roll = 2.25f;
    h.depth = 41.5f;
    h.alt = 12.75f;
    h.total_depth = 54.25f;
    h.range = 100.5f;
    h.sec = 33000.5f;
    h.year = 97;
    h.julian_day = 152;
    h.sdatasize = 2304;
    h.swath_width = 200;
    h.pulse_width = 0.125f;
    h.power = 210;
    h.clon = -123.5f;
    h.merged = 7;
    h.fileType = 100;
    h.byteOrder = 1;
    h.temperature = 9.5f;
    h.conductivity = 3.75f;
    h.waterPressure = 42.5f;
    h.shipsSpeed = 2.5f;
    // The first and last spare slots pin both ends of the array: it starts at byte 132, so slot 30
    // lies at 132 + 30 * 4 = 252 and ends at 256, the headsize that the probe must report.
    h.spare[0] = 11;
    h.spare[30] = 99;

    unsigned char b[TALVEN_HEADER_SIZE];
    talven_to_bytes(&h, b);

    // The file layout of the TALVEN ping header: offset, type, value.
    struct Field { int offset; char type; double value; } fields[] = {
        {0, 'd', 152.375}, {8, 'd', 4123456.5}, {16, 'd', 512345.25}, {24, 'd', 1.25},
        {32, 'f', 2.5}, {36, 'f', 3.5}, {40, 'f', 4.5}, {44, 'f', 5.5},
        {48, 'f', -1.5}, {52, 'f', 2.25}, {56, 'f', 41.5}, {60, 'f', 12.75},
        {64, 'f', 54.25}, {68, 'f', 100.5}, {72, 'f', 33000.5}, {76, 'i', 97},
        {80, 'i', 152}, {84, 'i', 2304}, {88, 'i', 200}, {92, 'f', 0.125},
        {96, 'i', 210}, {100, 'f', -123.5}, {104, 'i', 7}, {108, 'i', 100},
        {112, 'i', 1}, {116, 'f', 9.5}, {120, 'f', 3.75}, {124, 'f', 42.5},
        {128, 'f', 2.5}, {132, 'i', 11}, {252, 'i', 99},
    };
    // The type letter picks the reader. Each result is widened to double, which holds 32-bit ints
    // and floats exactly, so one comparison serves the three types.
    for (const Field &f : fields) {
        double got = f.type == 'd' ? get_double(b, f.offset)
                     : f.type == 'f' ? get_float(b, f.offset)
                                     : get_int(b, f.offset);
        EXPECT_EQ(got, f.value) << "field at byte " << f.offset;
    }

    // Not zeroed: the memcmp can be relied on to pass only if talven_from_bytes fills every byte
    // of the record.
    long_pos_buf back;
    talven_from_bytes(b, &back);
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
    // On this (little-endian) host a read straight into the record is exact.
    EXPECT_EQ(std::memcmp(&h, b, sizeof b), 0);
}

TEST(RecordLayout, RasterFieldsLieAtTheirFileOffsets)
{
    ImageHeader h;
    std::memset(&h, 0, sizeof h);
    h.type = 103;
    h.byteOrder = 1;
    h.width = 640;
    h.height = 480;
    h.pix_size = 0.25f;
    h.back_color = 3;
    // spare starts after back_color, at byte 24, so slot 3 lies at 24 + 3 * 4 = 36 and the doubles
    // begin at 40, a multiple of 8.
    h.spare[3] = 8;
    h.east = 1.5;
    h.west = 2.5;
    h.north = 3.5;
    h.south = 4.5;
    h.centralLon = -123.0;
    unsigned char b[RASTER_HEADER_SIZE];
    raster_to_bytes(&h, b);

    struct Field { int offset; char type; double value; } fields[] = {
        {0, 'i', 103}, {4, 'i', 1}, {8, 'i', 640}, {12, 'i', 480}, {16, 'f', 0.25},
        {20, 'i', 3}, {36, 'i', 8}, {40, 'd', 1.5}, {48, 'd', 2.5}, {56, 'd', 3.5},
        {64, 'd', 4.5}, {72, 'd', -123.0},
    };
    for (const Field &f : fields) {
        double got = f.type == 'd' ? get_double(b, f.offset)
                     : f.type == 'f' ? get_float(b, f.offset)
                                     : get_int(b, f.offset);
        EXPECT_EQ(got, f.value) << "field at byte " << f.offset;
    }
    ImageHeader back;
    raster_from_bytes(b, &back);
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
}

// ---------------------------------------------------------------------------
// Field readers

TEST(FieldReaders, AssembleLittleEndianValuesAtAnyOffset)
{
    // expected is a double for all four types. Case 1 is 0x34 + 0x12 * 256 = 52 + 4608 = 4660.
    // Cases 2 and 3 show that get_short gives an unsigned value, 0x8000 being 32768 and not
    // -32768, while the same top bit in case 8 makes get_int negative.
    struct Case { unsigned char bytes[8]; int n; double expected; char type; } cases[] = {
        /* 1 */ {{0x34, 0x12}, 2, 4660, 's'},
        /* 2 */ {{0xFF, 0xFF}, 2, 65535, 's'},
        /* 3 */ {{0x00, 0x80}, 2, 32768, 's'},
        /* 4 */ {{0x00, 0x00, 0x80, 0x3F}, 4, 1.0, 'f'},
        /* 5 */ {{0x00, 0x00, 0xC8, 0xC2}, 4, -100.0, 'f'},
        /* 6 */ {{0xFF, 0xFF, 0xFF, 0xFF}, 4, -1, 'i'},
        /* 7 */ {{0x00, 0x09, 0x00, 0x00}, 4, 2304, 'i'},
        /* 8 */ {{0x00, 0x00, 0x00, 0x80}, 4, INT_MIN, 'i'},
        /* 9 */ {{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 8, 1.0, 'd'},
        /* 10 */ {{0, 0, 0, 0, 0, 0x10, 0x63, 0x40}, 8, 152.5, 'd'},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        // Three bytes in front, so the value is not aligned.
        unsigned char buf[16] = {0xAA, 0xBB, 0xCC};
        // Only the c.n bytes of the value are copied in. A reader that started too early would
        // pick up one of the three marker bytes and miss the expected value.
        std::memcpy(buf + 3, c.bytes, c.n);
        double got = c.type == 's' ? get_short(buf, 3)
                     : c.type == 'f' ? get_float(buf, 3)
                     : c.type == 'i' ? get_int(buf, 3)
                                     : get_double(buf, 3);
        EXPECT_EQ(got, c.expected) << "case " << i + 1;

        // Writing the value back gives the same bytes.
        unsigned char out[16] = {0};
        if (c.type == 's')
            put_short(out, 3, static_cast<unsigned short>(c.expected));
        else if (c.type == 'f')
            put_float(out, 3, static_cast<float>(c.expected));
        else if (c.type == 'i')
            put_int(out, 3, static_cast<int>(c.expected));
        else
            put_double(out, 3, c.expected);
        EXPECT_EQ(std::memcmp(out + 3, c.bytes, c.n), 0) << "case " << i + 1;
    }
}

TEST(FieldReaders, ReaderRefusesFieldsPastTheEndAndStaysRefused)
{
    // Each byte holds its position plus one, so a value tells which bytes were read: offset 6
    // gives 7 + 8 * 256 = 0x0807.
    const unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case { int len; int at; char width; bool ok; unsigned value; } cases[] = {
        /* 1 last u16 that fits */ {8, 6, '2', true, 0x0807},
        /* 2 one byte too far */ {8, 7, '2', false, 0},
        /* 3 last i32 that fits */ {8, 4, '4', true, 0x08070605},
        /* 4 negative offset */ {8, -1, '1', false, 0},
        /* 5 short block */ {3, 0, '4', false, 0},
        /* 6 failed read (-1) */ {-1, 0, '1', false, 0},
        /* 7 byte inside */ {8, 7, '1', true, 8},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        // A new reader for each case, because ok stays false once a read has been refused.
        FieldReader r = field_reader(block, c.len);
        unsigned v = c.width == '1' ? read_u8(&r, c.at)
                     : c.width == '2' ? read_u16(&r, c.at)
                                      : static_cast<unsigned>(read_i32(&r, c.at));
        EXPECT_EQ(r.ok, c.ok) << "case " << i + 1;
        EXPECT_EQ(v, c.value) << "case " << i + 1;
        // A good read after a bad one does not bring ok back.
        read_u8(&r, 0);
        EXPECT_EQ(r.ok, c.ok && c.len > 0) << "case " << i + 1;
    }
}

// ---------------------------------------------------------------------------
// Header cleaning

TEST(CleanHeader, ReplacesOnlyNanAltitudeAndBearing)
{
    struct Case { float alt; double azi; float pitch; float altAfter; double aziAfter; } cases[] = {
        /* 1 */ {NaN, 1.0, 0.5f, 0.0f, 1.0},
        /* 2 */ {12.5f, NaN, 0.5f, 12.5f, 0.0},
        /* 3 */ {NaN, NaN, 0.5f, 0.0f, 0.0},
        /* 4 */ {12.5f, 1.0, NaN, 12.5f, 1.0},  // pitch is not looked at
        /* 5 */ {-0.0f, 6.0, 0.5f, -0.0f, 6.0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        long_pos_buf h;
        std::memset(&h, 0, sizeof h);
        h.alt = c.alt;
        h.utm_azi = c.azi;
        h.pitch = c.pitch;
        clean_talven_header(&h);
        EXPECT_EQ(h.alt, c.altAfter) << "case " << i + 1;
        EXPECT_EQ(h.utm_azi, c.aziAfter) << "case " << i + 1;
        // NaN == NaN is false, so the test compares whether both are NaN: true on both sides in
        // case 4, false on both in the others.
        EXPECT_EQ(std::isnan(h.pitch), std::isnan(c.pitch)) << "case " << i + 1;
    }
    clean_talven_header(nullptr);  // ignored, must not crash
}

// ---------------------------------------------------------------------------
// File sizes

TEST(FileSize, ReportsEverySizeAndMinusOneOnFailure)
{
    TempDir dir;
    // The sizes stand on both sides of the 32-bit limit: INT_MAX is 2147483647, 1LL << 31 is one
    // more, and 5LL << 30 is 5368709120, which a 32-bit result would cut to 1073741824.
    struct Case { const char *name; long long size; } cases[] = {
        /* 1 */ {"empty", 0},
        /* 2 */ {"small", 1234},
        /* 3 */ {"last int", INT_MAX},
        /* 4 */ {"2 GiB", 1LL << 31},
        /* 5 */ {"5 GiB", 5LL << 30},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.name);
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0) << c.name;  // sparse: no disk used
        EXPECT_EQ(file_size_bytes(fd), c.size) << c.name;
        close(fd);
        unlink(path.c_str());
    }
    // fd keeps its number after the close but names no open file. Nothing may open a descriptor
    // before the check, or the number could be handed out again and the call would find a real
    // file.
    int fd = open(dir.file("gone").c_str(), O_RDWR | O_CREAT, 0644);
    close(fd);
    EXPECT_EQ(file_size_bytes(fd), -1);  // closed descriptor
    EXPECT_EQ(file_size_bytes(-1), -1);
}

// ---------------------------------------------------------------------------
// Probing: TALVEN

constexpr int KEEP = -2;  // geometry field not checked for this case

// One row of the TALVEN probe test: how to write and damage the file, then the status and geometry
// the probe must give. An empty edit changes nothing. KEEP in scansize, datasize or swath skips
// that check, so -2 cannot itself be an expected value there.
struct TalvenCase {
    const char *name;
    int samples;                               // of the written file
    std::function<void(long_pos_buf *)> edit;  // change to the first header
    long long truncateTo;                      // file length, -1 as written
    int status;
    int scansize, datasize, swath;
};

// Each case writes a two-ping file, may change its first ping header or its length, reads the head
// back and hands it to probe_talven together with the size on disk. Cases that differ from case 1
// in one field tie the status to that field.
TEST(ProbeTalven, FirstHeaderGivesGeometryOrSaysWhatIsWrong)
{
    // These build an edit for one field. v is captured by value, since the edit runs after the
    // builder has returned.
    auto sdatasize = [](int v) { return [v](long_pos_buf *h) { h->sdatasize = v; }; };
    auto swath = [](int v) { return [v](long_pos_buf *h) { h->swath_width = v; }; };
    std::function<void(long_pos_buf *)> none;
    // An sdatasize is accepted in form only if it is 256 plus a multiple of 512. 2304 = 256 + 4 *
    // 512 passes, while 2300, 0 and INT_MIN do not and ask for a scan size. 256 and -256 do pass
    // (k = 0 and k = -1) and are refused for having no samples and for being negative. In case 18,
    // 46080 * 46336 = 2135162880 is within INT_MAX; one block more gives 46592 * 46848 =
    // 2182742016, which is not.
    const TalvenCase cases[] = {
        /* 1 */ {"as written", 2048, none, -1, PROBE_OK, 2304, 2048, 200},
        /* 2 */ {"size not 256 + 512k", 2048, sdatasize(2300), -1, PROBE_NEEDS_SCANSIZE, 2300, KEEP, 200},
        /* 3 */ {"size 0", 2048, sdatasize(0), -1, PROBE_NEEDS_SCANSIZE, 0, KEEP, 200},
        /* 4 */ {"size INT_MIN", 2048, sdatasize(INT_MIN), -1, PROBE_NEEDS_SCANSIZE, INT_MIN, KEEP, KEEP},
        /* 5 */ {"swath 0", 2048, swath(0), -1, PROBE_NEEDS_SWATH, 2304, 2048, 0},
        /* 6 */ {"swath 50001", 2048, swath(50001), -1, PROBE_NEEDS_SWATH, 2304, 2048, 50001},
        /* 7 */ {"swath -5", 2048, swath(-5), -1, PROBE_NEEDS_SWATH, 2304, 2048, -5},
        /* 8 */ {"swath 50000", 2048, swath(50000), -1, PROBE_OK, 2304, 2048, 50000},
        /* 9 */ {"swath 1", 2048, swath(1), -1, PROBE_OK, 2304, 2048, 1},
        /* 10 */ {"type 2", 2048, [](long_pos_buf *h) { h->fileType = 2; }, -1, PROBE_WRONG_TYPE, KEEP, KEEP, KEEP},
        /* 11 */ {"255 bytes", 2048, none, 255, PROBE_SHORT_HEADER, KEEP, KEEP, KEEP},
        /* 12 */ {"empty file", 2048, none, 0, PROBE_SHORT_HEADER, KEEP, KEEP, KEEP},
        /* 13 */ {"size 256", 2048, sdatasize(256), -1, PROBE_NO_SAMPLES, KEEP, KEEP, KEEP},
        /* 14 */ {"size -256", 2048, sdatasize(-256), -1, PROBE_NEGATIVE_SIZE, KEEP, KEEP, KEEP},
        /* 15 */ {"size 2^30 + 256", 2048, sdatasize((1 << 30) + 256), -1, PROBE_RECORD_TOO_LARGE, KEEP, KEEP, KEEP},
        /* 16 */ {"record cut short", 2048, none, 2000, PROBE_NO_COMPLETE_RECORD, KEEP, KEEP, KEEP},
        /* 17 sizes are judged before the swath */
        {"cut short, bad swath", 2048, swath(-5), 2000, PROBE_NO_COMPLETE_RECORD, KEEP, KEEP, KEEP},
        /* 18 the largest screen that fits an int: 46080 x 46336 bytes */
        {"46080 samples", 46080, none, -1, PROBE_OK, 46336, 46080, 200},
        /* 19 one block more is too large */
        {"46592 samples", 46592, none, -1, PROBE_RECORD_TOO_LARGE, KEEP, KEEP, KEEP},
    };
    TempDir dir;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const TalvenCase &c = cases[i];
        std::string path = dir.file("probe.tal");
        SonarFileOptions o;
        // Two pings of 2048 samples make 2 * 2304 = 4608 bytes, so a cut to 2000 leaves less than
        // one record.
        o.pings = 2;
        o.samples = c.samples;
        o.editTalvenHeader = [&c](int ping, long_pos_buf *h) {
            if (ping == 0 && c.edit)
                c.edit(h);
        };
        ASSERT_EQ(write_talven(path.c_str(), o), 0);
        if (c.truncateTo >= 0) {
            ASSERT_EQ(truncate(path.c_str(), c.truncateTo), 0);
        }

        int got;
        std::vector<unsigned char> buf = read_head(path, TALVEN_HEADER_SIZE, &got);
        FileGeometry g;
        int status = probe_talven(buf.data(), got, size_of(path), &g);
        SCOPED_TRACE(testing::Message() << "case " << i + 1 << ": " << c.name);
        EXPECT_EQ(status, c.status);
        // The geometry is checked for PROBE_NEEDS_SCANSIZE and PROBE_NEEDS_SWATH too: the probe
        // must store what it read even when it asks for a better value.
        if (c.scansize != KEEP) {
            EXPECT_EQ(g.fileHeaderSize, 0);
            EXPECT_EQ(g.scansize, c.scansize);
            EXPECT_EQ(g.headsize, 256);
        }
        if (c.datasize != KEEP) {
            EXPECT_EQ(g.datasize, c.datasize);
        }
        if (c.swath != KEEP) {
            EXPECT_EQ(g.swath_width, c.swath);
        }
    }
}

TEST(ProbeTalven, ShortOrFailedReadIsRefusedWithoutReadingPastIt)
{
    // A buffer exactly as long as the bytes read: a probe that looked past
    // them would trip the address checker of a sanitizer build.
    for (int got : {-1, 0, 1, 108, 255}) {
        // One byte at least, since -1 is no length for a vector. With got at 108 the bytes end
        // just before fileType, so the type cannot be read; the zeros must give a short header and
        // not a wrong type.
        std::vector<unsigned char> buf(got > 0 ? got : 1, 0);
        FileGeometry g;
        // A file size of -1 means unknown, so the refusal has to come from got.
        EXPECT_EQ(probe_talven(buf.data(), got, -1, &g), PROBE_SHORT_HEADER) << got;
    }
}

// ---------------------------------------------------------------------------
// Probing: QMIPS

struct QmipsCase {
    const char *name;
    // samples counts the samples of two channels together, so pixelsPerChannel is half of it;
    // channels may be larger than two, as in case 3.
    int bits, channels, samples, pings;
    bool preamble;
    std::function<void(const std::string &path, int header)> patch;  // header = its offset
    long long truncateTo;
    int status;
    // Compared only when status is PROBE_OK; in the other rows KEEP just fills the places.
    int fileHeaderSize, scansize, datasize;
};

TEST(ProbeQmips, HeaderGivesGeometryOrSaysWhatIsWrong)
{
    // Builds a patch for a 16-bit field. The offset counts from the start of the header, which the
    // caller passes in: 30 is the channel count, 32 the bits and 34 the pixels per channel.
    auto field = [](int offset, unsigned short v) {
        return [offset, v](const std::string &p, int header) { patch_short(p, header + offset, v); };
    };
    // The header is recognised by its first byte, 0x32, which is the character '2'; byte0('1')
    // writes 0x31 instead.
    auto byte0 = [](unsigned char v) {
        return [v](const std::string &p, int header) { patch_bytes(p, header, &v, 1); };
    };
    std::function<void(const std::string &, int)> none;
    // A record is 256 bytes plus channels * pixels * bytes per sample: 256 + 2 * 1024 * 2 = 4352
    // in case 1, 256 + 3 * 512 * 1 = 1792 in case 4. datasize counts the samples of two channels,
    // not bytes, hence 2048 and 1024. A preamble adds 1024 to fileHeaderSize. In case 15 the cut
    // leaves 1500 - 1024 = 476 bytes of the real header; in case 18, 1000 bytes remain where a
    // record needs 256 + 2 * 512 = 1280.
    const QmipsCase cases[] = {
        /* 1 */ {"16-bit, 2 x 1024", 16, 2, 2048, 3, false, none, -1, PROBE_OK, 1024, 4352, 2048},
        /* 2 */ {"preamble", 16, 2, 2048, 3, true, none, -1, PROBE_OK, 2048, 4352, 2048},
        /* 3 */ {"16-bit, 4 x 1000", 16, 4, 2000, 3, false, none, -1, PROBE_OK, 1024, 8256, 2000},
        /* 4 */ {"8-bit, 3 x 512", 8, 3, 1024, 3, true, none, -1, PROBE_OK, 2048, 1792, 1024},
        /* 5 */ {"no 0x32 in either block", 8, 2, 1024, 3, true, byte0('1'), -1, PROBE_WRONG_TYPE, KEEP, KEEP, KEEP},
        /* 6 neither the header nor the first ping's first byte */
        {"no 0x32, no preamble", 8, 2, 1024, 3, false,
         [](const std::string &p, int) { unsigned char z = 0; patch_bytes(p, 0, &z, 1); patch_bytes(p, 1024, &z, 1); },
         -1, PROBE_WRONG_TYPE, KEEP, KEEP, KEEP},
        /* 7 */ {"0 bits", 8, 2, 1024, 3, false, field(32, 0), -1, PROBE_BAD_SAMPLE_BITS, KEEP, KEEP, KEEP},
        /* 8 */ {"12 bits", 16, 2, 1024, 3, false, field(32, 12), -1, PROBE_BAD_SAMPLE_BITS, KEEP, KEEP, KEEP},
        /* 9 */ {"24 bits", 16, 2, 1024, 3, true, field(32, 24), -1, PROBE_BAD_SAMPLE_BITS, KEEP, KEEP, KEEP},
        /* 10 */ {"0 channels", 8, 2, 1024, 3, false, field(30, 0), -1, PROBE_TOO_FEW_CHANNELS, KEEP, KEEP, KEEP},
        /* 11 */ {"1 channel", 8, 2, 1024, 3, false, field(30, 1), -1, PROBE_TOO_FEW_CHANNELS, KEEP, KEEP, KEEP},
        /* 12 */ {"0 pixels", 8, 2, 1024, 3, false, field(34, 0), -1, PROBE_NO_SAMPLES, KEEP, KEEP, KEEP},
        /* 13 65535 x 65535 x 2 bytes: more than an int holds */
        {"record overflows int", 16, 2, 1024, 3, false,
         [](const std::string &p, int h) { patch_short(p, h + 30, 65535); patch_short(p, h + 34, 65535); },
         -1, PROBE_RECORD_TOO_LARGE, KEEP, KEEP, KEEP},
        /* 14 */ {"header cut at 500", 8, 2, 1024, 3, false, none, 500, PROBE_SHORT_HEADER, KEEP, KEEP, KEEP},
        /* 15 */ {"second header cut", 8, 2, 1024, 3, true, none, 1500, PROBE_SHORT_HEADER, KEEP, KEEP, KEEP},
        /* 16 */ {"empty file", 8, 2, 1024, 3, false, none, 0, PROBE_SHORT_HEADER, KEEP, KEEP, KEEP},
        /* 17 */ {"header, no ping", 16, 2, 2048, 0, false, none, -1, PROBE_NO_COMPLETE_RECORD, KEEP, KEEP, KEEP},
        /* 18 */ {"ping cut short", 8, 2, 1024, 1, false, none, 1024 + 1000, PROBE_NO_COMPLETE_RECORD, KEEP, KEEP, KEEP},
    };
    TempDir dir;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const QmipsCase &c = cases[i];
        std::string path = dir.file("probe.qm");
        SonarFileOptions o;
        o.bitsPerPixel = c.bits;
        o.channels = c.channels;
        o.samples = c.samples;
        o.pings = c.pings;
        o.preamble = c.preamble;
        ASSERT_EQ(write_qmips(path.c_str(), o), 0);
        if (c.patch)
            c.patch(path, c.preamble ? QMIPS_HEADER_SIZE : 0);
        if (c.truncateTo >= 0) {
            ASSERT_EQ(truncate(path.c_str(), c.truncateTo), 0);
        }

        int got;
        std::vector<unsigned char> buf = read_qmips_blocks(path, &got);
        FileGeometry g;
        int status = probe_qmips(buf.data(), got, size_of(path), &g);
        SCOPED_TRACE(testing::Message() << "case " << i + 1 << ": " << c.name);
        EXPECT_EQ(status, c.status);
        if (c.status == PROBE_OK) {
            EXPECT_EQ(g.fileHeaderSize, c.fileHeaderSize);
            EXPECT_EQ(g.scansize, c.scansize);
            // Expected to be 0 although scansize includes 256 bytes besides the samples, so
            // headsize does not account for those bytes here.
            EXPECT_EQ(g.headsize, 0);
            EXPECT_EQ(g.datasize, c.datasize);
            EXPECT_EQ(g.bitsPerPixel, c.bits);
            EXPECT_EQ(g.numImageryChannels, c.channels);
            EXPECT_EQ(g.pixelsPerChannel, c.samples / 2);
        }
    }
}

// The report as the viewer prints it, captured in memory.
std::string report_of(const std::vector<unsigned char> &buf, int got, bool *printed)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    *printed = format_qmips_report(out, buf.data(), got);
    // open_memstream makes text and len valid only when the stream is flushed or closed, so the
    // close must come before they are read.
    std::fclose(out);
    std::string s(text, len);
    std::free(text);
    return s;
}

TEST(ProbeQmips, ReportPrintsTheTwelveDiagnosticLines)
{
    TempDir dir;
    // rate, channels and pixels are written over the header; the other header values in the report
    // come from what write_qmips stored. The sizes in case 2 need more than 32 bits: 2 * 65535 =
    // 131070 still fits, but 256 + 65535 * 65535 * 2 = 8589672706 does not. The rate 0xFFFF
    // appears twice, as 65535 and as -1.
    struct Case {
        const char *name;
        bool preamble;
        unsigned short rate, channels, pixels;
        const char *expected;
    } cases[] = {
        /* 1 */ {"plain", false, 10000, 2, 1024,
                 "fileFormat = 50\nsystemType = 5\nsoftware rev = QV1.02\n"
                 "sampleRate = 10000\nsample rate = 10000\nnum channels = 2\n"
                 "num Sonar channels = 2\nbits per pixel = 16\npixels per channel = 1024\n"
                 "bytesPerPixel = 2\ndatasize = 2048, scansize = 4352\n"
                 "sonar range = 100.000000\n"},
        /* 2 the rate read as signed 16 bits, the sizes without wrapping */
        {"large fields, after a preamble", true, 65535, 65535, 65535,
         "fileFormat = 50\nsystemType = 5\nsoftware rev = QV1.02\n"
         "sampleRate = 65535\nsample rate = -1\nnum channels = 65535\n"
         "num Sonar channels = 2\nbits per pixel = 16\npixels per channel = 65535\n"
         "bytesPerPixel = 2\ndatasize = 131070, scansize = 8589672706\n"
         "sonar range = 100.000000\n"},
    };
    for (const Case &c : cases) {
        std::string path = dir.file("report.qm");
        SonarFileOptions o;
        o.bitsPerPixel = 16;
        o.samples = 2048;
        o.pings = 1;
        o.preamble = c.preamble;
        ASSERT_EQ(write_qmips(path.c_str(), o), 0);
        int header = c.preamble ? QMIPS_HEADER_SIZE : 0;
        // The fields are patched after the writing, so the file on disk stays small while its
        // header claims 65535 channels of 65535 pixels.
        patch_short(path, header + 26, c.rate);
        patch_short(path, header + 30, c.channels);
        patch_short(path, header + 34, c.pixels);
        int got;
        std::vector<unsigned char> buf = read_qmips_blocks(path, &got);
        bool printed;
        EXPECT_EQ(report_of(buf, got, &printed), c.expected) << c.name;
        EXPECT_TRUE(printed) << c.name;
    }

    // No header in the bytes: nothing printed.
    std::vector<unsigned char> blank(2048, 0);
    bool printed;
    EXPECT_EQ(report_of(blank, 2048, &printed), "");
    EXPECT_FALSE(printed);
    // Now the first byte marks a header, so the empty report can only come from the length.
    blank[0] = QMIPS_FILE_FORMAT;
    EXPECT_EQ(report_of(blank, 95, &printed), "");  // cut before the range
    EXPECT_FALSE(printed);
}

// ---------------------------------------------------------------------------
// Probing: RASTER

TEST(ProbeRaster, HeaderWidthGivesGeometryOrSaysWhatIsWrong)
{
    // The file holds three rows of 640 bytes after its 80-byte header, 1920 in all, whatever width
    // is patched in. One row of 1000 fits and is accepted; 2000 does not. The width in case 6 is
    // too large for the file as well, and must still be reported as a record too large.
    struct Case {
        const char *name;
        int type, width;
        long long truncateTo;
        int status;
    } cases[] = {
        /* 1 */ {"width 640", 103, 640, -1, PROBE_OK},
        /* 2 */ {"width 1000", 103, 1000, -1, PROBE_OK},
        /* 3 */ {"type 102", 102, 640, -1, PROBE_WRONG_TYPE},
        /* 4 */ {"width 0", 103, 0, -1, PROBE_NO_SAMPLES},
        /* 5 */ {"width -1", 103, -1, -1, PROBE_NEGATIVE_SIZE},
        /* 6 */ {"width 2^31-1", 103, INT_MAX, -1, PROBE_RECORD_TOO_LARGE},
        /* 7 wider than the 3 x 640 bytes of rows */
        {"width 2000", 103, 2000, -1, PROBE_NO_COMPLETE_RECORD},
        /* 8 */ {"79 bytes", 103, 640, 79, PROBE_SHORT_HEADER},
    };
    TempDir dir;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        std::string path = dir.file("probe.ras");
        SonarFileOptions o;
        o.samples = 640;
        o.pings = 3;
        ASSERT_EQ(write_raster(path.c_str(), o), 0);
        // Bytes 0 and 8 are type and width in the layout tested above. Patching them leaves the
        // rows as the writer made them.
        patch_int(path, 0, c.type);
        patch_int(path, 8, c.width);
        if (c.truncateTo >= 0) {
            ASSERT_EQ(truncate(path.c_str(), c.truncateTo), 0);
        }
        int got;
        std::vector<unsigned char> buf = read_head(path, RASTER_HEADER_SIZE, &got);
        FileGeometry g;
        int status = probe_raster(buf.data(), got, size_of(path), &g);
        SCOPED_TRACE(testing::Message() << "case " << i + 1 << ": " << c.name);
        EXPECT_EQ(status, c.status);
        if (c.status == PROBE_OK) {
            EXPECT_EQ(g.fileHeaderSize, 80);
            EXPECT_EQ(g.scansize, c.width);
            EXPECT_EQ(g.datasize, c.width);
            EXPECT_EQ(g.headsize, 0);
            EXPECT_EQ(g.bitsPerPixel, 8);
        }
    }
}

// ---------------------------------------------------------------------------
// Sizes typed in for the undefined type (or a TALVEN file that cannot tell)

TEST(CheckRecordSizes, TypedSizesMustMakeAUsableRecord)
{
    // datasize is expected for refused rows as well: scansize - headsize, so 100 - (-1) = 101 in
    // case 8. In case 9 the true difference, -4294967295, is below the int range and INT_MIN is
    // stored. Case 11 adds up to INT_MAX + 50. Cases 13 and 14 stand one byte apart: 2000 + 1100 =
    // 3100 must be no more than the file size. Negative sizes are judged first, so case 7 is not
    // reported as having no samples.
    struct Case {
        int fileHeaderSize, scansize, headsize;
        long long fileSize;
        int status;
        int datasize;
    } cases[] = {
        /* 1 */ {512, 1100, 100, 512 + 3 * 1100, PROBE_OK, 1000},
        /* 2 */ {0, 1000, 256, -1, PROBE_OK, 744},  // size of the file unknown
        /* 3 */ {0, 100, 100, 5000, PROBE_NO_SAMPLES, 0},
        /* 4 */ {0, 100, 200, 5000, PROBE_NO_SAMPLES, -100},
        /* 5 */ {0, 0, 0, 5000, PROBE_NO_SAMPLES, 0},
        /* 6 */ {-1, 100, 0, 5000, PROBE_NEGATIVE_SIZE, 100},
        /* 7 */ {0, -100, 0, 5000, PROBE_NEGATIVE_SIZE, -100},
        /* 8 */ {0, 100, -1, 5000, PROBE_NEGATIVE_SIZE, 101},
        /* 9 the difference does not overflow */
        {0, INT_MIN, INT_MAX, 5000, PROBE_NEGATIVE_SIZE, INT_MIN},
        /* 10 */ {0, INT_MAX, 0, -1, PROBE_RECORD_TOO_LARGE, INT_MAX},
        /* 11 header plus record beyond an int */
        {INT_MAX - 50, 100, 0, -1, PROBE_RECORD_TOO_LARGE, 100},
        /* 12 */ {0, 1100, 100, 1099, PROBE_NO_COMPLETE_RECORD, 1000},
        /* 13 */ {2000, 1100, 100, 3099, PROBE_NO_COMPLETE_RECORD, 1000},
        /* 14 */ {2000, 1100, 100, 3100, PROBE_OK, 1000},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        FileGeometry g;
        EXPECT_EQ(check_record_sizes(c.fileHeaderSize, c.scansize, c.headsize, c.fileSize, &g),
                  c.status) << "case " << i + 1;
        // g has to be filled in whatever the status, so these checks are not tied to PROBE_OK.
        EXPECT_EQ(g.datasize, c.datasize) << "case " << i + 1;
        EXPECT_EQ(g.scansize, c.scansize) << "case " << i + 1;
        EXPECT_EQ(g.fileHeaderSize, c.fileHeaderSize) << "case " << i + 1;
    }
}

// ---------------------------------------------------------------------------
// Messages

TEST(ProbeMessages, EveryRefusalHasItsOwnSentence)
{
    const int refusals[] = {PROBE_SHORT_HEADER, PROBE_NEGATIVE_SIZE, PROBE_NO_SAMPLES,
                            PROBE_BAD_SAMPLE_BITS, PROBE_TOO_FEW_CHANNELS,
                            PROBE_RECORD_TOO_LARGE, PROBE_NO_COMPLETE_RECORD};
    std::set<std::string> seen;
    for (int s : refusals) {
        const char *m = probe_message(s);
        ASSERT_NE(m, nullptr) << s;
        std::string text(m);
        EXPECT_EQ(text.back(), '.') << text;
        // insert reports false in second when the text is already in the set, that is, when two
        // statuses share a sentence.
        EXPECT_TRUE(seen.insert(text).second) << "repeated: " << text;
    }
    // These statuses get null and not a text, so a caller has to test the pointer before printing
    // it.
    for (int s : {PROBE_OK, PROBE_WRONG_TYPE, PROBE_NEEDS_SCANSIZE, PROBE_NEEDS_SWATH})
        EXPECT_EQ(probe_message(s), nullptr) << s;

    struct { int type, message; } wrong[] = {
        {FT_TALVEN, 21}, {FT_QMIPS, 22}, {FT_RASTER, 23}, {FT_UNDEFINED, 0}, {FT_NONE, 0}};
    for (auto w : wrong)
        EXPECT_EQ(wrong_type_message(w.type), w.message) << w.type;
}

}  // namespace
