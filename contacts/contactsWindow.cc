// The contacts window (Image, Display, Contacts...): the contacts of the
// open survey in a list sorted by ping, and Go To, Edit, Delete and Close.
// The list takes the arrow keys; Return or a double click is Go To. Every
// button has a mnemonic (Alt and the underlined letter).
#include "contacts/contactsUi.h"

#include <climits>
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

// Where the contact called `name` of the list at `list` is in the open
// list now; -1 when it is not there. A question or a dialog waits for its
// answer while the other windows go on working: by then the list may have
// changed (a contact marked in the zoom window, another deleted or renamed
// from here, another survey opened), and the contact asked about is found
// again by its name, unique in its list.
long long index_now(const std::string &list, const std::string &name)
{
    if (open_contacts_path() != list)
        return -1;
    const std::vector<Contact> &contacts = open_contacts();
    for (size_t k = 0; k < contacts.size(); k++)
        if (contacts[k].name == name)
            return (long long)k;
    return -1;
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
    const std::string list = open_contacts_path();
    const std::string was = open_contacts()[(size_t)i].name;
    std::string name = was, note = open_contacts()[(size_t)i].note;
    if (!ask_contact_name(d, window.shell, "Quorvin: edit contact", i, &name, &note))
        return;
    i = index_now(list, was);
    if (i < 0) {
        std::string text = "Contact \"" + was +
                           "\" has gone from the list meanwhile:\nthe edit is not kept.";
        message_show_text(d, text.c_str());
        return;
    }
    std::string problem = contact_name_problem(name, open_contacts(), i);
    if (!problem.empty()) {
        message_show_text(d, problem.c_str());
        return;
    }
    std::vector<Contact> next = open_contacts();
    next[(size_t)i].name = name;
    next[(size_t)i].note = note;
    contacts_replace(d, next);
}

void delete_chosen(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    long long i = chosen(d);
    if (i < 0 || !contacts_may_change(d))
        return;
    enum { KEEP = 1, DELETE = 2 };
    const std::string list = open_contacts_path();
    const std::string name = open_contacts()[(size_t)i].name;
    std::string text =
        "Delete contact \"" + name + "\"?\nIt goes from the list beside the survey at once.";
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
    // Gone already (a second question about it answered first): nothing
    // else is deleted in its place.
    i = index_now(list, name);
    if (i < 0)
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
    // The screen is asked for by its first ping, as a Read after an edit
    // asks for the screen again: XTF surveys (records of many sizes) find
    // it through their ping index, the others at its record's offset.
    long long top = screen_top_for(c.ping, data_reducer);
    if (top > INT_MAX) {
        std::string text = "Contact \"" + c.name + "\" lies at ping " + std::to_string(c.ping) +
                           ",\npast every ping the viewer can show.";
        message_show_text(d, text.c_str());
        return;
    }
    d->top_ping = (int)top;
    rewind_to_screen(d);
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
