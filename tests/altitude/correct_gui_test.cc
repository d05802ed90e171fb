// Zoom window, Correct Altitude and Write Altitudes on the running viewer:
// pointer events sent to the zoom area while the correction runs, the
// altitudes of every ping of the area compared with values worked out here,
// and the file compared byte for byte after the write-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <Xm/Text.h>

#include "altitude/altitude.h"
#include "altitude/correction.h"
#include "altitude/written_bytes.h"
#include "files/files.h"
#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "shell/shell.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"
#include "undo/journal.h"
#include "zoom/zoom.h"

using namespace harness;

// The program's syncs of one file fail on cue (linked with --wrap=fsync):
// a write-back whose sync fails is left uncommitted in the undo journal,
// as after a crash, for Undo to roll back.
int failSyncOf = -1;
extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd)
{
    if (fd >= 0 && fd == failSyncOf) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

namespace {

// One pointer event sent to the zoom area, or an action taken at that
// point of the correction.
struct Step {
    int type;         // ButtonPress, MotionNotify, ButtonRelease; 0: only `act`
    unsigned button;  // for presses and releases
    int x, y;
    std::function<void()> act;
};

// Sends the steps to the zoom area one by one from a toolkit timer, so that
// they arrive while the correction reads its events. Before the first step
// it notes the pointer speed and whether the pointer is grabbed.
class PointerScript {
public:
    explicit PointerScript(std::vector<Step> steps) : steps_(std::move(steps))
    {
        timer_ = XtAppAddTimeOut(viewer().topLevelApp, 20, tick, this);
    }
    ~PointerScript()
    {
        if (timer_)
            XtRemoveTimeOut(timer_);
    }
    bool finished() const { return next_ == steps_.size(); }
    int accelNum = -1, accelDenom = -1, threshold = -1;
    bool grabbedWhileTracing = false;

private:
    static void tick(XtPointer self, XtIntervalId *)
    {
        auto *s = static_cast<PointerScript *>(self);
        s->timer_ = 0;
        s->step();
        if (!s->finished())
            s->timer_ = XtAppAddTimeOut(viewer().topLevelApp, 5, tick, s);
    }

    void step()
    {
        Display *dpy = display();
        Window win = XtWindow(require("ZoomArea"));
        if (next_ == 0) {
            XGetPointerControl(dpy, &accelNum, &accelDenom, &threshold);
            grabbedWhileTracing = pointer_grabbed();
        }
        const Step &s = steps_[next_++];
        if (s.act)
            s.act();
        if (s.type == 0)
            return;
        XEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = s.type;
        long mask = 0;
        if (s.type == MotionNotify) {
            ev.xmotion.window = win;
            ev.xmotion.root = DefaultRootWindow(dpy);
            ev.xmotion.x = s.x;
            ev.xmotion.y = s.y;
            ev.xmotion.state = Button1Mask;
            ev.xmotion.same_screen = True;
            mask = Button1MotionMask;
        } else {
            ev.xbutton.window = win;
            ev.xbutton.root = DefaultRootWindow(dpy);
            ev.xbutton.x = s.x;
            ev.xbutton.y = s.y;
            ev.xbutton.button = s.button;
            ev.xbutton.state = s.type == ButtonRelease ? (Button1Mask << (s.button - 1)) : 0;
            ev.xbutton.same_screen = True;
            mask = s.type == ButtonPress ? ButtonPressMask : ButtonReleaseMask;
        }
        XSendEvent(dpy, win, False, mask, &ev);
        XFlush(dpy);
    }

public:
    // True when another client cannot take the pointer.
    static bool pointer_grabbed()
    {
        Display *other = XOpenDisplay(nullptr);
        if (other == nullptr)
            return false;
        int status = XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask,
                                  GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        if (status == GrabSuccess)
            XUngrabPointer(other, CurrentTime);
        XCloseDisplay(other);
        return status == AlreadyGrabbed;
    }

private:
    std::vector<Step> steps_;
    size_t next_ = 0;
    XtIntervalId timer_ = 0;
};

Step press_at(int x, int y, unsigned button = 1) { return {ButtonPress, button, x, y, nullptr}; }
Step move_to(int x, int y) { return {MotionNotify, 0, x, y, nullptr}; }
Step release_at(int x, int y, unsigned button = 1) { return {ButtonRelease, button, x, y, nullptr}; }

// A TALVEN survey of 1024 samples a ping (reducer 2) over a 256 m swath:
// 4 zoom pixels a metre, 8 when magnified twice. Pings 22, 30 and 35 hold
// NaN altitudes, ping 22 a NaN bearing too. Its first screen is read and
// the zoom window shows screen rows 10 to 19 (pings 20 to 39) of columns
// 230 to 299 (140 zoom columns), so the track line is at zoom column 52.
class Correct : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("survey.talven");
        o.pings = 1100;
        o.samples = 1024;
        o.swathWidth = 256;
        o.editTalvenHeader = [](int ping, long_pos_buf *h) {
            if (ping == 22 || ping == 30 || ping == 35)
                h->alt = std::nanf("");
            if (ping == 22)
                h->utm_azi = std::nan("");
        };
        std::string err;
        ASSERT_EQ(write_talven(path.c_str(), o, &err), 0) << err;
        original = file_bytes(path);
        ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
        clearWindow(d.shell, &d);
        d.bitsPerPixel = 0;
        press("VornButton");
        press("readSonarButton");
        ASSERT_EQ(data_reducer, 2);
        for (int k = 0; k < 40; k++)
            before.push_back(scans[k]->alt);
        ASSERT_EQ(before[22], 0.0f) << "NaN shown as 0";
        XChangePointerControl(display(), True, True, 3, 1, 5);
    }

    void zoom(int magnify)
    {
        press("ZoomButton");
        d.base_x = 230;
        d.zoom_x = 299;
        d.base_y = 10;
        d.zoom_y = 19;
        d.magnify = 1;
        do_zoom(&d);
        ASSERT_NE(subimage, nullptr);
        while (d.magnify < magnify)
            press("ZoomMagnify");
        ASSERT_EQ(d.magnify, magnify);
        pump();
    }

    // The pointer speed is what it was before the correction, and nobody
    // holds the pointer.
    void expect_pointer_given_back()
    {
        int num, denom, threshold;
        XGetPointerControl(display(), &num, &denom, &threshold);
        EXPECT_EQ(num, 3);
        EXPECT_EQ(denom, 1);
        EXPECT_EQ(threshold, 5);
        EXPECT_FALSE(PointerScript::pointer_grabbed());
    }

    // The original file with the given pings' altitude fields replaced.
    std::string with_alts(const std::map<int, float> &alts) const
    {
        std::string want = original;
        for (const auto &a : alts)
            want.replace((size_t)a.first * (size_t)sonar_record_size(o) + 60, 4,
                         le_bytes(a.second));
        return want;
    }

    void expect_file(const std::string &want) const
    {
        std::string got = file_bytes(path);
        ASSERT_EQ(got.size(), want.size());
        int wrong = 0;
        for (size_t k = 0; k < got.size() && wrong < 5; k++)
            if (got[k] != want[k]) {
                ADD_FAILURE() << "byte " << k << " (ping " << k / sonar_record_size(o)
                              << ", offset " << k % sonar_record_size(o) << ") differs";
                wrong++;
            }
    }

    draw &d = viewer();
    TempDir dir;
    std::string path, original;
    SonarFileOptions o;
    std::vector<float> before;  // altitudes of screen pings 0 to 39 as shown
};

