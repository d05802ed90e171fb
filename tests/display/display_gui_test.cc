// Reading screens, the altitude traces, repaint and clear, and moving
// within the file, through the real toolkit.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <Xm/List.h>
#include <Xm/Scale.h>
#include <Xm/SelectioB.h>
#include <Xm/Text.h>

#include "altitude/altitude.h"
#include "display/display.h"
#include "files/files.h"
#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "reference.h"
#include "xtf_reference.h"
#include "shell/shell.h"
#include "sonarfile/records.h"
#include "sonarfile/sonarfile.h"
#include "tools/mkfile/sonarwriter.h"

using namespace harness;

namespace {

uint8_t black() { return (uint8_t)BlackPixelOfScreen(XtScreen(viewer().shell)); }

// Writes a survey file and opens it as the chosen type, as File, Retrieve
// and the file-type menu would.
std::string open_survey(const TempDir &dir, SonarFileOptions o, const char *typeButton)
{
    std::string path = dir.path + "/survey";
    std::string err;
    EXPECT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    draw &d = viewer();
    EXPECT_TRUE(open_sonar_file(&d, path.c_str()));
    clearWindow(d.shell, &d);
    d.bitsPerPixel = 0;
    press(typeButton);
    return path;
}

std::vector<uint8_t> window_pixels()
{
    XSync(display(), False);
    return read_pixels(XtWindow(viewer().graphics), 0, 0, 512, 512);
}

std::vector<uint8_t> pixmap_pixels()
{
    return read_pixels(viewer().imagePixmap, 0, 0, 512, 512);
}

// Compares two screens, naming the first few differing pixels.
void expect_same_screen(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want,
                        const char *what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    int wrong = 0;
    for (size_t k = 0; k < got.size() && wrong < 5; k++) {
        if (got[k] != want[k]) {
            ADD_FAILURE() << what << ": row " << k / 512 << " column " << k % 512 << " is "
                          << (int)got[k] << ", expected " << (int)want[k];
            wrong++;
        }
    }
}

ReferenceScreen expected_talven(const std::string &path, const SonarFileOptions &o,
                                long long firstPing)
{
    int scan = sonar_record_size(o);
    return reference_screen(path, {firstPing * scan, scan, 256, o.samples, 8, 4, 4, black()});
}

TEST(ReadScreen, TalvenScreensFollowOneAnotherAndKeepTheirHeaders)
{
    TempDir dir;
    SonarFileOptions o;
    o.samples = 1024;
    o.pings = 2048 + 300;
    std::string path = open_survey(dir, o, "VornButton");
    draw &d = viewer();

    for (int screen = 0; screen < 2; screen++) {
        SCOPED_TRACE(screen);
        press("readSonarButton");
        ReferenceScreen want = expected_talven(path, o, 1024LL * screen);
        EXPECT_EQ(d.bitsPerPixel, 8);
        EXPECT_EQ(data_reducer, 2);
        EXPECT_EQ(d.top_ping, 1024 * screen);
        EXPECT_EQ(inbytes, 1024 * 1280);
        EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 1024LL * 1280 * (screen + 1));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(reinterpret_cast<unsigned char *>(image->data), display_data);
        expect_same_screen(std::vector<uint8_t>(display_data, display_data + 512 * 512),
                           want.pixels, "image");
        expect_same_screen(window_pixels(), want.pixels, "window");
        expect_same_screen(pixmap_pixels(), want.pixels, "pixmap");
        for (int i : {0, 1, 511, 1023})
            EXPECT_EQ(std::memcmp(scans[i], want.headers[(size_t)i].data(), 256), 0) << i;
        EXPECT_EQ(widget("StatusDialog"), nullptr) << "progress dialog left up";
    }
}

TEST(ReadScreen, ShortLastScreenIsBlackBelowTheDataAndSaysEndOfFile)
{
    TempDir dir;
    SonarFileOptions o;
    o.samples = 512;
    o.pings = 100;
    std::string path = open_survey(dir, o, "VornButton");
    ReferenceScreen want = expected_talven(path, o, 0);
    ASSERT_EQ(want.dataRows, 100);

    std::vector<uint8_t> shownWhileMessageUp;
    {
        Responder r;
        r.on("MessageDialog", [&](Widget dialog) {
            // The message box may cover the window; the backing pixmap
            // holds what the window shows.
            shownWhileMessageUp = pixmap_pixels();
            press_message_ok(dialog);
        });
        press("readSonarButton");
        ASSERT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(r.seen()[0].text, "End of file reached.");
    }
    // The message comes after the image is in place.
    expect_same_screen(shownWhileMessageUp, want.pixels, "display under the message");
    EXPECT_EQ(inbytes, 100 * 768);

    // Another Read past the end: every row black, the message again.
    Responder again;
    again.acknowledge_messages();
    press("readSonarButton");
    ASSERT_EQ(again.seen().size(), 1u);
    EXPECT_EQ(again.seen()[0].text, "End of file reached.");
    for (uint8_t p : window_pixels())
        ASSERT_EQ(p, black());
}

