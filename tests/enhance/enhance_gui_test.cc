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
#include "zoom/zoom.h"
#include "zoom/zoom_reference.h"

using namespace harness;

namespace {

// Narrowed to one byte because image pixels are compared as bytes. The value comes from the
// server, so the expected pictures take it from here instead of assuming 0.
uint8_t black() { return (uint8_t)BlackPixelOfScreen(XtScreen(viewer().shell)); }

// Writes a survey, opens it as the chosen type and reads its first screen
// (acknowledging "End of file reached." for a short one).
struct OpenSurvey {
    // A member, so the directory object lives as long as the survey: tests open the file again
    // through `path` long after the constructor is done.
    TempDir dir;
    std::string path;
    SonarFileOptions o;
    ScreenSource source{};
    ReferenceScreen screen;

    // Goes through the viewer's own buttons, then builds two descriptions of the same file:
    // `source` for the expected equalized pictures and `screen` for what the read should have
    // shown. The shifts matter only for samples wider than 8 bits.
    OpenSurvey(const SonarFileOptions &options, const char *typeButton, int stbdShift = 4,
               int portShift = 4)
        : o(options)
    {
        path = dir.path + "/survey";
        std::string err;
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and a
        // constructor cannot use it. A failure here is reported but the test goes on.
        EXPECT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
        draw &d = viewer();
        EXPECT_TRUE(open_sonar_file(&d, path.c_str()));
        clearWindow(d.shell, &d);
        d.bitsPerPixel = 0;
        // Set before the read, with the same values that the reference screen below is given;
        // otherwise the two could differ for 16-bit samples.
        d.stbdBitShift = stbdShift;
        d.portBitShift = portShift;
        press(typeButton);
        {
            // The inner block ends this Responder with the read, so tests that create their own
            // afterwards count only their own messages.
            Responder r;
            r.acknowledge_messages();
            press("readSonarButton");
        }
        // Only QMIPS files take their sample width from the options; the other types are described
        // as 8-bit whatever `bitsPerPixel` says.
        int bits = o.fileType == FT_QMIPS ? o.bitsPerPixel : 8;
        // Filled by position, starboard shift before port shift. The Talven type alone has 256
        // bytes ahead of the samples in each record.
        source = ScreenSource{path,
                              sonar_file_header_size(o),
                              sonar_record_size(o),
                              o.fileType == FT_TALVEN ? 256 : 0,
                              o.samples,
                              bits,
                              stbdShift,
                              portShift};
        // Here the port shift comes before the starboard one, the reverse of ScreenSource. Both
        // are plain integers, so swapping them would compile and show only in cases with unequal
        // shifts.
        screen = reference_screen(path, {source.firstByte, source.scansize, source.headsize,
                                         o.samples, bits, portShift, stbdShift, black()});
    }
};

// Returns a copy, so a picture saved before a button press stays as it was while the viewer
// rewrites `display_data`.
std::vector<uint8_t> image_pixels()
{
    return std::vector<uint8_t>(display_data, display_data + 512 * 512);
}

// The image, the window and the backing pixmap all hold `want`.
void expect_everywhere(const std::vector<uint8_t> &want, const std::string &what)
{
    // A fatal failure leaves only this function, not the test that called it; it keeps the copy
    // below from reading through a null pointer.
    ASSERT_NE(display_data, nullptr);
    // Waits until the server has handled every request sent so far, so that the pixels read back
    // include the latest drawing. False keeps queued events.
    XSync(display(), False);
    EXPECT_EQ(picture_differences(image_pixels(), want), "") << what << ": image";
    EXPECT_EQ(picture_differences(read_pixels(XtWindow(viewer().graphics), 0, 0, 512, 512), want),
              "")
        << what << ": window";
    EXPECT_EQ(picture_differences(read_pixels(viewer().imagePixmap, 0, 0, 512, 512), want), "")
        << what << ": pixmap";
    // The progress dialog must be gone by the time the picture is complete.
    EXPECT_EQ(widget("StatusDialog"), nullptr) << what << ": progress dialog left up";
}

struct EqualizeCase {
    const char *name;
    SonarFileOptions options;
    const char *typeButton;
    int stbdShift, portShift;
};

// GoogleTest calls this to show the parameter in its messages; without it the raw bytes of the
// struct would be printed.
void PrintTo(const EqualizeCase &c, std::ostream *os)
{
    *os << c.name;
}

SonarFileOptions talven_short_screen()
{
    // The reducer is (1536 + 511) / 512 = 3. Row 333 begins at ping 3 * 333 = 999, the last one,
    // so the 178 rows below it have no data.
    SonarFileOptions o;
    o.samples = 1536;  // reducer 3
    o.pings = 1000;    // 334 rows of data, the last from ping 999
    o.seed = 31;
    return o;
}

SonarFileOptions qmips16()
{
    // 16-bit samples, so this is the case in which the starboard and port shifts take part. 1024
    // pings at reducer 2 fill all 512 rows.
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
    // With 300 samples the reducer is 1, which leaves a band of (512 - 300) / 2 = 106 columns on
    // each side. 600 pings are more than the 512 rows need.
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
    // Equalizing takes its samples from the file and not from the image, so a second press must
    // give the same picture as the first. The overlay checks that nothing drawn on the display
    // survives.
    const EqualizeCase &c = GetParam();
    OpenSurvey s(c.options, c.typeButton, c.stbdShift, c.portShift);
    // Establishes the starting picture first, so a wrong read is not mistaken for a wrong
    // equalization.
    ASSERT_EQ(picture_differences(image_pixels(), s.screen.pixels), "") << "the screen read";
    std::vector<uint8_t> want = expected_equalized(s.source, s.screen.pixels, s.screen.dataRows);
    // An empty result means the expected picture could not be computed because the file failed to
    // open or gave a short read.
    ASSERT_FALSE(want.empty());
    // If the expected picture equalled the screen, a button that did nothing would pass.
    ASSERT_NE(want, s.screen.pixels);
    draw &d = viewer();
    // An overlay on the display, which the equalized image replaces.
    XSetForeground(display(), d.main_gc, 191);
    // Drawn on the window and the pixmap but not in `display_data`, so it goes only if both are
    // redrawn. Row 300 lies within the data in each case, and 191 is just below the ramp that
    // equalized samples use.
    XDrawLine(display(), XtWindow(d.graphics), d.main_gc, 0, 300, 511, 300);
    XDrawLine(display(), d.imagePixmap, d.main_gc, 0, 300, 511, 300);

    std::string before = file_bytes(s.path);
    // Seeking by 0 from the current place reports the position without moving it. Equalizing has
    // to read the file and still leave the viewer's descriptor where it was.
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
    // 1023 pings at reducer 2 make 511 full rows; row 511 starts at ping 1022 and has just that
    // one ping. It counts as a data row but not as a row to stretch.
    SonarFileOptions o;
    o.fileType = FT_RASTER;
    o.samples = 600;  // reducer 2, black bands of 106 columns
    o.pings = 1023;   // 511 whole rows; the last row of data is left alone
    o.seed = 34;
    OpenSurvey s(o, "RasterButton");
    ASSERT_EQ(s.screen.dataRows, 512);
    std::vector<uint8_t> once = expected_stretched(s.screen.pixels, 512, 511);
    // Stretch works on the image as it stands, so the second press starts from the first one's
    // result, unlike Equalize.
    std::vector<uint8_t> twice = expected_stretched(once, 512, 511);
    ASSERT_NE(once, s.screen.pixels);
    ASSERT_NE(twice, once);
    // The band's pixel has to lie below the ramp for the next check to hold: a value under 192 is
    // always at or below the lower cut, which is 192 or more.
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
    // With all the weight at 230, the running sum passes both the 1/10 and the 9/10 mark there, so
    // both cuts are 230. The lower cut is tested first, which gives 192, the dark end of the ramp,
    // and no division by a zero range takes place.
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
    // Only the image bytes are replaced; the window and pixmap still show the survey. They match
    // `want` only if the press draws the image even though it changes no pixel.
    std::fill(display_data, display_data + 512 * 512, black());
    // Keeps the sum of pixel values above zero even where black is 0, so the outcome rests on
    // there being no pixel in 192 to 255, not on an image that adds up to nothing.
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
    // Written up front but opened only in the second case.
    ASSERT_EQ(write_sonar_file(path.c_str(), SonarFileOptions{}), 0);
    struct {
        bool file;
        const char *text;
    } const cases[] = {
        {false, "A file has not been selected.\nPlease select a file."},
        {true, "Please display sonar in window."},
    };
    // The order matters: the file opened for the second case stays open, so the case without a
    // file has to come first.
    for (const auto &c : cases) {
        if (c.file) {
            ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
        }
        // Opening a file does not by itself create an image, so both refusals are reached with
        // none.
        ASSERT_EQ(image, nullptr);
        for (const char *entry : {"MainEqualize", "MainStretch"}) {
            SCOPED_TRACE(entry);
            // A new Responder for each press, so its list starts empty and exactly one message is
            // expected.
            Responder r;
            r.acknowledge_messages();
            press(entry);
            // Fatal, because the next line indexes the first message.
            ASSERT_EQ(r.seen().size(), 1u);
            EXPECT_EQ(r.seen()[0].text, c.text);
            EXPECT_EQ(widget("StatusDialog"), nullptr);
        }
    }
}

// ---------------------------------------------------------------------------
// The zoom window's Brighten menu

struct ZoomContrastCase {
    const char *name;
    SonarFileOptions options;
    const char *typeButton;
    // In columns and rows of the main image, both corners included: 90 to 140 is 51 columns.
    int base_x, base_y, zoom_x, zoom_y;  // the selected rectangle
    int magnify;
    int stbdShift = 4, portShift = 4;
};

void PrintTo(const ZoomContrastCase &c, std::ostream *os)
{
    *os << c.name;
}

// The zoom picture now shown: subimage's pixels, or the magnified ones.
std::vector<uint8_t> zoom_pixels()
{
    // Call only while a zoom picture exists. The copy takes width * height bytes in one run, so
    // rows are taken to follow one another without padding.
    XImage *img = viewer().magnify > 1 ? magnified_image : subimage;
    unsigned char *p = viewer().magnify > 1 ? zoom_data : sub_sample_sonar;
    return std::vector<uint8_t>(p, p + (size_t)img->width * img->height);
}

// The zoom picture, the zoom window and its backing pixmap all hold `want`.
void expect_zoom_everywhere(const std::vector<uint8_t> &want, int width, int height,
                            const std::string &what)
{
    // As for the main image, the drawing must have reached the server before the window and pixmap
    // are read.
    XSync(display(), False);
    EXPECT_EQ(picture_differences(zoom_pixels(), want, width), "") << what << ": picture";
    EXPECT_EQ(picture_differences(read_pixels(XtWindow(require("ZoomArea")), 0, 0, width, height),
                                  want, width),
              "")
        << what << ": window";
    EXPECT_EQ(picture_differences(read_pixels(viewer().zoomPixmap, 0, 0, width, height), want,
                                  width),
              "")
        << what << ": pixmap";
    EXPECT_EQ(widget("StatusDialog"), nullptr) << what << ": progress dialog left up";
}

SonarFileOptions options(int type, int samples, int pings, int bits = 8, int channels = 2)
{
    SonarFileOptions o;
    o.fileType = type;
    o.samples = samples;
    o.pings = pings;
    o.bitsPerPixel = bits;
    o.channels = channels;
    o.seed = 51;
    return o;
}

class ZoomContrast : public ::testing::TestWithParam<ZoomContrastCase> {};

TEST_P(ZoomContrast, EqualizeAndStretchTheZoomPicture)
{
    // Walks one zoom picture through magnifying, equalizing and stretching, and computes each
    // expected picture from the one before it. The main image, the file and its read position must
    // come out unchanged.
    const ZoomContrastCase &c = GetParam();
    OpenSurvey s(c.options, c.typeButton, c.stbdShift, c.portShift);
    draw &d = viewer();
    std::vector<uint8_t> screen = image_pixels();
    press("ZoomButton");
    // Moved aside because in X the pixels of a covered part of a window cannot be read back
    // dependably.
    XMoveWindow(display(), XtWindow(require("ZoomDialog")), 600, 0);
    pump();
    // The rectangle is put straight into the record in place of a mouse selection; `do_zoom` then
    // builds the picture from these four fields.
    d.base_x = c.base_x;
    d.base_y = c.base_y;
    d.zoom_x = c.zoom_x;
    d.zoom_y = c.zoom_y;
    do_zoom(&d);
    while (d.magnify < c.magnify)
        press("ZoomMagnify");
    // The loop stops at the first value not below the target, so this catches a step that jumped
    // past it.
    ASSERT_EQ(d.magnify, c.magnify);

    const int reducer = data_reducer, m = c.magnify;
    // Columns of the black band on each side, needed to turn a screen column into a sample number.
    const int pad = (512 - c.options.samples / reducer) / 2;
    // The zoom shows each sample and ping, so a screen column becomes `reducer` columns. For
    // Raster600IntoTheBand the reducer is 2 and the band 106 wide: the first sample is (90 - 106)
    // * 2 = -32, the width 51 * 2 = 102 and the height 41 * 2 = 82. The 32 columns with negative
    // samples have no data.
    ZoomSpan span{(c.base_x - pad) * reducer, d.top_ping + (long long)c.base_y * reducer,
                  (c.zoom_x - c.base_x + 1) * reducer, (c.zoom_y - c.base_y + 1) * reducer};
    const int W = span.width * m, H = span.height * m;
    // The zoom window shows what the file holds.
    ZoomFileLayout layout{s.source.firstByte, s.source.scansize, s.source.headsize,
                          c.options.samples, s.source.bits, c.portShift, c.stbdShift, black()};
    ZoomPicture shown = reference_zoom(s.path, layout,
                                       {c.base_x, c.base_y, c.zoom_x, c.zoom_y, d.top_ping});
    std::vector<uint8_t> picture =
        reference_magnified(shown.pixels, span.width, span.height, 1, m);
    ASSERT_EQ(picture_differences(zoom_pixels(), picture, W), "") << "the zoom picture";

    const bool qmips = c.options.fileType == FT_QMIPS;
    std::vector<uint8_t> equalized = expected_zoom_equalized(s.source, span, qmips, picture, m);
    // As for the main image, guards against a case in which doing nothing would pass.
    ASSERT_NE(equalized, picture);
    std::string before = file_bytes(s.path);
    off_t position = lseek(fp1, 0, SEEK_CUR);

    press("ZoomEqualize");
    expect_zoom_everywhere(equalized, W, H, "equalized");
    // For QMIPS the levels come from the picture itself, so a second press would start from an
    // equalized picture and need not give the same one.
    if (!qmips) {
        // From the file's samples again: the same picture.
        press("ZoomEqualize");
        expect_zoom_everywhere(equalized, W, H, "equalized twice");
    }
    std::vector<uint8_t> stretched = expected_stretched(equalized, W, H);
    std::vector<uint8_t> twice = expected_stretched(stretched, W, H);
    press("ZoomStretch");
    expect_zoom_everywhere(stretched, W, H, "stretched");
    press("ZoomStretch");
    expect_zoom_everywhere(twice, W, H, "stretched twice");

    // Working in the zoom window must not touch the image it was cut from.
    EXPECT_EQ(picture_differences(image_pixels(), screen), "") << "the main image changed";
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), position) << "the file position moved";
    EXPECT_EQ(file_bytes(s.path), before) << "the sonar file changed";
    press("ZoomDone");
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, ZoomContrast,
    ::testing::Values(
        // Reaching into the black band on the left: those columns stay black.
        ZoomContrastCase{"Raster600IntoTheBand", options(FT_RASTER, 600, 1024), "RasterButton",
                         90, 20, 140, 60, 1},
        ZoomContrastCase{"Talven1536Magnified2", options(FT_TALVEN, 1536, 1536), "VornButton",
                         200, 100, 229, 119, 2},
        // Across the track, starboard and port shifts apart; grey levels.
        ZoomContrastCase{"Qmips16Magnified4", options(FT_QMIPS, 800, 1024, 16, 3), "QmipsButton",
                         250, 30, 262, 40, 4, 2, 6},
        // Below the last ping of the file: those rows stay black.
        ZoomContrastCase{"TalvenPastTheEnd", options(FT_TALVEN, 1024, 700), "VornButton", 100,
                         330, 150, 370, 1}),
    [](const ::testing::TestParamInfo<ZoomContrastCase> &i) { return std::string(i.param.name); });