TEST_F(Correct, StrokesSetEveryPingOfTheirRunAndWriteBackChangesOnlyThoseFields)
{
    zoom(1);
    const int nadir = 52;
    // Zoom row y is ping 20 + y; distances from column 52 at 4 pixels a metre.
    PointerScript script({
        press_at(nadir + 40, 1),       // ping 21: 10 m
        move_to(nadir + 48, 5),        // ping 25: 12 m; 22 to 24 filled
        move_to(nadir - 12, 3),        // up: drawn, not recorded
        move_to(nadir, 9),             // ping 29: on the track, 0 m; 26 to 28 filled
        move_to(nadir - 20, 14),       // ping 34, starboard side: 5 m; 30 to 33 filled
        release_at(nadir + 20, 12),    // ping 32 again: 5 m, above the last point
        press_at(nadir + 8, 17),       // a second stroke: ping 37, 2 m
        release_at(nadir - 12, 18),    // ping 38: 3 m
        release_at(nadir + 80, 18, 3)  // right button: the end
    });
    press("ZoomCorrectPortButton");
    ASSERT_TRUE(script.finished());
    EXPECT_EQ(script.accelNum, 1);
    EXPECT_EQ(script.accelDenom, 2);
    EXPECT_EQ(script.threshold, 1);
    EXPECT_TRUE(script.grabbedWhileTracing);
    expect_pointer_given_back();

    std::map<int, float> want = {{21, 10.0f}, {25, 12.0f}, {29, 0.0f}, {34, 5.0f},
                                 {37, 2.0f}, {38, 3.0f}};
    for (int p = 22; p <= 24; p++)
        want[p] = on_line(1, 10.0f, 5, 12.0f, p - 20);
    for (int p = 26; p <= 28; p++)
        want[p] = on_line(5, 12.0f, 9, 0.0f, p - 20);
    for (int p = 30; p <= 33; p++)
        want[p] = on_line(9, 0.0f, 14, 5.0f, p - 20);
    want[32] = 5.0f;  // the release, after the filling
    for (int k = 0; k < 40; k++) {
        float expected = want.count(k) ? want[k] : before[(size_t)k];
        EXPECT_EQ(scans[k]->alt, expected) << "ping " << k;
    }
    EXPECT_EQ(pending_altitudes().alt.size(), want.size());

    // The strokes are white on the window's backing pixmap; the last
    // segment of a stroke (to the release) is drawn on the window only.
    const int w = 140;
    std::vector<uint8_t> pixmap = read_pixels(d.zoomPixmap, 0, 0, w, 20);
    const uint8_t white = (uint8_t)WhitePixelOfScreen(XtScreen(d.shell));
    EXPECT_EQ(pixmap[(size_t)(1 * w + nadir + 40)], white) << "press point";
    EXPECT_EQ(pixmap[(size_t)(9 * w + nadir)], white) << "a motion's end";
    EXPECT_NE(pixmap[(size_t)(13 * w + nadir)], white) << "release segment on the pixmap";

    off_t position = lseek(fp1, 0, SEEK_CUR);
    {
        Responder r;
        r.acknowledge_messages();
        press("ZoomWriteAlts");
        EXPECT_TRUE(r.seen().empty()) << r.seen()[0].text;
    }
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), position) << "the file position moved";
    // Only the corrected pings' altitude fields differ: pings 30 and 22 had
    // NaN altitudes and were corrected; ping 35's NaN and ping 22's NaN
    // bearing stay in the file.
    expect_file(with_alts(want));
    EXPECT_TRUE(pending_altitudes().alt.empty());
    float alt35;
    std::string now = file_bytes(path);
    std::memcpy(&alt35, now.data() + 35 * sonar_record_size(o) + 60, 4);
    EXPECT_TRUE(std::isnan(alt35));

    // Writing again with nothing corrected says so and changes nothing.
    Responder r;
    r.acknowledge_messages();
    press("ZoomWriteAlts");
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, "No altitudes have been corrected since they were last "
                                "written:\nthe file was not changed.");
    expect_file(with_alts(want));
}