TEST(ReadScreen, RefusedWithoutAFileOrAFileType)
{
    draw &d = viewer();
    struct {
        bool file;
        const char *text;
    } const cases[] = {
        {false, "A file has not been selected.\nPlease select a file."},
        {true, "Need to select the sonar file type (File button)."},
    };
    TempDir dir;
    std::string path = dir.path + "/survey";
    SonarFileOptions o;
    ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.file) {
            ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
        }
        ASSERT_EQ(d.fileType, FT_NONE);
        Responder r;
        r.acknowledge_messages();
        press("readSonarButton");
        ASSERT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(r.seen()[0].text, c.text);
        EXPECT_EQ(image, nullptr);
    }
}

TEST(ReadScreen, BitShiftScalesRereadTheSameScreenOneHalfEach)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_QMIPS;
    o.bitsPerPixel = 16;
    o.channels = 4;
    o.samples = 1024;  // reducer 2: screens of 1024 pings
    o.pings = 2048 + 100;
    std::string path = open_survey(dir, o, "QmipsButton");
    draw &d = viewer();
    int scan = sonar_record_size(o);
    long long first = sonar_file_header_size(o) + 1024LL * scan;

    press("readSonarButton");  // first screen
    press("readSonarButton");  // second screen: pings 1024..2047
    ASSERT_EQ(d.top_ping, 1024);
    ReferenceScreen before = reference_screen(path, {first, scan, 0, 1024, 16, 4, 4, black()});
    expect_same_screen(window_pixels(), before.pixels, "second screen");

    Widget port = require("PortBitShiftScale");
    XmScaleSetValue(port, 1);
    show_image(port, &d, nullptr);
    EXPECT_EQ(d.top_ping, 1024);
    EXPECT_EQ(d.portBitShift, 1);
    ReferenceScreen portShifted = reference_screen(path, {first, scan, 0, 1024, 16, 1, 4, black()});
    std::vector<uint8_t> shown = window_pixels();
    expect_same_screen(shown, portShifted.pixels, "port shift 1");
    // Only the port half (right) changed.
    int changedLeft = 0, changedRight = 0;
    for (size_t k = 0; k < shown.size(); k++)
        if (shown[k] != before.pixels[k])
            ((k % 512) < 256 ? changedLeft : changedRight)++;
    EXPECT_EQ(changedLeft, 0);
    EXPECT_GT(changedRight, 1000);

    Widget stbd = require("StbdBitShiftScale");
    XmScaleSetValue(stbd, 16);
    show_image(stbd, &d, nullptr);
    ReferenceScreen both = reference_screen(path, {first, scan, 0, 1024, 16, 1, 16, black()});
    expect_same_screen(window_pixels(), both.pixels, "starboard shift 16");
    // Shifted right by 16, every starboard sample is grey level 0.
    std::vector<uint8_t> shifted = window_pixels();
    for (int row = 0; row < 512; row++)
        for (int col = 128; col < 256; col++)
            ASSERT_EQ(shifted[(size_t)row * 512 + col], 192) << row << " " << col;
    // The next Read goes on after the screen shown: the last 100 pings.
    Responder r;
    r.acknowledge_messages();
    press("readSonarButton");
    EXPECT_EQ(d.top_ping, 2048);
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, "End of file reached.");
}

// Altitudes of a TALVEN file that climb steadily, so traces are slanted.
SonarFileOptions climbing_survey()
{
    SonarFileOptions o;
    o.samples = 1024;
    o.pings = 1024;
    o.swathWidth = 256;  // 2 display columns a metre
    o.altitude = [](int ping) { return 10.0 + ping * 0.02; };
    return o;
}

