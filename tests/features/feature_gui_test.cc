// Feature removal through the real toolkit: what is refused before the
// parameter dialog opens, the dialog, and picking in the zoom window. The
// picking reads raw events from the display; the tests queue the gesture
// (presses, motions, releases) ahead of anything the server sends, then
// press Ok, as a person would have done it with the pointer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xutil.h>

#include "display/display.h"
#include "features/filter.h"
#include "files/files.h"
#include "harness/gui_harness.h"
#include "harness/placed.h"
#include "harness/temp_dir.h"
#include "shell/shell.h"
#include "sonarfile/fixtures.h"
#include "reference_filter.h"
#include "tools/mkfile/sonarwriter.h"
#include "zoom/zoom.h"

using namespace harness;

namespace {

// Writes a survey, opens it as `typeButton` and reads its first screen.
std::string open_and_read(const TempDir &dir, const SonarFileOptions &o, const char *typeButton)
{
    std::string path = dir.file("survey");
    std::string err;
    EXPECT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    draw &d = viewer();
    EXPECT_TRUE(open_sonar_file(&d, path.c_str()));
    d.bitsPerPixel = 0;
    press(typeButton);
    press("readSonarButton");
    pump();
    return path;
}

// Presses Feature Remove and returns the texts of the message boxes that
// came up (each acknowledged); no parameter dialog may come up.
std::vector<std::string> messages_of_feature_remove()
{
    Responder r;
    r.acknowledge_messages();
    bool dialog = false;
    r.on("FeatureRemoveDialog", [&](Widget w) {
        dialog = true;
        press_in(w, "CancelButton");
    });
    press("FeatureRemoveButton");
    pump();
    EXPECT_FALSE(dialog) << "the parameter dialog came up";
    std::vector<std::string> texts;
    for (const SeenDialog &s : r.seen())
        texts.push_back(s.text);
    return texts;
}

TEST(FeatureRemoveGui, RefusedBeforeAnyDialog)
{
    TempDir dir;
    SonarFileOptions eight;
    eight.pings = 600;
    eight.samples = 512;
    SonarFileOptions sixteen;
    sixteen.fileType = FT_QMIPS;
    sixteen.bitsPerPixel = 16;
    sixteen.pings = 600;
    sixteen.samples = 512;

    // No file open.
    fp1 = -1;
    EXPECT_EQ(messages_of_feature_remove(),
              std::vector<std::string>{"A file has not been selected.\nPlease select a file."});

    // An 8-bit file, but no zoom image to pick in.
    std::string path = open_and_read(dir, eight, "VornButton");
    std::vector<unsigned char> before = read_all(path);
    EXPECT_EQ(messages_of_feature_remove(),
              std::vector<std::string>{"Please select zoom area on main window."});

    // The same file open read-only (as File, Retrieve opens a file it may
    // not write): refused at once, where the run would otherwise go
    // through the whole file changing nothing.
    int writable = fp1;
    fp1 = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fp1, 0);
    EXPECT_EQ(messages_of_feature_remove(), std::vector<std::string>{FILTER_MSG_READ_ONLY});
    close(fp1);
    fp1 = writable;
    EXPECT_TRUE(read_all(path) == before);

    // 16-bit samples.
    TempDir other;
    std::string qmips = open_and_read(other, sixteen, "QmipsButton");
    ASSERT_EQ(viewer().bitsPerPixel, 16);
    before = read_all(qmips);
    EXPECT_EQ(messages_of_feature_remove(), std::vector<std::string>{FILTER_MSG_16_BIT});
    EXPECT_TRUE(read_all(qmips) == before);
}


// Image, Zoom on the screen shown, with the rectangle (x0, y0)-(x1, y1);
// the zoom window is moved off the main window, whose pixels are read back.
void zoom_on(int x0, int y0, int x1, int y1)
{
    draw &d = viewer();
    if (is_sensitive("ZoomButton"))
        press("ZoomButton");
    XMoveWindow(display(), XtWindow(require("ZoomDialog")), 640, 0);
    pump();
    d.base_x = x0;
    d.base_y = y0;
    d.zoom_x = x1;
    d.zoom_y = y1;
    d.magnify = 1;
    do_zoom(&d);
    pump();
}

