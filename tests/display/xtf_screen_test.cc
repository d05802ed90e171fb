// XTF screens without a display: the probe's layout and the screen reader
// against the slow reading of the bytes in xtf_reference.cc. Files come
// from the survey writer (quorvin-mkfile's), damaged by hand where the
// test needs a fault.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/xtfScreen.h"
#include "enhance/contrast.h"
#include "harness/temp_dir.h"
#include "sonarfile/fixtures.h"
#include "sonarfile/records.h"
#include "sonarfile/xtfSurvey.h"
#include "tools/mkfile/sonarwriter.h"
#include "xtf_reference.h"
#include "zoom/zoomdata.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr unsigned char kBlack = 1;

SonarFileOptions xtf(int pings, int samples, int bits)
{
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = pings;
    o.samples = samples;
    o.bitsPerPixel = bits;
    o.seed = 3;
    return o;
}

// An XTF file on disk, open read-only, with its bytes.
struct OpenSurvey {
    TempDir dir;
    std::string path;
    Bytes bytes;
    int fd = -1;

    explicit OpenSurvey(const SonarFileOptions &o)
    {
        path = dir.file("s.xtf");
        std::string error;
        EXPECT_EQ(write_xtf(path.c_str(), o, &error), 0) << error;
        reopen();
    }
    OpenSurvey(const Bytes &b)
    {
        path = dir.file("s.xtf");
        write_file(path, b);
        reopen();
    }
    void reopen()
    {
        if (fd >= 0)
            close(fd);
        bytes = read_all(path);
        fd = open(path.c_str(), O_RDONLY);
    }
    ~OpenSurvey()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct Screen {
    XtfScreenResult r;
    std::vector<unsigned char> pixels = std::vector<unsigned char>(512 * 512, 0xEE);
    std::vector<XtfPing> rows;
};

Screen read(const SurveyLayout &l, long long first, int portShift, int stbdShift,
            bool choose = false)
{
    Screen s;
    GreySettings show;
    show.portBitShift = portShift;
    show.stbdBitShift = stbdShift;
    show.black = kBlack;
    s.r = read_xtf_screen(l, first, show, choose, s.pixels.data(), &s.rows, nullptr, nullptr);
    return s;
}

// The first row and column where two screens differ, for the failure text.
std::string first_difference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i])
            return "row " + std::to_string(i / 512) + " column " + std::to_string(i % 512) +
                   ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
    return "none";
}

// The probe's layout: datasize 2N from ping 0's port count, the reducer's
// screen rule, port first, the sample width of the pair.
TEST(XtfSurvey, ProbeGivesTheLayoutOfThePair)
{
    SonarFileOptions o = xtf(40, 600, 16);
    o.xtfPairs = 2;
    o.xtfSubbottom = true;
    OpenSurvey s(o);
    SurveyProbe p = probe_xtf_survey(s.fd, XtfPair{});
    ASSERT_EQ(p.status, PROBE_OK) << p.message;
    EXPECT_EQ(p.layout.fileType, FT_XTF);
    EXPECT_EQ(p.layout.datasize, 600);
    EXPECT_EQ(p.layout.bitsPerPixel, 16);
    EXPECT_EQ(p.layout.sides, SideOrder::PortFirst);
    EXPECT_EQ(p.layout.fileHeaderSize, 1024);
    const XtfPingIndex *index = xtf_index_of(p.layout);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->pair().port, 0);
    EXPECT_EQ(index->pair().stbd, 1);

    std::vector<XtfRefPing> ref = xtf_ref_pings(s.bytes, 0, 1);
    ASSERT_EQ(ref.size(), 40u);
    EXPECT_EQ(p.layout.ping_count(0), 40);
    for (long long n : {0LL, 17LL, 39LL}) {
        PingSides sides = p.layout.sides_of(n);
        EXPECT_EQ(p.layout.ping_at(n), ref[n].offset);
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(sides.at[k], ref[n].side[k].at) << "ping " << n << " side " << k;
            EXPECT_EQ(sides.count[k], ref[n].side[k].count);
        }
    }
    EXPECT_FALSE(p.layout.holds_ping(40, 0));

    // The second pair of a dual-frequency file is another set of pings.
    SurveyProbe q = probe_xtf_survey(s.fd, XtfPair{2, 3});
    ASSERT_EQ(q.status, PROBE_OK) << q.message;
    std::vector<XtfRefPing> high = xtf_ref_pings(s.bytes, 2, 3);
    ASSERT_FALSE(high.empty());
    EXPECT_EQ(q.layout.sides_of(5).at[0], high[5].side[0].at);
    EXPECT_NE(q.layout.sides_of(5).at[0], p.layout.sides_of(5).at[0]);
}

