// The trace window through the real toolkit: its widgets, its private
// colormap against the server, the plot frame read back from the window,
// exposure, several dialogs at once, and what happens when the server has
// no colour cells or no Helvetica to give.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <Xm/Xm.h>
#include <Xm/CascadeB.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <X11/Shell.h>

#include "files/files.h"
#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "server_faults.h"
#include "tools/mkfile/sonarwriter.h"

using namespace harness;

namespace {

const char kNoFile[] = "A file has not been selected.\nPlease select a file.";
const char kNoFont[] = "Could not find requested font, using default.";
const char kNoCells[] = "Color cell allocation failed.\nThe trace window was not opened.";

// The trace dialogs now up, oldest first.
std::vector<Widget> trace_dialogs()
{
    std::vector<Widget> out;
    Widget shell = viewer().shell;
    for (Cardinal i = 0; i < shell->core.num_popups; i++) {
        Widget p = shell->core.popup_list[i];
        if (std::strcmp(XtName(p), "TraceDialog") == 0 && !p->core.being_destroyed)
            out.push_back(p);
    }
    return out;
}

Widget area_of(Widget dialog)
{
    Widget area = XtNameToWidget(dialog, "*TraceWindow");
    EXPECT_NE(area, nullptr);
    return area;
}

Colormap colormap_of(Window w)
{
    XWindowAttributes a;
    XGetWindowAttributes(display(), w, &a);
    return a.colormap;
}

std::vector<XColor> cells_of(Colormap cmap)
{
    std::vector<XColor> cells(256);
    for (int i = 0; i < 256; i++)
        cells[i].pixel = (unsigned long)i;
    XQueryColors(display(), cmap, cells.data(), 256);
    return cells;
}

// Stores a grey ramp into the viewer's colour table and colormap, as the
// flip entry leaves them: the normal ramp 0, 4, ..., 248, 255 or the
// inverted one 255, 251, ..., 7, 0 (brightness of cells 192 to 255).
void set_viewer_ramp(bool inverted)
{
    draw &d = viewer();
    for (int k = 0; k < 64; k++) {
        int level = k == 63 ? 255 : 4 * k;
        if (inverted)
            level = k == 63 ? 0 : 255 - 4 * k;
        XColor &c = d.gray[192 + k];
        c.pixel = (unsigned long)(192 + k);
        c.red = c.green = c.blue = (unsigned short)(level * 257);
        c.flags = DoRed | DoGreen | DoBlue;
    }
    XStoreColors(display(), d.graphics_colormap, d.gray, 256);
    XSync(display(), False);
}

// Whether pixel (x, y) of the drawing area belongs to the plot frame. A
// line 2 pixels wide centred on x = c (or y = c) covers columns (rows)
// c - 1 and c; butt caps end it at its end points, round joins fill the
// two lower corners.
bool on_frame(int x, int y)
{
    bool tick = x >= 20 && x <= 24 && y >= 24 && y <= 320 && (y % 5 == 0 || y % 5 == 4);
    bool left = (x == 24 || x == 25) && y >= 25 && y <= 325;
    bool right = (x == 524 || x == 525) && y >= 25 && y <= 325;
    bool bottom = (y == 324 || y == 325) && x >= 24 && x <= 525;
    return tick || left || right || bottom;
}

// Compares the drawing area of `dialog` with the frame: white on the
// frame, the area's background everywhere else. Names what differs.
std::string frame_problems(Widget dialog)
{
    Widget area = area_of(dialog);
    if (area == nullptr)
        return "no drawing area";
    pump();
    Pixel background = 0;
    XtVaGetValues(area, XmNbackground, &background, NULL);
    unsigned long white = WhitePixelOfScreen(XtScreen(area));
    if (background == white)
        return "the background is the frame's colour";
    std::vector<uint8_t> px = read_pixels(XtWindow(area), 0, 0, 550, 350);
    if (px.size() != 550 * 350)
        return "could not read the window";
    std::string out;
    int wrong = 0;
    for (int y = 0; y < 350; y++) {
        for (int x = 0; x < 550; x++) {
            unsigned long want = on_frame(x, y) ? white : background;
            unsigned long got = px[(size_t)y * 550 + x];
            if (got != want && ++wrong <= 4)
                out += "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       std::to_string(got) + ", expected " + std::to_string(want) + "; ";
        }
    }
    if (wrong > 0)
        out += std::to_string(wrong) + " pixels differ";
    return out;
}

class TraceWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        draw &d = viewer();
        SonarFileOptions o;
        o.pings = 16;
        path_ = dir_.file("survey");
        std::string err;
        ASSERT_EQ(write_sonar_file(path_.c_str(), o, &err), 0) << err;
        ASSERT_TRUE(open_sonar_file(&d, path_.c_str()));
    }
    void TearDown() override
    {
        for (Widget w : trace_dialogs())
            XtDestroyWidget(w);
        pump();
        if (fp1 >= 0)
            close(fp1);
        fp1 = -1;
    }

    // Presses Image, Display, Trace and returns the dialog it opened.
    Widget open_trace()
    {
        size_t before = trace_dialogs().size();
        press("TraceButton");
        pump();
        std::vector<Widget> now = trace_dialogs();
        EXPECT_EQ(now.size(), before + 1);
        return now.size() == before + 1 ? now.back() : nullptr;
    }

    TempDir dir_;
    std::string path_;
};

