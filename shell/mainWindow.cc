// The main window: menu bar, file label, the 512 x 512 sonar display and
// the two bit-shift scales, plus the wiring of every callback of the main
// window and the zoom dialog.
#include <Xm/Xm.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/Separator.h>

#include "altitude/altitude.h"
#include "contacts/contactsUi.h"
#include "display/display.h"
#include "enhance/enhance.h"
#include "features/features.h"
#include "files/files.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "sonarfile/sonarfile.h"
#include "telemetry/telemetry.h"
#include "trace/trace.h"
#include "undo/undo.h"
#include "zoom/zoom.h"

namespace {

// Builds the main window from the top down and connects its widgets to the handlers of the other
// modules. Two tables drive most of it: kMainMenus describes the menu tree and kCallbacks pairs
// widget names with handlers. build_main_window creates the widgets and wire_all_callbacks applies
// the second table, which also names widgets of the zoom dialog that are not created here. The
// names tie the two tables together, so renaming a widget means changing both.
constexpr MenuKind P = MenuKind::Push;
constexpr MenuKind C = MenuKind::Cascade;

// The menus of the main window, in creation order.
const MenuEntry kMainMenus[] = {
    {"fileButton", C, "menuBar", 'F', "fileDownMenu", "menuBar"},
    {"imageButton", C, "menuBar", 'I', "imagePullDownMenu", "menuBar"},
    {"optionsButton", C, "menuBar", 'O', "optionsPullDownMenu", "menuBar"},
    {"helpButton", C, "menuBar", 'H', "helpPullDownMenu", "menuBar"},
    {"AboutButton", P, "helpPullDownMenu", 'A', nullptr, nullptr},

    {"FileRetrieveButton", P, "fileDownMenu", 'R', nullptr, nullptr},
    {"FileTypeButton", C, "fileDownMenu", 0, "FileTypePullDownMenu", "fileDownMenu"},
    {"QmipsButton", P, "FileTypePullDownMenu", 'Q', nullptr, nullptr},
    {"VornButton", P, "FileTypePullDownMenu", 'V', nullptr, nullptr},
    {"RasterButton", P, "FileTypePullDownMenu", 'R', nullptr, nullptr},
    {"XtfButton", P, "FileTypePullDownMenu", 'X', nullptr, nullptr},
    {"UndefinedButton", P, "FileTypePullDownMenu", 'N', nullptr, nullptr},
    {"UndoLastEditButton", P, "fileDownMenu", 'U', nullptr, nullptr},
    {"ExportContactsButton", P, "fileDownMenu", 'E', nullptr, nullptr},
    {"exitButton", P, "fileDownMenu", 'Q', nullptr, nullptr},

    {"clearButton", P, "imagePullDownMenu", 0, nullptr, nullptr},
    {"MainSaveImageButton", P, "imagePullDownMenu", 0, nullptr, nullptr},
    {"displayButton", C, "imagePullDownMenu", 0, "displaySubMenu", "displayButton"},
    {"readSonarButton", P, "displaySubMenu", 0, nullptr, nullptr},
    {"TelemetryButton", P, "displaySubMenu", 0, nullptr, nullptr},
    {"TraceButton", P, "displaySubMenu", 0, nullptr, nullptr},
    {"ContactsButton", P, "displaySubMenu", 0, nullptr, nullptr},
    {"brightenButton", C, "imagePullDownMenu", 0, "brightenSubMenu", "imagePullDownMenu"},
    {"MainEqualize", P, "brightenSubMenu", 0, nullptr, nullptr},
    {"MainStretch", P, "brightenSubMenu", 0, nullptr, nullptr},
    {"flipColorMap", P, "imagePullDownMenu", 0, nullptr, nullptr},
    {"ReDisplayButton", P, "imagePullDownMenu", 0, nullptr, nullptr},
    {"ZoomButton", P, "imagePullDownMenu", 0, nullptr, nullptr},
    {"BitShiftButton", C, "imagePullDownMenu", 0, "BitShiftSubMenu", "BitShiftButton"},
    {"BitShiftShow", P, "BitShiftSubMenu", 0, nullptr, nullptr},
    {"BitShiftHide", P, "BitShiftSubMenu", 0, nullptr, nullptr},

    {"gotoStartButton", P, "optionsPullDownMenu", 0, nullptr, nullptr},
    {"gotoPingButton", P, "optionsPullDownMenu", 0, nullptr, nullptr},
    {"GetCentralLonButton", P, "optionsPullDownMenu", 0, nullptr, nullptr},
    {"PortAltButton", C, "optionsPullDownMenu", 0, "PortAltSubMenu", "optionsPullDownMenu"},
    {"PortAltOnButton", P, "PortAltSubMenu", 0, nullptr, nullptr},
    {"PortAltOffButton", P, "PortAltSubMenu", 0, nullptr, nullptr},
    {"StbdAltButton", C, "optionsPullDownMenu", 0, "StbdAltSubMenu", "optionsPullDownMenu"},
    {"StbdAltOnButton", P, "StbdAltSubMenu", 0, nullptr, nullptr},
    {"StbdAltOffButton", P, "StbdAltSubMenu", 0, nullptr, nullptr},
    {"XtfChannelsButton", P, "optionsPullDownMenu", 0, nullptr, nullptr},
};

// Each push button of kMainMenus has a row below under the same name, and a new entry needs one
// too. One handler can serve several widgets: setAltDrawMode has eight rows, and repaint_image
// answers both exposures and the ReDisplay button. The scales use XmNvalueChangedCallback, which
// Motif calls when the slider is released and not during the drag, so show_image runs once for a
// whole drag.
#define ACT XmNactivateCallback
// Every callback of both windows, in registration order.
const CallbackEntry kCallbacks[] = {
    {"exitButton", ACT, exit_callback, true},
    {"FeatureRemoveButton", ACT, featureRemove, false},
    {"readSonarButton", ACT, show_image, false},
    {"PortAltOnButton", ACT, setAltDrawMode, false},
    {"ZoomPortAltOnButton", ACT, setAltDrawMode, false},
    {"StbdAltOnButton", ACT, setAltDrawMode, false},
    {"ZoomStbdAltOnButton", ACT, setAltDrawMode, false},
    {"PortAltOffButton", ACT, setAltDrawMode, false},
    {"ZoomPortAltOffButton", ACT, setAltDrawMode, false},
    {"StbdAltOffButton", ACT, setAltDrawMode, false},
    {"ZoomStbdAltOffButton", ACT, setAltDrawMode, false},
    {"MainEqualize", ACT, equalize_image, false},
    {"MainStretch", ACT, stretch_image, false},
    {"flipColorMap", ACT, flip_color_map, false},
    {"ZoomArea", XmNinputCallback, drawarea_input, false},
    {"drawArea", XmNinputCallback, drawarea_input, false},
    {"drawArea", XmNexposeCallback, repaint_image, false},
    {"ReDisplayButton", ACT, repaint_image, false},
    {"clearButton", ACT, drawarea_clear, false},
    {"gotoStartButton", ACT, goto_start, false},
    {"gotoPingButton", ACT, goto_ping, false},
    {"GetCentralLonButton", ACT, newCentralLon, false},
    {"XtfChannelsButton", ACT, choose_xtf_channels, false},
    {"FileRetrieveButton", ACT, file_select, false},
    {"MainSaveImageButton", ACT, file_select, false},
    {"ZoomSaveImageButton", ACT, file_select, false},
    {"TelemetryButton", ACT, show_telemetry, false},
    {"ZoomButton", ACT, zoom_area, false},
    {"ZoomDone", ACT, zoom_done, false},
    {"ZoomArea", XmNexposeCallback, repaint_image, false},
    {"ZoomReset", ACT, zoom_reset, false},
    {"ZoomMagnify", ACT, zoom_magnify, false},
    {"ZoomEqualize", ACT, equalize_image, false},
    {"ZoomStretch", ACT, stretch_image, false},
    {"ZoomCorrectPortButton", ACT, correct_altitude, false},
    {"ZoomCorrectStbdButton", ACT, correct_altitude, false},
    {"ZoomWriteAlts", ACT, write_altitude, false},
    {"QmipsButton", ACT, set_file_type, false},
    {"VornButton", ACT, set_file_type, false},
    {"RasterButton", ACT, set_file_type, false},
    {"XtfButton", ACT, set_file_type, false},
    {"UndefinedButton", ACT, set_file_type, false},
    {"BitShiftShow", ACT, displayBitShifter, false},
    {"BitShiftHide", ACT, displayBitShifter, false},
    {"PortBitShiftScale", XmNvalueChangedCallback, show_image, false},
    {"StbdBitShiftScale", XmNvalueChangedCallback, show_image, false},
    {"TraceButton", ACT, create_trace, false},
    {"AboutButton", ACT, show_help, false},
    {"UndoLastEditButton", ACT, undo_last_edit_entry, false},
    {"MarkContactButton", ACT, mark_contact, false},
    {"ContactsButton", ACT, show_contacts_window, false},
    {"ExportContactsButton", ACT, export_contacts_entry, false},
};
#undef ACT

// An etched separator of the main form, below `above`.
Widget make_separator(const char *name, Widget form, Widget above)
{
    // Stretches from edge to edge of the form and hangs from `above`. The caller passes the
    // returned widget on as the next row's upper neighbour, which is how the rows of the window
    // are chained.
    return XtVaCreateManagedWidget(
        name, xmSeparatorWidgetClass, form, XmNleftAttachment, XmATTACH_FORM,
        XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, above, XmNseparatorType, XmSHADOW_ETCHED_IN,
        XmNshadowThickness, 5, XmNheight, 8, NULL);
}

// A bit-shift scale in its frame, created unmanaged like the frame.
Widget make_shift_scale(const char *scaleName, const char *title, int value,
                        Widget frame)
{
    // The scale copies its title, so the string is freed once the widget exists.
    XmString str = make_xmstring(title);
    // The slider covers shifts of 0 to 16 bits, and `value` has to lie in that range. A shift of
    // 4, for example, turns a sample of 4096 into 256. With a scale multiple of 1, a click beside
    // the slider moves it by one bit.
    Widget scale = XtVaCreateWidget(
        scaleName, xmScaleWidgetClass, frame, XmNtitleString, str, XmNmaximum, 16,
        XmNminimum, 0, XmNvalue, value, XmNshowValue, True, XmNscaleMultiple, 1,
        XmNorientation, XmHORIZONTAL, NULL);
    XmStringFree(str);
    return scale;
}

}  // namespace