// The pixels red traces should cover, drawn by the server itself on a
// scratch pixmap over the given screen.
std::vector<uint8_t> with_traces(const std::vector<uint8_t> &screen, const SonarFileOptions &o,
                                 bool port, bool stbd)
{
    Display *dpy = display();
    draw &d = viewer();
    Pixmap scratch = XCreatePixmap(dpy, XtWindow(d.graphics), 512, 512, 8);
    GC gc = XCreateGC(dpy, scratch, 0, nullptr);
    XImage *img = XCreateImage(dpy, DefaultVisualOfScreen(XtScreen(d.shell)), 8, ZPixmap, 0,
                               reinterpret_cast<char *>(const_cast<uint8_t *>(screen.data())),
                               512, 512, 8, 512);
    XPutImage(dpy, scratch, gc, img, 0, 0, 0, 0, 512, 512);
    img->data = nullptr;
    XDestroyImage(img);
    XSetForeground(dpy, gc, 191);
    // Rows show pings 0, 2, 4, ...; each row joins its ping to the next row's.
    for (int i = 0; i < 511; i++) {
        float a1 = (float)sonar_altitude(o, 2 * i), a2 = (float)sonar_altitude(o, 2 * i + 2);
        int x1 = (int)(2.0f * a1), x2 = (int)(2.0f * a2);
        if (port)
            XDrawLine(dpy, scratch, gc, 256 + x1, i, 256 + x2, i + 1);
        if (stbd)
            XDrawLine(dpy, scratch, gc, 256 - x1, i, 256 - x2, i + 1);
    }
    std::vector<uint8_t> out = read_pixels(scratch, 0, 0, 512, 512);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, scratch);
    return out;
}

TEST(AltitudeTraces, OnDrawsRedTracesOffKeepsThemAndReadDrawsThemAgain)
{
    TempDir dir;
    SonarFileOptions o = climbing_survey();
    std::string path = open_survey(dir, o, "VornButton");
    press("readSonarButton");
    std::vector<uint8_t> bare = expected_talven(path, o, 0).pixels;

    press("PortAltOnButton");
    EXPECT_FALSE(is_sensitive("PortAltOnButton"));
    EXPECT_TRUE(is_sensitive("PortAltOffButton"));
    std::vector<uint8_t> portOnly = with_traces(bare, o, true, false);
    expect_same_screen(window_pixels(), portOnly, "port trace in the window");
    expect_same_screen(pixmap_pixels(), portOnly, "port trace in the pixmap");

    press("StbdAltOnButton");
    std::vector<uint8_t> both = with_traces(bare, o, true, true);
    expect_same_screen(window_pixels(), both, "both traces");

    // Off erases nothing, but the next image comes without that trace.
    press("PortAltOffButton");
    EXPECT_TRUE(is_sensitive("PortAltOnButton"));
    EXPECT_FALSE(is_sensitive("PortAltOffButton"));
    expect_same_screen(window_pixels(), both, "after Off");
    goto_start(nullptr, &viewer(), nullptr);
    press("readSonarButton");
    expect_same_screen(window_pixels(), with_traces(bare, o, false, true), "next Read");
    // A 0 m altitude... the graphics context is white again afterwards.
    XGCValues values;
    XGetGCValues(display(), viewer().main_gc, GCForeground, &values);
    EXPECT_EQ(values.foreground, WhitePixelOfScreen(XtScreen(viewer().shell)));
}

TEST(AltitudeTraces, NeedAFileAndAScreen)
{
    struct {
        bool file;
        const char *text;
    } const cases[] = {
        {false, "A file has not been selected.\nPlease select a file."},
        {true, "Please display sonar in window."},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.file)
            open_survey(dir, climbing_survey(), "VornButton");
        Responder r;
        r.acknowledge_messages();
        press("PortAltOnButton");
        ASSERT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(r.seen()[0].text, c.text);
        // The entries switched all the same: the trace counts as on.
        EXPECT_FALSE(is_sensitive("PortAltOnButton"));
        press("PortAltOffButton");
    }
}

TEST(AltitudeTraces, WithoutASwathWidthNothingIsDrawnAndEachReadSaysSoOnce)
{
    TempDir dir;
    SonarFileOptions o = climbing_survey();
    o.pings = 3000;
    o.editTalvenHeader = [](int, long_pos_buf *h) { h->swath_width = 0; };
    open_survey(dir, o, "VornButton");
    {
        Responder r;  // the file's swath width is unusable: Cancel keeps 0
        r.on("SwathDialog", [](Widget dialog) { press(XtNameToWidget(dialog, "*CancelButton")); });
        press("readSonarButton");
        ASSERT_EQ(r.seen().size(), 1u);
        ASSERT_EQ(swath_width, 0);
    }
    Responder r;
    r.acknowledge_messages();
    press("PortAltOnButton");
    press("StbdAltOnButton");
    ASSERT_EQ(r.seen().size(), 2u);
    press("readSonarButton");
    ASSERT_EQ(r.seen().size(), 3u);
    EXPECT_EQ(r.seen()[2].text,
              "The swath width is not above 0, so altitude traces cannot be placed.");
    for (uint8_t p : pixmap_pixels())
        ASSERT_NE(p, 191) << "a trace was drawn without a scale";
}

