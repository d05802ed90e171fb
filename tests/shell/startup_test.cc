// Start-up state of the viewer: the widget trees, the colormap, the GC,
// the backing pixmap and the callback wiring, checked on the real toolkit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <Xm/Xm.h>
#include <Xm/CascadeB.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/Separator.h>
#include <X11/IntrinsicP.h>
#include <X11/ShellP.h>
#include <X11/keysym.h>

#include "altitude/altitude.h"
#include "display/display.h"
#include "enhance/enhance.h"
#include "features/features.h"
#include "files/files.h"
#include "harness/gui_harness.h"
#include "shell/shell.h"
#include "sonarfile/sonarfile.h"
#include "telemetry/telemetry.h"
#include "trace/trace.h"
#include "undo/undo.h"
#include "zoom/zoom.h"

using namespace harness;

namespace {

// Chooses which checks the tree test makes for a row. PUSH and CASCADE rows compare class and
// direct parent, PANE rows look through the menu shell in between, and OTHER rows skip the class
// and parent checks.
enum Kind { PUSH, CASCADE, PANE, OTHER };

// One widget of the menus and the state it must have at start-up. Which fields count depends on
// the kind: for a PANE row the managed flag and the mnemonic are not compared, so the false and 0
// written there carry no expectation.
struct TreeRow {
    const char *name;
    Kind kind;
    const char *parent;  // for a pane: the widget its menu shell hangs off
    bool managed;
    // Compared with XtIsSensitive, which combines the widget's own flag with that of its
    // ancestors, so greying out a parent can change the result for the entries inside it.
    bool sensitive;
    char mnemonic;       // 0 = none (the entries' own come from the app-defaults)
    // A cascade with nullptr here must have no pane at all, as with ZoomHelpButton. Rows of the
    // other kinds do not have this field read.
    const char *submenu; // cascades: the pane of "subMenuId"
};

// Every menu widget of both windows with its start-up state.
const TreeRow kMenuTree[] = {
    {"fileButton", CASCADE, "menuBar", true, true, 'F', "fileDownMenu"},
    {"imageButton", CASCADE, "menuBar", true, true, 'I', "imagePullDownMenu"},
    {"optionsButton", CASCADE, "menuBar", true, true, 'O', "optionsPullDownMenu"},
    {"helpButton", CASCADE, "menuBar", true, true, 'H', "helpPullDownMenu"},
    {"helpPullDownMenu", PANE, "menuBar", false, true, 0, nullptr},
    {"AboutButton", PUSH, "helpPullDownMenu", true, true, 'A', nullptr},
    {"fileDownMenu", PANE, "menuBar", false, true, 0, nullptr},
    {"FileRetrieveButton", PUSH, "fileDownMenu", true, true, 'R', nullptr},
    {"FileTypeButton", CASCADE, "fileDownMenu", true, true, 'T', "FileTypePullDownMenu"},
    {"FileTypePullDownMenu", PANE, "fileDownMenu", false, true, 0, nullptr},
    {"QmipsButton", PUSH, "FileTypePullDownMenu", true, true, 'Q', nullptr},
    {"VornButton", PUSH, "FileTypePullDownMenu", true, true, 'V', nullptr},
    {"RasterButton", PUSH, "FileTypePullDownMenu", true, true, 'R', nullptr},
    {"UndefinedButton", PUSH, "FileTypePullDownMenu", true, true, 'N', nullptr},
    {"UndoLastEditButton", PUSH, "fileDownMenu", true, false, 'U', nullptr},
    {"exitButton", PUSH, "fileDownMenu", true, true, 'Q', nullptr},
    {"imagePullDownMenu", PANE, "menuBar", false, true, 0, nullptr},
    {"clearButton", PUSH, "imagePullDownMenu", true, true, 'C', nullptr},
    {"MainSaveImageButton", PUSH, "imagePullDownMenu", true, true, 'S', nullptr},
    {"displayButton", CASCADE, "imagePullDownMenu", true, true, 'D', "displaySubMenu"},
    {"displaySubMenu", PANE, "displayButton", false, true, 0, nullptr},
    {"readSonarButton", PUSH, "displaySubMenu", true, true, 'R', nullptr},
    {"TelemetryButton", PUSH, "displaySubMenu", true, true, 'T', nullptr},
    {"TraceButton", PUSH, "displaySubMenu", true, true, 'c', nullptr},
    {"brightenButton", CASCADE, "imagePullDownMenu", true, true, 'B', "brightenSubMenu"},
    {"brightenSubMenu", PANE, "imagePullDownMenu", false, true, 0, nullptr},
    {"MainEqualize", PUSH, "brightenSubMenu", true, true, 'E', nullptr},
    {"MainStretch", PUSH, "brightenSubMenu", true, true, 'S', nullptr},
    {"flipColorMap", PUSH, "imagePullDownMenu", true, true, 'F', nullptr},
    {"ReDisplayButton", PUSH, "imagePullDownMenu", true, true, 'R', nullptr},
    {"ZoomButton", PUSH, "imagePullDownMenu", true, true, 'Z', nullptr},
    {"BitShiftButton", CASCADE, "imagePullDownMenu", true, false, 'i', "BitShiftSubMenu"},
    {"BitShiftSubMenu", PANE, "BitShiftButton", false, true, 0, nullptr},
    {"BitShiftShow", PUSH, "BitShiftSubMenu", true, true, 'S', nullptr},
    {"BitShiftHide", PUSH, "BitShiftSubMenu", true, false, 'H', nullptr},
    {"optionsPullDownMenu", PANE, "menuBar", false, true, 0, nullptr},
    {"gotoStartButton", PUSH, "optionsPullDownMenu", true, true, 'S', nullptr},
    {"gotoPingButton", PUSH, "optionsPullDownMenu", true, true, 'P', nullptr},
    {"GetCentralLonButton", PUSH, "optionsPullDownMenu", true, true, 'L', nullptr},
    {"XtfChannelsButton", PUSH, "optionsPullDownMenu", true, true, 'X', nullptr},
    {"PortAltButton", CASCADE, "optionsPullDownMenu", true, true, 'o', "PortAltSubMenu"},
    {"PortAltSubMenu", PANE, "optionsPullDownMenu", false, true, 0, nullptr},
    {"PortAltOnButton", PUSH, "PortAltSubMenu", true, true, 'O', nullptr},
    {"PortAltOffButton", PUSH, "PortAltSubMenu", true, false, 'f', nullptr},
    {"StbdAltButton", CASCADE, "optionsPullDownMenu", true, true, 'b', "StbdAltSubMenu"},
    {"StbdAltSubMenu", PANE, "optionsPullDownMenu", false, true, 0, nullptr},
    {"StbdAltOnButton", PUSH, "StbdAltSubMenu", true, true, 'O', nullptr},
    {"StbdAltOffButton", PUSH, "StbdAltSubMenu", true, false, 'f', nullptr},

    {"ZoomFileMenu", CASCADE, "ZoomMenuBar", true, true, 'F', "ZoomFilePullDown"},
    {"ZoomOptionsMenu", CASCADE, "ZoomMenuBar", true, true, 'O', "ZoomOptionsPullDown"},
    {"ZoomAltMenu", CASCADE, "ZoomMenuBar", true, true, 'A', "ZoomAltPullDown"},
    {"ZoomHelpButton", CASCADE, "ZoomMenuBar", true, true, 'H', nullptr},
    {"ZoomFilePullDown", PANE, "ZoomMenuBar", false, true, 0, nullptr},
    {"ZoomDone", PUSH, "ZoomFilePullDown", true, true, 'C', nullptr},
    {"ZoomOptionsPullDown", PANE, "ZoomMenuBar", false, true, 0, nullptr},
    {"ZoomMagnify", PUSH, "ZoomOptionsPullDown", true, true, 'M', nullptr},
    {"ZoomSaveImageButton", PUSH, "ZoomOptionsPullDown", true, true, 'S', nullptr},
    {"ZoomReset", PUSH, "ZoomOptionsPullDown", true, true, 'R', nullptr},
    {"FeatureRemoveButton", PUSH, "ZoomOptionsPullDown", true, true, 'F', nullptr},
    {"ZoomBrighten", CASCADE, "ZoomOptionsPullDown", true, true, 'B', "ZoomBrightenSubMenu"},
    {"ZoomBrightenSubMenu", PANE, "ZoomAltPullDown", false, true, 0, nullptr},
    {"ZoomEqualize", PUSH, "ZoomBrightenSubMenu", true, true, 'E', nullptr},
    {"ZoomStretch", PUSH, "ZoomBrightenSubMenu", true, true, 'S', nullptr},
    {"ZoomAltPullDown", PANE, "ZoomMenuBar", false, true, 0, nullptr},
    {"ZoomCorrectAltButton", CASCADE, "ZoomAltPullDown", true, true, 'C', "ZoomCorrectAltSubMenu"},
    {"ZoomCorrectAltSubMenu", PANE, "ZoomAltPullDown", false, true, 0, nullptr},
    {"ZoomCorrectPortButton", PUSH, "ZoomCorrectAltSubMenu", true, true, 'P', nullptr},
    {"ZoomCorrectStbdButton", PUSH, "ZoomCorrectAltSubMenu", true, true, 'S', nullptr},
    {"ZoomWriteAlts", PUSH, "ZoomAltPullDown", true, true, 'W', nullptr},
    {"ZoomPortAltButton", CASCADE, "ZoomAltPullDown", true, true, 'P', "ZoomPortAltSubMenu"},
    {"ZoomPortAltSubMenu", PANE, "ZoomAltPullDown", false, true, 0, nullptr},
    {"ZoomPortAltOnButton", PUSH, "ZoomPortAltSubMenu", true, true, 'O', nullptr},
    {"ZoomPortAltOffButton", PUSH, "ZoomPortAltSubMenu", true, false, 'f', nullptr},
    {"ZoomStbdAltButton", CASCADE, "ZoomAltPullDown", true, true, 'S', "ZoomStbdAltSubMenu"},
    {"ZoomStbdAltSubMenu", PANE, "ZoomAltPullDown", false, true, 0, nullptr},
    {"ZoomStbdAltOnButton", PUSH, "ZoomStbdAltSubMenu", true, true, 'O', nullptr},
    {"ZoomStbdAltOffButton", PUSH, "ZoomStbdAltSubMenu", true, false, 'f', nullptr},
};

// Walks the table and looks each widget up by name. The kind picks the class and parent checks,
// then come sensitivity, the managed state and mnemonic of non-panes, and the pane a cascade
// opens. A new menu entry needs a row here to be covered.
TEST(StartupTree, EveryMenuWidgetHasItsClassParentStateAndMnemonic)
{
    // The record that viewer() returns is not needed here, but the tests of this suite call it
    // first, before they look up a widget or read a global.
    viewer();
    for (const TreeRow &row : kMenuTree) {
        // All rows share the same expectation lines below, so the trace is what tells which widget
        // failed.
        SCOPED_TRACE(row.name);
        Widget w = require(row.name);
        // Skipping the row keeps the Xt calls below from dereferencing a null widget, while the
        // remaining rows still get checked.
        if (w == nullptr)
            continue;
        Widget parent = require(row.parent);
        switch (row.kind) {
        case PUSH:
            EXPECT_EQ(XtClass(w), xmPushButtonWidgetClass);
            EXPECT_EQ(XtParent(w), parent);
            break;
        case CASCADE:
            EXPECT_EQ(XtClass(w), xmCascadeButtonWidgetClass);
            EXPECT_EQ(XtParent(w), parent);
            break;
        case PANE: {
            // A pull-down is a row-column in a menu shell hung off its parent.
            EXPECT_EQ(XtClass(w), xmRowColumnWidgetClass);
            // The row-column class also serves menu bars, as ZoomMenuBar shows, so the class alone
            // does not prove a pull-down. The variable has to be an unsigned char because
            // XtVaGetValues writes a value of the resource's own size through the pointer.
            unsigned char type = 0;
            XtVaGetValues(w, XmNrowColumnType, &type, NULL);
            EXPECT_EQ(type, XmMENU_PULLDOWN);
            // Motif hangs the menu shell of a pane made under another pane
            // off that pane's own menu shell.
            Widget shell = XtParent(w);
            // Either parent is accepted. For FileTypePullDownMenu, with fileDownMenu as its row's
            // parent, the new menu shell may hang off fileDownMenu itself or off the menu shell
            // that holds fileDownMenu.
            EXPECT_TRUE(XtParent(shell) == parent || XtParent(shell) == XtParent(parent));
            break;
        }
        case OTHER:
            break;
        }
        // XtIsSensitive returns an Xt Boolean; comparing it with 0 gives a real bool that can be
        // matched against the table. UndoLastEditButton, BitShiftButton, BitShiftHide and the
        // altitude Off entries are the rows expected to be insensitive.
        EXPECT_EQ(XtIsSensitive(w) != 0, row.sensitive);
        // Panes are left out because a pull-down is managed only while it is posted, which says
        // nothing about how it was built.
        if (row.kind != PANE) {
            EXPECT_EQ(XtIsManaged(w) != 0, row.managed);
            KeySym mnemonic = 0;
            XtVaGetValues(w, XmNmnemonic, &mnemonic, NULL);
            if (row.mnemonic) {
                // The cast works because Latin-1 keysyms have the same values as the characters:
                // 'F' and its keysym are both 0x46. Case matters here, so TraceButton's 'c' would
                // not match a mnemonic of 'C'.
                EXPECT_EQ(mnemonic, (KeySym)row.mnemonic);
            } else {
                // A label without a mnemonic may report either of these two values, so both count
                // as none.
                EXPECT_TRUE(mnemonic == NoSymbol || mnemonic == XK_VoidSymbol) << mnemonic;
            }
        }
        // Comparing with nullptr is a check too: sub starts as null and must still be null after
        // the query when the row names no pane.
        if (row.kind == CASCADE) {
            Widget sub = nullptr;
            XtVaGetValues(w, XmNsubMenuId, &sub, NULL);
            Widget expected = row.submenu ? widget(row.submenu) : nullptr;
            EXPECT_EQ(sub, expected);
        }
    }
}

// Checks the help placement twice: as the resource that names each bar's help widget, and, for the
// main window, as the position the layout really gave the button.
TEST(StartupTree, HelpCascadesSitAtTheRightOfTheirMenuBars)
{
    viewer();
    Widget help = nullptr;
    XtVaGetValues(require("menuBar"), XmNmenuHelpWidget, &help, NULL);
    EXPECT_EQ(help, widget("helpButton"));
    // The second query overwrites help, so this result does not depend on the one before.
    XtVaGetValues(require("ZoomMenuBar"), XmNmenuHelpWidget, &help, NULL);
    EXPECT_EQ(help, widget("ZoomHelpButton"));
    // The help button is drawn at the right end of the realized menu bar.
    Position x = 0;
    Dimension w = 0, barWidth = 0;
    XtVaGetValues(widget("helpButton"), XmNx, &x, XmNwidth, &w, NULL);
    XtVaGetValues(widget("menuBar"), XmNwidth, &barWidth, NULL);
    // The x position is relative to the menu bar, the button's parent, so it can be held against
    // the bar's width directly. Asking only for the right half leaves room for changes of font,
    // label and margins.
    EXPECT_GT(x, barWidth / 2);
    // Help's entry, About, is the one with a callback.
    EXPECT_FALSE(XtHasCallbacks(widget("helpButton"), XmNactivateCallback) ==
                 XtCallbackHasSome);
    // XtHasCallbacks tells apart a missing list, an empty list and a filled one. Only the filled
    // one passes here, and the check on helpButton above accepts either of the other two.
    EXPECT_TRUE(XtHasCallbacks(widget("AboutButton"), XmNactivateCallback) ==
                XtCallbackHasSome);
}

// One widget outside the menu panes, with its class, its direct parent and whether it is managed
// at start-up.
struct FormRow {
    const char *name;
    // Holds the address of the toolkit's class variable, not the class itself, so the comparison
    // has to dereference it.
    WidgetClass *cls;
    // A nullptr stands for the viewer's top-level shell, which is how mainWindow is described.
    const char *parent;
    bool managed;
};

// Checks the skeleton of both windows. The bit-shift frames and the scales inside them are both
// expected unmanaged, so showing them takes managing two levels for each side.
TEST(StartupTree, MainFormAndZoomDialogChildren)
{
    viewer();
    const FormRow rows[] = {
        {"mainWindow", &xmFormWidgetClass, nullptr, true},
        {"Separator1", &xmSeparatorWidgetClass, "mainWindow", true},
        {"FileName", &xmLabelWidgetClass, "mainWindow", true},
        {"Separator2", &xmSeparatorWidgetClass, "mainWindow", true},
        {"drawFrame", &xmFrameWidgetClass, "mainWindow", true},
        {"drawArea", &xmDrawingAreaWidgetClass, "drawFrame", true},
        {"StbdBitShiftFrame", &xmFrameWidgetClass, "mainWindow", false},
        {"StbdBitShiftScale", &xmScaleWidgetClass, "StbdBitShiftFrame", false},
        {"PortBitShiftFrame", &xmFrameWidgetClass, "mainWindow", false},
        {"PortBitShiftScale", &xmScaleWidgetClass, "PortBitShiftFrame", false},
        {"ZoomWindow", &xmFormWidgetClass, "ZoomDialog", true},
        {"ZoomButtonFrame", &xmFrameWidgetClass, "ZoomWindow", true},
        {"ZoomMenuBar", &xmRowColumnWidgetClass, "ZoomButtonFrame", true},
        {"ZoomSeparator1", &xmSeparatorWidgetClass, "ZoomWindow", true},
        {"ZoomMessage", &xmLabelWidgetClass, "ZoomWindow", true},
        {"ZoomSeparator2", &xmSeparatorWidgetClass, "ZoomWindow", true},
        {"ZoomFrame", &xmFrameWidgetClass, "ZoomWindow", true},
        {"ZoomArea", &xmDrawingAreaWidgetClass, "ZoomFrame", true},
    };
    for (const FormRow &row : rows) {
        SCOPED_TRACE(row.name);
        Widget w = require(row.name);
        if (w == nullptr)
            continue;
        EXPECT_EQ(XtClass(w), *row.cls);
        // XtParent gives the direct parent, so a frame or form slipped in between two of these
        // widgets makes the row fail.
        EXPECT_EQ(XtParent(w), row.parent ? widget(row.parent) : viewer().shell);
        EXPECT_EQ(XtIsManaged(w) != 0, row.managed);
    }
    // Other tests reach the drawing area's window through the record's graphics field, so that
    // field must refer to the same widget that the name finds.
    EXPECT_EQ(viewer().graphics, widget("drawArea"));
}

// Compares whole strings, so the trailing blank after "File is:" and the line break in the zoom
// message are part of what is expected.
TEST(StartupTree, TextsTheProgramSetsItself)
{
    viewer();
    EXPECT_EQ(text_of(require("FileName")), "File is: ");
    // A scale keeps its caption in its title resource, hence the second argument that names the
    // resource to read.
    EXPECT_EQ(text_of(require("StbdBitShiftScale"), XmNtitleString), "Stbd Shift Right (>>)");
    EXPECT_EQ(text_of(require("PortBitShiftScale"), XmNtitleString), "Port Shift Right (>>)");
    EXPECT_EQ(text_of(require("ZoomMessage")),
              "Select area of zoom on main\ndisplay with btn 2");
}

// Reads both scales through one query and then compares the starting value with the shifts in the
// record.
TEST(StartupTree, BitShiftScalesRunFromZeroToSixteenStartingAtFour)
{
    viewer();
    for (const char *name : {"StbdBitShiftScale", "PortBitShiftScale"}) {
        SCOPED_TRACE(name);
        // Starting at -1 makes a value the query failed to fill in visible, as none of the
        // expectations below accepts it.
        int min = -1, max = -1, value = -1, multiple = -1;
        Boolean show = False;
        unsigned char orientation = 0;
        // Each variable must have exactly the type of its resource, since the toolkit stores
        // through the pointer unchecked: int for the four numbers, Boolean for the show flag,
        // unsigned char for the orientation. The closing NULL ends the argument list.
        XtVaGetValues(require(name), XmNminimum, &min, XmNmaximum, &max, XmNvalue, &value,
                      XmNscaleMultiple, &multiple, XmNshowValue, &show,
                      XmNorientation, &orientation, NULL);
        EXPECT_EQ(min, 0);
        EXPECT_EQ(max, 16);
        EXPECT_EQ(value, 4);
        EXPECT_EQ(multiple, 1);
        EXPECT_TRUE(show);
        EXPECT_EQ(orientation, XmHORIZONTAL);
    }
    // The record holds shift values of its own beside the scales, so both have to start at the
    // same 4 or the scales would show a shift other than the one recorded.
    EXPECT_EQ(viewer().portBitShift, 4);
    EXPECT_EQ(viewer().stbdBitShift, 4);
}

// A label equal to the widget's name means the toolkit fell back to its default, so the test
// detects a resource file that was not loaded or an entry left out of it.
TEST(StartupTree, LabelsComeFromTheAppDefaultsFile)
{
    viewer();
    // Every button and cascade gets a label of its own, never its widget
    // name (which is what the toolkit shows without the file).
    for (const TreeRow &row : kMenuTree) {
        // A pane is a container without a label of its own.
        if (row.kind == PANE)
            continue;
        SCOPED_TRACE(row.name);
        std::string label = text_of(require(row.name));
        EXPECT_FALSE(label.empty());
        EXPECT_NE(label, row.name);
    }
    Dimension w = 0, h = 0;
    // The pixel tests below read 512 x 512 areas of the window and the backing pixmap, so they
    // rely on the size checked here.
    XtVaGetValues(require("drawArea"), XmNwidth, &w, XmNheight, &h, NULL);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 512);
}

