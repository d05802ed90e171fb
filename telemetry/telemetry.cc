// The telemetry window: navigation and attitude of the ping under the
// pointer. The window is made when the Telemetry entry is chosen and
// destroyed by its Close entry; while it is up the entry is insensitive,
// which is how the pointer actions know the window is there.
#include "telemetry/telemetry.h"

#include <climits>
#include <Xm/Xm.h>
#include <Xm/BulletinB.h>
#include <Xm/CascadeB.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <X11/Shell.h>
#include <X11/cursorfont.h>

#include "shell/question.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "sonarfile/records.h"
#include "sonarfile/sonarfile.h"
#include "display/screen.h"
#include "sonarfile/xtfSurvey.h"
#include "telemetry/readout.h"
#include "telemetry/xtfReadout.h"

namespace {

// A text field of the window: where it sits, how wide, what it shows.
struct FieldRow {
    const char *name;
    int x, y;
    int width;    // pixels; 0 = sized by columns
    int columns;
    std::string Telemetry::*text;
};

// The read-out writes up to six characters into the small fields ("%6.1f"
// of depths and ranges, "-180.0" of an attitude): seven columns hold them
// with room to spare. A first-column field runs on under the label to its
// right, which leaves its first 40 pixels visible, enough in the window's
// font (resources/Quorvin).
constexpr int kValueColumns = 7;

const FieldRow kFields[] = {
    {"TelemPing", 80, 40, 60, 0, &Telemetry::ping_buf},
    {"TelemTime", 80, 80, 0, 20, &Telemetry::time_buf},
    // "-89d 59.99N -179d 59.99W" is 24 characters.
    {"TelemLatLon", 80, 120, 0, 24, &Telemetry::latlon_buf},
    {"TelemPitch", 80, 160, 0, kValueColumns, &Telemetry::pitch_buf},
    {"TelemSwath", 190, 160, 0, kValueColumns, &Telemetry::swath_buf},
    {"TelemRoll", 80, 200, 0, kValueColumns, &Telemetry::roll_buf},
    {"TelemRange", 190, 200, 0, kValueColumns, &Telemetry::range_buf},
    {"TelemAngle", 80, 240, 0, kValueColumns, &Telemetry::angle_buf},
    {"TelemAlt", 190, 240, 0, kValueColumns, &Telemetry::alt_buf},
    {"TelemPixel", 80, 280, 0, kValueColumns, &Telemetry::pixel_buf},
    {"TelemBearing", 190, 280, 0, kValueColumns, &Telemetry::bearing_buf},
    {"TelemFishDepth", 80, 320, 0, kValueColumns, &Telemetry::fishDepth_buf},
    {"TelemTotalDepth", 190, 320, 0, kValueColumns, &Telemetry::depth_buf},
    {"TelemSlantRange", 80, 360, 0, kValueColumns, &Telemetry::slantRange_buf},
    {"TelemTemperature", 190, 360, 0, kValueColumns, &Telemetry::temperature_buf},
};

struct LabelRow {
    const char *name;
    const char *text;
    int x, y;
};

const LabelRow kLabels[] = {
    {"TelemPingLabel", "Ping #: ", 10, 40},
    {"TelemLatLonLabel", "Lat, Lon: ", 10, 120},
    {"TelemTimeLabel", "Time: ", 10, 80},
    {"TelemPitchLabel", "Pitch: ", 10, 160},
    {"TelemSwathLabel", "Swath: ", 120, 160},
    {"TelemRangeLabel", "Range: ", 120, 200},
    {"TelemRollLabel", "Roll: ", 10, 200},
    {"TelemAngleLabel", "Beam Ang: ", 10, 240},
    {"TelemAltLabel", "Alt: ", 120, 240},
    {"TelemPixelLabel", "Pixel DN: ", 10, 280},
    {"TelemBearingLabel", "Bearing: ", 120, 280},
    {"TelemFishDepthLabel", "Fish   \nDepth: ", 10, 320},
    {"TelemTotalDepthLabel", "Depth: ", 120, 320},
    {"TelemSlantRangeLabel", "Slant  \nRange: ", 10, 360},
    {"TelemTemperatureLabel", "Temp: ", 120, 360},
};

void build_board(Widget board)
{
    for (const FieldRow &f : kFields) {
        Arg args[8];
        int n = 0;
        XtSetArg(args[n], XmNx, f.x); n++;
        XtSetArg(args[n], XmNy, f.y); n++;
        XtSetArg(args[n], XmNeditable, False); n++;
        XtSetArg(args[n], XmNcursorPositionVisible, False); n++;
        XtSetArg(args[n], XmNheight, 30); n++;
        if (f.width) {
            XtSetArg(args[n], XmNwidth, f.width); n++;
        } else {
            XtSetArg(args[n], XmNcolumns, f.columns); n++;
        }
        XtCreateManagedWidget(f.name, xmTextWidgetClass, board, args, n);
    }
    for (const LabelRow &l : kLabels) {
        XmString s = make_xmstring(l.text);
        XtVaCreateManagedWidget(l.name, xmLabelWidgetClass, board, XmNlabelString, s,
                                XmNalignment, XmALIGNMENT_END, XmNwidth, 70, XmNheight, 30,
                                XmNx, l.x, XmNy, l.y, NULL);
        XmStringFree(s);
    }
}

}  // namespace