TEST(AltitudeTraces, AfterRefusedTypedSizesNothingIsComputedFromThem)
{
    // A TALVEN file of 512 samples a ping (the reducer is 1) whose first
    // header gives no usable record size: every probe asks for the sizes.
    TempDir dir;
    SonarFileOptions o = climbing_survey();
    o.samples = 512;
    o.editTalvenHeader = [](int ping, long_pos_buf *h) {
        if (ping == 0)
            h->sdatasize = 1000;
    };
    open_survey(dir, o, "VornButton");
    auto typing = [](const char *scan, const char *header) {
        return [scan, header](Widget dialog) {
            type_text(XtNameToWidget(dialog, "*ScanText"), scan);
            type_text(XtNameToWidget(dialog, "*ScanHeaderText"), header);
            press(XtNameToWidget(dialog, "*DoneButton"));
        };
    };
    {
        Responder r;
        r.on("ScanDialog", typing("768", "256"));
        press("readSonarButton");
        ASSERT_EQ(datasize, 512);
    }
    std::vector<uint8_t> screen = pixmap_pixels();
    press("gotoStartButton");
    // The dialog itself refuses negative sizes; the largest width it
    // takes is refused by the probe, and stays in the globals.
    Responder r;
    r.on("ScanDialog", typing("2147483647", "0"));
    r.acknowledge_messages();
    press("readSonarButton");
    ASSERT_EQ(r.seen().size(), 2u);
    EXPECT_EQ(r.seen()[1].text, MSG_RECORD_TOO_LARGE);
    ASSERT_EQ(datasize, INT_MAX) << "the dialog keeps what was typed";

    press("PortAltOnButton");
    ASSERT_EQ(r.seen().size(), 3u);
    EXPECT_EQ(r.seen()[2].text,
              "The record sizes were refused; read the file again to place altitude traces.");
    expect_same_screen(pixmap_pixels(), screen, "no trace over the screen shown");
    press("PortAltOffButton");
}

TEST(Repaint, ExposureRestoresTracesReDisplayDropsThemClearBlanksTheWindowOnly)
{
    TempDir dir;
    SonarFileOptions o = climbing_survey();
    std::string path = open_survey(dir, o, "VornButton");
    press("readSonarButton");
    press("PortAltOnButton");
    std::vector<uint8_t> bare = expected_talven(path, o, 0).pixels;
    std::vector<uint8_t> traced = with_traces(bare, o, true, false);

    Window win = XtWindow(viewer().graphics);
    XClearArea(display(), win, 0, 0, 0, 0, True);  // as if uncovered
    pump();
    expect_same_screen(window_pixels(), traced, "after exposure");

    press("clearButton");
    for (uint8_t p : window_pixels())
        ASSERT_NE(p, 191) << "a trace survived Clear";
    expect_same_screen(pixmap_pixels(), traced, "pixmap after Clear");
    XClearArea(display(), win, 0, 0, 0, 0, True);
    pump();
    expect_same_screen(window_pixels(), traced, "exposure after Clear");

    press("ReDisplayButton");
    expect_same_screen(window_pixels(), bare, "ReDisplay window");
    expect_same_screen(pixmap_pixels(), bare, "ReDisplay pixmap");
    press("PortAltOffButton");
}

TEST(Repaint, BeforeAnyScreenExposureIsBlackAndReDisplayDoesNothing)
{
    draw &d = viewer();
    Display *dpy = display();
    Window win = XtWindow(d.graphics);
    const unsigned long painted = GREY_BASE + 30;
    // Something on the window that ReDisplay, doing nothing, leaves alone.
    XSetForeground(dpy, d.main_gc, painted);
    XFillRectangle(dpy, win, d.main_gc, 0, 0, SCREEN_SIZE, SCREEN_SIZE);
    XSetForeground(dpy, d.main_gc, WhitePixelOfScreen(XtScreen(d.shell)));
    press("ReDisplayButton");
    pump();
    for (uint8_t p : window_pixels())
        ASSERT_EQ(p, painted) << "ReDisplay drew with no screen read";
    // Exposure copies the black backing pixmap: with a white window
    // background for the moment, only that copy can make the window black.
    XSetWindowBackground(dpy, win, WhitePixelOfScreen(XtScreen(d.shell)));
    XClearArea(dpy, win, 0, 0, 0, 0, True);
    pump();
    std::vector<uint8_t> after = window_pixels();
    XSetWindowBackground(dpy, win, black());
    for (uint8_t p : after)
        ASSERT_EQ(p, black());
}