// Pins the values in the record and the globals before a file is chosen: no image buffers, no zoom
// pixmap, and scan buffers that exist already and start zeroed.
TEST(StartupState, RecordDefaultsAndGlobals)
{
    draw &d = viewer();
    EXPECT_EQ(d.fileType, FT_NONE);
    EXPECT_EQ(d.top_ping, 0);
    EXPECT_EQ(d.magnify, 1);
    EXPECT_EQ(d.bitsPerPixel, 0);
    EXPECT_EQ(d.clon, 0.0f);
    EXPECT_EQ(d.zoomPixmap, 0u);
    EXPECT_EQ(fp1, -1);
    EXPECT_EQ(doingEvent, 0);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(subimage, nullptr);
    EXPECT_EQ(magnified_image, nullptr);
    // Samples the first two buffers, one further in and the last one instead of reading them all.
    // MAX_SCANS must stay above 4095 for the third index to be valid.
    for (int i : {0, 1, 4095, MAX_SCANS - 1}) {
        // Has to be an ASSERT, since the loop below reads through the pointer.
        ASSERT_NE(scans[i], nullptr);
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(scans[i]);
        // Looks at the first 256 bytes, so a buffer must be at least that long. The assertion
        // inside stops at the first byte that is not zero instead of reporting each one.
        for (int k = 0; k < 256; k++)
            ASSERT_EQ(bytes[k], 0) << "scans[" << i << "] byte " << k;
    }
}