// Screens of many shapes, each against the slow reading of its bytes: the
// reducer and pad of datasize 2N, pings among navigation, attitude and
// note packets, a range change (rows of other lengths, columns past them
// black), bipolar samples, dual frequency, padding after the channels.
TEST(XtfScreen, MatchesTheBytesReadSlowly)
{
    struct Case {
        const char *name;
        SonarFileOptions o;
        int portShift, stbdShift;
    };
    std::vector<Case> cases;
    cases.push_back({"8-bit, 300 samples: reducer 1, pad 106", xtf(600, 300, 8), 0, 0});
    cases.push_back({"8-bit, 1024 samples: reducer 2", xtf(1500, 1024, 8), 0, 0});
    {
        SonarFileOptions o = xtf(2100, 2000, 16);  // reducer 4, pad 6
        o.xtfBipolar = true;
        o.xtfNavRate = 30;
        o.xtfPadding = 6;
        cases.push_back({"16-bit bipolar, 2000 samples, busy", o, 4, 3});
    }
    {
        SonarFileOptions o = xtf(1400, 512, 16);
        o.xtfRangeChangeAt = 300;
        o.xtfSamplesAfter = 800;  // longer rows: cut at the band
        o.xtfPairs = 2;
        o.xtfSubbottom = true;
        cases.push_back({"range change to longer rows, dual frequency", o, 5, 2});
    }
    {
        SonarFileOptions o = xtf(1400, 800, 16);
        o.xtfRangeChangeAt = 200;
        o.xtfSamplesAfter = 300;  // shorter rows: black past them
        o.xtfSampleBits = 16;
        cases.push_back({"range change to shorter rows", o, 8, 8});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenSurvey s(c.o);
        SurveyProbe p = probe_xtf_survey(s.fd, XtfPair{});
        ASSERT_EQ(p.status, PROBE_OK) << p.message;
        std::vector<XtfRefPing> ref = xtf_ref_pings(s.bytes, 0, 1);
        ASSERT_EQ((int)ref.size(), c.o.pings);
        const int records = 512 * reducer_for(p.layout.datasize);
        // The first screen, the second (the file ends in it), and one that
        // starts at a ping that is not a multiple of anything.
        for (long long first : {0LL, (long long)records, 37LL}) {
            SCOPED_TRACE("from ping " + std::to_string(first));
            Screen got = read(p.layout, first, c.portShift, c.stbdShift);
            int rows = 0;
            std::vector<unsigned char> want =
                xtf_ref_screen(s.bytes, ref, first, c.portShift, c.stbdShift, kBlack, &rows);
            EXPECT_EQ(got.r.dataRows, rows);
            EXPECT_EQ(got.pixels, want) << first_difference(got.pixels, want);
            long long inScreen = std::min<long long>(records, c.o.pings - first);
            EXPECT_EQ(got.r.pingsRead, inScreen);
            EXPECT_EQ(got.r.ended.status, inScreen < records ? XTF_END : XTF_OK);
            ASSERT_EQ((int)got.rows.size(), rows);
            for (int z = 0; z < rows; z++)
                ASSERT_EQ(got.rows[z].offset, ref[first + z * got.r.reducer].offset) << z;
        }
    }
}

