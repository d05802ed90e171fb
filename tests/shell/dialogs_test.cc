// Numbered messages and the progress dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <Xm/MessageB.h>

#include "harness/gui_harness.h"
#include "harness/placed.h"
#include "harness/temp_dir.h"
#include "shell/question.h"
#include "shell/shell.h"

using namespace harness;

namespace {

// The program raising its own conditions: each case sets the viewer up,
// presses the entry a user would press and reads the box that comes up.
// A call site naming the wrong message, or a table row with a wrong text
// or symbol, shows here.
TEST(MessageDisplay, ConditionsOfTheProgramShowTheirTextAndSymbol)
{
    draw &d = viewer();
    TempDir tmp;
    const std::string zeros = tmp.file("zeros.dat");
    {
        std::vector<char> bytes(4096, 0);
        FILE *f = std::fopen(zeros.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    struct {
        const char *what;
        bool fileOpen;
        int fileType;
        const char *entry;
        const char *text;
        int dialogType;
    } const cases[] = {
        {"Read with no file open", false, FT_TALVEN, "readSonarButton",
         "A file has not been selected.\nPlease select a file.", XmDIALOG_ERROR},
        {"Read before a file type is chosen", true, FT_NONE, "readSonarButton",
         "Need to select the sonar file type (File button).", XmDIALOG_INFORMATION},
        {"Equalize with no screen read", true, FT_TALVEN, "MainEqualize",
         "Please display sonar in window.", XmDIALOG_INFORMATION},
        {"Read of zeros as TALVEN", true, FT_TALVEN, "readSonarButton",
         "File type is not TALVEN, please reselect.", XmDIALOG_ERROR},
        {"Read of zeros as RASTER", true, FT_RASTER, "readSonarButton",
         "File type is not RASTER, please reselect.", XmDIALOG_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fp1 = c.fileOpen ? open(zeros.c_str(), O_RDONLY) : -1;
        d.fileType = c.fileType;
        d.bitsPerPixel = 0;
        Responder r;
        bool onlyOk = false;
        r.on("MessageDialog", [&](Widget dialog) {
            Widget box = XtNameToWidget(dialog, "MessageBox");
            onlyOk = !XtIsManaged(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON)) &&
                     !XtIsManaged(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
            press_message_ok(dialog);
        });
        press(c.entry);
        if (fp1 != -1)
            close(fp1);
        fp1 = -1;
        d.fileType = FT_NONE;
        ASSERT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(r.seen()[0].text, c.text);
        EXPECT_EQ(r.seen()[0].dialogType, c.dialogType);
        EXPECT_TRUE(r.seen()[0].okManaged);
        EXPECT_TRUE(onlyOk);
        EXPECT_EQ(widget("MessageDialog"), nullptr) << "dialog left behind";
    }
}

TEST(MessageDisplay, CodesWithoutATextShowAnEmptyBoxThatWaitsForOk)
{
    draw &d = viewer();
    for (int code : {1, 17, 999}) {
        SCOPED_TRACE(code);
        Responder r;
        r.on("MessageDialog", [&](Widget dialog) { press_message_ok(dialog); });
        message_display(&d, code);
        ASSERT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(r.seen()[0].text, "");
        EXPECT_EQ(r.seen()[0].dialogType, XmDIALOG_MESSAGE);
        EXPECT_TRUE(r.seen()[0].okManaged);
        EXPECT_EQ(widget("MessageDialog"), nullptr);
    }
}

TEST(MessageDisplay, Code11FlashesWithoutButtonsAndDoesNotWait)
{
    draw &d = viewer();
    // A zero timeout fires inside the message's short event loop.
    struct Seen {
        bool found = false;
        bool okManaged = true;
        std::string text = "unset";
    } seen;
    XtAppAddTimeOut(d.topLevelApp, 0, [](XtPointer p, XtIntervalId *) {
        auto *s = static_cast<Seen *>(p);
        Widget box = widget("MessageDialog*MessageBox");
        if (box == nullptr)
            return;
        s->found = true;
        s->okManaged = XtIsManaged(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
        s->text = text_of(box, XmNmessageString);
    }, &seen);
    message_display(&d, MSG_FLASH);
    EXPECT_TRUE(seen.found);
    EXPECT_FALSE(seen.okManaged);
    EXPECT_EQ(seen.text, "");
    EXPECT_EQ(widget("MessageDialog"), nullptr);
}

TEST(MessageDisplay, RefreshesLowCellsAndKeepsRampWhileUsingPrivateColormap)
{
    draw &d = viewer();
    Display *dpy = display();
    // Disturb a low cell and remember a ramp cell.
    XColor low;
    low.pixel = 5;
    low.red = 1234;
    low.green = 2345;
    low.blue = 3456;
    low.flags = DoRed | DoGreen | DoBlue;
    XStoreColor(dpy, d.graphics_colormap, &low);
    XColor def;
    def.pixel = 5;
    XQueryColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &def);

    Colormap dialogColormap = 0;
    Responder r;
    r.on("MessageDialog", [&](Widget dialog) {
        XWindowAttributes attrs;
        XGetWindowAttributes(dpy, XtWindow(dialog), &attrs);
        dialogColormap = attrs.colormap;
        press_message_ok(dialog);
    });
    message_display(&d, MSG_READ_ONLY);

    XColor after;
    after.pixel = 5;
    XQueryColor(dpy, d.graphics_colormap, &after);
    EXPECT_EQ(after.red, def.red);
    EXPECT_EQ(after.green, def.green);
    EXPECT_EQ(after.blue, def.blue);
    XColor ramp;
    ramp.pixel = 254;
    XQueryColor(dpy, d.graphics_colormap, &ramp);
    EXPECT_EQ(ramp.red, 248 * 257);
    EXPECT_EQ(dialogColormap, d.graphics_colormap);
}

// The two cut-offs of the dialogs' colour refresh: cells below the cut
// come again from the default colormap, cells from it on keep what the
// private colormap holds (the red cell, the grey ramp, and with the
// confirmation's cut also 128 to 190).
TEST(DialogColours, RefreshCopiesOnlyTheCellsBelowItsCut)
{
    draw &d = viewer();
    Display *dpy = display();
    Colormap def = DefaultColormap(dpy, DefaultScreen(dpy));
    const int probes[] = {5, 127, 128, 189, 190, 191, 254};
    struct {
        int lowCells;
        std::set<int> refreshed;
    } const cases[] = {
        // The markers' green (190), the red (191) and the ramp stay.
        {kDialogLowCells, {5, 127, 128, 189}},
        {kConfirmationLowCells, {5, 127}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lowCells);
        // Mark every probed cell with a colour the default map does not
        // hold (the server keeps it at its own precision: read it back).
        std::vector<XColor> original, mark;
        for (int cell : probes) {
            XColor x;
            x.pixel = (unsigned long)cell;
            XQueryColor(dpy, d.graphics_colormap, &x);
            original.push_back(x);
            x.red = (unsigned short)(20000 + 100 * cell);
            x.green = 40000;
            x.blue = 60000;
            x.flags = DoRed | DoGreen | DoBlue;
            XStoreColor(dpy, d.graphics_colormap, &x);
            XQueryColor(dpy, d.graphics_colormap, &x);
            mark.push_back(x);
            XColor inDefault;
            inDefault.pixel = (unsigned long)cell;
            XQueryColor(dpy, def, &inDefault);
            ASSERT_FALSE(inDefault.red == x.red && inDefault.green == x.green &&
                         inDefault.blue == x.blue)
                << "cell " << cell << " cannot be told apart";
        }
        refresh_colormap(&d, c.lowCells);
        for (size_t k = 0; k < std::size(probes); k++) {
            int cell = probes[k];
            XColor got, want = mark[k];
            got.pixel = want.pixel = (unsigned long)cell;
            XQueryColor(dpy, d.graphics_colormap, &got);
            if (c.refreshed.count(cell))
                XQueryColor(dpy, def, &want);
            EXPECT_EQ(got.red, want.red) << "cell " << cell;
            EXPECT_EQ(got.green, want.green) << "cell " << cell;
            EXPECT_EQ(got.blue, want.blue) << "cell " << cell;
        }
        // The cells as they were, for the next case and test.
        for (XColor &x : original) {
            x.flags = DoRed | DoGreen | DoBlue;
            XStoreColor(dpy, d.graphics_colormap, &x);
        }
    }
}

TEST(MessageDisplay, OtherEventsAreHandledWhileAMessageWaits)
{
    draw &d = viewer();
    // Paint the backing pixmap white in one corner and blank the window;
    // an exposure during the wait must copy the pixmap back.
    Display *dpy = display();
    XSetForeground(dpy, d.main_gc, WhitePixelOfScreen(XtScreen(d.shell)));
    XFillRectangle(dpy, d.imagePixmap, d.main_gc, 0, 0, 16, 16);
    XClearWindow(dpy, XtWindow(d.graphics));
    pump();

    std::vector<uint8_t> during;
    Responder r;
    r.on("MessageDialog", [&](Widget dialog) {
        XClearArea(dpy, XtWindow(d.graphics), 0, 0, 0, 0, True);
        XSync(dpy, False);
        // Let the wait loop handle the exposure before answering: X events
        // only (the responder's timer stays out), until the corner shows
        // the pixmap again or a deadline passes. The exposure can sit
        // behind the dialog's own mapping and placement events, however
        // many a loaded server delivers first.
        const unsigned long white = WhitePixelOfScreen(XtScreen(d.shell));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            while (XtAppPending(d.topLevelApp) & XtIMXEvent)
                XtAppProcessEvent(d.topLevelApp, XtIMXEvent);
            during = read_pixels(XtWindow(d.graphics), 0, 0, 1, 1);
            if ((during.size() == 1 && during[0] == white) ||
                std::chrono::steady_clock::now() > deadline)
                break;
            XSync(dpy, False);
            usleep(2000);
        }
        press_message_ok(dialog);
    });
    message_display(&d, MSG_NO_SONAR_SHOWN);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0], WhitePixelOfScreen(XtScreen(d.shell)));
    XSetForeground(dpy, d.main_gc, BlackPixelOfScreen(XtScreen(d.shell)));
    XFillRectangle(dpy, d.imagePixmap, d.main_gc, 0, 0, 16, 16);
    XSetForeground(dpy, d.main_gc, WhitePixelOfScreen(XtScreen(d.shell)));
}

TEST(Progress, BarXIsTheTruncatedShareOfTheWidth)
{
    struct {
        int width, scans, counter, x;
    } const cases[] = {
        {300, 1024, 0, 0},    {300, 1024, 1, 0},      {300, 1024, 4, 1},
        {300, 1024, 512, 150}, {300, 1024, 1023, 299}, {300, 1024, 1024, 300},
        {300, 0, 5, 0},       // no work at all: no division by zero
        {300, 7, -3, 0},      // nonsense counters stay on the bar's left edge
    };
    for (const auto &c : cases)
        EXPECT_EQ(progress_x(c.width, c.scans, c.counter), c.x)
            << c.width << " " << c.scans << " " << c.counter;
}

TEST(Progress, DialogIsBesideTheDisplayWithA300By25BarAndDrawsLines)
{
    draw &d = viewer();
    pump();
    ProgressBar progress = progress_begin(&d, d.shell, "Reading data...");
    Widget dialog = require("StatusDialog");
    Widget bar = require("StatusDialog*DrawProgress");
    ASSERT_TRUE(dialog && bar);
    EXPECT_EQ(progress.dialog, dialog);
    EXPECT_EQ(progress.area, bar);
    EXPECT_EQ(XtParent(dialog), d.shell);
    EXPECT_EQ(text_of(require("StatusDialog*StatusMessage")), "Reading data...");

    Dimension bw = 0, bh = 0;
    XtVaGetValues(bar, XmNwidth, &bw, XmNheight, &bh, NULL);
    EXPECT_EQ(bw, 300);
    EXPECT_EQ(bh, 25);

    pump();
    EXPECT_TRUE(harness::placed_beside(d, dialog));

    XWindowAttributes attrs;
    XGetWindowAttributes(display(), XtWindow(dialog), &attrs);
    EXPECT_EQ(attrs.colormap, d.graphics_colormap);

    // The last of 1024 units draws the line at x = 299, and only there.
    Screen *screen = XtScreen(d.shell);
    progress_step(progress, 1024, 1023);
    XSync(display(), False);
    std::vector<uint8_t> row = read_pixels(XtWindow(bar), 0, 12, 300, 1);
    std::set<int> white;
    for (int x = 0; x < 300; x++)
        if (row[x] == WhitePixelOfScreen(screen))
            white.insert(x);
    EXPECT_EQ(white, std::set<int>{299});
    std::vector<uint8_t> column = read_pixels(XtWindow(bar), 299, 0, 1, 25);
    for (uint8_t p : column)
        EXPECT_EQ(p, WhitePixelOfScreen(screen));

    progress_end(&d, progress);
    pump();
    EXPECT_EQ(widget("StatusDialog"), nullptr);
}

TEST(Progress, ProtocolHelpersFillTheBarAndTearItDown)
{
    draw &d = viewer();
    ProgressBar bar = progress_begin(&d, d.shell, "Working...");
    ASSERT_NE(bar.area, nullptr);
    EXPECT_EQ(bar.width, 300);
    EXPECT_EQ(bar.height, 25);
    for (int c = 0; c < 1024; c++)
        progress_step(bar, 1024, c);
    XSync(display(), False);
    // Every column of the bar has been reached once the work is done.
    std::vector<uint8_t> row = read_pixels(XtWindow(bar.area), 0, 5, 300, 1);
    unsigned long white = WhitePixelOfScreen(XtScreen(d.shell));
    for (int x = 0; x < 300; x++)
        ASSERT_EQ(row[x], white) << x;
    progress_end(&d, bar);
    pump();
    EXPECT_EQ(widget("StatusDialog"), nullptr);
}

TEST(Progress, WorkThatEndsEarlyIsFinishedToTheEndOfTheBar)
{
    // A short last screen: the data ends a third of the way through, and
    // the rest of the screen (black rows) is done all the same.
    draw &d = viewer();
    ProgressBar bar = progress_begin(&d, d.shell, "Reading data...");
    ASSERT_NE(bar.area, nullptr);
    for (int c = 0; c < 341; c++)
        progress_step(bar, 1024, c);
    XSync(display(), False);
    unsigned long white = WhitePixelOfScreen(XtScreen(d.shell));
    std::vector<uint8_t> row = read_pixels(XtWindow(bar.area), 0, 5, 300, 1);
    EXPECT_NE(row[299], white) << "the bar is not done yet";
    progress_finish(bar, 1024);
    XSync(display(), False);
    row = read_pixels(XtWindow(bar.area), 0, 5, 300, 1);
    for (int x = 0; x < 300; x++)
        ASSERT_EQ(row[x], white) << x;
    progress_end(&d, bar);
    pump();
}

}  // namespace
