// The contacts window (Image, Display, Contacts...): the contacts of the
// open survey in a list sorted by ping, and Go To, Edit, Delete and Close.
// The list takes the arrow keys; Return or a double click is Go To. Every
// button has a mnemonic (Alt and the underlined letter).
#include "contacts/contactsUi.h"

#include <string>
#include <vector>

#include <Xm/Xm.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <X11/Shell.h>
#include <unistd.h>

#include "altitude/altitude.h"
#include "contacts/marking.h"
#include "display/display.h"
#include "display/screen.h"
#include "shell/question.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "zoom/zoom.h"

namespace {

const char kChooseFirst[] = "Please choose a contact in the list first.";

// The window, made on first use and kept; the contact index of every line
// of its list, in the order shown.
struct ContactsWindow {
    Widget shell = nullptr;
    Widget list = nullptr;
    std::vector<size_t> order;
} window;

// Half the side of the zoom rectangle Go To puts around a contact, in
// screen pixels.
constexpr int kGoToHalf = 16;

// The contact chosen in the list: its index in the open list, -1 when
// none is.
long long chosen(draw *d)
{
    int *positions = nullptr;
    int count = 0;
    long long index = -1;
    if (window.list != nullptr && XmListGetSelectedPos(window.list, &positions, &count) &&
        count > 0 && positions[0] >= 1 && (size_t)positions[0] <= window.order.size())
        index = (long long)window.order[(size_t)positions[0] - 1];
    XtFree(reinterpret_cast<char *>(positions));
    if (index < 0)
        message_show_text(d, kChooseFirst);
    return index;
}

void go_to_chosen(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    long long i = chosen(d);
    if (i >= 0)
        go_to_contact(d, open_contacts()[(size_t)i]);
}

void edit_chosen(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    long long i = chosen(d);
    if (i < 0 || !contacts_may_change(d))
        return;
    std::vector<Contact> next = open_contacts();
    Contact &c = next[(size_t)i];
    std::string name = c.name, note = c.note;
    if (!ask_contact_name(d, window.shell, "Quorvin: edit contact", i, &name, &note))
        return;
    c.name = name;
    c.note = note;
    contacts_replace(d, next);
}

void delete_chosen(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    long long i = chosen(d);
    if (i < 0 || !contacts_may_change(d))
        return;
    enum { KEEP = 1, DELETE = 2 };
    std::string text = "Delete contact \"" + open_contacts()[(size_t)i].name +
                       "\"?\nIt goes from the list beside the survey at once.";
    Question q;
    q.shellName = "ContactDeleteDialog";
    q.boxName = "ContactDeleteBox";
    q.over = window.shell;
    q.title = "Quorvin: delete contact";
    q.text = text.c_str();
    q.dialogType = XmDIALOG_QUESTION;
    q.ok = {DELETE, "Delete"};
    q.cancel = {KEEP, "Keep"};
    q.closeAnswer = KEEP;
    q.keyboardToOk = true;
    if (ask_question(d, q) != DELETE)
        return;
    std::vector<Contact> next = open_contacts();
    next.erase(next.begin() + i);
    contacts_replace(d, next);
}

void close_window(Widget, XtPointer, XtPointer)
{
    if (window.shell != nullptr)
        XtPopdown(window.shell);
}

Widget button(Widget parent, const char *name, const char *label, char mnemonic,
              XtCallbackProc proc, draw *d)
{
    XmString s = make_xmstring(label);
    Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, XmNlabelString, s,
                                       XmNmnemonic, (KeySym)mnemonic, NULL);
    XmStringFree(s);
    XtAddCallback(b, XmNactivateCallback, proc, (XtPointer)d);
    return b;
}