TEST(ZoomContrast, NothingHappensWithoutAZoomPicture)
{
    SonarFileOptions o;
    o.samples = 512;
    o.pings = 512;
    OpenSurvey s(o, "VornButton");
    std::vector<uint8_t> screen = image_pixels();
    press("ZoomButton");
    pump();
    // The zoom window is open but no rectangle was chosen, so there is no picture to work on.
    ASSERT_EQ(subimage, nullptr);
    for (const char *entry : {"ZoomEqualize", "ZoomStretch"}) {
        Responder r;
        r.acknowledge_messages();
        press(entry);
        // The main window's entries answer with a message when there is no image; these two stay
        // silent.
        EXPECT_TRUE(r.seen().empty()) << entry;
        EXPECT_EQ(widget("StatusDialog"), nullptr) << entry;
    }
    EXPECT_EQ(picture_differences(image_pixels(), screen), "");
    press("ZoomDone");
}

// ---------------------------------------------------------------------------
// Flip Grey Scale

std::vector<XColor> server_cells()
{
    std::vector<XColor> cells(256);
    for (int i = 0; i < 256; i++)
        cells[(size_t)i].pixel = (unsigned long)i;
    // XQueryColors looks up the cells named in the `pixel` fields, which is why they are filled in
    // first, and writes the colours beside them.
    XQueryColors(display(), viewer().graphics_colormap, cells.data(), 256);
    return cells;
}