void build_main_window(draw *d)
{
    Widget form = XtVaCreateManagedWidget("mainWindow", xmFormWidgetClass, d->shell,
                                          XmNallowResize, True, NULL);
    // XmCreateMenuBar takes a non-const name and returns the bar unmanaged, so its attachments can
    // be set before the form first lays it out.
    Widget menuBar = XmCreateMenuBar(form, const_cast<char *>("menuBar"), nullptr, 0);
    XtVaSetValues(menuBar, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                  XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, NULL);
    XtManageChild(menuBar);

    // The map starts with the menu bar because the first rows of kMainMenus name it as their
    // parent. Later rows name menus introduced by earlier ones: FileTypeButton goes into
    // fileDownMenu, which the fileButton row brings in. Keep a parent's row ahead of its
    // children's when adding entries.
    WidgetMap made{{"menuBar", menuBar}};
    build_menu_table(made, kMainMenus, XtNumber(kMainMenus));
    // Motif sets the menu help widget apart at the far end of the bar. The key must stay equal to
    // the name in the helpButton row.
    XtVaSetValues(menuBar, XmNmenuHelpWidget, made["helpButton"], NULL);
    // Nothing to undo before a survey is open.
    XtSetSensitive(made["UndoLastEditButton"], False);

    Widget sep1 = make_separator("Separator1", form, menuBar);
    XmString fileLabel = make_xmstring("File is: ");
    // The fixed height and XmNrecomputeSize False keep the label's size when a longer file name is
    // put in, so the display below it does not move. Alignment at the beginning keeps the text at
    // the left edge.
    Widget fileName = XtVaCreateManagedWidget(
        "FileName", xmLabelWidgetClass, form, XmNleftAttachment, XmATTACH_FORM,
        XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, sep1, XmNheight, 20, XmNrecomputeSize, False, XmNalignment,
        XmALIGNMENT_BEGINNING, XmNlabelString, fileLabel, NULL);
    XmStringFree(fileLabel);
    Widget sep2 = make_separator("Separator2", form, fileName);

    Widget drawFrame = XtVaCreateManagedWidget(
        "drawFrame", xmFrameWidgetClass, form, XmNleftAttachment, XmATTACH_FORM,
        XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, sep2, NULL);
    // No size is given here; the 512 x 512 comes from the resource lines. The widget is kept in
    // `d` as the drawing surface for the rest of the program.
    d->graphics = XtVaCreateManagedWidget("drawArea", xmDrawingAreaWidgetClass,
                                          drawFrame, NULL);

    // Made before the port frame, whose left side is attached to it, so starboard sits on the
    // left. Both frames are created unmanaged and take no room under the display until they are
    // managed.
    Widget stbdFrame = XtVaCreateWidget(
        "StbdBitShiftFrame", xmFrameWidgetClass, form, XmNleftAttachment,
        XmATTACH_FORM, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, drawFrame,
        XmNbottomAttachment, XmATTACH_FORM, NULL);
    // The slider starts at the shift held in `d`, so that field must be set before the window is
    // built. The returned widget is not kept; kCallbacks refers to the scale by its name.
    make_shift_scale("StbdBitShiftScale", "Stbd Shift Right (>>)", d->stbdBitShift, stbdFrame);
    // Takes the width that the starboard frame leaves, up to the right edge of the form.
    Widget portFrame = XtVaCreateWidget(
        "PortBitShiftFrame", xmFrameWidgetClass, form, XmNleftAttachment,
        XmATTACH_WIDGET, XmNleftWidget, stbdFrame, XmNtopAttachment,
        XmATTACH_WIDGET, XmNtopWidget, drawFrame, XmNrightAttachment,
        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, NULL);
    make_shift_scale("PortBitShiftScale", "Port Shift Right (>>)", d->portBitShift, portFrame);
}

void wire_all_callbacks(draw *d)
{
    // XtNumber takes the row count from the array itself, so rows can be added without a count to
    // update. It works on a true array only, not on a pointer to one.
    wire_callbacks(d, kCallbacks, XtNumber(kCallbacks));
}