// The zoom window's widgets are made at start-up, so its menus can be looked up while the window
// is still hidden.
TEST(StartupState, ZoomDialogIsBuiltButNotShown)
{
    viewer();
    Widget zoom = require("ZoomDialog");
    ASSERT_NE(zoom, nullptr);
    EXPECT_TRUE(XtIsSubclass(zoom, topLevelShellWidgetClass));
    // A popup shell is not managed by its parent, so XtIsManaged would not answer the question.
    // The flag sits in the shell's private part, which is why the private Xt headers are included.
    EXPECT_FALSE(reinterpret_cast<ShellWidget>(zoom)->shell.popped_up);
    EXPECT_EQ(XtParent(zoom), viewer().shell);
}

// Compares three things: cells 0 to 189 with the default colormap, selected upper cells with fixed
// colours, and the record's gray array with the same colours. It addresses cells by pixel values 0
// to 255, so it needs a colormap of 256 entries.
TEST(StartupState, ColormapHasGreyRampRedCellAndDefaultLowCells)
{
    draw &d = viewer();
    Display *dpy = display();
    ASSERT_NE(d.graphics_colormap, 0u);
    XColor cells[256];
    XColor defaults[256];
    for (int i = 0; i < 256; i++)
        cells[i].pixel = defaults[i].pixel = (unsigned long)i;
    // XQueryColors takes the pixel member of each entry as input and fills in the colours, so the
    // loop above must have set the pixels first.
    XQueryColors(dpy, d.graphics_colormap, cells, 256);
    XQueryColors(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), defaults, 256);

    // With the same colours in these cells, anything drawn with pixels 0 to 189 looks alike under
    // the default colormap and the viewer's own.
    for (int i = 0; i < 190; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cells[i].red, defaults[i].red);
        EXPECT_EQ(cells[i].green, defaults[i].green);
        EXPECT_EQ(cells[i].blue, defaults[i].blue);
    }
    // The grey cells listed follow a step of 4 * 257 from cell 192: cell 193 is 4 * 257 = 1028,
    // cell 223 is 31 steps or 124 * 257, and cell 254 is 62 steps or 248 * 257. Cell 255 leaves
    // the ramp and is full white.
    struct {
        int cell;
        unsigned short r, g, b;
    } const expected[] = {
        {190, 0, 65535, 0},  // the contact markers' green
        {191, 65025, 0, 0}, {192, 0, 0, 0}, {193, 1028, 1028, 1028},
        {223, 124 * 257, 124 * 257, 124 * 257}, {254, 248 * 257, 248 * 257, 248 * 257},
        {255, 65535, 65535, 65535},
    };
    // The server keeps bits_per_rgb bits of each intensity (8 on Xvfb), so
    // 65025 (0xFE01) reads back as 0xFEFE there; the ramp's multiples of
    // 257 come back exactly.
    int bits = DefaultVisual(dpy, DefaultScreen(dpy))->bits_per_rgb;
    // Predicts what the server returns for an intensity: keep the top bits, then repeat them until
    // 16 are filled. With 6 bits, 1028 keeps the value 1, three copies make the 18-bit number
    // 4161, and the final shift by 2 drops the surplus to give 1040. With 8 bits two copies fit
    // exactly and the shift is 0.
    auto stored = [bits](unsigned short v) {
        unsigned top = v >> (16 - bits);
        unsigned out = 0;
        for (int filled = 0; filled < 16; filled += bits)
            out = (out << bits) | top;
        return (unsigned short)(out >> ((bits - 16 % bits) % bits));
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.cell);
        EXPECT_EQ(cells[e.cell].red, stored(e.r));
        EXPECT_EQ(cells[e.cell].green, stored(e.g));
        EXPECT_EQ(cells[e.cell].blue, stored(e.b));
        // The record keeps the intensities as requested, without the server's rounding, so these
        // are compared with the plain values and not with stored().
        EXPECT_EQ(d.gray[e.cell].red, e.r);
        EXPECT_EQ(d.gray[e.cell].green, e.g);
        EXPECT_EQ(d.gray[e.cell].blue, e.b);
    }
    // An entry's pixel equals its index, so the array can be used to store or look up a cell by
    // number.
    EXPECT_EQ(d.gray[191].pixel, 191u);
    EXPECT_EQ(d.gray[200].pixel, 200u);

    // Both windows must carry the viewer's colormap. XtWindow yields a usable window only once the
    // widget is realized.
    for (Widget w : {d.shell, d.graphics}) {
        XWindowAttributes attrs;
        XGetWindowAttributes(dpy, XtWindow(w), &attrs);
        EXPECT_EQ(attrs.colormap, d.graphics_colormap) << XtName(w);
    }
}