// The first Read of a 16-bit file chooses each side's shift from the
// screen's own samples: the smallest that leaves at most 0.5 % of the
// half's samples above 255.
TEST(XtfScreen, DefaultShiftsComeFromTheScreensSamples)
{
    for (int used : {9, 12, 15, 16}) {
        for (bool bipolar : {false, true}) {
            if (bipolar && used == 16)
                continue;  // a signed sample's magnitude has 15 bits
            SCOPED_TRACE(std::to_string(used) + " bits used" + (bipolar ? ", bipolar" : ""));
            SonarFileOptions o = xtf(700, 1000, 16);
            o.xtfSampleBits = used;
            o.xtfBipolar = bipolar;
            OpenSurvey s(o);
            SurveyProbe p = probe_xtf_survey(s.fd, XtfPair{});
            ASSERT_EQ(p.status, PROBE_OK) << p.message;
            std::vector<XtfRefPing> ref = xtf_ref_pings(s.bytes, 0, 1);
            int port = -1, stbd = -1;
            xtf_ref_default_shifts(s.bytes, ref, 0, &port, &stbd);
            Screen got = read(p.layout, 0, 0, 0, true);
            EXPECT_EQ(got.r.portShift, port);
            EXPECT_EQ(got.r.stbdShift, stbd);
            if (used >= 12) {
                EXPECT_GT(port, 0) << "a real survey needs a shift to be seen";
            }
            int rows = 0;
            std::vector<unsigned char> want =
                xtf_ref_screen(s.bytes, ref, 0, port, stbd, kBlack, &rows);
            EXPECT_EQ(got.pixels, want) << first_difference(got.pixels, want);
        }
    }
    // 8-bit samples keep the shifts given.
    OpenSurvey s(xtf(100, 400, 8));
    SurveyProbe p = probe_xtf_survey(s.fd, XtfPair{});
    Screen got = read(p.layout, 0, 3, 7, true);
    EXPECT_EQ(got.r.portShift, 3);
    EXPECT_EQ(got.r.stbdShift, 7);
}

