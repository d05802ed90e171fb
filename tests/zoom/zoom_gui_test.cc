// The zoom window and the pointer actions on the main display, through the
// real toolkit. Pointer interactions read their events straight from the
// display; the tests hand them the press through the input callback and
// queue the rest of the gesture (motions, release) ahead of anything the
// server sends, as a person's hand would have produced it.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <X11/Xutil.h>
#include <Xm/FileSB.h>
#include <Xm/MessageB.h>

#include "altitude/altitude.h"
#include "files/files.h"
#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "shell/shell.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"
#include "zoom/zoom.h"
#include "zoom_reference.h"

using namespace harness;

namespace {

uint8_t black() { return (uint8_t)BlackPixelOfScreen(XtScreen(viewer().shell)); }

using Point = std::array<int, 2>;

// A press of `button` at path[0], the pointer moved through the points
// between, released at the last one; `modifiers` held throughout.
void gesture(Widget area, unsigned button, const std::vector<Point> &path,
             unsigned modifiers = 0)
{
    Display *dpy = display();
    Window win = XtWindow(area);
    unsigned held = (Button1Mask << (button - 1)) | modifiers;
    auto event = [&](int type, const Point &p, unsigned state) {
        XEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = type;
        ev.xany.display = dpy;
        ev.xany.window = win;
        if (type == MotionNotify) {
            ev.xmotion.x = p[0];
            ev.xmotion.y = p[1];
            ev.xmotion.state = state;
            ev.xmotion.same_screen = True;
        } else {
            ev.xbutton.x = p[0];
            ev.xbutton.y = p[1];
            ev.xbutton.button = button;
            ev.xbutton.state = state;
            ev.xbutton.same_screen = True;
        }
        return ev;
    };
    std::vector<XEvent> rest;
    for (size_t k = 1; k + 1 < path.size(); k++)
        rest.push_back(event(MotionNotify, path[k], held));
    rest.push_back(event(ButtonRelease, path.back(), held));
    XSync(dpy, False);
    // XPutBackEvent puts each at the head of the queue: last one first.
    for (auto it = rest.rbegin(); it != rest.rend(); ++it)
        XPutBackEvent(dpy, &*it);
    XEvent press = event(ButtonPress, path.front(), modifiers);
    XmDrawingAreaCallbackStruct cbs{XmCR_INPUT, &press, win};
    drawarea_input(area, &viewer(), &cbs);
    pump();
}

// The text of the one message box that `act` brings up and the test
// acknowledges; "" when none comes up.
std::string message_of(const std::function<void()> &act)
{
    Responder r;
    r.acknowledge_messages();
    act();
    pump();
    if (r.seen().size() > 1)
        return std::to_string(r.seen().size()) + " messages";
    return r.seen().empty() ? "" : r.seen()[0].text;
}

// A release alone, as when no interaction is under way.
void release_only(Widget area, Point p)
{
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = ButtonRelease;
    ev.xbutton.display = display();
    ev.xbutton.window = XtWindow(area);
    ev.xbutton.x = p[0];
    ev.xbutton.y = p[1];
    ev.xbutton.button = Button1;
    XmDrawingAreaCallbackStruct cbs{XmCR_INPUT, &ev, XtWindow(area)};
    drawarea_input(area, &viewer(), &cbs);
}

std::string open_survey(const TempDir &dir, const SonarFileOptions &o, const char *typeButton)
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

ZoomFileLayout layout_of(const SonarFileOptions &o)
{
    ZoomFileLayout l{};
    l.fileHeaderSize = sonar_file_header_size(o);
    l.scansize = sonar_record_size(o);
    l.headsize = o.fileType == FT_TALVEN ? 256 : o.fileType == FT_UNDEFINED ? o.headsize : 0;
    l.datasize = o.samples;
    l.bits = o.fileType == FT_QMIPS ? o.bitsPerPixel : 8;
    l.black = black();
    return l;
}

std::vector<uint8_t> zoom_window_pixels(int width, int height)
{
    XSync(display(), False);
    return read_pixels(XtWindow(require("ZoomArea")), 0, 0, width, height);
}

// Names the first few pixels where `got` differs from `want`.
std::string picture_problems(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want,
                             int width)
{
    if (got.size() != want.size())
        return "sizes differ: " + std::to_string(got.size()) + " against " +
               std::to_string(want.size());
    std::string out;
    int wrong = 0;
    for (size_t k = 0; k < got.size(); k++) {
        if (got[k] == want[k])
            continue;
        if (++wrong <= 4)
            out += "(" + std::to_string(k % width) + "," + std::to_string(k / width) + ") is " +
                   std::to_string(got[k]) + " not " + std::to_string(want[k]) + "; ";
    }
    if (wrong)
        out += std::to_string(wrong) + " pixels differ";
    return out;
}

// Image, Zoom, with the zoom window moved off the main window, whose
// pixels the tests read back.
void open_zoom_window()
{
    press("ZoomButton");
    Widget dialog = require("ZoomDialog");
    XMoveWindow(display(), XtWindow(dialog), 640, 0);
    pump();
}

Dimension width_of(const char *name)
{
    Dimension w = 0;
    XtVaGetValues(require(name), XmNwidth, &w, NULL);
    return w;
}
Dimension height_of(const char *name)
{
    Dimension h = 0;
    XtVaGetValues(require(name), XmNheight, &h, NULL);
    return h;
}

struct ZoomCase {
    const char *name;
    SonarFileOptions options;
    const char *typeButton;
    std::vector<Point> drag;  // press, motions, release on the main display
    int screens;              // Read presses before the drag
};

void PrintTo(const ZoomCase &c, std::ostream *os) { *os << c.name; }

SonarFileOptions talven(int samples, int pings, unsigned long long seed)
{
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = samples;
    o.pings = pings;
    o.seed = seed;
    return o;
}

SonarFileOptions qmips(int bits, int samples, int pings)
{
    SonarFileOptions o;
    o.fileType = FT_QMIPS;
    o.bitsPerPixel = bits;
    o.samples = samples;
    o.pings = pings;
    o.seed = 21;
    return o;
}

class ZoomSelection : public ::testing::TestWithParam<ZoomCase> {};

// A button-2 drag with the zoom window open fills it with every ping and
// sample of the rectangle, as the file's bytes say.
TEST_P(ZoomSelection, FillsTheZoomWindowFromTheFile)
{
    const ZoomCase &c = GetParam();
    TempDir dir;
    std::string path = open_survey(dir, c.options, c.typeButton);
    draw &d = viewer();
    for (int k = 0; k < c.screens; k++) {
        Responder r;
        r.acknowledge_messages();  // "End of file reached." on a short screen
        press("readSonarButton");
    }
    ASSERT_NE(image, nullptr);
    open_zoom_window();
    EXPECT_FALSE(is_sensitive("ZoomButton"));
    gesture(d.graphics, 2, c.drag);

    const Point &a = c.drag.front(), &b = c.drag.back();
    EXPECT_EQ(d.base_x, std::min(a[0], b[0]));
    EXPECT_EQ(d.zoom_x, std::max(a[0], b[0]));
    EXPECT_EQ(d.base_y, std::min(a[1], b[1]));
    EXPECT_EQ(d.zoom_y, std::max(a[1], b[1]));
    EXPECT_EQ(d.magnify, 1);
    ZoomPicture want = reference_zoom(
        path, layout_of(c.options), {d.base_x, d.base_y, d.zoom_x, d.zoom_y, d.top_ping});
    ASSERT_NE(subimage, nullptr);
    ASSERT_EQ(subimage->width, want.width);
    ASSERT_EQ(subimage->height, want.height);
    EXPECT_GE(width_of("ZoomArea"), want.width);
    EXPECT_EQ(height_of("ZoomArea"), want.height);
    std::vector<uint8_t> data(sub_sample_sonar, sub_sample_sonar + want.pixels.size());
    EXPECT_EQ(picture_problems(data, want.pixels, want.width), "") << "image";
    EXPECT_EQ(picture_problems(zoom_window_pixels(want.width, want.height), want.pixels,
                               want.width),
              "")
        << "window";
    EXPECT_EQ(picture_problems(read_pixels(d.zoomPixmap, 0, 0, want.width, want.height),
                               want.pixels, want.width),
              "")
        << "pixmap";
    // The selection is outlined on the display and its backing pixmap.
    std::vector<uint8_t> outline = read_pixels(d.imagePixmap, d.base_x, d.base_y, 1, 1);
    EXPECT_EQ(outline[0], WhitePixelOfScreen(XtScreen(d.shell)));
    press("ZoomDone");
}

INSTANTIATE_TEST_SUITE_P(
    Zoom, ZoomSelection,
    ::testing::Values(
        // Reducer 2, dragged down and right.
        ZoomCase{"Talven1024", talven(1024, 1024, 3), "VornButton",
                 {{100, 40}, {120, 60}, {140, 70}}, 1},
        // Reducer 3 (1400 samples, 23 black columns each side), dragged up
        // and left; the rectangle reaches into the band on the left.
        ZoomCase{"Qmips8IntoTheBand", qmips(8, 1400, 1536), "QmipsButton",
                 {{40, 90}, {20, 60}, {2, 80}}, 1},
        // ... and into the band on the right.
        ZoomCase{"Qmips8IntoTheRightBand", qmips(8, 1400, 1536), "QmipsButton",
                 {{470, 10}, {511, 20}}, 1},
        // The second screen of a file that ends part way down it: the rows
        // below the last ping are black.
        ZoomCase{"BelowTheLastPing", talven(512, 512 + 200, 5), "VornButton",
                 {{300, 190}, {330, 230}}, 2},
        // 16-bit samples across the track, both shifts.
        ZoomCase{"Qmips16AcrossTheTrack", qmips(16, 1024, 1024), "QmipsButton",
                 {{240, 10}, {270, 30}}, 1}),
    [](const ::testing::TestParamInfo<ZoomCase> &i) { return std::string(i.param.name); });

TEST(Zoom, MagnifyStepsResetAndClose)
{
    TempDir dir;
    SonarFileOptions o = talven(1536, 1536, 9);  // reducer 3
    std::string path = open_survey(dir, o, "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    open_zoom_window();
    // 10 by 5 display pixels: 30 x 15 at full resolution.
    gesture(d.graphics, 2, {{200, 100}, {209, 104}});
    ASSERT_NE(subimage, nullptr);
    ZoomPicture want = reference_zoom(path, layout_of(o), {200, 100, 209, 104, 0});
    ASSERT_EQ(want.width, 30);
    ASSERT_EQ(want.height, 15);

    for (int m : {2, 4, 6, 8}) {
        SCOPED_TRACE(m);
        press("ZoomMagnify");
        EXPECT_EQ(d.magnify, m);
        ASSERT_NE(magnified_image, nullptr);
        EXPECT_EQ(magnified_image->width, 30 * m);
        EXPECT_EQ(magnified_image->height, 15 * m);
        EXPECT_GE(width_of("ZoomArea"), 30 * m);
        EXPECT_EQ(height_of("ZoomArea"), 15 * m);
        std::vector<uint8_t> big = reference_magnified(want.pixels, 30, 15, 1, m);
        EXPECT_EQ(picture_problems(zoom_window_pixels(30 * m, 15 * m), big, 30 * m), "");
        EXPECT_EQ(picture_problems(read_pixels(d.zoomPixmap, 0, 0, 30 * m, 15 * m), big, 30 * m),
                  "");
    }
    // Reset starts again from the unmagnified image, changes made to it
    // included (as the contrast tools make them).
    sub_sample_sonar[0] = 255;
    want.pixels[0] = 255;
    press("ZoomReset");
    EXPECT_EQ(d.magnify, 1);
    EXPECT_EQ(magnified_image, nullptr);
    EXPECT_EQ(zoom_data, nullptr);
    EXPECT_EQ(height_of("ZoomArea"), 15);
    EXPECT_EQ(picture_problems(zoom_window_pixels(30, 15), want.pixels, 30), "");
    press("ZoomMagnify");
    EXPECT_EQ(d.magnify, 2);
    EXPECT_EQ(zoom_data[0], 255);

    press("ZoomDone");
    EXPECT_TRUE(is_sensitive("ZoomButton"));
    EXPECT_EQ(subimage, nullptr);
    EXPECT_EQ(magnified_image, nullptr);
    EXPECT_EQ(d.zoomPixmap, 0u);
    EXPECT_EQ(d.zoom_gc, nullptr);
    EXPECT_EQ(d.magnify, 1);
    EXPECT_FALSE(XtIsRealized(require("ZoomDialog")));
    // The rectangle stays; opened again the window is empty and small.
    EXPECT_EQ(d.base_x, 200);
    open_zoom_window();
    EXPECT_EQ(height_of("ZoomArea"), 30);
    EXPECT_EQ(subimage, nullptr);
    const char kSelectArea[] = "Please select zoom area on main window.";
    EXPECT_EQ(message_of([] { press("ZoomMagnify"); }), kSelectArea);
    EXPECT_EQ(message_of([] { press("ZoomReset"); }), kSelectArea);
    press("ZoomDone");
}

// Magnifying stops at the largest step the server can hold, with a word
// to the user, and the program goes on.
TEST(Zoom, MagnifyStopsWithinTheServersLimits)
{
    TempDir dir;
    SonarFileOptions o = talven(8192, 8192, 10);  // reducer 16
    open_survey(dir, o, "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    open_zoom_window();
    // 256 x 16 display pixels: 4096 x 256 at full resolution, so x8 is
    // the last step below 32767 pixels across.
    gesture(d.graphics, 2, {{128, 0}, {383, 15}});
    ASSERT_NE(subimage, nullptr);
    ASSERT_EQ(subimage->width, 4096);
    Responder r;
    r.acknowledge_messages();
    for (int k = 0; k < 4; k++)
        press("ZoomMagnify");
    EXPECT_EQ(d.magnify, 6) << "8 x 4096 x 256 bytes would pass the memory bound";
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_NE(r.seen()[0].text.find("cannot be magnified further"), std::string::npos);
    ASSERT_NE(magnified_image, nullptr);
    EXPECT_EQ(magnified_image->width, 4096 * 6);
    press("ZoomDone");
}

TEST(Pointer, SelectionRules)
{
    TempDir dir;
    open_survey(dir, talven(1024, 1024, 12), "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    open_zoom_window();

    gesture(d.graphics, 2, {{50, 60}, {80, 90}});
    ASSERT_NE(subimage, nullptr);
    XImage *first = subimage;
    // Zero width or zero height: nothing stored, no new zoom image.
    for (const std::vector<Point> &drag :
         {std::vector<Point>{{10, 10}, {10, 300}}, std::vector<Point>{{10, 10}, {300, 10}},
          std::vector<Point>{{70, 70}, {70, 70}}}) {
        gesture(d.graphics, 2, drag);
        EXPECT_EQ(d.base_x, 50);
        EXPECT_EQ(d.base_y, 60);
        EXPECT_EQ(d.zoom_x, 80);
        EXPECT_EQ(d.zoom_y, 90);
        EXPECT_EQ(subimage, first);
    }
    // Either direction stores the same rectangle and picture.
    std::vector<uint8_t> forward, backward;
    gesture(d.graphics, 2, {{300, 200}, {340, 230}});
    forward.assign(sub_sample_sonar, sub_sample_sonar + subimage->width * subimage->height);
    int stored[4] = {d.base_x, d.base_y, d.zoom_x, d.zoom_y};
    gesture(d.graphics, 2, {{340, 230}, {320, 210}, {300, 200}});
    backward.assign(sub_sample_sonar, sub_sample_sonar + subimage->width * subimage->height);
    EXPECT_EQ(stored[0], d.base_x);
    EXPECT_EQ(stored[1], d.base_y);
    EXPECT_EQ(stored[2], d.zoom_x);
    EXPECT_EQ(stored[3], d.zoom_y);
    EXPECT_EQ(forward, backward);

    // With Shift held the band is not drawn, but the rectangle is taken.
    std::vector<uint8_t> before = read_pixels(XtWindow(d.graphics), 0, 0, 512, 512);
    gesture(d.graphics, 2, {{400, 400}, {420, 430}, {450, 470}}, ShiftMask);
    EXPECT_EQ(d.base_x, 400);
    EXPECT_EQ(d.zoom_y, 470);
    std::vector<uint8_t> after = read_pixels(XtWindow(d.graphics), 0, 0, 512, 512);
    // Only the outline of the rectangle changed the display.
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            bool onOutline = ((x == 400 || x == 450) && y >= 400 && y <= 470) ||
                             ((y == 400 || y == 470) && x >= 400 && x <= 450);
            if (!onOutline) {
                ASSERT_EQ(after[(size_t)y * 512 + x], before[(size_t)y * 512 + x])
                    << x << "," << y;
            }
        }
    press("ZoomDone");
}

// A drag whose band has been drawn leaves no trace of it: only the final
// outline remains on the window.
TEST(Pointer, TheBandLeavesOnlyTheOutline)
{
    TempDir dir;
    open_survey(dir, talven(1024, 1024, 13), "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    open_zoom_window();
    std::vector<uint8_t> before = read_pixels(XtWindow(d.graphics), 0, 0, 512, 512);
    gesture(d.graphics, 2, {{100, 100}, {150, 180}, {250, 120}, {130, 160}, {140, 170}});
    std::vector<uint8_t> window = read_pixels(XtWindow(d.graphics), 0, 0, 512, 512);
    std::vector<uint8_t> pixmap = read_pixels(d.imagePixmap, 0, 0, 512, 512);
    EXPECT_EQ(window, pixmap);
    int changed = 0;
    for (size_t k = 0; k < before.size(); k++)
        changed += before[k] != window[k];
    EXPECT_LE(changed, 2 * (40 + 1) + 2 * (70 + 1));
    press("ZoomDone");
}

TEST(Pointer, ButtonTwoWithoutTheZoomWindowStoresAndAsks)
{
    TempDir dir;
    open_survey(dir, talven(1024, 1024, 14), "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    Responder r;
    r.acknowledge_messages();
    gesture(d.graphics, 2, {{20, 30}, {60, 90}});
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, "Please select zoom window on Image button.");
    EXPECT_EQ(d.base_x, 20);
    EXPECT_EQ(d.zoom_y, 90);
    EXPECT_EQ(subimage, nullptr);
}

TEST(Pointer, ReleaseWithoutAFileOrAScreen)
{
    draw &d = viewer();
    Widget zoomArea = require("ZoomArea");
    if (fp1 != -1) {  // no sonar file open
        close(fp1);
        fp1 = -1;
    }
    release_image(image, display_data);
    const char kNoFile[] = "A file has not been selected.\nPlease select a file.";
    EXPECT_EQ(message_of([&] { release_only(d.graphics, {10, 10}); }), kNoFile);
    EXPECT_EQ(message_of([&] { release_only(zoomArea, {10, 10}); }), kNoFile);
    TempDir dir;
    open_survey(dir, talven(512, 512, 15), "VornButton");
    {
        Responder r;
        r.acknowledge_messages();
        release_only(d.graphics, {10, 10});
        ASSERT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(r.seen()[0].text, "Please display sonar in window.");
    }
    // While an interaction is under way, the callback starts nothing.
    {
        Responder r;
        r.acknowledge_messages();
        doingEvent = 1;
        release_only(d.graphics, {10, 10});
        doingEvent = 0;
        pump();
        EXPECT_TRUE(r.seen().empty());
    }
}

TEST(Pointer, APressInTheZoomWindowStartsNothing)
{
    TempDir dir;
    open_survey(dir, talven(1024, 1024, 16), "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    open_zoom_window();
    gesture(d.graphics, 2, {{50, 50}, {70, 70}});
    int stored[4] = {d.base_x, d.base_y, d.zoom_x, d.zoom_y};
    // The queued motion and release are discarded with the press.
    gesture(require("ZoomArea"), 2, {{1, 1}, {5, 8}, {10, 12}});
    EXPECT_EQ(stored[0], d.base_x);
    EXPECT_EQ(stored[3], d.zoom_y);
    EXPECT_EQ(doingEvent, 0);
    XEvent ev;
    while (XCheckTypedEvent(display(), MotionNotify, &ev) ||
           XCheckTypedEvent(display(), ButtonRelease, &ev))
        ADD_FAILURE() << "an event of the gesture was left queued";
    press("ZoomDone");
}

// Switching a zoom trace on with no zoom image draws and says nothing.
TEST(Zoom, TraceSwitchedOnWithoutAZoomImage)
{
    TempDir dir;
    open_survey(dir, talven(1024, 1024, 17), "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    open_zoom_window();
    swath_width = 0;  // would make the trace say it has no scale
    Responder r;
    r.acknowledge_messages();
    press("ZoomPortAltOnButton");
    pump();
    EXPECT_TRUE(r.seen().empty());
    EXPECT_FALSE(is_sensitive("ZoomPortAltOnButton"));
    press("ZoomPortAltOffButton");
    (void)d;
    press("ZoomDone");
}

// The zoom traces that are on are drawn over each new zoom image.
TEST(Zoom, TracesDrawnAfterEachZoomImage)
{
    TempDir dir;
    SonarFileOptions o = talven(1024, 1024, 18);
    o.swathWidth = 100;
    open_survey(dir, o, "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    open_zoom_window();
    press("ZoomPortAltOnButton");
    // Across the track, so both the water column and the trace are inside.
    gesture(d.graphics, 2, {{200, 10}, {311, 40}});
    ASSERT_NE(subimage, nullptr);
    int w = subimage->width, h = subimage->height;
    std::vector<uint8_t> shown = read_pixels(d.zoomPixmap, 0, 0, w, h);
    int red = 0;
    for (uint8_t p : shown)
        red += p == OVERLAY_PIXEL;
    EXPECT_GE(red, h / 2) << "the port trace runs down the whole image";
    press("ZoomMagnify");
    shown = read_pixels(d.zoomPixmap, 0, 0, 2 * w, 2 * h);
    red = 0;
    for (uint8_t p : shown)
        red += p == OVERLAY_PIXEL;
    EXPECT_GE(red, h) << "and over the magnified image";
    press("ZoomPortAltOffButton");
    press("ZoomDone");
}

TEST(Pointer, ButtonThreeFillsTheTelemetryWindow)
{
    TempDir dir;
    open_survey(dir, talven(1024, 2048, 19), "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    press("readSonarButton");  // second screen: pings 1024 on
    d.clon = -123.0f;
    {
        Responder r;
        r.acknowledge_messages();
        gesture(d.graphics, 3, {{300, 40}, {310, 50}});
        ASSERT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(r.seen()[0].text, "Please select telemetry window on Display button.");
    }
    press("TelemetryButton");
    gesture(d.graphics, 3, {{300, 40}, {305, 45}, {310, 50}});
    // Released at row 50: ping 1024 + 50 x 2.
    EXPECT_EQ(field_text(require("TelemPing")), " 1124");
    press(require("TelemClose"));
}

// Files without ping headers have no telemetry: button 3 ends at the next
// event and says nothing, not even that the window is closed.
TEST(Pointer, ButtonThreeOnARasterFileDoesNothing)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_RASTER;
    o.samples = 300;
    o.pings = 512;
    open_survey(dir, o, "RasterButton");
    draw &d = viewer();
    press("readSonarButton");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(message_of([&] { gesture(d.graphics, 3, {{300, 40}, {310, 50}}); }), "");
    EXPECT_EQ(doingEvent, 0);
}

TEST(Pointer, ButtonOneReadOutGoesOnRelease)
{
    TempDir dir;
    open_survey(dir, talven(1024, 1024, 20), "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    std::vector<uint8_t> before = read_pixels(XtWindow(d.graphics), 0, 0, 512, 512);
    gesture(d.graphics, 1, {{300, 200}, {100, 400}, {50, 50}});
    EXPECT_EQ(read_pixels(XtWindow(d.graphics), 0, 0, 512, 512), before);
    EXPECT_EQ(doingEvent, 0);
}

// --- Image saving --------------------------------------------------------

// What one save through File/Zoom, Save Image showed.
struct SaveOutcome {
    std::string dimensions;              // text of "Saved File Dimensions", "" if none
    std::vector<std::string> messages;   // message boxes, in order
    std::string label;                   // the status label afterwards
};

// Presses the Save Image entry `button`, types `path` into the dialog
// `dialogName` and presses OK, answering whatever comes up.
SaveOutcome save_through_dialog(const char *button, const char *dialogName,
                                const std::string &path)
{
    SaveOutcome out;
    press(button);
    pump();
    Widget dialog = widget(dialogName);
    EXPECT_NE(dialog, nullptr) << dialogName;
    if (dialog == nullptr)
        return out;
    EXPECT_FALSE(is_sensitive(button)) << "while its dialog is up";
    Responder r;
    r.on("MessageDialog", [&](Widget w) {
        out.messages.push_back(text_of(XtNameToWidget(w, "MessageBox"), XmNmessageString));
        press_message_ok(w);
    });
    r.on("SaveDialog", [&](Widget w) {
        Widget box = XtNameToWidget(w, "SaveBox");
        out.dimensions = text_of(box, XmNmessageString);
        std::string title;
        char *t = nullptr;
        XtVaGetValues(w, XmNtitle, &t, NULL);
        EXPECT_STREQ(t, "Saved File Dimensions");
        press(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
    });
    type_text(XmFileSelectionBoxGetChild(dialog, XmDIALOG_TEXT), path);
    press(XmFileSelectionBoxGetChild(dialog, XmDIALOG_OK_BUTTON));
    pump();
    out.label = text_of(require("FileName"));
    EXPECT_EQ(widget(dialogName), nullptr) << "the dialog is gone";
    EXPECT_TRUE(is_sensitive(button));
    return out;
}

TEST(SaveImage, MainImageOfATalvenFile)
{
    TempDir dir;
    SonarFileOptions o = talven(1024, 2048, 30);
    std::string path = open_survey(dir, o, "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    press("readSonarButton");  // the second screen: pings 1024 to 2047
    off_t position = lseek(fp1, 0, SEEK_CUR);
    std::vector<uint8_t> shown(display_data, display_data + 512 * 512);

    std::string out = dir.file("main.raw");
    SaveOutcome s = save_through_dialog("MainSaveImageButton", "MainSaveFileDialog", out);
    EXPECT_TRUE(s.messages.empty());
    EXPECT_EQ(s.dimensions, "Width of saved image = 1024 pixels.\nHeight of saved image = 1024 pixels.\n");
    EXPECT_EQ(s.label, "Image saved in: " + out);
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), position);
    EXPECT_EQ(std::vector<uint8_t>(display_data, display_data + 512 * 512), shown);
    std::string file = file_bytes(path), saved = file_bytes(out);
    ASSERT_EQ(saved.size(), 1024u * 1024u);
    for (int p = 0; p < 1024; p++)
        ASSERT_EQ(saved.compare((size_t)p * 1024, 1024, file, (size_t)(1024 + p) * 1280 + 256, 1024), 0)
            << "ping " << 1024 + p;
    (void)d;
}

TEST(SaveImage, OnePixelZoomAreaPlainAndMagnified)
{
    TempDir dir;
    SonarFileOptions o = talven(1024, 1024, 31);
    std::string path = open_survey(dir, o, "VornButton");
    draw &d = viewer();
    press("readSonarButton");
    open_zoom_window();
    // One display pixel at reducer 2: pings 100, 101, samples 500, 501.
    d.base_x = d.zoom_x = 250;
    d.base_y = d.zoom_y = 50;
    d.magnify = 1;
    do_zoom(&d);
    ASSERT_NE(subimage, nullptr);
    std::string file = file_bytes(path);
    auto at = [&](int ping, int sample) { return file[(size_t)ping * 1280 + 256 + sample]; };
    std::string plain = {at(100, 500), at(100, 501), at(101, 500), at(101, 501)};

    std::string out = dir.file("zoom.raw");
    SaveOutcome s = save_through_dialog("ZoomSaveImageButton", "ZoomSaveFileDialog", out);
    EXPECT_EQ(s.dimensions, "Width of saved image = 2 pixels.\nHeight of saved image = 2 pixels.\n");
    EXPECT_EQ(file_bytes(out), plain);

    press("ZoomMagnify");
    s = save_through_dialog("ZoomSaveImageButton", "ZoomSaveFileDialog", out);
    EXPECT_EQ(s.dimensions, "Width of saved image = 4 pixels.\nHeight of saved image = 4 pixels.");
    std::string block = {plain[0], plain[0], plain[1], plain[1], plain[0], plain[0], plain[1],
                         plain[1], plain[2], plain[2], plain[3], plain[3], plain[2], plain[2],
                         plain[3], plain[3]};
    EXPECT_EQ(file_bytes(out), block);
    press("ZoomDone");
}

// The file dialog would empty the chosen file: the open survey itself,
// under its own name or another link to it, is refused untouched.
TEST(SaveImage, TheOpenSonarFileIsRefused)
{
    TempDir dir;
    std::string path = open_survey(dir, talven(512, 512, 32), "VornButton");
    press("readSonarButton");
    std::string before = file_bytes(path);
    std::string link = dir.file("another-name");
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    for (const std::string &target : {path, link}) {
        SCOPED_TRACE(target);
        SaveOutcome s = save_through_dialog("MainSaveImageButton", "MainSaveFileDialog", target);
        ASSERT_EQ(s.messages.size(), 1u);
        EXPECT_NE(s.messages[0].find("open sonar file"), std::string::npos) << s.messages[0];
        EXPECT_EQ(s.dimensions, "");
        EXPECT_EQ(s.label, "Could not save selected image");
        EXPECT_TRUE(file_bytes(path) == before) << "the survey was changed";
    }
}

// The undo journal beside the survey is the only way back from its edits:
// saving an image onto it, by its name or another link, is refused and
// leaves it as it was.
TEST(SaveImage, TheOpenSurveysUndoJournalIsRefused)
{
    TempDir dir;
    std::string path = open_survey(dir, talven(512, 512, 34), "VornButton");
    press("readSonarButton");
    std::string journal = path + ".undo";
    const std::string held = "journal bytes that must stay";
    {
        FILE *f = std::fopen(journal.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(held.data(), 1, held.size(), f);
        std::fclose(f);
    }
    std::string link = dir.file("journal-link");
    ASSERT_EQ(::link(journal.c_str(), link.c_str()), 0);
    for (const std::string &target : {journal, link}) {
        SCOPED_TRACE(target);
        SaveOutcome s = save_through_dialog("MainSaveImageButton", "MainSaveFileDialog", target);
        ASSERT_EQ(s.messages.size(), 1u);
        EXPECT_NE(s.messages[0].find("undo journal"), std::string::npos) << s.messages[0];
        EXPECT_EQ(s.dimensions, "");
        EXPECT_EQ(s.label, "Could not save selected image");
        EXPECT_EQ(file_bytes(journal), held);
    }
    // Any other file next to it is saved as usual.
    std::string other = dir.file("image.raw");
    SaveOutcome s = save_through_dialog("MainSaveImageButton", "MainSaveFileDialog", other);
    EXPECT_TRUE(s.messages.empty());
    EXPECT_EQ(file_bytes(other).size(), 512u * 512u);
}

TEST(SaveImage, AShortWriteSaysSoAndSavesNothing)
{
    TempDir dir;
    open_survey(dir, talven(512, 512, 33), "VornButton");
    press("readSonarButton");
    SaveOutcome s = save_through_dialog("MainSaveImageButton", "MainSaveFileDialog", "/dev/full");
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0], "Error writing image file.");
    EXPECT_EQ(s.dimensions, "");
    EXPECT_EQ(s.label, "Could not save selected image");
}

}  // namespace