TEST_F(Correct, MagnifiedRowsShareTheirPing)
{
    zoom(2);
    const int nadir = 104;  // (256 - 230) x 2 x 2; 8 pixels a metre
    PointerScript script({
        press_at(nadir + 80, 2),      // row 2, ping 21: 10 m
        move_to(nadir + 96, 3),       // row 3: still ping 21, not recorded
        move_to(nadir + 96, 10),      // row 10, ping 25: 12 m; 22 to 24 filled
        release_at(nadir, 13),        // row 13, ping 26: 0 m
        release_at(0, 0, 3),
    });
    press("ZoomCorrectStbdButton");
    ASSERT_TRUE(script.finished());
    expect_pointer_given_back();
    std::map<int, float> want = {{21, 10.0f}, {25, 12.0f}, {26, 0.0f}};
    for (int p = 22; p <= 24; p++)
        want[p] = on_line(1, 10.0f, 5, 12.0f, p - 20);
    for (int k = 0; k < 40; k++) {
        float expected = want.count(k) ? want[k] : before[(size_t)k];
        EXPECT_EQ(scans[k]->alt, expected) << "ping " << k;
    }
    Responder r;
    r.acknowledge_messages();
    press("ZoomWriteAlts");
    EXPECT_TRUE(r.seen().empty());
    expect_file(with_alts(want));
}