// Types `text` into the newest ping dialog and presses its button.
void go_to_ping(const char *text)
{
    draw &d = viewer();
    ASSERT_NE(d.spare, nullptr);
    XmTextSetString(d.spare, const_cast<char *>(text));
    Widget button = XtNameToWidget(XtParent(d.spare), "pingButton");
    ASSERT_NE(button, nullptr);
    press(button);
}

TEST(PingNavigation, TypedPingMovesTheFileAndTheNextReadStartsThere)
{
    TempDir dir;
    SonarFileOptions o;
    o.samples = 2048;  // records of 2304 bytes
    o.pings = 1500;
    std::string path = open_survey(dir, o, "VornButton");
    draw &d = viewer();

    press("gotoPingButton");
    Widget dialog = require("pingInput");
    ASSERT_NE(dialog, nullptr);
    XWindowAttributes attrs;
    XGetWindowAttributes(display(), XtWindow(dialog), &attrs);
    EXPECT_EQ(attrs.colormap, d.graphics_colormap);

    // The file is at byte 0: the button probes it first, so that the
    // record size is known for the seek.
    go_to_ping("100");
    EXPECT_EQ(scansize, 2304);
    EXPECT_EQ(d.bitsPerPixel, 8);
    EXPECT_EQ(d.top_ping, 100);
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 230400);

    // The dialog stays up and acts on each press.
    struct {
        const char *typed;
        long long position;
        size_t messages;    // refused text: a message, the file stays
    } const cases[] = {{"  7", 7 * 2304, 0},   {"abc", 7 * 2304, 1},     {"12xyz", 7 * 2304, 2},
                       {"", 7 * 2304, 3},      {"12 ", 12 * 2304, 3},    {"1400", 1400 * 2304, 3}};
    Responder r;
    r.acknowledge_messages();
    for (const auto &c : cases) {
        go_to_ping(c.typed);
        EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), c.position) << c.typed;
        EXPECT_EQ(r.seen().size(), c.messages) << c.typed;
        EXPECT_TRUE(is_managed("pingBoard")) << "the dialog went away";
    }
    press(XtNameToWidget(XtParent(d.spare), "pingCloseButton"));
    EXPECT_FALSE(is_managed("pingBoard")) << "Close takes the dialog down";
    press("readSonarButton");  // pings 1400..1499, then the end of the file
    EXPECT_EQ(d.top_ping, 1400);
    EXPECT_EQ(r.seen().size(), 4u);
}

TEST(PingNavigation, NegativeOrHugePingNumbers)
{
    TempDir dir;
    SonarFileOptions o;
    o.samples = 512;
    o.pings = 600;
    std::string path = open_survey(dir, o, "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    long long before = lseek(fp1, 0, SEEK_CUR);
    press("gotoPingButton");

    Responder r;
    r.acknowledge_messages();
    go_to_ping("-5");
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].dialogType, XmDIALOG_ERROR);
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), before);
    EXPECT_EQ(d.top_ping, 0);

    // Beyond the largest ping number: refused like any text that is no
    // ping number.
    go_to_ping("99999999999");
    ASSERT_EQ(r.seen().size(), 2u);
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), before);
    // Far past the end: accepted; the next Read finds no data.
    go_to_ping("2147483647");
    EXPECT_EQ(d.top_ping, 2147483647);
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 2147483647LL * 768);
    press("readSonarButton");
    ASSERT_EQ(r.seen().size(), 3u);
    EXPECT_EQ(r.seen()[2].text, "End of file reached.");
    for (uint8_t p : window_pixels())
        ASSERT_EQ(p, black());
}