// Files the probe refuses, each with a sentence naming the fault.
TEST(XtfSurvey, ProbeRefusals)
{
    SonarFileOptions o = xtf(20, 256, 16);
    OpenSurvey good(o);
    struct Case {
        const char *name;
        void (*damage)(Bytes &);
        int status;
        const char *says;
    } cases[] = {
        {"4-byte samples", [](Bytes &b) { b[256 + 6] = 4; b[384 + 6] = 4; }, PROBE_REFUSED,
         "4 bytes"},
        {"not XTF", [](Bytes &b) { b[0] = 122; }, PROBE_WRONG_TYPE, "first byte"},
        {"no starboard", [](Bytes &b) { b[384] = 0; }, PROBE_REFUSED, "no port or no starboard"},
        {"nothing after the header", [](Bytes &b) { b.resize(1024); }, PROBE_REFUSED,
         "No XTF packet"},
        {"cut in the first packet's header", [](Bytes &b) { b.resize(1024 + 10); },
         PROBE_REFUSED, "cut short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = good.bytes;
        c.damage(b);
        OpenSurvey s(b);
        SurveyProbe p = probe_xtf_survey(s.fd, XtfPair{});
        EXPECT_EQ(p.status, c.status);
        EXPECT_NE(p.message.find(c.says), std::string::npos) << p.message;
        EXPECT_EQ(read_all(s.path), b) << "the file is unchanged";
    }
}

// A fault part way: the screen shows every ping before it, says which
// fault it is and how many pings come before it, and reads nothing past it.
TEST(XtfScreen, DamagedFilesShowThePingsBeforeTheFault)
{
    SonarFileOptions o = xtf(900, 512, 8);
    o.xtfNavRate = 5;
    OpenSurvey good(o);
    std::vector<XtfRefPing> ref = xtf_ref_pings(good.bytes, 0, 1);
    ASSERT_EQ(ref.size(), 900u);
    const long long at = ref[300].offset;  // the fault lies in ping 300's packet
    struct Case {
        const char *name;
        int status;
        void (*damage)(Bytes &, long long at);
    } cases[] = {
        {"bad magic", XTF_BAD_MAGIC, [](Bytes &b, long long a) { b[a] = 0; }},
        {"length 0", XTF_SHORT_PACKET,
         [](Bytes &b, long long a) { b[a + 10] = b[a + 11] = b[a + 12] = b[a + 13] = 0; }},
        {"length past the end", XTF_PACKET_PAST_END,
         [](Bytes &b, long long a) { b[a + 13] = 0x7F; }},
        {"cut short mid-packet", XTF_PACKET_PAST_END,
         [](Bytes &b, long long a) { b.resize(a + 300); }},
        {"too many channels", XTF_CHANNELS_OVERRUN,
         [](Bytes &b, long long a) { b[a + 4] = 0xFF; b[a + 5] = 0x7F; }},
        {"samples overrun", XTF_SAMPLES_OVERRUN,
         [](Bytes &b, long long a) { b[a + 256 + 42 + 3] = 0x10; }},
        {"unknown channel", XTF_UNKNOWN_CHANNEL,
         [](Bytes &b, long long a) { b[a + 256] = 9; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = good.bytes;
        c.damage(b, at);
        OpenSurvey s(b);
        SurveyProbe p = probe_xtf_survey(s.fd, XtfPair{});
        ASSERT_EQ(p.status, PROBE_OK) << p.message;
        // The screen holding the fault: pings 256 to 299 are rows 0 to 43.
        Screen got = read(p.layout, 256, 0, 0);
        EXPECT_EQ(got.r.ended.status, c.status) << xtf_message(got.r.ended);
        EXPECT_EQ(got.r.ended.pingsBefore, 300);
        EXPECT_EQ(got.r.dataRows, 44);
        EXPECT_NE(xtf_message(got.r.ended).find("The 300 pings before it can be shown"),
                  std::string::npos)
            << xtf_message(got.r.ended);
        int rows = 0;
        std::vector<XtfRefPing> before(ref.begin(), ref.begin() + 300);
        std::vector<unsigned char> want = xtf_ref_screen(b, before, 256, 0, 0, kBlack, &rows);
        EXPECT_EQ(got.pixels, want) << first_difference(got.pixels, want);
        // A screen past the fault has nothing and says the same.
        Screen after = read(p.layout, 512, 0, 0);
        EXPECT_EQ(after.r.dataRows, 0);
        EXPECT_EQ(after.r.ended.status, c.status);
        EXPECT_EQ(read_all(s.path), b) << "the file is unchanged";
    }
}

}  // namespace

namespace {

// Equalization's entries of an XTF screen: each shown ping's row as the
// screen shows it, an 8-bit sample itself, a 16-bit one its level; the
// columns past a shorter ping's row without a sample.
TEST(XtfSurveyReaders, MainEqualizationEntriesAreTheScreensLevels)
{
    for (int bits : {8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit");
        SonarFileOptions o = xtf(1300, 1000, bits);  // reducer 2, pad 6
        o.xtfBipolar = bits == 16;
        o.xtfRangeChangeAt = 500;
        o.xtfSamplesAfter = 600;  // rows of 600 samples: 300 columns
        OpenSurvey s(o);
        SurveyProbe p = probe_xtf_survey(s.fd, XtfPair{});
        ASSERT_EQ(p.status, PROBE_OK) << p.message;
        std::vector<XtfRefPing> ref = xtf_ref_pings(s.bytes, 0, 1);
        GreySettings show;
        show.portBitShift = 3;
        show.stbdBitShift = 6;
        const long long top = 100;
        EqualizeGrid g = main_equalize_grid(p.layout, 512);
        ASSERT_EQ(g.width, 500);
        read_main_entries(s.fd, p.layout, show, top, g, 0, 512);
        for (int z = 0; z < 512; z++) {
            long long n = top + 2LL * z;
            const XtfRefPing &ping = ref[(size_t)n];
            long long length = ping.side[0].count + ping.side[1].count;
            ASSERT_EQ(g.colEnd[(size_t)z], (int)std::min<long long>(500, (length + 1) / 2))
                << "row " << z;
            for (int x = 0; x < g.colEnd[(size_t)z]; x++) {
                long long k = 2LL * x;
                bool port = k < ping.side[0].count;
                unsigned v = xtf_ref_value(s.bytes, ping.side[port ? 0 : 1],
                                           port ? k : k - ping.side[0].count);
                if (bits == 16) {
                    v >>= 6 + x < 256 ? 3 : 6;
                    v = v > 255 ? 255 : v;
                }
                ASSERT_EQ(g.entries[(size_t)z * g.width + x], v) << "row " << z << " column " << x;
            }
        }
    }
}

// Image, Save Image of an XTF screen: each ping's port samples, then its
// starboard samples, datasize of them (cut, or filled with 0, to that),
// at the file's sample width; pings past the end written as 0.
TEST(XtfSurveyReaders, TheSavedScreenIsEachPingsSamplesPortThenStarboard)
{
    SonarFileOptions o = xtf(300, 400, 16);
    o.xtfRangeChangeAt = 100;
    o.xtfSamplesAfter = 300;
    OpenSurvey s(o);
    SurveyProbe p = probe_xtf_survey(s.fd, XtfPair{});
    ASSERT_EQ(p.status, PROBE_OK) << p.message;
    std::vector<XtfRefPing> ref = xtf_ref_pings(s.bytes, 0, 1);
    std::string out = s.dir.file("saved.raw");
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    SavedRaster r = save_main_raster(s.fd, p.layout, 50, 512, fd);
    close(fd);
    EXPECT_FALSE(r.readFailed || r.writeFailed);
    EXPECT_EQ(r.width, 800);
    EXPECT_EQ(r.height, 512);
    Bytes want;
    for (long long n = 50; n < 50 + 512; n++) {
        for (int k = 0; k < 400; k++) {
            unsigned char lo = 0, hi = 0;
            if (n < (long long)ref.size()) {
                const XtfRefPing &g = ref[(size_t)n];
                bool port = k < g.side[0].count;
                long long i = port ? k : k - g.side[0].count;
                const XtfRefSide &side = g.side[port ? 0 : 1];
                if (i < side.count) {
                    lo = s.bytes[(size_t)(side.at + 2 * i)];
                    hi = s.bytes[(size_t)(side.at + 2 * i + 1)];
                }
            }
            want.push_back(lo);
            want.push_back(hi);
        }
    }
    EXPECT_EQ(read_all(out), want);
}

}  // namespace

// The cells of runs of 16-bit samples against the rule taken one sample at
// a time: every 16-bit value, every shift, both polarities, for the steps
// a reducer gives (1, 2 and 4 have their own gathering, others the plain
// one) and lengths on both sides of the blocks the runs go in. Each run's
// buffer ends at its last sample, so a read past it shows under the
// sanitizers.
TEST(XtfScreen, WordCellsFollowTheRuleForEveryValue)
{
    struct Case {
        int step, count;
    };
    const Case cases[] = {{1, 65536}, {2, 65536}, {4, 65536}, {3, 65536}, {8, 65536},
                          {1, 63},    {2, 64},    {4, 65},    {4, 128},   {2, 129},
                          {4, 1},     {16, 200},  {1, 32},    {1, 31},    {2, 33},
                          {4, 32},    {4, 33},    {2, 97}};
    const std::vector<XtfWordCellsWay> ways = xtf_word_cells_ways();
#if defined(__x86_64__)
    // The wide way is the one the viewer uses wherever the processor has it.
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_STREQ(ways.back().name, "avx2");
    }
#endif
    for (const Case &c : cases) {
        // Sample i holds value (i x 40503) mod 65536 for the long runs: every
        // value once, in an order that mixes neighbours; the rest of each
        // step's room holds 0xA5 bytes that must not show.
        std::vector<unsigned char> buf((size_t)(c.count - 1) * c.step * 2 + 2, 0xA5);
        std::vector<unsigned> value(c.count);
        for (int i = 0; i < c.count; i++) {
            value[i] = (unsigned)((unsigned long long)i * 40503u % 65536u);
            buf[(size_t)i * c.step * 2] = (unsigned char)(value[i] & 0xFF);
            buf[(size_t)i * c.step * 2 + 1] = (unsigned char)(value[i] >> 8);
        }
        for (int shift = 0; shift <= 16; shift++) {
            for (bool unipolar : {true, false}) {
                // The slow way: magnitude of a signed value for bipolar.
                std::vector<unsigned char> want(c.count);
                for (int i = 0; i < c.count; i++) {
                    long v = unipolar ? (long)value[i]
                                      : std::labs(value[i] >= 32768 ? (long)value[i] - 65536
                                                                    : (long)value[i]);
                    want[i] = (unsigned char)(192 + std::min(v >> shift, 255L) * 63 / 255);
                }
                for (const XtfWordCellsWay &way : ways) {
                    SCOPED_TRACE(std::string(way.name) + ", step " + std::to_string(c.step) +
                                 ", " + std::to_string(c.count) + " samples, shift " +
                                 std::to_string(shift) +
                                 (unipolar ? ", unipolar" : ", bipolar"));
                    std::vector<unsigned char> got(c.count + 1, 7);
                    way.cells(got.data(), buf.data(), c.count, c.step, shift, unipolar);
                    ASSERT_EQ(got[c.count], 7) << "a cell written past the run";
                    for (int i = 0; i < c.count; i++)
                        ASSERT_EQ(got[i], want[i]) << "sample " << i << " value " << value[i];
                }
            }
        }
    }
}