TEST_F(Correct, RightButtonAloneChangesNothing)
{
    zoom(1);
    Window win = XtWindow(require("ZoomArea"));
    PointerScript script({
        press_at(10, 3, 2),      // other buttons start nothing
        move_to(40, 6),          // motion without a stroke: nothing
        release_at(10, 3, 2),
        // The zoom area uncovered while tracing is painted again.
        {0, 0, 0, 0, [win] { XClearArea(display(), win, 0, 0, 0, 0, True); }},
        release_at(40, 6, 3),
    });
    press("ZoomCorrectPortButton");
    ASSERT_TRUE(script.finished());
    expect_pointer_given_back();
    XSync(display(), False);
    EXPECT_EQ(read_pixels(win, 0, 0, 140, 20), read_pixels(d.zoomPixmap, 0, 0, 140, 20))
        << "the uncovered zoom area was not repainted";
    for (int k = 0; k < 40; k++)
        EXPECT_EQ(scans[k]->alt, before[(size_t)k]) << "ping " << k;
    EXPECT_TRUE(pending_altitudes().alt.empty());
    Responder r;
    r.acknowledge_messages();
    press("ZoomWriteAlts");
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(file_bytes(path), original);
}

TEST_F(Correct, ReadOnlyFileIsRefusedAndTheCorrectionsKept)
{
    zoom(1);
    PointerScript script({press_at(92, 4), release_at(92, 4), release_at(92, 4, 3)});
    press("ZoomCorrectPortButton");
    ASSERT_TRUE(script.finished());
    ASSERT_EQ(scans[24]->alt, 10.0f);
    // The same file, open for reading only from here on.
    int readOnly = open(path.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    lseek(readOnly, lseek(fp1, 0, SEEK_CUR), SEEK_SET);
    close(fp1);
    fp1 = readOnly;
    Responder r;
    r.acknowledge_messages();
    press("ZoomWriteAlts");
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, "The file is open for reading only:\nno altitudes were written.");
    EXPECT_EQ(file_bytes(path), original);
    EXPECT_EQ(pending_altitudes().alt.size(), 1u) << "kept to be written later";
}

TEST_F(Correct, ZoomImageGoneMidwayEndsTheCorrectionWithMessage7)
{
    zoom(1);
    Responder r;
    r.acknowledge_messages();
    PointerScript script({
        press_at(92, 1),
        {0, 0, 0, 0, [] { release_image(subimage, sub_sample_sonar); }},
        move_to(100, 5),
    });
    press("ZoomCorrectPortButton");
    ASSERT_TRUE(script.finished());
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, "Please select zoom area on main window.");
    expect_pointer_given_back();
    for (int k = 0; k < 40; k++)
        EXPECT_EQ(scans[k]->alt, before[(size_t)k]) << "nothing committed, ping " << k;
    EXPECT_TRUE(pending_altitudes().alt.empty());
}

TEST_F(Correct, PointerHeldByAnotherProgramRefusesTheTracing)
{
    zoom(1);
    Display *other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask,
                           GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
              GrabSuccess);
    XSync(other, False);
    Responder r;
    r.acknowledge_messages();
    press("ZoomCorrectPortButton");
    XUngrabPointer(other, CurrentTime);
    XCloseDisplay(other);
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, "The pointer could not be held in the zoom area for tracing.\n"
                                "Please make sure the zoom window is showing, then try again.");
    expect_pointer_given_back();
    EXPECT_TRUE(pending_altitudes().alt.empty());
}

TEST_F(Correct, FailedAllocationGivesThePointerBack)
{
    zoom(1);
    altitude_calloc = [](size_t, size_t) -> void * { return nullptr; };
    Responder r;
    r.acknowledge_messages();
    StdoutCapture out;
    press("ZoomCorrectPortButton");
    std::string printed = out.finish();
    altitude_calloc = std::calloc;
    EXPECT_EQ(printed, "allocation failed for new alts\n");
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text,
              "There is not enough memory to correct the altitudes:\nnothing was changed.");
    expect_pointer_given_back();
}