void show_telemetry(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    XmUpdateDisplay(d->shell);

    Widget dialog = XtVaCreatePopupShell("TelemDialog", transientShellWidgetClass, d->shell,
                                         XmNallowShellResize, True, XmNkeyboardFocusPolicy,
                                         XmPOINTER, NULL);
    Widget form = XtCreateManagedWidget("TelemWindow", xmFormWidgetClass, dialog, nullptr, 0);
    Widget frame = XtVaCreateManagedWidget(
        "TelemButtonFrame", xmFrameWidgetClass, form, XmNleftAttachment, XmATTACH_FORM,
        XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, NULL);
    Widget menuBar = XmCreateMenuBar(frame, const_cast<char *>("TelemMenuBar"), nullptr, 0);
    XtManageChild(menuBar);
    Widget pulldown =
        XmCreatePulldownMenu(menuBar, const_cast<char *>("TelemFilePullDown"), nullptr, 0);
    Widget fileMenu = XtVaCreateManagedWidget("TelemFileMenu", xmCascadeButtonWidgetClass,
                                              menuBar, XmNmnemonic, (KeySym)'F', NULL);
    XtVaSetValues(fileMenu, XmNsubMenuId, pulldown, NULL);
    Widget close = XtCreateManagedWidget("TelemClose", xmPushButtonWidgetClass, pulldown,
                                         nullptr, 0);
    XtAddCallback(close, XmNactivateCallback, close_telem, (XtPointer)d);
    Widget help = XtVaCreateManagedWidget("TelemHelpButton", xmCascadeButtonWidgetClass,
                                          menuBar, XmNmnemonic, (KeySym)'H', NULL);
    XtVaSetValues(menuBar, XmNmenuHelpWidget, help, NULL);
    Widget board = XtVaCreateManagedWidget(
        "TelemBoard", xmBulletinBoardWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, frame, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
        XmATTACH_FORM, NULL);
    build_board(board);
    XtRealizeWidget(dialog);

    refresh_colormap(d);
    use_private_colormap(d, dialog);

    XmTextSetString(XtNameToWidget(board, "TelemPing"), const_cast<char *>("    0"));
    XmTextSetString(XtNameToWidget(board, "TelemTime"), const_cast<char *>("00/00/00 00:00:00"));
    XmTextSetString(XtNameToWidget(board, "TelemLatLon"),
                    const_cast<char *>("00d 00.00N -000d 00.00W"));

    set_sensitive(d, "TelemetryButton", false);
    XtPopup(dialog, XtGrabNone);
    XSetWindowAttributes attrs;
    attrs.cursor = XCreateFontCursor(XtDisplay(dialog), XC_arrow);
    XChangeWindowAttributes(XtDisplay(dialog), XtWindow(dialog), CWCursor, &attrs);
}