TEST(FeatureRemoveGui, NotAvailableForXtfFiles)
{
    // 8-bit samples, writable, with a zoom image to pick in: everything
    // but the type would let the dialog open.
    TempDir dir;
    SonarFileOptions xtf;
    xtf.fileType = FT_XTF;
    xtf.pings = 600;
    xtf.samples = 512;
    std::string survey = open_and_read(dir, xtf, "XtfButton");
    ASSERT_EQ(viewer().fileType, FT_XTF);
    ASSERT_EQ(viewer().bitsPerPixel, 8);
    const std::vector<unsigned char> before = read_all(survey);
    zoom_on(100, 10, 400, 30);
    ASSERT_NE(subimage, nullptr);
    EXPECT_EQ(messages_of_feature_remove(), std::vector<std::string>{FILTER_MSG_XTF});
    EXPECT_TRUE(read_all(survey) == before) << "the XTF file changed";
    press("ZoomDone");
    pump();
}

using Point = std::array<int, 2>;

// A raw pointer event on the zoom window, as the server would send it.
XEvent pointer_event(int type, unsigned button, Point p)
{
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.xany.display = display();
    ev.xany.window = XtWindow(require("ZoomArea"));
    if (type == MotionNotify) {
        ev.xmotion.x = p[0];
        ev.xmotion.y = p[1];
        ev.xmotion.state = Button1Mask;
        ev.xmotion.same_screen = True;
    } else {
        ev.xbutton.x = p[0];
        ev.xbutton.y = p[1];
        ev.xbutton.button = button;
        ev.xbutton.same_screen = True;
    }
    return ev;
}

// Queues `events` at the head of the display's queue, in order.
void queue_events(std::vector<XEvent> events)
{
    XSync(display(), False);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        XPutBackEvent(display(), &*it);
}

// Buttons 2 and 3 pressed and released (they end nothing), then button 1
// pressed at `press`, moved, and released at `release`.
std::vector<XEvent> pick_gesture(Point press, Point release)
{
    return {pointer_event(ButtonPress, Button2, {3, 3}),
            pointer_event(MotionNotify, Button2, {9, 4}),
            pointer_event(ButtonRelease, Button2, {9, 4}),
            pointer_event(ButtonPress, Button3, {12, 5}),
            pointer_event(ButtonRelease, Button3, {12, 5}),
            pointer_event(ButtonPress, Button1, press),
            pointer_event(MotionNotify, Button1, {(press[0] + release[0]) / 2, press[1]}),
            pointer_event(ButtonRelease, Button1, release)};
}

struct Answers {
    std::string width, height, replace;  // typed into the dialog
    std::vector<XEvent> gesture;         // queued before Ok is pressed
    const char *confirm = "OK";          // button pressed in the confirmation
};

// What one Feature Remove showed.
struct Shown {
    bool dialog = false;
    std::string replaceDefault, widthDefault, heightDefault;
    std::vector<std::string> labels;
    bool besideZoom = false;
    std::string placement;
    std::string question;
    std::vector<std::string> messages;
};

Shown feature_remove(const Answers &a)
{
    Shown shown;
    Responder r;
    r.on("FeatureRemoveDialog", [&](Widget dialog) {
        shown.dialog = true;
        shown.widthDefault = field_text(XtNameToWidget(dialog, "*FilterWidthText"));
        shown.heightDefault = field_text(XtNameToWidget(dialog, "*FilterHeightText"));
        shown.replaceDefault = field_text(XtNameToWidget(dialog, "*PixelReplaceText"));
        for (const char *label : {"*FilterLabel", "*FilterWidthLabel", "*FilterHeightLabel",
                                  "*PixelReplaceLabel", "*CancelButton", "*DoneButton"})
            shown.labels.push_back(text_of(XtNameToWidget(dialog, label)));
        ::testing::AssertionResult beside =
            harness::placed_beside(viewer(), dialog, require("ZoomDialog"));
        shown.besideZoom = beside;
        shown.placement = beside.message();
        type_text(XtNameToWidget(dialog, "*FilterWidthText"), a.width);
        type_text(XtNameToWidget(dialog, "*FilterHeightText"), a.height);
        type_text(XtNameToWidget(dialog, "*PixelReplaceText"), a.replace);
        if (a.gesture.empty()) {
            press_in(dialog, "CancelButton");
            return;
        }
        queue_events(a.gesture);
        press_in(dialog, "DoneButton");
        // Sizes refused leave the dialog up: it is then cancelled.
        if (widget("FeatureRemoveDialog") != nullptr &&
            XtIsRealized(widget("FeatureRemoveDialog")) && !shown.messages.empty())
            press_in(dialog, "CancelButton");
    });
    r.on("CheckDialog", [&](Widget dialog) {
        shown.question = text_of(XtNameToWidget(dialog, "CheckBox"), XmNmessageString);
        press_in(dialog, a.confirm);
    });
    r.on("MessageDialog", [&](Widget dialog) {
        shown.messages.push_back(text_of(XtNameToWidget(dialog, "MessageBox"), XmNmessageString));
        press_message_ok(dialog);
    });
    press("FeatureRemoveButton");
    pump();
    return shown;
}