// The comparison is exact, so selecting one more event type on the drawing area fails the test
// just as losing one does.
TEST(StartupState, DrawAreaListensToButtonsDragsExposureAndFocusOnly)
{
    viewer();
    XWindowAttributes attrs;
    XGetWindowAttributes(display(), XtWindow(viewer().graphics), &attrs);
    // your_event_mask holds what this client selected, and the test shares the viewer's
    // connection. It therefore includes selections made by the toolkit as well as those the viewer
    // asks for.
    EXPECT_EQ(attrs.your_event_mask, 2138124L);
}

// The expected pixels are taken from the screen because the numbers for white and black differ
// between visuals.
TEST(StartupState, MainGcDrawsWhiteOnBlack)
{
    draw &d = viewer();
    XGCValues values;
    ASSERT_TRUE(XGetGCValues(display(), d.main_gc, GCForeground | GCBackground, &values));
    Screen *screen = XtScreen(d.shell);
    EXPECT_EQ(values.foreground, WhitePixelOfScreen(screen));
    EXPECT_EQ(values.background, BlackPixelOfScreen(screen));
}

// Checks the pixmap first and then the window after an exposure, which goes through repaint_image,
// the handler registered for the drawing area's expose callback.
TEST(StartupState, BackingPixmapAndExposedDisplayAreBlack)
{
    draw &d = viewer();
    unsigned long black = BlackPixelOfScreen(XtScreen(d.shell));
    for (uint8_t p : read_pixels(d.imagePixmap, 0, 0, 512, 512))
        ASSERT_EQ(p, black);
    // Expose the whole display: the handler copies the black pixmap back.
    XClearArea(display(), XtWindow(d.graphics), 0, 0, 512, 512, True);
    // XClearArea merely makes the server send an Expose event. The event has to be dispatched
    // before the window is read back.
    pump();
    for (uint8_t p : read_pixels(XtWindow(d.graphics), 0, 0, 512, 512))
        ASSERT_EQ(p, black);
}

