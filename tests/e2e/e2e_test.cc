// The real program, driven as a surveyor drives it: a file chosen through
// File, Retrieve by typing its path, its type through the File Type menu,
// screens read with the Read entry or its accelerator, the altitude traces
// switched on from the Options menu, a drag on the display, and File, Quit.
// What the program shows is dumped with xwd and compared, pixel by pixel,
// with what the file's bytes say the screen must hold.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "display/reference.h"
#include "e2e/desk.h"
#include "tools/mkfile/sonarwriter.h"

using e2e::Desk;
using e2e::Snapshot;

namespace {

const int kRed = 191; // the overlay cell of the private colormap
const char kExitReport[] = "destroyed image and display_data\n";

// Writes a fixture into the desk's folder and returns its path.
std::string write_fixture(const Desk &desk, const std::string &name, const SonarFileOptions &o)
{
    std::string path = desk.folder() + "/" + name;
    std::string err;
    EXPECT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    return path;
}

// The screen starting at ping `firstPing` of the file, from its bytes.
ReferenceScreen expected_screen(const Desk &desk, const std::string &path,
                                const SonarFileOptions &o, long long firstPing)
{
    int scan = sonar_record_size(o);
    ReferenceLayout l{sonar_file_header_size(o) + firstPing * scan, scan,
                      o.fileType == FT_TALVEN ? 256 : 0, o.samples,
                      o.fileType == FT_QMIPS ? o.bitsPerPixel : 8};
    l.black = (uint8_t)desk.black();
    return reference_screen(path, l);
}

// Names the first differing pixels of a dump and the expected screen.
std::string screen_problems(const Snapshot &got, const std::vector<uint8_t> &want)
{
    if (got.pixels.size() != want.size())
        return "the dump has " + std::to_string(got.pixels.size()) + " pixels";
    std::string out;
    int wrong = 0;
    for (size_t k = 0; k < want.size(); k++) {
        if (got.shows_cell(k, want[k]))
            continue;
        if (++wrong <= 4)
            out += "row " + std::to_string(k / 512) + " column " + std::to_string(k % 512) +
                   " shows " + std::to_string(got.pixels[k]) + ", expected " +
                   std::to_string(want[k]) + "; ";
    }
    if (wrong > 0)
        out += std::to_string(wrong) + " pixels differ";
    return out;
}

// The colours a user sees: the display's colormap holds the red overlay
// cell and the 64-step grey ramp. The server keeps 8 bits of each primary,
// so colours are compared at that precision (65025 comes back as 65278).
// A TrueColor window has no colormap: its pixels are the colours, and the
// dump has been read back through the table of these same colours.
std::string colour_problems(const Snapshot &s)
{
    if (!s.indexed)
        return "";
    std::string out;
    auto expect = [&](int cell, int r, int g, int b) {
        if (s.colours.size() != 256) {
            out = "the dump has no colormap";
            return;
        }
        const std::array<int, 3> &got = s.colours[(size_t)cell];
        if (got[0] >> 8 != r >> 8 || got[1] >> 8 != g >> 8 || got[2] >> 8 != b >> 8)
            out += "cell " + std::to_string(cell) + " is " + std::to_string(got[0]) + "," +
                   std::to_string(got[1]) + "," + std::to_string(got[2]) + "; ";
    };
    expect(kRed, 65025, 0, 0);
    for (int k = 0; k < 63; k++)
        expect(192 + k, 4 * k * 257, 4 * k * 257, 4 * k * 257);
    expect(255, 65535, 65535, 65535);
    return out;
}

// Where the altitude traces of a TALVEN screen lie, worked out from the
// headers in the file: the altitude of the ping of each display row times
// the display pixels per metre, truncated.
struct Traces {
    std::vector<int> offset;   // per display row, columns from the track
    std::vector<float> metres; // the altitude behind it
};

Traces expected_traces(const std::string &path, long long firstPing)
{
    Traces t;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return t;
    unsigned char head[256];
    EXPECT_EQ(pread(fd, head, sizeof head, 0), 256);
    int32_t recordSize, swath;
    std::memcpy(&recordSize, head + 84, 4);
    std::memcpy(&swath, head + 88, 4);
    int datasize = recordSize - 256;
    int reducer = (datasize + 511) / 512;
    int pad = (512 - datasize / reducer) / 2;
    float perMetre = (float)(512 - 2 * pad) / (float)swath;
    for (int row = 0; row < 512; row++) {
        float alt = 0;
        off_t at = (off_t)(firstPing + (long long)row * reducer) * recordSize + 60;
        EXPECT_EQ(pread(fd, &alt, 4, at), 4);
        float columns = perMetre * alt;
        t.offset.push_back((int)columns);
        t.metres.push_back(alt);
    }
    close(fd);
    return t;
}

// The screen with the traces of the chosen sides drawn over it: each row's
// trace point joined by a thin line to the next row's, in the red cell,
// rasterized by the same X server the program draws on.
std::vector<uint8_t> with_traces(Desk &desk, const std::vector<uint8_t> &screen, const Traces &t,
                                 bool port, bool stbd)
{
    std::vector<std::array<int, 4>> lines;
    for (int side : {1, -1}) {
        if ((side == 1 && !port) || (side == -1 && !stbd))
            continue;
        for (size_t row = 0; row + 1 < t.offset.size(); row++)
            lines.push_back({256 + side * t.offset[row], (int)row, 256 + side * t.offset[row + 1],
                             (int)row + 1});
    }
    return desk.with_lines(screen, lines, kRed);
}

// screen_problems, naming the altitude behind the first wrong row.
std::string trace_problems(const Snapshot &got, const std::vector<uint8_t> &want, const Traces &t)
{
    std::string out = screen_problems(got, want);
    for (size_t k = 0; !out.empty() && k < want.size() && k < got.pixels.size(); k++) {
        if (!got.shows_cell(k, want[k])) {
            size_t row = k / 512;
            out += " (row " + std::to_string(row) + ": altitude " + std::to_string(t.metres[row]) +
                   " m, " + std::to_string(t.offset[row]) + " columns from the track)";
            break;
        }
    }
    return out;
}

// The end of every session: File, Quit after a screen has been shown.
void expect_quit_after_a_screen(const harness::RunResult &r)
{
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    ASSERT_GE(r.out.size(), std::strlen(kExitReport)) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(kExitReport)), kExitReport) << r.out;
    EXPECT_EQ(r.out.find(kExitReport), r.out.size() - std::strlen(kExitReport))
        << "reported more than once:\n"
        << r.out;
}