SurveyLayout talven_geometry(const SonarFileOptions &o)
{
    return record_layout(FT_TALVEN, 0, sonar_record_size(o), 256, o.samples, 8);
}

TEST(FeatureRemoveGui, PickingFiltersTheFileAndRestoresTheWindows)
{
    TempDir dir;
    SonarFileOptions o;
    o.samples = 1024;  // data_reducer 2, no black band
    o.pings = 1300;
    std::string path = open_and_read(dir, o, "VornButton");
    {
        Responder r;  // the second screen, pings 1024 on, ends the file
        r.acknowledge_messages();
        press("readSonarButton");
        pump();
    }
    draw &d = viewer();
    ASSERT_EQ(d.top_ping, 1024);
    ASSERT_EQ(data_reducer, 2);
    zoom_on(200, 10, 260, 60);  // samples 400 to 521
    ASSERT_NE(subimage, nullptr);
    const std::vector<uint8_t> mainBefore = read_pixels(XtWindow(d.graphics), 0, 0, 512, 512);
    const std::vector<uint8_t> zoomBefore = read_pixels(d.zoomPixmap, 0, 0, 122, 102);

    // Released at zoom column 45: screen column 45 / 2 + 200 = 222, sample
    // 444; row 30 of the zoom image gives the value shown.
    const Point release{45, 30};
    const int sample = 444;
    const int pixel = (int)XGetPixel(subimage, release[0], release[1]);
    std::string want = dir.file("want");
    {
        std::vector<unsigned char> bytes = read_all(path);
        int fd = open(want.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
    }
    FilterParams params{5, 3, sample, 3};
    ASSERT_EQ(reference_filter(want, talven_geometry(o), params), 1300 - 3);

    Answers a{"5", "3", "3", pick_gesture({20, 50}, release), "OK"};
    Shown shown = feature_remove(a);

    ASSERT_TRUE(shown.dialog);
    EXPECT_EQ(shown.widthDefault, "");
    EXPECT_EQ(shown.heightDefault, "");
    EXPECT_EQ(shown.replaceDefault, "1");
    EXPECT_EQ(shown.labels, (std::vector<std::string>{"Pixel Replacement Parameters:", "Width: ",
                                                      "Height: ", "Number of pixels to replace: ",
                                                      "Cancel", "Ok"}));
    // Beside the zoom dialog, on the screen, off it and the main display.
    EXPECT_TRUE(shown.besideZoom) << shown.placement;

    char question[160];
    std::snprintf(question, sizeof question,
                  "Pixel location is: %03d, DN value is: %03d\nOk to filter and replace "
                  "selected pixels?",
                  sample, (int)((pixel - 192) / 63.0 * 255.0));
    EXPECT_EQ(shown.question, question);
    EXPECT_TRUE(shown.messages.empty()) << shown.messages[0];

    EXPECT_TRUE(read_all(path) == read_all(want)) << "the file is not what the rule gives";
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 1024LL * sonar_record_size(o))
        << "the file is not left at the screen's first ping";
    EXPECT_EQ(widget("FeatureRemoveDialog"), nullptr);
    EXPECT_EQ(widget("CheckDialog"), nullptr);
    EXPECT_EQ(widget("StatusDialog"), nullptr);
    EXPECT_EQ(doingEvent, 0);
    // The marker is gone from the main display and the read-out from the
    // zoom window; the images on screen are as they were.
    pump();
    EXPECT_TRUE(read_pixels(XtWindow(d.graphics), 0, 0, 512, 512) == mainBefore);
    EXPECT_TRUE(read_pixels(XtWindow(require("ZoomArea")), 0, 0, 122, 102) == zoomBefore);

    // The next Read shows the same screen again, now filtered.
    Responder r;
    r.acknowledge_messages();
    press("readSonarButton");
    pump();
    EXPECT_EQ(d.top_ping, 1024);
}

