// The zoom window's widget tree: built once at start-up and kept for the
// whole run (other code finds its widgets by name), popped up on demand.
#include <Xm/Xm.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/Protocols.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <X11/Shell.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "zoom/zoom.h"

namespace {

// Creates the zoom window's shell and its contents without showing them. build_zoom_dialog makes
// the shell, a form and a menu bar, hands kZoomMenus to build_menu_table with a map from names to
// widgets, then stacks the rest of the form downwards, each part hung from the one before. The
// window manager's close message goes through zoom_close_request to zoom_done. Widget names act as
// keys between the table, the map and find_widget, so a renamed widget must be renamed in all of
// them.
constexpr MenuKind P = MenuKind::Push;
constexpr MenuKind C = MenuKind::Cascade;

// The zoom window's menus, in creation order. The brighten pull-down is
// parented by the altitude pull-down, which therefore comes first.
const MenuEntry kZoomMenus[] = {
    {"ZoomFileMenu", C, "ZoomMenuBar", 'F', "ZoomFilePullDown", "ZoomMenuBar"},
    {"ZoomOptionsMenu", C, "ZoomMenuBar", 'O', "ZoomOptionsPullDown", "ZoomMenuBar"},
    {"ZoomAltMenu", C, "ZoomMenuBar", 'A', "ZoomAltPullDown", "ZoomMenuBar"},
    {"ZoomContactsMenu", C, "ZoomMenuBar", 'C', "ZoomContactsPullDown", "ZoomMenuBar"},
    {"ZoomHelpButton", C, "ZoomMenuBar", 'H', nullptr, nullptr},

    {"ZoomDone", P, "ZoomFilePullDown", 0, nullptr, nullptr},

    {"ZoomMagnify", P, "ZoomOptionsPullDown", 0, nullptr, nullptr},
    {"ZoomSaveImageButton", P, "ZoomOptionsPullDown", 0, nullptr, nullptr},
    {"ZoomReset", P, "ZoomOptionsPullDown", 0, nullptr, nullptr},
    {"FeatureRemoveButton", P, "ZoomOptionsPullDown", 0, nullptr, nullptr},
    {"ZoomBrighten", C, "ZoomOptionsPullDown", 0, "ZoomBrightenSubMenu", "ZoomAltPullDown"},
    {"ZoomEqualize", P, "ZoomBrightenSubMenu", 0, nullptr, nullptr},
    {"ZoomStretch", P, "ZoomBrightenSubMenu", 0, nullptr, nullptr},

    {"ZoomCorrectAltButton", C, "ZoomAltPullDown", 0, "ZoomCorrectAltSubMenu", "ZoomAltPullDown"},
    {"ZoomCorrectPortButton", P, "ZoomCorrectAltSubMenu", 0, nullptr, nullptr},
    {"ZoomCorrectStbdButton", P, "ZoomCorrectAltSubMenu", 0, nullptr, nullptr},
    {"ZoomWriteAlts", P, "ZoomAltPullDown", 0, nullptr, nullptr},
    {"ZoomPortAltButton", C, "ZoomAltPullDown", 0, "ZoomPortAltSubMenu", "ZoomAltPullDown"},
    {"ZoomPortAltOnButton", P, "ZoomPortAltSubMenu", 0, nullptr, nullptr},
    {"ZoomPortAltOffButton", P, "ZoomPortAltSubMenu", 0, nullptr, nullptr},
    {"ZoomStbdAltButton", C, "ZoomAltPullDown", 0, "ZoomStbdAltSubMenu", "ZoomAltPullDown"},
    {"ZoomStbdAltOnButton", P, "ZoomStbdAltSubMenu", 0, nullptr, nullptr},
    {"ZoomStbdAltOffButton", P, "ZoomStbdAltSubMenu", 0, nullptr, nullptr},

    {"MarkContactButton", P, "ZoomContactsPullDown", 'M', nullptr, nullptr},
};

// The window manager's close box answers like the Done entry, so the
// window goes away the way the user expects while its widgets live on.
void zoom_close_request(Widget, XtPointer client_data, XtPointer)
{
    // The pointer registered with the protocol callback below, so the record must live as long as
    // the dialog.
    draw *d = static_cast<draw *>(client_data);
    // The Done entry is passed in place of the shell that got the message. The call data is null,
    // so zoom_done must not count on a callback structure.
    zoom_done(find_widget(d, "ZoomDone"), client_data, nullptr);
}

// Spans the form from side to side with its top on `above`, which must be a child of the same
// form. The bottom stays unattached, so the widget keeps its own height unless the caller attaches
// it.
Widget attach_below(const char *name, WidgetClass cls, Widget form, Widget above)
{
    return XtVaCreateManagedWidget(name, cls, form, XmNleftAttachment, XmATTACH_FORM,
                                   XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment,
                                   XmATTACH_WIDGET, XmNtopWidget, above, NULL);
}

}  // namespace