TEST(PingNavigation, TwoDialogsBothReadTheNewerText)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_RASTER;
    o.samples = 640;
    o.pings = 50;
    open_survey(dir, o, "RasterButton");
    Responder r;
    r.acknowledge_messages();  // the short file ends the screen early
    press("readSonarButton");

    press("gotoPingButton");
    Widget older = viewer().spare;
    press("gotoPingButton");
    ASSERT_NE(viewer().spare, older);
    XmTextSetString(viewer().spare, const_cast<char *>("10"));
    XmTextSetString(older, const_cast<char *>("3"));
    press(XtNameToWidget(XtParent(older), "pingButton"));
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 80 + 10 * 640);
}

TEST(PingNavigation, GoToStartProbesAgainAndShowsTheFirstScreen)
{
    TempDir dir;
    SonarFileOptions o;
    o.samples = 1024;
    o.pings = 3000;
    std::string path = open_survey(dir, o, "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    press("readSonarButton");
    ASSERT_EQ(d.top_ping, 1024);
    press("gotoStartButton");
    EXPECT_EQ(d.top_ping, 0);
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 0);
    // A probe that now refuses the file shows the file was probed again.
    d.fileType = FT_RASTER;
    Responder r;
    r.acknowledge_messages();
    press("readSonarButton");
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, "File type is not RASTER, please reselect.");
    press("VornButton");
    press("readSonarButton");
    EXPECT_EQ(d.top_ping, 0);
    expect_same_screen(window_pixels(), expected_talven(path, o, 0).pixels, "first screen");
}

}  // namespace

namespace {

// An XTF survey opened and chosen as its File Type entry does.
std::string open_xtf(const TempDir &dir, const SonarFileOptions &o)
{
    std::string path = dir.path + "/survey.xtf";
    std::string err;
    EXPECT_EQ(write_xtf(path.c_str(), o, &err), 0) << err;
    draw &d = viewer();
    EXPECT_TRUE(open_sonar_file(&d, path.c_str()));
    clearWindow(d.shell, &d);
    d.bitsPerPixel = 0;
    press("XtfButton");
    return path;
}

struct XtfFile {
    std::vector<unsigned char> bytes;
    std::vector<XtfRefPing> pings;
    std::vector<uint8_t> screen(long long first, int port, int stbd) const
    {
        int rows = 0;
        return xtf_ref_screen(bytes, pings, first, port, stbd, black(), &rows);
    }
};

XtfFile xtf_file(const std::string &path)
{
    XtfFile f;
    FILE *in = std::fopen(path.c_str(), "rb");
    int c;
    while (in && (c = std::fgetc(in)) != EOF)
        f.bytes.push_back((unsigned char)c);
    if (in)
        std::fclose(in);
    f.pings = xtf_ref_pings(f.bytes, 0, 1);
    return f;
}

// 16-bit XTF: the first Read chooses each side's shift and the scales show
// it; a scale re-reads the screen shown, port (left) and starboard (right)
// halves apart; Go to Ping far ahead, then Read, shows the screen there.
TEST(ReadXtfScreen, ShiftsChosenOnceScalesRereadPortLeftGoToPingFarAhead)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.bitsPerPixel = 16;
    o.samples = 1000;  // reducer 2: screens of 1024 pings
    o.pings = 3000;
    o.xtfSampleBits = 13;
    std::string path = open_xtf(dir, o);
    XtfFile f = xtf_file(path);
    ASSERT_EQ(f.pings.size(), 3000u);
    draw &d = viewer();

    press("readSonarButton");
    int port = -1, stbd = -1;
    xtf_ref_default_shifts(f.bytes, f.pings, 0, &port, &stbd);
    EXPECT_EQ(d.portBitShift, port);
    EXPECT_EQ(d.stbdBitShift, stbd);
    int shown = -1;
    XmScaleGetValue(require("PortBitShiftScale"), &shown);
    EXPECT_EQ(shown, port);
    expect_same_screen(window_pixels(), f.screen(0, port, stbd), "first screen");
    ASSERT_EQ(xtf_screen_pings().size(), 512u);
    EXPECT_EQ(xtf_screen_pings()[3].offset, f.pings[6].offset);

    press("readSonarButton");  // pings 1024..2047, the shifts kept
    ASSERT_EQ(d.top_ping, 1024);
    std::vector<uint8_t> before = window_pixels();
    expect_same_screen(before, f.screen(1024, port, stbd), "second screen");