TEST(TraceWithoutFile, ShowsMessageMinus1AndOpensNothing)
{
    viewer();
    ASSERT_EQ(fp1, -1);
    Responder r;
    r.acknowledge_messages();
    press("TraceButton");
    pump();
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, kNoFile);
    EXPECT_EQ(r.seen()[0].dialogType, XmDIALOG_ERROR);
    EXPECT_TRUE(trace_dialogs().empty());
    EXPECT_EQ(widget("TraceWindow"), nullptr);
}

TEST_F(TraceWindow, WidgetTreeAndResources)
{
    draw &d = viewer();
    draw before = d;
    Widget dialog = open_trace();
    ASSERT_NE(dialog, nullptr);
    // Opening a trace window leaves the viewer record as it was.
    EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0);

    EXPECT_TRUE(XtIsTransientShell(dialog));
    EXPECT_EQ(XtParent(dialog), d.shell);
    Boolean allowResize = False;
    unsigned char focus = 0;
    XtVaGetValues(dialog, XmNallowShellResize, &allowResize, XmNkeyboardFocusPolicy, &focus,
                  NULL);
    EXPECT_TRUE(allowResize);
    EXPECT_EQ(focus, XmPOINTER);
    XWindowAttributes shellAttrs;
    XGetWindowAttributes(display(), XtWindow(dialog), &shellAttrs);
    EXPECT_EQ(shellAttrs.map_state, IsViewable);

    // Each widget: its class, its parent, managed.
    struct Row {
        const char *name;
        WidgetClass cls;
        const char *parent;
    };
    const Row rows[] = {
        {"TraceForm", xmFormWidgetClass, "TraceDialog"},
        {"TraceFileMenuBar", xmRowColumnWidgetClass, "TraceForm"},
        {"TraceFileButton", xmCascadeButtonWidgetClass, "TraceFileMenuBar"},
        {"TraceFilePullDownMenu", xmRowColumnWidgetClass, nullptr},
        {"TraceExitButton", xmPushButtonWidgetClass, "TraceFilePullDownMenu"},
        {"Separator", xmSeparatorWidgetClass, "TraceForm"},
        {"TraceFrame", xmFrameWidgetClass, "TraceForm"},
        {"TraceWindow", xmDrawingAreaWidgetClass, "TraceFrame"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Widget w = XtNameToWidget(dialog, (std::string("*") + row.name).c_str());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(XtClass(w), row.cls);
        if (row.parent != nullptr) {
            EXPECT_STREQ(XtName(XtParent(w)), row.parent);
            EXPECT_TRUE(XtIsManaged(w));
        }
    }
    Widget form = XtNameToWidget(dialog, "TraceForm");
    Widget menuBar = XtNameToWidget(form, "TraceFileMenuBar");
    Widget separator = XtNameToWidget(form, "Separator");
    Widget frame = XtNameToWidget(form, "TraceFrame");
    Widget fileButton = XtNameToWidget(menuBar, "TraceFileButton");
    Widget pulldown = XtNameToWidget(dialog, "*TraceFilePullDownMenu");
    Widget exitButton = XtNameToWidget(pulldown, "TraceExitButton");
    Widget area = area_of(dialog);
    ASSERT_TRUE(form && menuBar && separator && frame && fileButton && pulldown && exitButton &&
                area);

    // The form's children in order of creation.
    WidgetList kids = nullptr;
    Cardinal count = 0;
    XtVaGetValues(form, XmNchildren, &kids, XmNnumChildren, &count, NULL);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(kids[0], menuBar);
    EXPECT_EQ(kids[1], separator);
    EXPECT_EQ(kids[2], frame);

    unsigned char type = 0;
    XtVaGetValues(menuBar, XmNrowColumnType, &type, NULL);
    EXPECT_EQ(type, XmMENU_BAR);
    XtVaGetValues(pulldown, XmNrowColumnType, &type, NULL);
    EXPECT_EQ(type, XmMENU_PULLDOWN);
    // A pull-down lives in a menu shell made under the menu bar.
    EXPECT_EQ(XtParent(XtParent(pulldown)), menuBar);
    Widget subMenu = nullptr;
    KeySym mnemonic = 0;
    XtVaGetValues(fileButton, XmNsubMenuId, &subMenu, XmNmnemonic, &mnemonic, NULL);
    EXPECT_EQ(subMenu, pulldown);
    EXPECT_EQ(mnemonic, (KeySym)'N');
    EXPECT_EQ(XtHasCallbacks(exitButton, XmNactivateCallback), XtCallbackHasSome);
    // The labels come from the app-defaults file.
    EXPECT_EQ(text_of(fileButton), "File");
    EXPECT_EQ(text_of(exitButton), "Close");

    // Attachments: side, expected attachment, and the widget for
    // XmATTACH_WIDGET.
    struct Attach {
        Widget w;
        const char *side;
        const char *widgetResource;
        unsigned char want;
        Widget wantWidget;
    };
    const Attach attaches[] = {
        {menuBar, XmNtopAttachment, nullptr, XmATTACH_FORM, nullptr},
        {menuBar, XmNleftAttachment, nullptr, XmATTACH_FORM, nullptr},
        {menuBar, XmNrightAttachment, nullptr, XmATTACH_FORM, nullptr},
        {separator, XmNtopAttachment, XmNtopWidget, XmATTACH_WIDGET, menuBar},
        {separator, XmNleftAttachment, nullptr, XmATTACH_FORM, nullptr},
        {separator, XmNrightAttachment, nullptr, XmATTACH_FORM, nullptr},
        {frame, XmNtopAttachment, XmNtopWidget, XmATTACH_WIDGET, separator},
        {frame, XmNleftAttachment, nullptr, XmATTACH_FORM, nullptr},
        {frame, XmNrightAttachment, nullptr, XmATTACH_FORM, nullptr},
        {frame, XmNbottomAttachment, nullptr, XmATTACH_FORM, nullptr},
    };
    for (const Attach &a : attaches) {
        SCOPED_TRACE(std::string(XtName(a.w)) + " " + a.side);
        unsigned char got = 0;
        XtVaGetValues(a.w, a.side, &got, NULL);
        EXPECT_EQ(got, a.want);
        if (a.widgetResource != nullptr) {
            Widget to = nullptr;
            XtVaGetValues(a.w, a.widgetResource, &to, NULL);
            EXPECT_EQ(to, a.wantWidget);
        }
    }

    // The drawing area is 550 x 350, on the screen too.
    Dimension w = 0, h = 0;
    XtVaGetValues(area, XmNwidth, &w, XmNheight, &h, NULL);
    EXPECT_EQ(w, 550);
    EXPECT_EQ(h, 350);
    XWindowAttributes areaAttrs;
    XGetWindowAttributes(display(), XtWindow(area), &areaAttrs);
    EXPECT_EQ(areaAttrs.width, 550);
    EXPECT_EQ(areaAttrs.height, 350);
}