// The checks before a correction, in their order, and the refusals of
// Write Altitudes.
TEST(CorrectChecks, EachRefusalSaysWhyAndChangesNothing)
{
    draw &d = viewer();
    TempDir dir;
    std::string path = dir.file("survey.talven");
    SonarFileOptions o;
    o.pings = 600;
    o.samples = 512;
    ASSERT_EQ(write_talven(path.c_str(), o), 0);
    std::string original = file_bytes(path);

    auto refusal = [&](const char *entry) {
        Responder r;
        r.acknowledge_messages();
        press(entry);
        return r.seen().size() == 1 ? r.seen()[0].text : std::string("(no single message)");
    };
    // No file: message -1 (the position of no file is not 0).
    EXPECT_EQ(refusal("ZoomCorrectPortButton"),
              "A file has not been selected.\nPlease select a file.");
    ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
    press("VornButton");
    // At byte 0, before any screen: message 4.
    EXPECT_EQ(refusal("ZoomCorrectPortButton"), "Please display sonar in window.");
    press("readSonarButton");
    // No zoom image: message 7, for both entries.
    EXPECT_EQ(refusal("ZoomCorrectStbdButton"), "Please select zoom area on main window.");
    EXPECT_EQ(refusal("ZoomWriteAlts"), "Please select zoom area on main window.");
    press("ZoomButton");
    struct {
        int base_x, zoom_x;
        const char *entry, *text;
    } const sides[] = {
        {300, 400, "ZoomCorrectStbdButton", "Starboard image not present in zoom."},
        {100, 200, "ZoomCorrectPortButton", "Port image not present in zoom."},
    };
    for (const auto &s : sides) {
        d.base_x = s.base_x;
        d.zoom_x = s.zoom_x;
        d.base_y = 0;
        d.zoom_y = 5;
        d.magnify = 1;
        do_zoom(&d);
        ASSERT_NE(subimage, nullptr);
        EXPECT_EQ(refusal(s.entry), s.text);
    }
    // A file type without ping headers: refused, the file never written.
    d.fileType = FT_UNDEFINED;
    EXPECT_EQ(refusal("ZoomCorrectStbdButton"),
              "Altitudes can be corrected only in TALVEN and XTF files:\nthis file has no "
              "ping headers.");
    EXPECT_EQ(refusal("ZoomWriteAlts"),
              "Altitudes are written only to TALVEN and XTF files:\nthis file has no ping "
              "headers, so nothing was written.");
    d.fileType = FT_TALVEN;
    EXPECT_FALSE(PointerScript::pointer_grabbed());
    EXPECT_EQ(file_bytes(path), original);
}

// An XTF survey whose range changes inside the zoom area: from ping 30 on
// each side holds 550 samples instead of 512, so those pings' track lies
// 38 zoom columns further right, and a stroke the same distance left of
// each ping's own track gives the same altitude on both sides of the change.
TEST(CorrectXtf, PingsOfAnotherRangeMeasureFromTheirOwnTrack)
{
    draw &d = viewer();
    TempDir dir;
    const std::string path = dir.file("line.xtf");
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = 1100;
    o.samples = 1024;
    o.swathWidth = 256;
    o.xtfRangeChangeAt = 30;
    o.xtfSamplesAfter = 1100;
    std::string err;
    ASSERT_EQ(write_xtf(path.c_str(), o, &err), 0) << err;
    const std::string original = file_bytes(path);
    ASSERT_EQ(sonar_xtf_ping(o, 29).port.numSamples, 512u);
    ASSERT_EQ(sonar_xtf_ping(o, 30).port.numSamples, 550u);
    ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
    clearWindow(d.shell, &d);
    d.bitsPerPixel = 0;
    press("XtfButton");
    press("readSonarButton");
    ASSERT_EQ(data_reducer, 2);
    ASSERT_EQ(swath_width, 256);
    // Screen rows 10 to 19 (pings 20 to 39), columns 230 to 299, 4 zoom
    // pixels a metre: the track at zoom column 52 up to ping 29, at 90 from
    // ping 30 on.
    press("ZoomButton");
    d.base_x = 230;
    d.zoom_x = 299;
    d.base_y = 10;
    d.zoom_y = 19;
    d.magnify = 1;
    do_zoom(&d);
    ASSERT_NE(subimage, nullptr);
    pump();

    PointerScript script({
        press_at(52 - 40, 1),     // ping 21, first range: 10 m
        release_at(52 - 40, 1),
        press_at(90 - 40, 13),    // ping 33, the new range: 10 m
        release_at(90 - 48, 13),  // released on the same ping: 12 m
        press_at(90 - 20, 15),    // ping 35: 5 m
        release_at(90 - 20, 15),
        release_at(90, 17, 3),    // right button: the end
    });
    press("ZoomCorrectPortButton");
    ASSERT_TRUE(script.finished());
    XtfScreenAltitudes *alts = xtf_screen_altitudes(&d);
    ASSERT_NE(alts, nullptr);
    ASSERT_GT(alts->alts.size(), 40u);
    EXPECT_EQ(alts->alts[21], 10.0f);
    EXPECT_EQ(alts->alts[33], 12.0f);
    EXPECT_EQ(alts->alts[35], 5.0f);
    EXPECT_EQ(alts->alts[34], sonar_xtf_ping(o, 34).altitude) << "ping 34 untouched";
    EXPECT_EQ(pending_altitudes().alt.size(), 3u);
    EXPECT_TRUE(file_bytes(path) == original) << "nothing is written before Write";
}

