// Brighten, Equalize and Stretch on the main image and Flip Grey Scale,
// pressed in the running viewer: the image, its window and its backing
// pixmap compared with what the file's bytes say, the colormap read back
// from the server.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "display/reference.h"
#include "enhance/expected.h"
#include "enhance/phasedBar.h"
#include "files/files.h"
#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "shell/shell.h"
#include "tools/mkfile/sonarwriter.h"

using namespace harness;

namespace {

uint8_t black() { return (uint8_t)BlackPixelOfScreen(XtScreen(viewer().shell)); }

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a survey, opens it as the chosen type and reads its first screen
// (acknowledging "End of file reached." for a short one).
struct OpenSurvey {
    TempDir dir;
    std::string path;
    SonarFileOptions o;
    ScreenSource source{};
    ReferenceScreen screen;

    OpenSurvey(const SonarFileOptions &options, const char *typeButton, int stbdShift = 4,
               int portShift = 4)
        : o(options)
    {
        path = dir.path + "/survey";
        std::string err;
        EXPECT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
        draw &d = viewer();
        EXPECT_TRUE(open_sonar_file(&d, path.c_str()));
        clearWindow(d.shell, &d);
        d.bitsPerPixel = 0;
        d.stbdBitShift = stbdShift;
        d.portBitShift = portShift;
        press(typeButton);
        {
            Responder r;
            r.acknowledge_messages();
            press("readSonarButton");
        }
        int bits = o.fileType == FT_QMIPS ? o.bitsPerPixel : 8;
        source = ScreenSource{path,
                              sonar_file_header_size(o),
                              sonar_record_size(o),
                              o.fileType == FT_TALVEN ? 256 : 0,
                              o.samples,
                              bits,
                              stbdShift,
                              portShift};
        screen = reference_screen(path, {source.firstByte, source.scansize, source.headsize,
                                         o.samples, bits, portShift, stbdShift, black()});
    }
};

std::vector<uint8_t> image_pixels()
{
    return std::vector<uint8_t>(display_data, display_data + 512 * 512);
}

// The image, the window and the backing pixmap all hold `want`.
void expect_everywhere(const std::vector<uint8_t> &want, const std::string &what)
{
    ASSERT_NE(display_data, nullptr);
    XSync(display(), False);
    EXPECT_EQ(picture_differences(image_pixels(), want), "") << what << ": image";
    EXPECT_EQ(picture_differences(read_pixels(XtWindow(viewer().graphics), 0, 0, 512, 512), want),
              "")
        << what << ": window";
    EXPECT_EQ(picture_differences(read_pixels(viewer().imagePixmap, 0, 0, 512, 512), want), "")
        << what << ": pixmap";
    EXPECT_EQ(widget("StatusDialog"), nullptr) << what << ": progress dialog left up";
}

struct EqualizeCase {
    const char *name;
    SonarFileOptions options;
    const char *typeButton;
    int stbdShift, portShift;
};

void PrintTo(const EqualizeCase &c, std::ostream *os)
{
    *os << c.name;
}

SonarFileOptions talven_short_screen()
{
    SonarFileOptions o;
    o.samples = 1536;  // reducer 3
    o.pings = 1000;    // 334 rows of data, the last from ping 999
    o.seed = 31;
    return o;
}

SonarFileOptions qmips16()
{
    SonarFileOptions o;
    o.fileType = FT_QMIPS;
    o.bitsPerPixel = 16;
    o.channels = 3;
    o.samples = 800;  // reducer 2, black bands of 56 columns
    o.pings = 1024;
    o.seed = 32;
    return o;
}

SonarFileOptions raster300()
{
    SonarFileOptions o;
    o.fileType = FT_RASTER;
    o.samples = 300;
    o.pings = 600;
    o.seed = 33;
    return o;
}

class MainEqualize : public ::testing::TestWithParam<EqualizeCase> {};

TEST_P(MainEqualize, SamplesReadAgainFromTheFileGiveTheSameImageEveryTime)
{
    const EqualizeCase &c = GetParam();
    OpenSurvey s(c.options, c.typeButton, c.stbdShift, c.portShift);
    ASSERT_EQ(picture_differences(image_pixels(), s.screen.pixels), "") << "the screen read";
    std::vector<uint8_t> want = expected_equalized(s.source, s.screen.pixels, s.screen.dataRows);
    ASSERT_FALSE(want.empty());
    ASSERT_NE(want, s.screen.pixels);
    draw &d = viewer();
    // An overlay on the display, which the equalized image replaces.
    XSetForeground(display(), d.main_gc, 191);
    XDrawLine(display(), XtWindow(d.graphics), d.main_gc, 0, 300, 511, 300);
    XDrawLine(display(), d.imagePixmap, d.main_gc, 0, 300, 511, 300);

    std::string before = file_bytes(s.path);
    off_t position = lseek(fp1, 0, SEEK_CUR);
    press("MainEqualize");
    expect_everywhere(want, "equalized");
    press("MainEqualize");
    expect_everywhere(want, "equalized twice");
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), position) << "the file position moved";
    EXPECT_EQ(file_bytes(s.path), before) << "the sonar file changed";
}