TEST(FlipGreyScale, InvertsTheRampOnTheServerAndBackWithNoFile)
{
    draw &d = viewer();
    pump();
    // Confirms that no file is open, since flipping must not depend on one.
    ASSERT_EQ(fp1, -1);
    std::vector<XColor> start = server_cells();
    // The ramp climbs by 4 of 255 for each cell, and the factor 257 widens that to X's 16 bits:
    // 255 * 257 = 65535. Cell 255 is left out because the rule would give 252 there, while it
    // holds full white.
    for (int k = 0; k < 63; k++)
        ASSERT_EQ(start[(size_t)(192 + k)].red, 4 * k * 257) << "start-up ramp, cell " << 192 + k;
    ASSERT_EQ(start[255].red, 65535);

    press("flipColorMap");
    XSync(display(), False);
    std::vector<XColor> flipped = server_cells();
    for (int k = 0; k < 63; k++) {
        int cell = 192 + k;
        // Each level is taken from 255: cell 192 goes from 0 to 65535 and cell 254 from 248 * 257
        // to 7 * 257.
        EXPECT_EQ(flipped[(size_t)cell].red, (255 - 4 * k) * 257) << "cell " << cell;
        EXPECT_EQ(flipped[(size_t)cell].green, (255 - 4 * k) * 257) << "cell " << cell;
        EXPECT_EQ(flipped[(size_t)cell].blue, (255 - 4 * k) * 257) << "cell " << cell;
    }
    EXPECT_EQ(flipped[255].red, 0);
    EXPECT_EQ(flipped[255].green, 0);
    EXPECT_EQ(flipped[255].blue, 0);
    // Cells below the ramp hold other colours and must not be inverted.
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
    // The shell still uses the same colormap, so the flip has to rewrite its cells and not put
    // another map in its place.
    EXPECT_EQ(attrs.colormap, d.graphics_colormap);

    press("flipColorMap");
    XSync(display(), False);
    std::vector<XColor> again = server_cells();
    // A second flip must restore all 256 cells exactly, with no rounding left behind.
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
    // Only the colours behind the cell numbers change, so the image, window and pixmap keep their
    // bytes.
    expect_everywhere(s.screen.pixels, "after the flip");
    // Shows that the flip did happen; without it the pixel check would also pass if the button did
    // nothing.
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
        // Built inside the loop, so each case has a dialog of its own, with its own message and
        // number of phases.
        PhasedBar bar(&d, d.shell, c.text, c.phases);
        EXPECT_EQ(text_of(require("StatusDialog*StatusMessage")), c.text);
        const int rows = 512;
        unsigned long white = WhitePixelOfScreen(XtScreen(d.shell));
        int reached = 0;
        for (int phase = 0; phase < c.phases; phase++) {
            // A new bar is already in phase 0; only later phases are announced.
            if (phase > 0)
                bar.next_phase(phase);
            // The last call passes row 511 of 512, so a phase stops just short of its full share.
            for (int y = 0; y < rows; y++)
                bar.line(y, rows);
            XSync(display(), False);
            std::vector<uint8_t> row = read_pixels(XtWindow(bar.bar.area), 0, 10, 300, 1);
            // The rightmost white pixel in one row of the bar marks how far it has been filled.
            int last = -1;
            for (int x = 0; x < 300; x++)
                if (row[(size_t)x] == white)
                    last = x;
            // Phase p ends at p + 1 shares of the bar, a line short of it.
            int share = 300 / c.phases;
            EXPECT_GT(last, reached) << "phase " << phase;
            // With 3 phases a share is 100 pixels, so phase 0 must end at 97 to 99 and phase 1 at
            // 197 to 199. With 2 phases the first ends at 147 to 149.
            EXPECT_GE(last, (phase + 1) * share - 3) << "phase " << phase;
            EXPECT_LT(last, (phase + 1) * share) << "phase " << phase;
            // No gaps: everything left of the end must be filled, including what earlier phases
            // drew.
            for (int x = 0; x <= last; x++)
                ASSERT_EQ(row[(size_t)x], white) << "phase " << phase << " x " << x;
            reached = last;
        }
        // The dialog must be gone before the next case, which looks one up by the same name.
        bar.end(&d);
        pump();
        EXPECT_EQ(widget("StatusDialog"), nullptr);
    }
}

}  // namespace