// Menu walks. The File Type cascade is the second entry of the File menu
// (no mnemonic of its own); Read is the first entry of Image, Display; the
// altitude cascades are the fourth and fifth entries of Options.
const std::vector<std::string> kToFileType = {"Down", "Right"};
const std::vector<std::string> kToDisplay = {"Down", "Down", "Right"};
const std::vector<std::string> kToPortAltitude = {"Down", "Down", "Down", "Right"};
const std::vector<std::string> kToStbdAltitude = {"Down", "Down", "Down", "Down", "Right"};

// Read Next Screen through its accelerator, pointer in the main window.
void read_by_accelerator(Desk &desk)
{
    desk.point_into_main();
    desk.keys({"ctrl+n"});
}

TEST(EndToEnd, TalvenScreensReadThroughTheMenusAndTheAccelerator)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 1024; // two samples and two pings per display pixel
    o.pings = 2048;   // two whole screens
    o.seed = 7;
    std::string path = write_fixture(desk, "survey.tlv", o);
    ReferenceScreen first = expected_screen(desk, path, o, 0);
    ReferenceScreen second = expected_screen(desk, path, o, 1024);
    ASSERT_EQ(first.dataRows, 512);
    ASSERT_EQ(second.dataRows, 512);
    ASSERT_NE(first.pixels, second.pixels);

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "v"));
        ASSERT_TRUE(desk.choose('i', kToDisplay, "Return"));
        std::string problems = desk.wait_for_display(
            [&](const Snapshot &s) { return screen_problems(s, first.pixels); });
        ASSERT_EQ(problems, "") << "first screen";
        EXPECT_EQ(colour_problems(desk.dump_display()), "");
        EXPECT_TRUE(desk.display_colormap_installed());

        read_by_accelerator(desk);
        problems = desk.wait_for_display(
            [&](const Snapshot &s) { return screen_problems(s, second.pixels); });
        ASSERT_EQ(problems, "") << "second screen";
        desk.quit();
    });
    expect_quit_after_a_screen(r);
    EXPECT_EQ(r.out, kExitReport);
}

// One screen of a file of another type, chosen by its key in the File Type
// cascade and read with the accelerator.
struct TypeCase {
    const char *name;
    std::string typeKey;
    SonarFileOptions options;
};

void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << c.name;
}

SonarFileOptions qmips16()
{
    SonarFileOptions o;
    o.fileType = FT_QMIPS;
    o.bitsPerPixel = 16;
    o.samples = 800; // reducer 2, 400 data columns between black bands
    o.channels = 3;  // a sub-bottom channel to skip in every record
    o.pings = 1024;
    o.seed = 11;
    return o;
}

SonarFileOptions qmips8_preamble()
{
    SonarFileOptions o;
    o.fileType = FT_QMIPS;
    o.bitsPerPixel = 8;
    o.samples = 512;
    o.preamble = true;
    o.pings = 512;
    o.seed = 12;
    return o;
}

SonarFileOptions raster300()
{
    SonarFileOptions o;
    o.fileType = FT_RASTER;
    o.samples = 300; // 106 black columns on each side
    o.pings = 512;
    o.seed = 13;
    return o;
}