// The trace colormap against the server: cells 0 to 190 as the default
// colormap, 191 to 255 as the viewer's colormap when the window opened,
// cell 90 pure red. A window opened earlier keeps the cells it copied.
struct RampCase {
    const char *orientation;
    bool inverted;
};

void PrintTo(const RampCase &c, std::ostream *os)
{
    *os << c.orientation << " ramp";
}

class TraceColours : public TraceWindow, public ::testing::WithParamInterface<RampCase> {
protected:
    void TearDown() override
    {
        set_viewer_ramp(false);
        TraceWindow::TearDown();
    }
};

// Brightness (0 to 255) of grey cell 192 + k in the normal or inverted ramp.
int ramp_level(int k, bool inverted)
{
    if (inverted)
        return k == 63 ? 0 : 255 - 4 * k;
    return k == 63 ? 255 : 4 * k;
}

TEST_P(TraceColours, CellsCopyTheDefaultMapAndTheViewersRampAsItIsNow)
{
    const RampCase &c = GetParam();
    draw &d = viewer();
    Widget earlier = open_trace();
    ASSERT_NE(earlier, nullptr);
    set_viewer_ramp(c.inverted);
    Widget dialog = open_trace();
    ASSERT_NE(dialog, nullptr);

    Colormap cmap = colormap_of(XtWindow(dialog));
    EXPECT_EQ(colormap_of(XtWindow(area_of(dialog))), cmap);
    EXPECT_NE(cmap, d.graphics_colormap);
    EXPECT_NE(cmap, DefaultColormapOfScreen(XtScreen(d.shell)));
    EXPECT_NE(cmap, colormap_of(XtWindow(earlier)));

    std::vector<XColor> got = cells_of(cmap);
    std::vector<XColor> deflt = cells_of(DefaultColormapOfScreen(XtScreen(d.shell)));
    std::vector<XColor> viewerCells = cells_of(d.graphics_colormap);
    auto same = [](const XColor &a, const XColor &b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    };
    for (int i = 0; i < 191; i++) {
        if (i == 90)
            continue;
        EXPECT_TRUE(same(got[i], deflt[i])) << "cell " << i;
    }
    EXPECT_EQ(got[90].red, 65535);
    EXPECT_EQ(got[90].green, 0);
    EXPECT_EQ(got[90].blue, 0);
    EXPECT_TRUE(same(got[191], viewerCells[191]));
    EXPECT_GT(got[191].red, 65000);
    EXPECT_EQ(got[191].green, 0);
    for (int k = 0; k < 64; k++) {
        unsigned short want = (unsigned short)(ramp_level(k, c.inverted) * 257);
        EXPECT_EQ(got[192 + k].red, want) << "cell " << 192 + k;
        EXPECT_EQ(got[192 + k].green, want) << "cell " << 192 + k;
        EXPECT_EQ(got[192 + k].blue, want) << "cell " << 192 + k;
    }

    // The window opened before the ramp changed shows the normal ramp.
    std::vector<XColor> old = cells_of(colormap_of(XtWindow(earlier)));
    for (int k = 0; k < 64; k++)
        EXPECT_EQ(old[192 + k].red, (unsigned short)(ramp_level(k, false) * 257))
            << "cell " << 192 + k;
}