INSTANTIATE_TEST_SUITE_P(
    Files, MainEqualize,
    ::testing::Values(EqualizeCase{"TalvenShortScreenReducer3", talven_short_screen(),
                                   "VornButton", 4, 4},
                      EqualizeCase{"Qmips16WithOwnShifts", qmips16(), "QmipsButton", 1, 6},
                      EqualizeCase{"Raster300", raster300(), "RasterButton", 4, 4}),
    [](const ::testing::TestParamInfo<EqualizeCase> &i) { return std::string(i.param.name); });

TEST(MainStretch, StretchesCompoundOverWholeRowsAndTheBlackBands)
{
    SonarFileOptions o;
    o.fileType = FT_RASTER;
    o.samples = 600;  // reducer 2, black bands of 106 columns
    o.pings = 1023;   // 511 whole rows; the last row of data is left alone
    o.seed = 34;
    OpenSurvey s(o, "RasterButton");
    ASSERT_EQ(s.screen.dataRows, 512);
    std::vector<uint8_t> once = expected_stretched(s.screen.pixels, 512, 511);
    std::vector<uint8_t> twice = expected_stretched(once, 512, 511);
    ASSERT_NE(once, s.screen.pixels);
    ASSERT_NE(twice, once);
    ASSERT_LT(black(), 192);
    EXPECT_EQ(once[0], 192) << "a black band pixel at or below the lower cut";
    EXPECT_EQ(once[511 * 512], black()) << "the row left out";

    press("MainStretch");
    expect_everywhere(once, "stretched");
    press("MainStretch");
    expect_everywhere(twice, "stretched twice");
}

TEST(MainStretch, AFlatImageTurnsBlack)
{
    SonarFileOptions o;
    o.samples = 512;
    o.pings = 512;
    OpenSurvey s(o, "VornButton");
    // Every pixel one grey level: both cuts are that level.
    std::fill(display_data, display_data + 512 * 512, (unsigned char)230);
    press("MainStretch");
    expect_everywhere(std::vector<uint8_t>(512 * 512, 192), "flat image stretched");
}

TEST(MainStretch, NoGreyPixelLeavesTheImageAsItIs)
{
    SonarFileOptions o;
    o.samples = 512;
    o.pings = 512;
    OpenSurvey s(o, "VornButton");
    std::fill(display_data, display_data + 512 * 512, black());
    display_data[1000] = 100;  // a low cell, not of the ramp
    std::vector<uint8_t> want = image_pixels();
    press("MainStretch");
    expect_everywhere(want, "nothing to stretch");
}

TEST(Brighten, RefusedWithoutAFileOrAScreen)
{
    draw &d = viewer();
    TempDir dir;
    std::string path = dir.path + "/survey";
    ASSERT_EQ(write_sonar_file(path.c_str(), SonarFileOptions{}), 0);
    struct {
        bool file;
        const char *text;
    } const cases[] = {
        {false, "A file has not been selected.\nPlease select a file."},
        {true, "Please display sonar in window."},
    };
    for (const auto &c : cases) {
        if (c.file) {
            ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
        }
        ASSERT_EQ(image, nullptr);
        for (const char *entry : {"MainEqualize", "MainStretch"}) {
            SCOPED_TRACE(entry);
            Responder r;
            r.acknowledge_messages();
            press(entry);
            ASSERT_EQ(r.seen().size(), 1u);
            EXPECT_EQ(r.seen()[0].text, c.text);
            EXPECT_EQ(widget("StatusDialog"), nullptr);
        }
    }
}

// ---------------------------------------------------------------------------
// Flip Grey Scale

std::vector<XColor> server_cells()
{
    std::vector<XColor> cells(256);
    for (int i = 0; i < 256; i++)
        cells[(size_t)i].pixel = (unsigned long)i;
    XQueryColors(display(), viewer().graphics_colormap, cells.data(), 256);
    return cells;
}