// An XTF survey: port is shown left of the track, and the altitude is the
// SensorPrimaryAltitude of each ping's packet, packets lying wherever the
// navigation and attitude packets between them put them. A stroke on the
// port side (left) of the zoom sets the pings it crosses; the write-back
// changes those fields only, in the file and in the rows the telemetry
// reads, and the undo journal takes it back.
TEST(CorrectXtf, StrokeOnTheLeftSetsPortAltitudesAndOnlyTheirFieldsAreWritten)
{
    draw &d = viewer();
    TempDir dir;
    const std::string path = dir.file("line.xtf");
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = 1100;
    o.samples = 1024;
    o.swathWidth = 256;
    std::string err;
    ASSERT_EQ(write_xtf(path.c_str(), o, &err), 0) << err;
    const std::string original = file_bytes(path);
    ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
    clearWindow(d.shell, &d);
    d.bitsPerPixel = 0;
    press("XtfButton");
    press("readSonarButton");
    ASSERT_EQ(data_reducer, 2);
    ASSERT_EQ(swath_width, 256);
    // Screen rows 10 to 19 (pings 20 to 39), columns 230 to 299: the track
    // at zoom column 52, 4 zoom pixels a metre.
    press("ZoomButton");
    d.base_x = 230;
    d.zoom_x = 299;
    d.base_y = 10;
    d.zoom_y = 19;
    d.magnify = 1;
    do_zoom(&d);
    ASSERT_NE(subimage, nullptr);
    pump();

    const int nadir = 52;
    PointerScript script({
        press_at(nadir - 40, 1),       // ping 21: 10 m
        move_to(nadir - 48, 5),        // ping 25: 12 m; 22 to 24 filled
        release_at(nadir - 48, 5),
        release_at(nadir - 10, 9, 3),  // right button: the end
    });
    press("ZoomCorrectPortButton");
    ASSERT_TRUE(script.finished());
    std::map<int, float> want = {{21, 10.0f}, {25, 12.0f}};
    for (int p = 22; p <= 24; p++)
        want[p] = on_line(1, 10.0f, 5, 12.0f, p - 20);
    // The rows the telemetry reads (every second ping) show the new values.
    const std::vector<XtfPing> &rows = xtf_screen_pings();
    ASSERT_GT(rows.size(), 12u);
    EXPECT_EQ(rows[11].altitude, want[22]);
    EXPECT_EQ(rows[12].altitude, want[24]);
    EXPECT_EQ(rows[10].altitude, sonar_xtf_ping(o, 20).altitude) << "ping 20 untouched";

    {
        Responder r;
        r.acknowledge_messages();
        press("ZoomWriteAlts");
        EXPECT_TRUE(r.seen().empty()) << r.seen()[0].text;
    }
    std::string expected = original;
    for (const auto &a : want)
        expected.replace((size_t)sonar_xtf_ping(o, a.first).altitudeOffset, 4,
                         le_bytes(a.second));
    std::string got = file_bytes(path);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); k++)
        ASSERT_EQ(got[k], expected[k]) << "byte " << k;
    EXPECT_TRUE(pending_altitudes().alt.empty());

    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    UndoResult u = undo_last_edit(path, fd);
    close(fd);
    EXPECT_EQ(u.status, UndoStatus::Done) << undo_result_text(u, false);
    EXPECT_TRUE(file_bytes(path) == original);
    press("ZoomDone");
}