INSTANTIATE_TEST_SUITE_P(Ramp, TraceColours,
                         ::testing::Values(RampCase{"normal", false}, RampCase{"inverted", true}),
                         [](const ::testing::TestParamInfo<RampCase> &i) {
                             return std::string(i.param.orientation);
                         });

TEST_F(TraceWindow, FrameIsDrawnAndComesBackWhenUncovered)
{
    Widget dialog = open_trace();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(frame_problems(dialog), "");

    // Cover the drawing area with a window of the test's own, then take
    // it away: the server clears the uncovered area and the frame must be
    // drawn again.
    Widget area = area_of(dialog);
    Display *dpy = display();
    Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(dpy, XtWindow(area), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    XSetWindowAttributes attrs;
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
    Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, 550, 350, 0, CopyFromParent,
                                 InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy, cover);
    pump();
    std::vector<uint8_t> covered = read_pixels(XtWindow(area), 0, 0, 550, 350);
    ASSERT_EQ(covered.size(), 550u * 350u);
    EXPECT_EQ(covered[325 * 550 + 300], BlackPixel(dpy, DefaultScreen(dpy)))
        << "the cover did not cover the bottom axis";
    XDestroyWindow(dpy, cover);
    pump();
    EXPECT_EQ(frame_problems(dialog), "");
}

TEST_F(TraceWindow, EachPressOpensAnotherAndExitClosesOnlyItsOwn)
{
    Widget first = open_trace();
    Widget second = open_trace();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    Colormap firstMap = colormap_of(XtWindow(first));
    EXPECT_NE(firstMap, colormap_of(XtWindow(second)));

    press(XtNameToWidget(second, "*TraceExitButton"));
    pump();
    std::vector<Widget> left = trace_dialogs();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], first);
    XWindowAttributes attrs;
    XGetWindowAttributes(display(), XtWindow(first), &attrs);
    EXPECT_EQ(attrs.map_state, IsViewable);
    // The first keeps its colours and its frame, which the second covered.
    EXPECT_EQ(cells_of(firstMap)[90].red, 65535);
    EXPECT_EQ(frame_problems(first), "");

    press(XtNameToWidget(first, "*TraceExitButton"));
    pump();
    EXPECT_TRUE(trace_dialogs().empty());
    EXPECT_EQ(widget("TraceWindow"), nullptr);
}

TEST_F(TraceWindow, NoColourCellsShowsAMessageAndTheViewerGoesOn)
{
    draw &d = viewer();
    draw before = d;
    int file = fp1;
    Responder r;
    r.acknowledge_messages();
    {
        server_faults::Refuse refuse(server_faults::refuseColourCells);
        press("TraceButton");
        pump();
    }
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, kNoCells);
    EXPECT_EQ(r.seen()[0].dialogType, XmDIALOG_ERROR);
    EXPECT_TRUE(trace_dialogs().empty());
    EXPECT_EQ(fp1, file);
    EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0);

    // Once cells are to be had again, the entry works.
    Widget dialog = open_trace();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(frame_problems(dialog), "");
    EXPECT_EQ(r.seen().size(), 1u);
}

TEST_F(TraceWindow, MissingFontShowsMessage15AndDrawsWithTheDefaultFont)
{
    Responder r;
    r.acknowledge_messages();
    Widget dialog = nullptr;
    {
        server_faults::Refuse refuse(server_faults::refuseHelvetica);
        dialog = open_trace();
    }
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, kNoFont);
    EXPECT_EQ(r.seen()[0].dialogType, XmDIALOG_ERROR);
    EXPECT_EQ(frame_problems(dialog), "");
}

}  // namespace