class EachType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(EachType, ScreenMatchesTheFile)
{
    const TypeCase &c = GetParam();
    Desk desk;
    ASSERT_TRUE(desk.ready());
    std::string path = write_fixture(desk, "survey.dat", c.options);
    ReferenceScreen want = expected_screen(desk, path, c.options, 0);
    ASSERT_EQ(want.dataRows, 512);

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, c.typeKey));
        read_by_accelerator(desk);
        std::string problems = desk.wait_for_display(
            [&](const Snapshot &s) { return screen_problems(s, want.pixels); });
        ASSERT_EQ(problems, "");
        desk.quit();
    });
    expect_quit_after_a_screen(r);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EachType,
                         ::testing::Values(TypeCase{"Qmips16BitWithSubBottom", "q", qmips16()},
                                           TypeCase{"Qmips8BitAfterPreamble", "q",
                                                    qmips8_preamble()},
                                           TypeCase{"Raster300Wide", "r", raster300()}),
                         [](const ::testing::TestParamInfo<TypeCase> &i) { return i.param.name; });

// A TALVEN survey whose altitude wanders and jumps, so that the traces
// have slopes and long runs.
SonarFileOptions wandering_altitude()
{
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 1024;
    o.pings = 2048;
    o.swathWidth = 200;
    o.seed = 5;
    o.altitude = [](int ping) {
        return 24.0 + 10.0 * std::sin(ping / 37.0) + ((ping / 300) % 2 ? 11.0 : 0.0);
    };
    return o;
}

TEST(EndToEnd, AltitudeTracesLieWhereTheFileAltitudesPutThem)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o = wandering_altitude();
    std::string path = write_fixture(desk, "survey.tlv", o);
    ReferenceScreen first = expected_screen(desk, path, o, 0);
    ReferenceScreen second = expected_screen(desk, path, o, 1024);
    Traces firstTraces = expected_traces(path, 0);
    Traces secondTraces = expected_traces(path, 1024);
    ASSERT_EQ(firstTraces.offset.size(), 512u);
    ASSERT_NE(firstTraces.offset, secondTraces.offset);
    std::vector<uint8_t> firstPort = with_traces(desk, first.pixels, firstTraces, true, false);
    std::vector<uint8_t> secondPort = with_traces(desk, second.pixels, secondTraces, true, false);
    std::vector<uint8_t> secondBoth = with_traces(desk, second.pixels, secondTraces, true, true);
    ASSERT_EQ(firstPort.size(), first.pixels.size());
    for (int row = 0; row < 512; row++) // every row's own trace point is red
        ASSERT_EQ(firstPort[(size_t)row * 512 + 256 + (size_t)firstTraces.offset[(size_t)row]],
                  kRed)
            << row;
    ASSERT_NE(secondBoth, secondPort);

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "v"));
        read_by_accelerator(desk);
        // No trace until one is switched on.
        std::string problems = desk.wait_for_display(
            [&](const Snapshot &s) { return screen_problems(s, first.pixels); });
        ASSERT_EQ(problems, "") << "first screen";

        ASSERT_TRUE(desk.choose('o', kToPortAltitude, "Return"));
        problems = desk.wait_for_display(
            [&](const Snapshot &s) { return trace_problems(s, firstPort, firstTraces); });
        ASSERT_EQ(problems, "") << "port trace switched on";

        // The trace stays on for the next screen, drawn by the reader.
        read_by_accelerator(desk);
        problems = desk.wait_for_display(
            [&](const Snapshot &s) { return trace_problems(s, secondPort, secondTraces); });
        ASSERT_EQ(problems, "") << "second screen with the port trace";

        ASSERT_TRUE(desk.choose('o', kToStbdAltitude, "Return"));
        problems = desk.wait_for_display(
            [&](const Snapshot &s) { return trace_problems(s, secondBoth, secondTraces); });
        ASSERT_EQ(problems, "") << "both traces";
        desk.quit();
    });
    expect_quit_after_a_screen(r);
}

TEST(EndToEnd, ButtonOneDragOnTheDisplayLeavesThePictureAsItWas)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o = wandering_altitude();
    o.pings = 1024;
    std::string path = write_fixture(desk, "survey.tlv", o);
    ReferenceScreen screen = expected_screen(desk, path, o, 0);
    Traces traces = expected_traces(path, 0);
    std::vector<uint8_t> withPort = with_traces(desk, screen.pixels, traces, true, false);
    auto intact = [&](const Snapshot &s) { return trace_problems(s, withPort, traces); };

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "v"));
        read_by_accelerator(desk);
        ASSERT_EQ(desk.wait_for_display(
                      [&](const Snapshot &s) { return screen_problems(s, screen.pixels); }),
                  "");
        ASSERT_TRUE(desk.choose('o', kToPortAltitude, "Return"));
        ASSERT_EQ(desk.wait_for_display(intact), "") << "before the drag";

        ASSERT_TRUE(desk.drag_on_display({{100, 80}, {180, 160}, {300, 300}, {420, 460}}));
        ASSERT_TRUE(desk.drag_on_display({{260, 500}, {262, 502}}));
        ASSERT_TRUE(desk.settle());
        EXPECT_EQ(trace_problems(desk.dump_display(), withPort, traces), "") << "after the drag";
        desk.quit();
    });
    expect_quit_after_a_screen(r);
}

} // namespace