    Widget portScale = require("PortBitShiftScale");
    XmScaleSetValue(portScale, port + 2);
    show_image(portScale, &d, nullptr);
    EXPECT_EQ(d.top_ping, 1024);
    std::vector<uint8_t> after = window_pixels();
    expect_same_screen(after, f.screen(1024, port + 2, stbd), "port shift");
    int changedLeft = 0, changedRight = 0;
    for (size_t k = 0; k < after.size(); k++)
        if (after[k] != before[k])
            ((k % 512) < 256 ? changedLeft : changedRight)++;
    EXPECT_GT(changedLeft, 1000) << "port is the left half";
    EXPECT_EQ(changedRight, 0);
    Widget stbdScale = require("StbdBitShiftScale");
    XmScaleSetValue(stbdScale, 16);
    show_image(stbdScale, &d, nullptr);
    expect_same_screen(window_pixels(), f.screen(1024, port + 2, 16), "starboard shift 16");

    // Far ahead: the pings not yet walked are found, and the next Read
    // starts there.
    press("gotoPingButton");
    go_to_ping("2900");
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), f.pings[2900].offset);
    Responder r;
    r.acknowledge_messages();
    press("readSonarButton");
    EXPECT_EQ(d.top_ping, 2900);
    expect_same_screen(window_pixels(), f.screen(2900, port + 2, 16), "from ping 2900");
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, "End of file reached.");
}

// The texts of the progress dialogs ("StatusDialog") opened while it
// lives, caught as their labels are made.
class ProgressDialogs {
public:
    ProgressDialogs()
    {
        XtAddCallback(XtHooksOfDisplay(display()), XtNcreateHook, created, this);
    }
    ~ProgressDialogs()
    {
        XtRemoveCallback(XtHooksOfDisplay(display()), XtNcreateHook, created, this);
    }
    const std::vector<std::string> &texts() const { return texts_; }

private:
    static void created(Widget, XtPointer self, XtPointer call)
    {
        Widget w = static_cast<XtCreateHookData>(call)->widget;
        if (std::strcmp(XtName(w), "StatusMessage") != 0)
            return;
        for (Widget up = XtParent(w); up != nullptr; up = XtParent(up))
            if (std::strcmp(XtName(up), "StatusDialog") == 0) {
                static_cast<ProgressDialogs *>(self)->texts_.push_back(text_of(w));
                return;
            }
    }
    std::vector<std::string> texts_;
};

// Options, XTF Channels... far into a dual-frequency file: the new pair's
// pings up to the one shown are found with the bar Go to Ping shows, and
// the screen read is the new pair's from that ping, with its own shifts.
TEST(ReadXtfScreen, AnotherPairIsFoundUpToThePingShownWithTheGoToPingBar)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.bitsPerPixel = 16;
    o.samples = 1000;  // reducer 2
    o.pings = 3000;
    o.xtfPairs = 2;
    o.xtfSampleBits = 13;
    std::string path = open_xtf(dir, o);
    XtfFile f = xtf_file(path);
    const std::vector<XtfRefPing> high = xtf_ref_pings(f.bytes, 2, 3);
    ASSERT_EQ(high.size(), 3000u);
    draw &d = viewer();

    press("readSonarButton");
    press("gotoPingButton");
    {
        ProgressDialogs bars;
        go_to_ping("2500");
        EXPECT_EQ(bars.texts(), std::vector<std::string>{"Finding ping..."})
            << "Go to Ping far ahead shows its bar";
    }
    Responder ends;
    ends.acknowledge_messages();
    press("readSonarButton");
    ASSERT_EQ(d.top_ping, 2500);

    // The list's second entry, then OK.
    Responder picker;
    picker.on("XtfChannelsDialog_popup", [](Widget shell) {
        Widget box = XtNameToWidget(shell, "XtfChannelsDialog");
        ASSERT_NE(box, nullptr);
        XmListSelectPos(XmSelectionBoxGetChild(box, XmDIALOG_LIST), 2, False);
        press(XmSelectionBoxGetChild(box, XmDIALOG_OK_BUTTON));
    });
    ProgressDialogs bars;
    press("XtfChannelsButton");
    ASSERT_EQ(picker.seen().size(), 1u);
    // The walk first, then the screen's read.
    EXPECT_EQ(bars.texts(), (std::vector<std::string>{"Finding ping...", "Reading data..."}))
        << "the walk to ping 2500 through the new pair's packets shows the bar";
    pump();
    EXPECT_EQ(widget("StatusDialog"), nullptr) << "the bar was left up";
    EXPECT_EQ(d.top_ping, 2500);
    int port = -1, stbd = -1, rows = 0;
    xtf_ref_default_shifts(f.bytes, high, 2500, &port, &stbd);
    EXPECT_EQ(d.portBitShift, port);
    EXPECT_EQ(d.stbdBitShift, stbd);
    expect_same_screen(window_pixels(),
                       xtf_ref_screen(f.bytes, high, 2500, port, stbd, black(), &rows),
                       "the second pair from ping 2500");
}

