// Numbered messages in a message box, waited for in a nested event loop.
#include <Xm/Xm.h>
#include <Xm/DialogS.h>
#include <Xm/MessageB.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"

namespace {

struct MessageRow {
    int code;
    const char *text;
    unsigned char type;
};

// Every message the user can be shown. Code 11 has no text and no
// buttons: it flashes while pending events are handled.
const MessageRow kMessages[] = {
    {-1, "A file has not been selected.\nPlease select a file.", XmDIALOG_ERROR},
    {0, "End of file reached.", XmDIALOG_INFORMATION},
    {4, "Please display sonar in window.", XmDIALOG_INFORMATION},
    {5, "Please select telemetry window on Display button.", XmDIALOG_INFORMATION},
    {6, "Please select zoom window on Image button.", XmDIALOG_INFORMATION},
    {7, "Please select zoom area on main window.", XmDIALOG_INFORMATION},
    {8, "No data in that area.", XmDIALOG_ERROR},
    {9, "Please pop up the trace window.", XmDIALOG_INFORMATION},
    {10, "Need to select the sonar file type (File button).", XmDIALOG_INFORMATION},
    {11, nullptr, 0},
    {12, "File opened for reading only.", XmDIALOG_ERROR},
    {13, "Please re-display sonar data\nand enter a scan width (in pixels).",
     XmDIALOG_INFORMATION},
    {14, "Error writing image file.", XmDIALOG_ERROR},
    {15, "Could not find requested font, using default.", XmDIALOG_ERROR},
    {16, "End of processing.", XmDIALOG_INFORMATION},
    {18, "Starboard image not present in zoom.", XmDIALOG_ERROR},
    {19, "Port image not present in zoom.", XmDIALOG_ERROR},
    {21, "File type is not TALVEN, please reselect.", XmDIALOG_ERROR},
    {22, "File type is not QMIPS, please reselect.", XmDIALOG_ERROR},
    {23, "File type is not RASTER, please reselect.", XmDIALOG_ERROR},
};

}  // namespace

bool message_text(int code, const char **text, unsigned char *dialogType)
{
    *text = nullptr;
    *dialogType = 0;
    for (const MessageRow &m : kMessages) {
        if (m.code == code) {
            *text = m.text;
            *dialogType = m.type;
            return true;
        }
    }
    return false;
}

void refresh_colormap(draw *d)
{
    if (d->graphics_colormap == 0)
        return;
    Display *dpy = XtDisplay(d->shell);
    Colormap def = DefaultColormapOfScreen(XtScreen(d->shell));
    XColor cells[256];
    for (int i = 0; i < 256; i++)
        cells[i].pixel = (unsigned long)i;
    // Two queries, one per colormap, rather than a round trip per cell.
    XQueryColors(dpy, def, cells, OVERLAY_PIXEL);
    XQueryColors(dpy, d->graphics_colormap, cells + OVERLAY_PIXEL, 256 - OVERLAY_PIXEL);
    for (int i = 0; i < 256; i++)
        cells[i].flags = DoRed | DoGreen | DoBlue;
    XStoreColors(dpy, d->graphics_colormap, cells, 256);
}

void use_private_colormap(draw *d, Widget shellWidget)
{
    if (d->graphics_colormap == 0 || !XtIsRealized(shellWidget))
        return;
    XSetWindowAttributes attrs;
    attrs.colormap = d->graphics_colormap;
    XChangeWindowAttributes(XtDisplay(shellWidget), XtWindow(shellWidget),
                            CWColormap, &attrs);
}

static int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// Gives the keyboard back to window `w` if it is still on the screen.
static void give_focus_back(draw *d, Window w)
{
    if (w == None || w == PointerRoot)
        return;
    Display *dpy = XtDisplay(d->shell);
    // The window may have gone meanwhile; asking about it must not end
    // the program.
    XSync(dpy, False);
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable)
        XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    XSetErrorHandler(old);
}

void close_message_display(Widget, XtPointer client_data, XtPointer)
{
    *static_cast<int *>(client_data) = 1;
}

// Shows `text` (NULL: no text and no resources) in a message box of
// `dialogType` and waits as message_display describes; `flash` is code 11's
// button-less form that only lets pending events through.
static void show_message_box(draw *d, const char *text, unsigned char dialogType,
                             bool flash)
{
    Arg args[2];
    int n = 0;
    XmString str = nullptr;
    if (text != nullptr) {
        str = make_xmstring(text);
        XtSetArg(args[n], XmNmessageString, str);
        n++;
        XtSetArg(args[n], XmNdialogType, dialogType);
        n++;
    }
    // Explicit focus, so that Return acknowledges the message wherever
    // the pointer is.
    Arg shellArgs[1];
    XtSetArg(shellArgs[0], XmNkeyboardFocusPolicy, XmEXPLICIT);
    Widget dialog = XtCreatePopupShell("MessageDialog", xmDialogShellWidgetClass,
                                       d->shell, shellArgs, 1);
    Widget box = XtCreateWidget("MessageBox", xmMessageBoxWidgetClass, dialog,
                                args, n);
    if (str)
        XmStringFree(str);
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));

    // Where the keyboard was (an input dialog, say): it goes back there
    // once the message has been read.
    Window before = 0;
    int revert = 0;
    XGetInputFocus(XtDisplay(d->shell), &before, &revert);

    int done = 0;
    XtAddCallback(box, XmNokCallback, close_message_display, &done);
    if (flash)
        XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
    else
        // Return (or Escape) acknowledges the message at once.
        focus_when_shown(dialog, XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));

    if (d->graphics_colormap != 0) {
        refresh_colormap(d);
        XtRealizeWidget(dialog);
        use_private_colormap(d, dialog);
    }
    XtManageChild(box);

    done = 0;
    if (!flash) {
        while (!done)
            XtAppProcessEvent(d->topLevelApp, XtIMAll);
    } else {
        while (XtAppPending(d->topLevelApp)) {
            XtAppProcessEvent(d->topLevelApp, XtIMAll);
            XmUpdateDisplay(d->shell);
        }
    }
    XtPopdown(dialog);
    XtDestroyWidget(dialog);
    if (!flash)
        give_focus_back(d, before);
}

void message_display(draw *d, int code)
{
    const char *text;
    unsigned char type;
    message_text(code, &text, &type);
    show_message_box(d, text, type, code == 11);
}

void message_show_text(draw *d, const char *text)
{
    show_message_box(d, text, XmDIALOG_ERROR, false);
}

void message_show_info(draw *d, const char *text)
{
    show_message_box(d, text, XmDIALOG_INFORMATION, false);
}