void close_telem(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    Widget shell = w;
    while (shell != nullptr && !XtIsWMShell(shell))
        shell = XtParent(shell);
    set_sensitive(d, "TelemetryButton", true);
    if (shell != nullptr) {
        XtPopdown(shell);
        XtDestroyWidget(shell);
    }
}

static const char kSizesRefused[] =
    "The record sizes were refused; read the file again to see its telemetry.";

void vornTelem(Telemetry *telem, draw *d, int x, int y, int ping)
{
    if (ping < 0 || ping >= MAX_SCREEN_PINGS || scans[ping] == nullptr)
        return;
    const long_pos_buf &h = *scans[ping];
    double scaler = metres_per_column(swath_width, datasize, data_reducer);
    int pixel = display_data ? display_data[(size_t)y * SCREEN_SIZE + (size_t)x] : 0;
    // Go to Ping moves top_ping before the next Read shows that screen, so
    // the sum can pass the largest int; no ping there exists in a file.
    long long number = (long long)ping + d->top_ping;
    talven_fields(h, number > INT_MAX ? INT_MAX : (int)number, x, pixel, scaler, telem);
    if (d->clon == 0.0f)
        getCentralLon(d);
    telem->latlon_buf = position_text(h, x, scaler, d->clon);
}

void qmipsTelem(Telemetry *, draw *, int, int, int) {}

void xtfTelem(Telemetry *telem, draw *d, int x, int y)
{
    const std::vector<XtfPing> &rows = xtf_screen_pings();
    const XtfPingIndex *index = xtf_index_of(survey_layout);
    if (y < 0 || (size_t)y >= rows.size() || index == nullptr)
        return;
    const XtfPing &ping = rows[(size_t)y];
    double scaler = metres_per_column(swath_width, datasize, data_reducer);
    int pixel = display_data ? display_data[(size_t)y * SCREEN_SIZE + (size_t)x] : 0;
    XtfPointed at = xtf_pointed(ping, x, data_pad(datasize, data_reducer), data_reducer);
    xtf_fields(ping, (long long)d->top_ping + (long long)y * data_reducer, x, pixel, scaler, at,
               telem);
    // Projected metres need the central longitude of their grid; degrees
    // do not.
    int navUnits = index->header().navUnits;
    if (navUnits == XTF_NAV_METRES && d->clon == 0.0f)
        getCentralLon(d);
    telem->latlon_buf = xtf_position_text(ping, navUnits, at, d->clon);
}

void print_telem(unsigned x, unsigned y, draw *d)
{
    if (image == nullptr || scansize <= 0) {
        message_display(d, MSG_NO_DATA_THERE);
        return;
    }
    if (d->bitsPerPixel == 0) {
        // A probe refused the file after the screen shown was read: the
        // sizes in force may be ones typed in and refused, which describe
        // neither the file nor the screen.
        if (find_widget(d, "MessageDialog") == nullptr)
            message_show_text(d, kSizesRefused);
        return;
    }
    // The pointer can leave the display while a button is held: the
    // read-out is of the nearest column and row of the image.
    if (x > SCREEN_SIZE - 1)
        x = SCREEN_SIZE - 1;
    if (y > SCREEN_SIZE - 1)
        y = SCREEN_SIZE - 1;
    int ping = (int)y * data_reducer;
    int pings = inbytes / scansize;
    if (ping >= pings) {
        if (find_widget(d, "MessageDialog") == nullptr)
            message_display(d, MSG_NO_DATA_THERE);
        return;
    }
    Widget fields[XtNumber(kFields)];
    for (size_t k = 0; k < XtNumber(kFields); k++) {
        fields[k] = find_widget(d, kFields[k].name);
        if (fields[k] == nullptr)
            return;  // the window is not up
    }
    Telemetry telem;
    if (d->fileType == FT_TALVEN)
        vornTelem(&telem, d, (int)x, (int)y, ping);
    else if (d->fileType == FT_QMIPS)
        qmipsTelem(&telem, d, (int)x, (int)y, ping);
    else if (d->fileType == FT_XTF)
        xtfTelem(&telem, d, (int)x, (int)y);
    for (size_t k = 0; k < XtNumber(kFields); k++)
        XmTextSetString(fields[k], const_cast<char *>((telem.*kFields[k].text).c_str()));
}