// The main display's traces over an XTF survey whose range changes at ping
// 301: from there on each side holds 300 samples where the first ping's
// held 500, so those rows end at column 306 and their track (the column
// where the row's starboard samples begin, found here by the screen rule
// column by column) lies at 156, not 256. Each ping's traces lie either
// side of its own track, port left.
TEST(AltitudeTraces, XtfPingsOfAnotherRangeAreTracedFromTheirOwnTrack)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.samples = 1000;  // reducer 2, pad 6
    o.pings = 1024;
    o.swathWidth = 256;
    o.xtfRangeChangeAt = 301;
    o.xtfSamplesAfter = 600;
    o.altitude = [](int ping) { return 10.0 + ping * 0.02; };
    std::string path = open_xtf(dir, o);
    XtfFile f = xtf_file(path);
    ASSERT_EQ(f.pings.size(), 1024u);
    press("readSonarButton");
    ASSERT_EQ(data_reducer, 2);
    ASSERT_EQ(swath_width, 256);
    const std::vector<uint8_t> bare = f.screen(0, 0, 0);
    expect_same_screen(window_pixels(), bare, "the screen");

    const int reducer = 2, pad = 6;
    auto track_of = [&](int ping) {
        long long portCount = f.pings[(size_t)ping].side[0].count;
        for (int j = pad; j < 512 - pad; j++)
            if ((long long)(j - pad) * reducer >= portCount)
                return j;
        return 512 - pad;
    };
    ASSERT_EQ(track_of(300), 256);
    ASSERT_EQ(track_of(302), 156);
    const float perMetre = (float)(512 - 2 * pad) / 256.0f;
    Display *dpy = display();
    draw &d = viewer();
    Pixmap scratch = XCreatePixmap(dpy, XtWindow(d.graphics), 512, 512, 8);
    GC gc = XCreateGC(dpy, scratch, 0, nullptr);
    XImage *img = XCreateImage(dpy, DefaultVisualOfScreen(XtScreen(d.shell)), 8, ZPixmap, 0,
                               reinterpret_cast<char *>(const_cast<uint8_t *>(bare.data())), 512,
                               512, 8, 512);
    XPutImage(dpy, scratch, gc, img, 0, 0, 0, 0, 512, 512);
    img->data = nullptr;
    XDestroyImage(img);
    XSetForeground(dpy, gc, 191);
    for (int i = 0; i < 511; i++) {
        int p1 = reducer * i, p2 = reducer * (i + 1);
        int x1 = (int)(perMetre * sonar_xtf_ping(o, p1).altitude);
        int x2 = (int)(perMetre * sonar_xtf_ping(o, p2).altitude);
        XDrawLine(dpy, scratch, gc, track_of(p1) - x1, i, track_of(p2) - x2, i + 1);
        XDrawLine(dpy, scratch, gc, track_of(p1) + x1, i, track_of(p2) + x2, i + 1);
    }
    std::vector<uint8_t> want = read_pixels(scratch, 0, 0, 512, 512);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, scratch);

    press("PortAltOnButton");
    press("StbdAltOnButton");
    expect_same_screen(window_pixels(), want, "both traces in the window");
    expect_same_screen(pixmap_pixels(), want, "both traces in the pixmap");
    press("PortAltOffButton");
    press("StbdAltOffButton");
}

// A damaged XTF file: the pings before the fault are shown and the
// message names the fault.
TEST(ReadXtfScreen, DamagedFileShowsThePingsBeforeTheFaultAndSaysWhy)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.samples = 512;
    o.pings = 400;
    std::string path = open_xtf(dir, o);
    XtfFile f = xtf_file(path);
    // Cut the file short inside ping 300.
    ASSERT_EQ(truncate(path.c_str(), f.pings[300].offset + 100), 0);
    f.bytes.resize((size_t)f.pings[300].offset + 100);
    f.pings.resize(300);
    Responder r;
    r.acknowledge_messages();
    press("readSonarButton");
    expect_same_screen(window_pixels(), f.screen(0, 0, 0), "the pings before the fault");
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_NE(r.seen()[0].text.find("The 300 pings before it can be shown."), std::string::npos)
        << r.seen()[0].text;
    EXPECT_NE(r.seen()[0].text.find("cut short"), std::string::npos) << r.seen()[0].text;
}

}  // namespace