TEST(FeatureRemoveGui, CancelWrongSizesAndBadPicksChangeNothing)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_QMIPS;
    o.samples = 400;  // data_reducer 1, a band of 56 black columns each side
    o.pings = 700;
    std::string path = open_and_read(dir, o, "QmipsButton");
    zoom_on(40, 10, 120, 50);  // columns 40 to 55 are black band
    ASSERT_NE(subimage, nullptr);
    const std::vector<unsigned char> before = read_all(path);
    const Point inside{30, 20};  // screen column 70: sample 14

    struct Case {
        const char *name;
        Answers answers;
        std::vector<std::string> messages;
        bool asked;  // the confirmation came up
    } cases[] = {
        {"cancelled dialog", {"5", "3", "1", {}, "OK"}, {}, false},
        {"width not a number", {"abc", "3", "1", pick_gesture({30, 20}, inside), "OK"},
         {"The width must be a whole number."}, false},
        {"height with trailing text", {"5", "3x", "1", pick_gesture({30, 20}, inside), "OK"},
         {"The height must be a whole number."}, false},
        {"pixels not a number", {"5", "3", "", pick_gesture({30, 20}, inside), "OK"},
         {"The number of pixels to replace must be a whole number."}, false},
        {"width 1", {"1", "3", "1", pick_gesture({30, 20}, inside), "OK"},
         {"The filter width must be at least 2 samples."}, false},
        {"height 0", {"5", "0", "1", pick_gesture({30, 20}, inside), "OK"},
         {"The filter height must be at least 1 ping."}, false},
        // A whole number too large for any size is told as such.
        {"width beyond any int", {"99999999999", "3", "1", pick_gesture({30, 20}, inside), "OK"},
         {"The filter width is wider than a ping's samples."}, false},
        {"confirmation cancelled", {"5", "3", "1", pick_gesture({30, 20}, inside), "Cancel"},
         {}, true},
        {"pick in the black band", {"5", "3", "1", pick_gesture({30, 20}, {5, 20}), "OK"},
         {"The picked position is outside the sonar data: pick a column inside the data band."},
         false},
        // Screen column 56, sample 0: a run of 3 would start at sample -1.
        {"run past the left edge", {"5", "3", "3", pick_gesture({30, 20}, {16, 20}), "OK"},
         {"The pixels to replace reach past the edge of the sonar data: pick further in or "
          "replace fewer pixels."},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Shown shown = feature_remove(c.answers);
        EXPECT_TRUE(shown.dialog);
        EXPECT_EQ(shown.messages, c.messages);
        EXPECT_EQ(!shown.question.empty(), c.asked);
        EXPECT_EQ(widget("FeatureRemoveDialog"), nullptr);
        EXPECT_EQ(doingEvent, 0);
        EXPECT_TRUE(read_all(path) == before);
        // Whatever was queued and not taken is dropped before the next case.
        XSync(display(), True);
        pump();
    }
}
// The zoom window closed while the dialog is up: the dialog goes with it
// or, when Ok is still pressed, nothing is picked from a window that is
// gone; the file is not touched.
TEST(FeatureRemoveGui, ZoomWindowClosedUnderTheDialog)
{
    TempDir dir;
    SonarFileOptions o;
    o.samples = 512;
    o.pings = 600;
    std::string path = open_and_read(dir, o, "VornButton");
    zoom_on(100, 10, 150, 40);
    ASSERT_NE(subimage, nullptr);
    const std::vector<unsigned char> before = read_all(path);
    std::vector<std::string> messages;
    Responder r;
    r.on("MessageDialog", [&](Widget dialog) {
        messages.push_back(text_of(XtNameToWidget(dialog, "MessageBox"), XmNmessageString));
        press_message_ok(dialog);
    });
    r.on("FeatureRemoveDialog", [&](Widget dialog) {
        type_text(XtNameToWidget(dialog, "*FilterWidthText"), "5");
        type_text(XtNameToWidget(dialog, "*FilterHeightText"), "3");
        press("ZoomDone");
        if (widget("FeatureRemoveDialog") != nullptr)
            press_in(dialog, "DoneButton");
    });
    press("FeatureRemoveButton");
    pump();
    EXPECT_TRUE(messages.empty() ||
                messages == std::vector<std::string>{"Please select zoom area on main window."});
    EXPECT_EQ(widget("FeatureRemoveDialog"), nullptr);
    EXPECT_EQ(doingEvent, 0);
    EXPECT_TRUE(read_all(path) == before);
}

}  // namespace