// Reads the icon from the shell's resource, then asks the server for its geometry and its pixels.
TEST(StartupState, IconIsA62By52PixmapOfDepth8)
{
    draw &d = viewer();
    Pixmap icon = 0;
    XtVaGetValues(d.shell, XmNiconPixmap, &icon, NULL);
    // Must stop the test when there is no icon, because asking for the geometry of drawable 0
    // raises an X protocol error.
    ASSERT_NE(icon, 0u);
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    XGetGeometry(display(), icon, &root, &x, &y, &w, &h, &border, &depth);
    EXPECT_EQ(w, 62u);
    EXPECT_EQ(h, 52u);
    EXPECT_EQ(depth, 8u);
    // Only the screen's white and black pixels, and both of them.
    Screen *screen = XtScreen(d.shell);
    int white = 0, black = 0, other = 0;
    // Each of the 62 * 52 = 3224 pixels falls into exactly one of the three counts.
    for (uint8_t p : read_pixels(icon, 0, 0, 62, 52)) {
        if (p == WhitePixelOfScreen(screen))
            white++;
        else if (p == BlackPixelOfScreen(screen))
            black++;
        else
            other++;
    }
    // The limits of 100 show that both colours are really used without tying the test to the exact
    // drawing.
    EXPECT_GT(white, 100);
    EXPECT_GT(black, 100);
    EXPECT_EQ(other, 0);
}

