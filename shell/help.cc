// Help, About Quorvin: the version, what the menus do, where the manual is.
#include <string>

#include <Xm/Xm.h>
#include <Xm/DialogS.h>
#include <Xm/MessageB.h>

#include "shell/question.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"

namespace {

// Shows the Help box, which is built at the first request and reused after that. Closing it only
// unmanages it, so show_help finds the same box by name next time and manages it again instead of
// making a second one.
void close_help(Widget w, XtPointer, XtPointer)
{
    // Taken down, kept for the next time.
    XtUnmanageChild(w);
}

}  // namespace

std::string help_text()
{
    // Menu names and keys are plain text here, so a change to the menu tables needs a matching
    // change in this string.
    return std::string("Quorvin ") + QUORVIN_VERSION +
           ", a viewer and light editor for side-scan sonar files.\n\n"
           "File: Retrieve opens a sonar file, File Type says what kind it is\n"
           "    (TALVEN, QMIPS, Raster or Undefined), Undo Last Edit (Ctrl+Z)\n"
           "    takes back the last write-back or feature removal, Export\n"
           "    Contacts writes the contacts as CSV, GeoJSON or KML, Quit leaves.\n"
           "Image: Display, Read Next Screen (Ctrl+N) shows the next 512 rows;\n"
           "    Telemetry, Contacts (the list: Go To, Edit, Delete), Zoom,\n"
           "    contrast (Brighten, Flip Grey Scale), Bit Shift for 16-bit\n"
           "    data, Clear, ReDisplay (Ctrl+L) and Save Image.\n"
           "Zoom window: Contacts, Mark Contact (Ctrl+K), then click a target\n"
           "    or drag over it with button 1; Escape or button 3 marks nothing.\n"
           "Options: go to the start of the file or to a ping, the central\n"
           "    longitude, the port and starboard altitude traces, and the\n"
           "    side-scan pair of an XTF file (XTF Channels).\n"
           "On the display, pointer button 1 shows a value, button 2 drags a\n"
           "    zoom area, button 3 reads the telemetry of a ping.\n\n"
           "The manual: man quorvin (from the sources: man -l docs/quorvin.1).";
}

void show_help(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (Widget box = find_widget(d, "HelpBox")) {
        // Made before: shown again, or brought forward when it is up.
        XtManageChild(box);
        // Managing a box that is already up does nothing, so the raise brings it forward. It acts
        // on the parent, the dialog shell, because the box's own window lies inside that one.
        XRaiseWindow(XtDisplay(box), XtWindow(XtParent(box)));
        return;
    }
    Widget dialog = XtVaCreatePopupShell("HelpDialog", xmDialogShellWidgetClass, d->shell,
                                         XmNkeyboardFocusPolicy, XmEXPLICIT, NULL);
    XmString text = make_xmstring(help_text().c_str());
    Widget box = XtVaCreateWidget("HelpBox", xmMessageBoxWidgetClass, dialog, XmNmessageString,
                                  text, XmNdialogType, XmDIALOG_INFORMATION, NULL);
    // The message box keeps its own copy of the string.
    XmStringFree(text);
    // Motif gives a message box OK, Cancel and Help buttons; only OK has a use here.
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
    XtAddCallback(box, XmNokCallback, close_help, nullptr);
    focus_when_shown(dialog, XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
    refresh_colormap(d);
    // Realized first so that the dialog has a window when its colormap is set; managing the box,
    // last, is what pops the shell up.
    XtRealizeWidget(dialog);
    use_private_colormap(d, dialog);
    XtManageChild(box);
}
