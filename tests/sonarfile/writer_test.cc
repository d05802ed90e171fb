// The sonar file writer: its files must satisfy the record layouts, probe
// cleanly, and hold what a side-scan survey shows, in the right sample order.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"

namespace {

// Writes sonar files of several types into temporary folders, reads them back as raw bytes and
// compares them with sizes, sample positions and brightness worked out here. Two tests loop over
// the whole list of configurations; the others set up their own options for one property such as
// altitude, navigation, targets, seeds or refusals. The picture checks go through level(), which
// builds on the header, record and offset helpers, so a wrong number in one of those shows up in
// many places at once. Samples are numbered across the whole swath, with the track between samples
// / 2 - 1 and samples / 2. The last test runs the command line tool and judges its exit status and
// output files.
constexpr double TWO_PI = 6.283185307179586;

// Named writer configurations covering every type and layout variant.
std::vector<std::pair<std::string, SonarFileOptions>> configurations()
{
    std::vector<std::pair<std::string, SonarFileOptions>> v;
    // One object is changed step by step and copied into the list, so a field keeps its value
    // until it is set again or o is replaced by fresh defaults. An entry inserted in the middle
    // therefore affects the ones after it, up to the next reset.
    SonarFileOptions o;
    o.pings = 40;
    o.fileType = FT_TALVEN;
    o.samples = 1024;
    v.emplace_back("talven 1024", o);
    o.samples = 2048;
    o.swathWidth = 150;
    o.seed = 9;
    v.emplace_back("talven 2048, 150 m", o);
    o = SonarFileOptions();
    o.pings = 40;
    o.fileType = FT_QMIPS;
    o.samples = 1024;
    v.emplace_back("qmips 8-bit 2 channels", o);
    o.bitsPerPixel = 16;
    o.channels = 4;
    o.samples = 2000;
    o.preamble = true;
    v.emplace_back("qmips 16-bit 4 channels, preamble", o);
    o.channels = 3;
    o.samples = 512;
    o.preamble = false;
    v.emplace_back("qmips 16-bit 3 channels", o);
    o = SonarFileOptions();
    o.pings = 40;
    o.fileType = FT_RASTER;
    o.samples = 640;
    v.emplace_back("raster 640", o);
    o.fileType = FT_UNDEFINED;
    o.samples = 1000;
    o.fileHeaderSize = 512;
    o.headsize = 100;
    v.emplace_back("undefined 512 + 100 + 1000", o);
    o.fileHeaderSize = 0;
    o.headsize = 0;
    o.samples = 600;
    v.emplace_back("undefined bare", o);
    return v;
}

// Sizes from the record layouts, worked out independently of the writer.
long long header_bytes(const SonarFileOptions &o)
{
    switch (o.fileType) {
    case FT_QMIPS: return o.preamble ? 2048 : 1024;
    case FT_RASTER: return 80;
    case FT_UNDEFINED: return o.fileHeaderSize;
    default: return 0;
    }
}

// The length of one ping's record, which is also the distance between pings in the file. Here
// o.samples counts both displayed sides together, so one QMIPS channel holds half of it: 2000
// samples, 4 channels and 16 bits give 1000 * 4 * 2 + 256 = 8256 bytes.
long long record_bytes(const SonarFileOptions &o)
{
    switch (o.fileType) {
    case FT_TALVEN: return 256 + o.samples;
    case FT_QMIPS: return o.samples / 2 * o.channels * (o.bitsPerPixel / 8) + 256;
    case FT_RASTER: return o.samples;
    default: return o.headsize + o.samples;
    }
}

// Bytes from the start of a record to its first displayed sample.
long long samples_offset(const SonarFileOptions &o)
{
    // QMIPS gives 0 although its record is 256 bytes longer than its samples: those bytes come
    // after the last channel, not before the first.
    return o.fileType == FT_TALVEN ? 256 : o.fileType == FT_UNDEFINED ? o.headsize : 0;
}

int bytes_per_sample(const SonarFileOptions &o)
{
    return o.fileType == FT_QMIPS ? o.bitsPerPixel / 8 : 1;
}

// The 8-bit level of sample i of ping p (channel 0 holds the displayed
// samples, channel c >= 2 a sub-bottom channel of QMIPS): 16-bit samples are
// shown through the default shift of 4.
int level(const SonarFileOptions &o, const std::vector<unsigned char> &data, int p, int i,
          int channel = 0)
{
    // The position is built in bytes: file header, whole records before ping p, ping header, then
    // channel and sample. Port is reached through i >= samples / 2, not through channel 1, which
    // is treated like channel 0.
    int bytes = bytes_per_sample(o);
    long long at = header_bytes(o) + p * record_bytes(o) + samples_offset(o);
    if (channel >= 2)
        at += static_cast<long long>(o.samples + (channel - 2) * (o.samples / 2)) * bytes;
    // For 2000 samples of 16 bits, channel 3 starts (2000 + 1000) * 2 = 6000 bytes into the
    // record, and sample i lies 2 * i bytes further on.
    at += static_cast<long long>(i) * bytes;
    if (bytes == 1)
        return data[at];
    // The offset is narrowed to int, so this helper works only on files under 2 GB.
    unsigned v = get_short(data.data(), static_cast<int>(at));
    // This has to be an EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns int.
    EXPECT_EQ(v & 0x8000u, 0u) << "top bit set at ping " << p << " sample " << i;
    // The result is not held at 255; a 16-bit sample can give up to 0x7FFF >> 4 = 2047. The tests
    // compare with thresholds, so a larger level simply counts as bright.
    return static_cast<int>(v >> 4);
}

// Checks the size in three ways: the helpers here, the file on disk and sonar_file_size must
// agree. The probe must then recover the same layout from the file.
TEST(SonarWriter, FilesHaveTheLayoutSizesAndProbeCleanly)
{
    TempDir dir;
    for (const auto &[name, o] : configurations()) {
        SCOPED_TRACE(name);
        std::string path = dir.file("layout");
        ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
        long long size = header_bytes(o) + o.pings * record_bytes(o);
        EXPECT_EQ(size_of(path), size);
        EXPECT_EQ(sonar_file_size(o), size);

        SurveyProbe p = probe_file(path, o.fileType);
        // A reference, so that the layout filled in by typed_survey_layout in the last branch is
        // the one the common checks after the branches read.
        SurveyLayout &g = p.layout;
        if (o.fileType == FT_TALVEN) {
            ASSERT_EQ(p.status, PROBE_OK);
            EXPECT_EQ(g.swath_width, o.swathWidth);
            EXPECT_EQ(g.headsize, 256);
        } else if (o.fileType == FT_QMIPS) {
            ASSERT_EQ(p.status, PROBE_OK);
            EXPECT_EQ(g.bitsPerPixel, o.bitsPerPixel);
            EXPECT_EQ(g.numImageryChannels, o.channels);
            EXPECT_EQ(g.pixelsPerChannel, o.samples / 2);
        } else if (o.fileType == FT_RASTER) {
            ASSERT_EQ(p.status, PROBE_OK);
        } else {
            // An undefined type does not tell its record length, so the probe stops and asks for
            // it. The test then supplies the sizes itself, with ping header and samples added up
            // as the record length.
            ASSERT_EQ(p.status, PROBE_NEEDS_SCANSIZE);
            ASSERT_EQ(typed_survey_layout(o.fileType, o.fileHeaderSize, o.headsize + o.samples,
                                          o.headsize, 0, size, &g),
                      PROBE_OK);
        }
        EXPECT_EQ(g.fileHeaderSize, header_bytes(o));
        EXPECT_EQ(g.scansize, record_bytes(o));
        EXPECT_EQ(g.datasize, o.samples);
    }
}

// Uses r as the distance from the track in samples, mirrored on the two sides: side - 1 - r for
// starboard and side + r for port. An off-by-one in either half shows at the edge between water
// and floor.
TEST(SonarWriter, WaterColumnIsDarkOutToTheAltitudeOnBothSides)
{
    TempDir dir;
    for (const auto &[name, o] : configurations()) {
        SCOPED_TRACE(name);
        std::string path = dir.file("band");
        ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
        std::vector<unsigned char> data = read_all(path);
        int side = o.samples / 2;
        for (int p = 0; p < o.pings; p++) {
            int a = sonar_water_samples(o, p);
            // These bounds keep the later loops meaningful: there is some water to look at, and at
            // least two thirds of each side is floor, so the divisions by side - a cannot be by
            // zero. With 1024 samples, a must lie from 26 to 169.
            ASSERT_GT(a, side / 20) << "ping " << p;
            ASSERT_LT(a, side / 3) << "ping " << p;
            // Starboard runs in to the track: its water is the end of the
            // first half. Port runs out from the track: the start of the second.
            for (int r = 0; r < a; r++) {
                ASSERT_LE(level(o, data, p, side - 1 - r), 6) << "ping " << p << " stbd " << r;
                ASSERT_LE(level(o, data, p, side + r), 6) << "ping " << p << " port " << r;
            }
            // The sea floor's first return right beyond it.
            EXPECT_GE(level(o, data, p, side - 1 - a), 200) << "ping " << p;
            EXPECT_GE(level(o, data, p, side + a), 200) << "ping " << p;
            // The floor further out is much brighter than the water.
            long stbd = 0, port = 0;
            for (int r = a; r < side; r++) {
                stbd += level(o, data, p, side - 1 - r);
                port += level(o, data, p, side + r);
            }
            EXPECT_GT(stbd / (side - a), 60) << "ping " << p;
            EXPECT_GT(port / (side - a), 60) << "ping " << p;
            // Echoes weaken with range: the near floor beats the far floor.
            int quarter = (side - a) / 4;
            long nearStbd = 0, farStbd = 0, nearPort = 0, farPort = 0;
            // Near samples start right beyond the water; far ones are counted inwards from the
            // outer edges, which are sample 0 for starboard and the last sample for port.
            for (int k = 0; k < quarter; k++) {
                nearStbd += level(o, data, p, side - 1 - (a + k));
                farStbd += level(o, data, p, k);
                nearPort += level(o, data, p, side + a + k);
                farPort += level(o, data, p, o.samples - 1 - k);
            }
            // Both sums have quarter terms, so the margin of 20 * quarter asks for a mean at least
            // 20 levels brighter near the track.
            EXPECT_GT(nearStbd, farStbd + 20L * quarter) << "ping " << p;
            EXPECT_GT(nearPort, farPort + 20L * quarter) << "ping " << p;
            // Sub-bottom channels: water down to the floor echo at the same time.
            for (int c = 2; o.fileType == FT_QMIPS && c < o.channels; c++) {
                // A sub-bottom channel is not mirrored: its sample 0 is the earliest echo, so the
                // water is always at its start.
                for (int r = 0; r < a; r++)
                    ASSERT_LE(level(o, data, p, r, c), 6) << "ping " << p << " channel " << c;
                EXPECT_GE(level(o, data, p, a, c), 200) << "ping " << p << " channel " << c;
            }
        }
    }
}

TEST(SonarWriter, AltitudeCallbackMovesTheWaterColumnAndTheHeader)
{
    TempDir dir;
    std::string path = dir.file("alt.tal");
    SonarFileOptions o;
    o.pings = 6;
    o.samples = 1024;
    o.swathWidth = 200;
    // Alternating heights make neighbouring pings differ sharply, so a value taken from the wrong
    // ping is noticed.
    o.altitude = [](int p) { return p % 2 ? 10.0 : 30.0; };
    ASSERT_EQ(write_talven(path.c_str(), o), 0);
    std::vector<unsigned char> data = read_all(path);
    for (int p = 0; p < o.pings; p++) {
        // 1024 samples over 200 m: 5.12 samples a metre.
        int a = p % 2 ? 51 : 153;
        // The sample count is cut, not rounded: 10 m gives 51.2 and so 51, 30 m gives 153.6 and so
        // 153.
        EXPECT_EQ(sonar_water_samples(o, p), a);
        // A record is 256 + 1024 = 1280 bytes, and the altitude is a float at byte 60 of its
        // header.
        EXPECT_EQ(get_float(data.data(), p * 1280 + 60), p % 2 ? 10.0f : 30.0f);
        // These four samples pin the edge exactly. With a = 51, starboard is dark at 461 and
        // bright at 460, port dark at 562 and bright at 563.
        EXPECT_LE(level(o, data, p, 512 - a), 6);
        EXPECT_GE(level(o, data, p, 511 - a), 200);
        EXPECT_LE(level(o, data, p, 512 + a - 1), 6);
        EXPECT_GE(level(o, data, p, 512 + a), 200);
    }
}

// Each header is checked alone for plausible ranges and then against the one before it, so that
// jumps in time, height, position or bearing are caught even where every single value looks fine.
TEST(SonarWriter, TalvenHeadersDescribeASmoothPlausibleSurvey)
{
    TempDir dir;
    std::string path = dir.file("track.tal");
    SonarFileOptions o;
    o.pings = 3000;
    o.samples = 512;
    o.seed = 42;
    ASSERT_EQ(write_talven(path.c_str(), o), 0);
    std::vector<unsigned char> data = read_all(path);
    ASSERT_EQ(data.size(), 3000u * 768u);

    // Holds the previous ping's header; it is first read at ping 1, after ping 0 has been stored
    // in it.
    long_pos_buf prev{};
    for (int p = 0; p < o.pings; p++) {
        SCOPED_TRACE(testing::Message() << "ping " << p);
        const unsigned char *bytes = &data[static_cast<size_t>(p) * 768];
        long_pos_buf h;
        talven_from_bytes(bytes, &h);

        long_pos_buf expected;
        sonar_talven_header(o, p, &expected);
        unsigned char expectedBytes[256];
        talven_to_bytes(&expected, expectedBytes);
        // Comparing the encoded bytes instead of the two structs keeps struct padding out of the
        // comparison.
        ASSERT_EQ(std::memcmp(bytes, expectedBytes, 256), 0);

        ASSERT_EQ(h.fileType, 100);
        ASSERT_EQ(h.sdatasize, 768);
        ASSERT_EQ(h.swath_width, 200);
        ASSERT_GE(h.year, 0);
        ASSERT_LT(h.year, 100);
        ASSERT_GE(h.djday, 1.0);
        ASSERT_LT(h.djday, 367.0);
        // The header stores a float, so the double must be rounded the same way for exact equality
        // to hold.
        ASSERT_EQ(h.alt, static_cast<float>(sonar_altitude(o, p)));
        ASSERT_GT(h.alt, 0.0f);
        ASSERT_LT(h.alt, 100.0f);
        ASSERT_GT(h.depth, 0.0f);
        ASSERT_NEAR(h.total_depth, h.depth + h.alt, 1e-3);
        ASSERT_GT(h.range, 0.0f);
        ASSERT_LT(std::fabs(h.pitch), 10.0f);
        ASSERT_LT(std::fabs(h.roll), 10.0f);
        ASSERT_GT(h.temperature, -2.0f);
        ASSERT_LT(h.temperature, 35.0f);
        ASSERT_GE(h.utm_azi, 0.0);
        ASSERT_LT(h.utm_azi, TWO_PI);
        ASSERT_GT(h.utm_e, 100000.0);
        ASSERT_LT(h.utm_e, 900000.0);
        ASSERT_GT(h.utm_n, 0.0);
        ASSERT_LT(h.utm_n, 10000000.0);
        SonarNavigation n = sonar_navigation(o, p);
        ASSERT_EQ(h.utm_n, n.northing);
        ASSERT_EQ(h.djday, n.djday);

        if (p > 0) {
            // Time runs on by a fraction of a second a ping.
            double dt = (h.djday - prev.djday) * 86400.0;
            ASSERT_GT(dt, 0.01);
            ASSERT_LT(dt, 1.0);
            // The altitude changes smoothly.
            ASSERT_LT(std::fabs(h.alt - prev.alt), 0.1f);
            // The sensor moves at tow speed, along its bearing.
            double de = h.utm_e - prev.utm_e, dn = h.utm_n - prev.utm_n;
            double step = std::hypot(de, dn);
            ASSERT_GT(step / dt, 0.5);
            ASSERT_LT(step / dt, 5.0);
            // East comes first in atan2, which gives a bearing clockwise from north: a step due
            // east gives a quarter turn.
            double heading = std::atan2(de, dn);
            // The remainder brings the difference into half a turn either way. Bearings of 0.01
            // and 6.28 then differ by about 0.013 instead of 6.27, so crossing north is no jump.
            double diff = std::remainder(heading - h.utm_azi, TWO_PI);
            ASSERT_LT(std::fabs(diff), 0.05);
            ASSERT_LT(std::fabs(std::remainder(h.utm_azi - prev.utm_azi, TWO_PI)), 0.01);
        }
        prev = h;
    }
}

// Scans each side outwards from the track for bright runs and requires darkness directly behind
// each one. Plain floor has to stay below 240, or it would be taken for a target and fail the
// shadow check.
TEST(SonarWriter, TargetsOnTheFloorCastShadowsAwayFromTheTrack)
{
    TempDir dir;
    std::string path = dir.file("targets.tal");
    SonarFileOptions o;
    o.pings = 1024;
    o.samples = 1024;
    ASSERT_EQ(write_talven(path.c_str(), o), 0);
    std::vector<unsigned char> data = read_all(path);
    int side = o.samples / 2;
    // Groups hits into 8 blocks of 128 pings on 2 sides, so a target seen in many neighbouring
    // pings is not counted once for each of them.
    std::set<std::pair<int, int>> found;  // (ping / 128, side)
    for (int p = 0; p < o.pings; p++) {
        int a = sonar_water_samples(o, p);
        for (int port = 0; port < 2; port++) {
            auto at = [&](int r) { return level(o, data, p, port ? side + r : side - 1 - r); };
            int r = a + 8;  // past the water and the first return
            while (r < side) {
                if (at(r) < 240) {
                    r++;
                    continue;
                }
                int end = r;
                // A run starts at 240 but goes on down to 225, so small dips inside a target do
                // not split it.
                while (end < side && at(end) >= 225)
                    end++;
                // Just beyond the target, away from the track: shadow.
                ASSERT_LT(end + 2, side) << "ping " << p;
                EXPECT_LE(at(end), 6) << "ping " << p << " side " << port << " at " << end;
                EXPECT_LE(at(end + 1), 6) << "ping " << p << " side " << port << " at " << end;
                found.insert({p / 128, port});
                // The sample at end is below 225, so the outer loop steps past it; end is also
                // beyond the old r, so the scan always moves on.
                r = end;
            }
        }
    }
    EXPECT_GE(found.size(), 4u);
    std::set<int> sides;
    for (auto f : found)
        sides.insert(f.second);
    EXPECT_EQ(sides.size(), 2u) << "targets on one side only";
}

// Only the seed differs between the second and third write, so a change in the bytes can come from
// nothing else.
TEST(SonarWriter, SameSeedSameBytesOtherSeedOtherBytes)
{
    TempDir dir;
    for (int type : {FT_TALVEN, FT_QMIPS}) {
        SonarFileOptions o;
        o.fileType = type;
        o.pings = 300;
        o.bitsPerPixel = 16;
        o.seed = 5;
        // One path for all three: a QMIPS header records the file's name.
        std::string path = dir.file("seeded");
        ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
        std::vector<unsigned char> first = read_all(path);
        ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
        EXPECT_TRUE(read_all(path) == first) << type;
        o.seed = 6;
        ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
        EXPECT_FALSE(read_all(path) == first) << type;
    }
}

TEST(SonarWriter, RefusesOptionsItCannotWriteAndLeavesNoFile)
{
    // Each case spoils otherwise default options. In case 9, for example, 131072 samples make
    // 65536 per channel, one more than the limit it names.
    struct Case { const char *name; void (*change)(SonarFileOptions *); } cases[] = {
        /* 1 */ {"odd samples", [](SonarFileOptions *o) { o->samples = 1001; }},
        /* 2 */ {"no samples", [](SonarFileOptions *o) { o->samples = 0; }},
        /* 3 */ {"negative pings", [](SonarFileOptions *o) { o->pings = -1; }},
        /* 4 */ {"swath 0", [](SonarFileOptions *o) { o->swathWidth = 0; }},
        /* 5 */ {"unknown type", [](SonarFileOptions *o) { o->fileType = FT_NONE; }},
        /* 6 */ {"12-bit QMIPS", [](SonarFileOptions *o) { o->fileType = FT_QMIPS; o->bitsPerPixel = 12; }},
        /* 7 */ {"1 channel", [](SonarFileOptions *o) { o->fileType = FT_QMIPS; o->channels = 1; }},
        /* 8 */ {"5 channels", [](SonarFileOptions *o) { o->fileType = FT_QMIPS; o->channels = 5; }},
        /* 9 */ {"QMIPS channel over 65535", [](SonarFileOptions *o) { o->fileType = FT_QMIPS; o->samples = 131072; }},
        /* 10 */ {"negative ping header", [](SonarFileOptions *o) { o->fileType = FT_UNDEFINED; o->headsize = -1; }},
        /* 11 */ {"negative file header", [](SonarFileOptions *o) { o->fileType = FT_UNDEFINED; o->fileHeaderSize = -1; }},
        /* 12 */ {"record over 2 GB", [](SonarFileOptions *o) { o->samples = 2147483646; }},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SonarFileOptions o;
        c.change(&o);
        std::string path = dir.file("refused");
        std::string error;
        EXPECT_EQ(write_sonar_file(path.c_str(), o, &error), -1) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // A size of -1 stands for no file. All cases share one path, so a file left by one case
        // would also fail those after it.
        EXPECT_EQ(size_of(path), -1) << c.name;
    }
    std::string error;
    // The options are the defaults here, so the refusal comes from the missing folder, and the
    // message must name the path.
    EXPECT_EQ(write_talven(dir.file("no/such/folder").c_str(), SonarFileOptions(), &error), -1);
    EXPECT_NE(error.find("no/such/folder"), std::string::npos) << error;
}

// Runs the command line tool; its exit status.
int run_mkfile(const std::string &args)
{
    // The arguments pass through the shell, so a path containing spaces would be split.
    int rc = std::system((std::string(QUORVIN_MKFILE) + " " + args + " >/dev/null 2>&1").c_str());
    // The value from system() is a wait status and must be unpacked. If the shell did not exit
    // normally the result is -1, which no real exit status equals.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(MkfileCommand, WritesFilesThatProbeAndRefusesBadArguments)
{
    TempDir dir;
    std::string qm = dir.file("cli.qm");
    // A ping takes 1024 * 4 * 2 + 256 = 8448 bytes. After the 2048-byte header 1046528 bytes
    // remain, enough for 123 whole pings, so the file ends at 1041152 bytes, short of the full 1
    // MiB.
    ASSERT_EQ(run_mkfile("-t qmips -b 16 -c 4 --preamble -s 2048 -S 1M -r 3 -o " + qm), 0);
    // As many whole 8448-byte pings as fit in 1 MiB after the two blocks.
    EXPECT_EQ(size_of(qm), 2048 + (1048576 - 2048) / 8448 * 8448);
    SurveyProbe p = probe_file(qm, FT_QMIPS);
    EXPECT_EQ(p.status, PROBE_OK);
    EXPECT_EQ(p.layout.fileHeaderSize, 2048);
    EXPECT_EQ(p.layout.scansize, 8448);

    std::string und = dir.file("cli.und");
    ASSERT_EQ(run_mkfile("--type undefined --file-header 512 --ping-header 100 --samples 1000 "
                         "--pings 7 --output " + und), 0);
    EXPECT_EQ(size_of(und), 512 + 7 * 1100);

    std::string tal = dir.file("cli.tal");
    // No type is given, and the file must probe as Talven, so this also fixes the tool's default.
    ASSERT_EQ(run_mkfile("-n 5 -s 1024 -o " + tal), 0);
    EXPECT_EQ(probe_file(tal, FT_TALVEN).status, PROBE_OK);
    EXPECT_EQ(size_of(tal), 5 * 1280);

    const char *bad[] = {
        "-t sidescan -o ", "-s 1001 -o ", "-n -3 -o ", "-t qmips -b 12 -o ",
        "-S 12Q -o ", "-n 4 ", "--bogus -o ",
    };
    for (const char *args : bad) {
        std::string path = dir.file("bad");
        std::string line = args;
        // The path is added only to lines ending in "-o "; "-n 4 " stays without an output, which
        // is its fault. The length test comes first because size() - 3 would wrap round for a
        // shorter string.
        if (line.size() > 3 && line.compare(line.size() - 3, 3, "-o ") == 0)
            line += path;
        // Exactly 2 is required, so a crash or another kind of failure does not pass as a refusal.
        EXPECT_EQ(run_mkfile(line), 2) << args;
        EXPECT_EQ(size_of(path), -1) << args;
    }
}

}  // namespace