void build_zoom_dialog(draw *d)
{
    // XmDO_NOTHING matters: the default response of such a shell to the close box is to destroy
    // itself, and every widget in it would go too.
    Widget dialog = XtVaCreatePopupShell(
        "ZoomDialog", topLevelShellWidgetClass, d->shell, XmNallowShellResize, True,
        XmNnoResize, False, XmNkeyboardFocusPolicy, XmPOINTER, XmNdeleteResponse,
        XmDO_NOTHING, NULL);
    // False makes the server create the atom if no client has used it yet, so the result is usable
    // either way.
    Atom deleteWindow = XmInternAtom(XtDisplay(d->shell),
                                     const_cast<char *>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(dialog, deleteWindow, zoom_close_request, (XtPointer)d);

    Widget form = XtVaCreateManagedWidget("ZoomWindow", xmFormWidgetClass, dialog, NULL);
    Widget buttonFrame = XtVaCreateManagedWidget(
        "ZoomButtonFrame", xmFrameWidgetClass, form, XmNleftAttachment, XmATTACH_FORM,
        XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, NULL);
    // XmCreateMenuBar returns an unmanaged widget, which would stay invisible without the
    // XtManageChild that follows.
    Widget menuBar =
        XmCreateMenuBar(buttonFrame, const_cast<char *>("ZoomMenuBar"), nullptr, 0);
    XtManageChild(menuBar);
    // The map starts with the menu bar because the first table entries name it as their parent.
    WidgetMap made{{"ZoomMenuBar", menuBar}};
    build_menu_table(made, kZoomMenus, XtNumber(kZoomMenus));
    // Must follow the table, which makes the button. Motif sets the help widget apart at the far
    // end of the bar.
    XtVaSetValues(menuBar, XmNmenuHelpWidget, made["ZoomHelpButton"], NULL);

    Widget sep1 = attach_below("ZoomSeparator1", xmSeparatorWidgetClass, form, buttonFrame);
    Widget message = attach_below("ZoomMessage", xmLabelWidgetClass, form, sep1);
    // The label keeps its own copy of the string, so ours is freed once it is set.
    XmString text = make_xmstring("Select area of zoom on main\ndisplay with btn 2");
    XtVaSetValues(message, XmNlabelString, text, NULL);
    XmStringFree(text);
    Widget sep2 = attach_below("ZoomSeparator2", xmSeparatorWidgetClass, form, message);
    Widget zoomFrame = attach_below("ZoomFrame", xmFrameWidgetClass, form, sep2);
    // Only this last widget is tied to the form's bottom, so extra height from a resize goes to
    // the drawing area and not to the message or separators.
    XtVaSetValues(zoomFrame, XmNbottomAttachment, XmATTACH_FORM, NULL);
    XtVaCreateManagedWidget("ZoomArea", xmDrawingAreaWidgetClass, zoomFrame, NULL);
}