TEST(FlipGreyScale, InvertsTheRampOnTheServerAndBackWithNoFile)
{
    draw &d = viewer();
    pump();
    ASSERT_EQ(fp1, -1);
    std::vector<XColor> start = server_cells();
    for (int k = 0; k < 63; k++)
        ASSERT_EQ(start[(size_t)(192 + k)].red, 4 * k * 257) << "start-up ramp, cell " << 192 + k;
    ASSERT_EQ(start[255].red, 65535);

    press("flipColorMap");
    XSync(display(), False);
    std::vector<XColor> flipped = server_cells();
    for (int k = 0; k < 63; k++) {
        int cell = 192 + k;
        EXPECT_EQ(flipped[(size_t)cell].red, (255 - 4 * k) * 257) << "cell " << cell;
        EXPECT_EQ(flipped[(size_t)cell].green, (255 - 4 * k) * 257) << "cell " << cell;
        EXPECT_EQ(flipped[(size_t)cell].blue, (255 - 4 * k) * 257) << "cell " << cell;
    }
    EXPECT_EQ(flipped[255].red, 0);
    EXPECT_EQ(flipped[255].green, 0);
    EXPECT_EQ(flipped[255].blue, 0);
    for (int cell = 0; cell < 192; cell++) {
        EXPECT_EQ(flipped[(size_t)cell].red, start[(size_t)cell].red) << "cell " << cell;
        EXPECT_EQ(flipped[(size_t)cell].green, start[(size_t)cell].green) << "cell " << cell;
        EXPECT_EQ(flipped[(size_t)cell].blue, start[(size_t)cell].blue) << "cell " << cell;
    }
    // The record's table shows the present orientation, as the server does.
    for (int cell = 192; cell < 256; cell++)
        EXPECT_EQ(d.gray[cell].red, flipped[(size_t)cell].red) << "cell " << cell;
    XWindowAttributes attrs;
    XGetWindowAttributes(display(), XtWindow(d.shell), &attrs);
    EXPECT_EQ(attrs.colormap, d.graphics_colormap);

    press("flipColorMap");
    XSync(display(), False);
    std::vector<XColor> again = server_cells();
    for (int cell = 0; cell < 256; cell++) {
        EXPECT_EQ(again[(size_t)cell].red, start[(size_t)cell].red) << "cell " << cell;
        EXPECT_EQ(again[(size_t)cell].green, start[(size_t)cell].green) << "cell " << cell;
        EXPECT_EQ(again[(size_t)cell].blue, start[(size_t)cell].blue) << "cell " << cell;
    }
}

TEST(FlipGreyScale, LeavesEveryPixelAsItWas)
{
    SonarFileOptions o;
    o.samples = 512;
    o.pings = 512;
    OpenSurvey s(o, "VornButton");
    press("flipColorMap");
    expect_everywhere(s.screen.pixels, "after the flip");
    EXPECT_EQ(server_cells()[255].red, 0);
    // A stretch after the flip reads the same grey levels as before it.
    press("MainStretch");
    expect_everywhere(expected_stretched(s.screen.pixels, 512, 512), "stretched after the flip");
}

// ---------------------------------------------------------------------------
// The progress bar in phases

TEST(PhasedBar, EachPhaseFillsItsShareOfTheBar)
{
    draw &d = viewer();
    pump();
    struct {
        int phases;
        const char *text;
    } const cases[] = {{3, "Calculating parameters..."}, {2, "Calculating stretch..."}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        PhasedBar bar(&d, d.shell, c.text, c.phases);
        EXPECT_EQ(text_of(require("StatusDialog*StatusMessage")), c.text);
        const int rows = 512;
        unsigned long white = WhitePixelOfScreen(XtScreen(d.shell));
        int reached = 0;
        for (int phase = 0; phase < c.phases; phase++) {
            if (phase > 0)
                bar.next_phase(phase);
            for (int y = 0; y < rows; y++)
                bar.line(y, rows);
            XSync(display(), False);
            std::vector<uint8_t> row = read_pixels(XtWindow(bar.bar.area), 0, 10, 300, 1);
            int last = -1;
            for (int x = 0; x < 300; x++)
                if (row[(size_t)x] == white)
                    last = x;
            // Phase p ends at p + 1 shares of the bar, a line short of it.
            int share = 300 / c.phases;
            EXPECT_GT(last, reached) << "phase " << phase;
            EXPECT_GE(last, (phase + 1) * share - 3) << "phase " << phase;
            EXPECT_LT(last, (phase + 1) * share) << "phase " << phase;
            for (int x = 0; x <= last; x++)
                ASSERT_EQ(row[(size_t)x], white) << "phase " << phase << " x " << x;
            reached = last;
        }
        bar.end(&d);
        pump();
        EXPECT_EQ(widget("StatusDialog"), nullptr);
    }
}

}  // namespace