// One expected callback: the widget, the callback resource it is registered under, the handler,
// and what the handler receives as client data.
struct WiringRow {
    const char *widget;
    // The XmN names are plain strings, so this can be handed straight to XtVaGetValues as the
    // resource to fetch.
    const char *reason;
    XtCallbackProc proc;
    // When false, the client data has to be null, as for exit_callback; otherwise it must be the
    // address of the viewer's record.
    bool clientDataIsRecord;
};

// Reads the callback lists out of the widgets and compares handler addresses, so no handler runs.
// A widget with callbacks for two reasons has two rows, as drawArea does for input and exposure.
TEST(StartupWiring, EveryCallbackIsRegisteredWithTheRecord)
{
    draw &d = viewer();
    const WiringRow rows[] = {
        {"exitButton", XmNactivateCallback, exit_callback, false},
        {"FeatureRemoveButton", XmNactivateCallback, featureRemove, true},
        {"readSonarButton", XmNactivateCallback, show_image, true},
        {"PortAltOnButton", XmNactivateCallback, setAltDrawMode, true},
        {"ZoomPortAltOnButton", XmNactivateCallback, setAltDrawMode, true},
        {"StbdAltOnButton", XmNactivateCallback, setAltDrawMode, true},
        {"ZoomStbdAltOnButton", XmNactivateCallback, setAltDrawMode, true},
        {"PortAltOffButton", XmNactivateCallback, setAltDrawMode, true},
        {"ZoomPortAltOffButton", XmNactivateCallback, setAltDrawMode, true},
        {"StbdAltOffButton", XmNactivateCallback, setAltDrawMode, true},
        {"ZoomStbdAltOffButton", XmNactivateCallback, setAltDrawMode, true},
        {"MainEqualize", XmNactivateCallback, equalize_image, true},
        {"MainStretch", XmNactivateCallback, stretch_image, true},
        {"flipColorMap", XmNactivateCallback, flip_color_map, true},
        {"ZoomArea", XmNinputCallback, drawarea_input, true},
        {"drawArea", XmNinputCallback, drawarea_input, true},
        {"drawArea", XmNexposeCallback, repaint_image, true},
        {"ReDisplayButton", XmNactivateCallback, repaint_image, true},
        {"clearButton", XmNactivateCallback, drawarea_clear, true},
        {"gotoStartButton", XmNactivateCallback, goto_start, true},
        {"gotoPingButton", XmNactivateCallback, goto_ping, true},
        {"GetCentralLonButton", XmNactivateCallback, newCentralLon, true},
        {"XtfChannelsButton", XmNactivateCallback, choose_xtf_channels, true},
        {"FileRetrieveButton", XmNactivateCallback, file_select, true},
        {"MainSaveImageButton", XmNactivateCallback, file_select, true},
        {"ZoomSaveImageButton", XmNactivateCallback, file_select, true},
        {"TelemetryButton", XmNactivateCallback, show_telemetry, true},
        {"ZoomButton", XmNactivateCallback, zoom_area, true},
        {"ZoomDone", XmNactivateCallback, zoom_done, true},
        {"ZoomArea", XmNexposeCallback, repaint_image, true},
        {"ZoomReset", XmNactivateCallback, zoom_reset, true},
        {"ZoomMagnify", XmNactivateCallback, zoom_magnify, true},
        {"ZoomEqualize", XmNactivateCallback, equalize_image, true},
        {"ZoomStretch", XmNactivateCallback, stretch_image, true},
        {"ZoomCorrectPortButton", XmNactivateCallback, correct_altitude, true},
        {"ZoomCorrectStbdButton", XmNactivateCallback, correct_altitude, true},
        {"ZoomWriteAlts", XmNactivateCallback, write_altitude, true},
        {"QmipsButton", XmNactivateCallback, set_file_type, true},
        {"VornButton", XmNactivateCallback, set_file_type, true},
        {"RasterButton", XmNactivateCallback, set_file_type, true},
        {"UndefinedButton", XmNactivateCallback, set_file_type, true},
        {"BitShiftShow", XmNactivateCallback, displayBitShifter, true},
        {"BitShiftHide", XmNactivateCallback, displayBitShifter, true},
        {"PortBitShiftScale", XmNvalueChangedCallback, show_image, true},
        {"StbdBitShiftScale", XmNvalueChangedCallback, show_image, true},
        {"TraceButton", XmNactivateCallback, create_trace, true},
        {"UndoLastEditButton", XmNactivateCallback, undo_last_edit_entry, true},
    };
    for (const WiringRow &row : rows) {
        SCOPED_TRACE(std::string(row.widget) + " " + row.reason);
        Widget w = require(row.widget);
        if (w == nullptr)
            continue;
        XtCallbackList list = nullptr;
        XtVaGetValues(w, row.reason, &list, NULL);
        // Unlike a missing widget, a missing list ends the whole test, so the rows after it go
        // unchecked until it is put right.
        ASSERT_NE(list, nullptr);
        // Motif adds internal callbacks of its own to some widgets; ours is
        // the one with our handler, registered exactly once.
        int found = 0;
        // The list has no count; an entry with a null callback marks its end.
        for (XtCallbackList c = list; c->callback; c++) {
            if (c->callback == row.proc) {
                found++;
                // The client data is compared as an address, so a copy of the record would not
                // pass even with equal contents.
                EXPECT_EQ(c->closure, row.clientDataIsRecord ? (XtPointer)&d : nullptr);
            }
        }
        // Fails on 0 and on 2 alike: a handler registered twice would run twice for a single
        // click.
        EXPECT_EQ(found, 1);
    }
}

}  // namespace