void build_window(draw *d)
{
    window.shell = XtVaCreatePopupShell(
        "ContactsDialog", topLevelShellWidgetClass, d->shell, XmNallowShellResize, True,
        XmNkeyboardFocusPolicy, XmEXPLICIT, XmNdeleteResponse, XmDO_NOTHING, NULL);
    Atom deleteWindow =
        XmInternAtom(XtDisplay(d->shell), const_cast<char *>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(window.shell, deleteWindow, close_window, nullptr);
    Widget form = XtVaCreateManagedWidget("ContactsForm", xmFormWidgetClass, window.shell, NULL);

    XmString heading = make_xmstring(contact_row_heading().c_str());
    Widget label = XtVaCreateManagedWidget(
        "ContactsHeading", xmLabelWidgetClass, form, XmNlabelString, heading, XmNalignment,
        XmALIGNMENT_BEGINNING, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
        XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, NULL);
    XmStringFree(heading);

    Widget buttons = XtVaCreateManagedWidget(
        "ContactsButtons", xmRowColumnWidgetClass, form, XmNorientation, XmHORIZONTAL,
        XmNpacking, XmPACK_COLUMN, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, NULL);
    button(buttons, "ContactsGoTo", "Go To", 'G', go_to_chosen, d);
    button(buttons, "ContactsEdit", "Edit...", 'E', edit_chosen, d);
    button(buttons, "ContactsDelete", "Delete...", 'D', delete_chosen, d);
    button(buttons, "ContactsClose", "Close", 'C', close_window, d);

    Arg args[8];
    int n = 0;
    XtSetArg(args[n], XmNselectionPolicy, XmBROWSE_SELECT); n++;
    XtSetArg(args[n], XmNvisibleItemCount, 12); n++;
    XtSetArg(args[n], XmNscrollBarDisplayPolicy, XmSTATIC); n++;
    window.list = XmCreateScrolledList(form, const_cast<char *>("ContactsList"), args, n);
    XtVaSetValues(XtParent(window.list), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, label,
                  XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                  XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, buttons, NULL);
    // Return and a double click: Go To.
    XtAddCallback(window.list, XmNdefaultActionCallback, go_to_chosen, (XtPointer)d);
    XtManageChild(window.list);
    button_mnemonics(window.shell);
}

}  // namespace

void refresh_contacts_window(draw *)
{
    if (window.list == nullptr)
        return;
    int *positions = nullptr;
    int count = 0, keep = 1;
    if (XmListGetSelectedPos(window.list, &positions, &count) && count > 0)
        keep = positions[0];
    XtFree(reinterpret_cast<char *>(positions));

    const std::vector<Contact> &contacts = open_contacts();
    window.order = contacts_by_ping(contacts);
    XmListDeleteAllItems(window.list);
    for (size_t i : window.order) {
        XmString s = make_xmstring(contact_row_text(contacts[i]).c_str());
        XmListAddItemUnselected(window.list, s, 0);
        XmStringFree(s);
    }
    if (!window.order.empty()) {
        int pos = keep > (int)window.order.size() ? (int)window.order.size() : keep;
        XmListSelectPos(window.list, pos, False);
        XmListSetKbdItemPos(window.list, pos);
    }
}

void show_contacts_window(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (window.shell == nullptr)
        build_window(d);
    refresh_contacts_window(d);
    Display *dpy = XtDisplay(window.shell);
    XWindowAttributes a;
    if (XtIsRealized(window.shell) && XGetWindowAttributes(dpy, XtWindow(window.shell), &a) &&
        a.map_state == IsViewable) {
        // Open already, perhaps behind other windows: brought to the front
        // with the keyboard in its list.
        XRaiseWindow(dpy, XtWindow(window.shell));
        XSetInputFocus(dpy, XtWindow(window.shell), RevertToPointerRoot, CurrentTime);
        XmProcessTraversal(window.list, XmTRAVERSE_CURRENT);
        return;
    }
    focus_when_shown(window.shell, window.list);
    XtPopup(window.shell, XtGrabNone);
}

void go_to_contact(draw *d, const Contact &c)
{
    if (fp1 == -1) {
        message_display(d, MSG_NO_FILE);
        return;
    }
    if (image == nullptr || data_reducer <= 0 || scansize <= 0 || d->bitsPerPixel == 0) {
        message_display(d, MSG_NO_SONAR_SHOWN);
        return;
    }
    // A new screen replaces the headers that hold corrected altitudes.
    if (!settle_altitude_corrections(d))
        return;
    long long top = screen_top_for(c.ping, data_reducer);
    lseek(fp1, (off_t)fileHeaderSize + (off_t)top * scansize, SEEK_SET);
    show_image(find_widget(d, "readSonarButton"), d, nullptr);

    PicturePoint p;
    if (image == nullptr || scansize <= 0 ||
        !contact_on_screen(c.ping, c.sample, d->top_ping, inbytes / scansize, data_reducer,
                           data_pad(datasize, data_reducer), &p))
        return;
    ScreenRect r = zoom_rect_around(p, kGoToHalf);
    d->base_x = r.x0;
    d->base_y = r.y0;
    d->zoom_x = r.x1;
    d->zoom_y = r.y1;
    d->magnify = 1;
    // The rectangle outlined as a button-2 selection outlines it.
    Display *dpy = XtDisplay(d->shell);
    unsigned w = (unsigned)(r.x1 - r.x0), h = (unsigned)(r.y1 - r.y0);
    XDrawRectangle(dpy, XtWindow(d->graphics), d->main_gc, r.x0, r.y0, w, h);
    XDrawRectangle(dpy, d->imagePixmap, d->main_gc, r.x0, r.y0, w, h);
    Widget zoomButton = find_widget(d, "ZoomButton");
    if (zoomButton != nullptr && XtIsSensitive(zoomButton))
        zoom_area(zoomButton, d, nullptr);
    do_zoom(d);
}