// An XTF line of 512 samples a side whose first screen is read, with the
// zoom window on ten screen rows from `zoomRow` (pings 2 x zoomRow on) of
// columns 230 to 299: the track at zoom column 52, 4 zoom pixels a metre. The viewer
// writes into it and reads it again; what it shows of the altitudes must
// be what the file holds then, not what the reading kept from before.
class XtfLineWritten : public ::testing::Test {
protected:
    void open_line(int pings, int zoomRow)
    {
        firstZoomPing = 2 * zoomRow;
        path = dir.file("line.xtf");
        o.fileType = FT_XTF;
        o.pings = pings;
        o.samples = 1024;
        o.swathWidth = 256;
        std::string err;
        ASSERT_EQ(write_xtf(path.c_str(), o, &err), 0) << err;
        original = file_bytes(path);
        ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
        clearWindow(d.shell, &d);
        d.bitsPerPixel = 0;
        press("XtfButton");
        std::vector<std::string> said = press_answering("readSonarButton");
        ASSERT_TRUE(said.empty()) << said[0];
        ASSERT_EQ(data_reducer, 2);
        press("ZoomButton");
        d.base_x = 230;
        d.zoom_x = 299;
        d.base_y = zoomRow;
        d.zoom_y = zoomRow + 9;
        d.magnify = 1;
        do_zoom(&d);
        ASSERT_NE(subimage, nullptr);
        pump();
    }

    void TearDown() override
    {
        if (widget("ZoomDone") != nullptr)
            press("ZoomDone");
        pending_altitudes().alt.clear();
    }

    // Traces the zoom's pings 1 to 5 (10 m to 12 m) on the port side and
    // ends the correction; the file as it has to be once they are written.
    std::string correct_five_pings()
    {
        PointerScript script({
            press_at(52 - 40, 1),
            move_to(52 - 48, 5),
            release_at(52 - 48, 5),
            release_at(52 - 10, 9, 3),
        });
        press("ZoomCorrectPortButton");
        EXPECT_TRUE(script.finished());
        const int f = firstZoomPing;
        std::map<int, float> alts = {{f + 1, 10.0f}, {f + 5, 12.0f}};
        for (int p = 2; p <= 4; p++)
            alts[f + p] = on_line(1, 10.0f, 5, 12.0f, p);
        std::string want = original;
        for (const auto &a : alts)
            want.replace((size_t)sonar_xtf_ping(o, a.first).altitudeOffset, 4,
                         le_bytes(a.second));
        return want;
    }

    // Presses `button`, answering the messages it shows; their texts but
    // the one a read that meets the end of the file ends with.
    std::vector<std::string> press_answering(const char *button)
    {
        Responder r;
        r.acknowledge_messages();
        press(button);
        pump();
        std::vector<std::string> said;
        for (const SeenDialog &s : r.seen())
            if (s.text != "End of file reached.")
                said.push_back(s.text);
        return said;
    }

    // Reads a screen with nothing said but the end of the file.
    void read_screen()
    {
        std::vector<std::string> said = press_answering("readSonarButton");
        EXPECT_TRUE(said.empty()) << said[0];
    }

    // Go to Ping, `typed` in its dialog; the dialog closed.
    void go_to_ping(const char *typed)
    {
        press("gotoPingButton");
        ASSERT_NE(d.spare, nullptr);
        XmTextSetString(d.spare, const_cast<char *>(typed));
        Widget dialog = XtParent(d.spare);
        press(XtNameToWidget(dialog, "pingButton"));
        press(XtNameToWidget(dialog, "pingCloseButton"));
    }

    // Where what the viewer shows of the screen's altitudes differs from
    // what the file holds now: the values behind the traces (every ping of
    // the screen) and the rows the telemetry reads (every second ping).
    std::string shown_against_file() const
    {
        const std::string now = file_bytes(path);
        auto in_file = [&](long long ping) {
            return now.substr((size_t)sonar_xtf_ping(o, (int)ping).altitudeOffset, 4);
        };
        const size_t pings = (size_t)std::min(o.pings - d.top_ping, 1024);
        XtfScreenAltitudes *a = xtf_screen_altitudes(&d);
        if (a == nullptr || a->alts.size() != pings)
            return "the screen's altitudes are not all there";
        std::string out;
        for (size_t k = 0; k < a->alts.size(); k++)
            if (le_bytes(a->alts[k]) != in_file(a->first + (long long)k))
                out += "trace of ping " + std::to_string(a->first + (long long)k) + " shows " +
                       std::to_string(a->alts[k]) + "; ";
        const std::vector<XtfPing> &rows = xtf_screen_pings();
        if (rows.size() != pings / 2)
            return out + "the screen has " + std::to_string(rows.size()) + " rows";
        for (size_t r = 0; r < rows.size(); r++)
            if (le_bytes(rows[r].altitude) != in_file(a->first + 2 * (long long)r))
                out += "telemetry row " + std::to_string(r) + " shows " +
                       std::to_string(rows[r].altitude) + "; ";
        return out;
    }

    draw &d = viewer();
    TempDir dir;
    std::string path, original;
    SonarFileOptions o;
    int firstZoomPing = 0;
};

// A short line, the whole file (about 90 KiB) inside the bytes the reading
// keeps and its 60 pings inside the ping records the index keeps: Write
// Altitudes, the screen read again, then Undo Last Edit (which reads it
// again itself). Each time the traces and the telemetry show what the
// file holds.
TEST_F(XtfLineWritten, ShortLineShowsTheFileAfterWriteAndAfterUndo)
{
    open_line(60, 10);
    ASSERT_LT(original.size(), 256u * 1024u);
    const std::string corrected = correct_five_pings();
    EXPECT_EQ(shown_against_file().find("trace of ping 21"), 0u)
        << "the correction is shown before it is written";
    std::vector<std::string> said = press_answering("ZoomWriteAlts");
    EXPECT_TRUE(said.empty()) << said[0];
    ASSERT_TRUE(file_bytes(path) == corrected);
    EXPECT_EQ(shown_against_file(), "") << "just after Write";
    rewind_to_screen(&d);
    read_screen();
    EXPECT_EQ(shown_against_file(), "") << "the screen read again after Write";

    said = press_answering("UndoLastEditButton");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("The altitude write-back of ", 0), 0u) << said[0];
    ASSERT_TRUE(file_bytes(path) == original);
    EXPECT_EQ(shown_against_file(), "") << "after Undo";
}

// A line of two screens (about 1.4 MiB), corrected on pings 801 to 805:
// Write, Go to Ping 800 and its screen read, then Undo. Those pings lie
// in the 256 ping records the index kept from before the write.
TEST_F(XtfLineWritten, LongerLineShowsTheFileAfterGoToPingAndAfterUndo)
{
    open_line(1100, 400);
    const std::string corrected = correct_five_pings();
    std::vector<std::string> said = press_answering("ZoomWriteAlts");
    EXPECT_TRUE(said.empty()) << said[0];
    ASSERT_TRUE(file_bytes(path) == corrected);
    press("ZoomDone");
    go_to_ping("800");
    read_screen();
    ASSERT_EQ(d.top_ping, 800);
    EXPECT_EQ(shown_against_file(), "") << "the screen of ping 800 read after Write";

    said = press_answering("UndoLastEditButton");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("The altitude write-back of ", 0), 0u) << said[0];
    ASSERT_TRUE(file_bytes(path) == original);
    EXPECT_EQ(shown_against_file(), "") << "after Undo";
}

// A write-back whose sync fails stays in the undo journal as cut short;
// its corrections, discarded, give way to a screen read from the file
// (which then holds them). Undo Last Edit meets the edit cut short and asks;
// Roll Back puts the old bytes back and reads the screen again.
TEST_F(XtfLineWritten, ShortLineShowsTheFileAfterRollBack)
{
    open_line(60, 10);
    const std::string corrected = correct_five_pings();
    failSyncOf = fp1;
    std::vector<std::string> said = press_answering("ZoomWriteAlts");
    failSyncOf = -1;
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("The altitudes could not be made safe on disk", 0), 0u) << said[0];
    ASSERT_TRUE(file_bytes(path) == corrected) << "the fields went in before the sync";
    ASSERT_EQ(pending_altitudes().alt.size(), 5u);

    rewind_to_screen(&d);
    {
        Responder r;
        bool asked = false;
        r.on("UnsavedAltitudesDialog", [&](Widget dialog) {
            asked = true;
            press(XtNameToWidget(XtNameToWidget(dialog, "MessageBox"), "Discard"));
        });
        r.acknowledge_messages();
        press("readSonarButton");
        pump();
        EXPECT_TRUE(asked);
    }
    EXPECT_TRUE(pending_altitudes().alt.empty());
    EXPECT_EQ(shown_against_file(), "") << "the screen read again after the failed sync";

    bool askedRollBack = false;
    {
        Responder r;
        r.on("RollBackDialog", [&](Widget dialog) {
            askedRollBack = true;
            press_in(dialog, "OK");
        });
        r.acknowledge_messages();
        press("UndoLastEditButton");
        pump();
    }
    EXPECT_TRUE(askedRollBack);
    ASSERT_TRUE(file_bytes(path) == original);
    EXPECT_EQ(shown_against_file(), "") << "after Roll Back";
}

}  // namespace
