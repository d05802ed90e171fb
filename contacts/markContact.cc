// Marking a contact in the zoom window (Contacts, Mark Contact), and the
// small dialog that names it.
//
// The marking runs nested in the entry's callback, on raw display events
// with the pointer and the keyboard grabbed in the zoom window, as feature
// removal's picking does: a cross-hair cursor, a read-out at the foot of
// the window of the sample under the pointer (ping, side, slant range,
// position) while it moves. Button 1 pressed and released on one spot
// marks that sample; dragged, it marks the rectangle's centre with its
// length and width. Escape or button 3 ends the mode with nothing marked.
#include "contacts/contactsUi.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <Xm/Xm.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <X11/Shell.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include "contacts/marking.h"
#include "display/pixelformat.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "sonarfile/inputDialog.h"
#include "sonarfile/sonarfile.h"
#include "undo/undo.h"

namespace {

const char kNoSample[] = "There is no sample of the file there: nothing was marked.";
const char kNoRectangle[] =
    "The rectangle reaches past the samples of the file: nothing was marked.";
const char kSurveyChanged[] =
    "Another survey was opened meanwhile: the contact marked is not kept.";
const char kNoGrab[] =
    "The pointer could not be taken for marking: is the zoom window on the screen?";

// What the marking needs of the zoom window, worked out once.
struct Marking {
    draw *d;
    Display *dpy;
    Window zoomWindow;
    ZoomGeometry g;
    int magnify;
    int width, height;  // the zoom picture, magnified
    SurveyLayout layout;
};

int clamp_x(const Marking &m, int x) { return std::clamp(x, 0, m.width - 1); }
int clamp_y(const Marking &m, int y) { return std::clamp(y, 0, m.height - 1); }

// Measures the contact at the spot marked, or at the middle of the
// rectangle dragged, which its two corners give with its length and width.
bool measure(const Marking &m, const MarkedArea &a, Contact *out)
{
    if (a.dragged)
        return measure_contact(fp1, m.layout, m.d->clon, a.first.ping, a.first.sample,
                               a.last.ping, a.last.sample, out);
    return measure_contact(fp1, m.layout, m.d->clon, a.point.ping, a.point.sample, -1, -1, out);
}

// The zoom window as it was: its picture from the backing pixmap, and the
// background where the window reaches past the picture.
void restore_zoom_window(const Marking &m)
{
    XCopyArea(m.dpy, m.d->zoomPixmap, m.zoomWindow, m.d->zoom_gc, 0, 0, (unsigned)m.width,
              (unsigned)m.height, 0, 0);
    XClearArea(m.dpy, m.zoomWindow, m.width, 0, 0, 0, False);
    XClearArea(m.dpy, m.zoomWindow, 0, m.height, 0, 0, False);
}

void show_readout(const Marking &m, int x, int y)
{
    SamplePoint p = zoom_sample_at(m.g, m.magnify, clamp_x(m, x), clamp_y(m, y));
    Contact c;
    bool there = measure_contact(fp1, m.layout, m.d->clon, p.ping, p.sample, -1, -1, &c);
    std::string text = marking_readout(there ? &c : nullptr, p.ping);
    XDrawImageString(m.dpy, m.zoomWindow, m.d->zoom_gc, 0, m.height - 1, text.c_str(),
                     (int)text.size());
}

// The rectangle being dragged, in the marker colour, over the picture.
void show_rectangle(const Marking &m, int x0, int y0, int x1, int y1)
{
    display_set_foreground_cell(m.dpy, m.d->zoom_gc, MARKER_PIXEL);
    XDrawRectangle(m.dpy, m.zoomWindow, m.d->zoom_gc, std::min(x0, x1), std::min(y0, y1),
                   (unsigned)std::abs(x1 - x0), (unsigned)std::abs(y1 - y0));
    XSetForeground(m.dpy, m.d->zoom_gc, WhitePixelOfScreen(XtScreen(m.d->shell)));
}

// An exposure meanwhile: the zoom window gets its picture back; other
// windows are repainted by their widgets.
void handle_expose(const Marking &m, XEvent &ev)
{
    if (ev.xexpose.window == m.zoomWindow)
        restore_zoom_window(m);
    else
        XtDispatchEvent(&ev);
}

// The marking loop. True with the area when button 1 marked one.
bool run_marking(Marking &m, MarkedArea *area)
{
    bool held = false, marked = false;
    int x0 = 0, y0 = 0;
    for (bool marking = true; marking;) {
        XEvent ev;
        XNextEvent(m.dpy, &ev);
        switch (ev.type) {
        case ButtonPress:
            if (ev.xbutton.button == Button3) {
                marking = false;
            } else if (ev.xbutton.button == Button1) {
                held = true;
                x0 = clamp_x(m, ev.xbutton.x);
                y0 = clamp_y(m, ev.xbutton.y);
                show_readout(m, x0, y0);
            }
            break;
        case MotionNotify: {
            // Only the latest position matters.
            while (XCheckTypedWindowEvent(m.dpy, m.zoomWindow, MotionNotify, &ev)) {
            }
            int x = clamp_x(m, ev.xmotion.x), y = clamp_y(m, ev.xmotion.y);
            if (held) {
                restore_zoom_window(m);
                show_rectangle(m, x0, y0, x, y);
            }
            show_readout(m, x, y);
            break;
        }
        case ButtonRelease:
            if (held && ev.xbutton.button == Button1) {
                *area = marked_area(m.g, m.magnify, x0, y0, clamp_x(m, ev.xbutton.x),
                                    clamp_y(m, ev.xbutton.y));
                marked = true;
                marking = false;
            }
            break;
        case KeyPress:
            if (XLookupKeysym(&ev.xkey, 0) == XK_Escape)
                marking = false;
            break;
        case Expose:
            handle_expose(m, ev);
            break;
        default:
            break;  // everything else is dropped while marking
        }
    }
    restore_zoom_window(m);
    XFlush(m.dpy);
    return marked;
}

// The file name of the survey, without its folder.
std::string survey_name()
{
    std::string path = open_survey_path();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- the name dialog -------------------------------------------------------

struct NameDialog {
    draw *d;
    int answer;
    long long self;
    Widget name, note;
};

void name_dialog_button(Widget w, XtPointer client_data, XtPointer)
{
    auto *nd = static_cast<NameDialog *>(client_data);
    if (XtName(w) == std::string("ContactDiscardButton")) {
        nd->answer = ANSWER_CANCEL;
        return;
    }
    char *typed = XmTextFieldGetString(nd->name);
    std::string problem = contact_name_problem(typed ? typed : "", open_contacts(), nd->self);
    XtFree(typed);
    if (!problem.empty()) {
        // The dialog stays up to be corrected.
        message_show_text(nd->d, problem.c_str());
        return;
    }
    nd->answer = ANSWER_OK;
}

void discard_by_close(Widget, XtPointer client_data, XtPointer)
{
    static_cast<NameDialog *>(client_data)->answer = ANSWER_CANCEL;
}

Widget labelled_field(Widget rows, const char *label, const char *labelName,
                      const char *fieldName, int columns, const std::string &text)
{
    make_label(labelName, rows, label);
    Widget f = XtVaCreateManagedWidget(fieldName, xmTextFieldWidgetClass, rows, XmNcolumns,
                                       columns, NULL);
    XmTextFieldSetString(f, const_cast<char *>(text.c_str()));
    XmTextFieldSetInsertionPosition(f, (XmTextPosition)text.size());
    return f;
}

Widget dialog_button(Widget parent, const char *name, const char *label, char mnemonic,
                     NameDialog *nd)
{
    XmString s = make_xmstring(label);
    Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, XmNlabelString, s,
                                       XmNmnemonic, (KeySym)mnemonic, NULL);
    XmStringFree(s);
    XtAddCallback(b, XmNactivateCallback, name_dialog_button, nd);
    return b;
}

}  // namespace

bool ask_contact_name(draw *d, Widget, const std::string &title, long long self,
                      std::string *name, std::string *note)
{
    NameDialog nd{d, ANSWER_NONE, self, nullptr, nullptr};
    Widget shell;
    Widget form = make_input_shell(d, "ContactNameDialog", "ContactNameForm", &shell);
    XtVaSetValues(shell, XmNtitle, title.c_str(), NULL);
    Widget rows = XtVaCreateManagedWidget(
        "ContactNameRows", xmRowColumnWidgetClass, form, XmNtopAttachment, XmATTACH_FORM,
        XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNpacking,
        XmPACK_COLUMN, XmNnumColumns, 2, XmNorientation, XmHORIZONTAL, XmNisAligned, True,
        XmNentryAlignment, XmALIGNMENT_END, NULL);
    nd.name = labelled_field(rows, "Name:", "ContactNameLabel", "ContactNameText", 30, *name);
    nd.note = labelled_field(rows, "Note:", "ContactNoteLabel", "ContactNoteText", 30, *note);
    Widget sep = XtVaCreateManagedWidget(
        "ContactNameSeparator", xmSeparatorWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, rows, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
        NULL);
    Widget buttons = XtVaCreateManagedWidget(
        "ContactNameButtons", xmRowColumnWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, sep, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
        XmNbottomAttachment, XmATTACH_FORM, XmNorientation, XmHORIZONTAL, XmNpacking,
        XmPACK_COLUMN, NULL);
    Widget save = dialog_button(buttons, "ContactSaveButton", "Save", 'S', &nd);
    Widget discard = dialog_button(buttons, "ContactDiscardButton", "Discard", 'D', &nd);
    // Return (in either field) saves, Escape discards; Alt+S and Alt+D too.
    answer_keys(form, save, discard);
    button_mnemonics(shell);
    // The window manager's close is Discard (the shell's own response
    // would destroy the dialog while it is waited for).
    XtVaSetValues(shell, XmNdeleteResponse, XmDO_NOTHING, NULL);
    Atom deleteWindow =
        XmInternAtom(XtDisplay(shell), const_cast<char *>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(shell, deleteWindow, discard_by_close, &nd);

    int answer = wait_for_answer(d, shell, &nd.answer);
    if (answer == ANSWER_OK) {
        char *typedName = XmTextFieldGetString(nd.name);
        char *typedNote = XmTextFieldGetString(nd.note);
        *name = contact_name_trimmed(typedName ? typedName : "");
        *note = typedNote ? typedNote : "";
        XtFree(typedName);
        XtFree(typedNote);
    }
    close_input_dialog(shell);
    return answer == ANSWER_OK;
}

void mark_contact(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (fp1 == -1) {
        message_display(d, MSG_NO_FILE);
        return;
    }
    Widget zoomArea = find_widget(d, "ZoomArea");
    if (subimage == nullptr || d->zoomPixmap == 0 || d->zoom_gc == nullptr ||
        zoomArea == nullptr || !XtIsRealized(zoomArea) || d->bitsPerPixel == 0) {
        message_display(d, MSG_NO_ZOOM_AREA);
        return;
    }
    if (!contacts_may_change(d))
        return;
    // Positions of TALVEN files are UTM, turned into latitude and longitude
    // with the central longitude: asked for now, as the telemetry does,
    // since the pointer is not free to answer a dialog once marking runs.
    if (d->fileType == FT_TALVEN && d->clon == 0.0f)
        getCentralLon(d);

    Marking m{};
    m.d = d;
    m.dpy = XtDisplay(d->shell);
    m.zoomWindow = XtWindow(zoomArea);
    m.g = shown_zoom_geometry();
    m.magnify = d->magnify > 1 ? d->magnify : 1;
    XImage *shown = d->magnify > 1 ? magnified_image : subimage;
    if (shown == nullptr || m.g.width <= 0 || m.g.height <= 0) {
        message_display(d, MSG_NO_ZOOM_AREA);
        return;
    }
    m.width = shown->width;
    m.height = shown->height;
    m.layout = open_survey(d);

    Cursor cursor = XCreateFontCursor(m.dpy, XC_crosshair);
    XSync(m.dpy, False);
    int grab = XGrabPointer(m.dpy, m.zoomWindow, False,
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                            GrabModeAsync, GrabModeAsync, m.zoomWindow, cursor, CurrentTime);
    if (grab != GrabSuccess) {
        XFreeCursor(m.dpy, cursor);
        message_show_text(d, kNoGrab);
        return;
    }
    // The keyboard too, for Escape.
    XGrabKeyboard(m.dpy, m.zoomWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);

    doingEvent = 1;
    MarkedArea area;
    bool marked = run_marking(m, &area);
    XUngrabKeyboard(m.dpy, CurrentTime);
    XUngrabPointer(m.dpy, CurrentTime);
    XFreeCursor(m.dpy, cursor);
    XFlush(m.dpy);
    doingEvent = 0;
    if (!marked)
        return;

    Contact c;
    if (!measure(m, area, &c)) {
        message_show_text(d, area.dragged ? kNoRectangle : kNoSample);
        return;
    }
    c.survey = survey_name();
    const std::string list = open_contacts_path();
    std::string name = next_contact_name(open_contacts()), note;
    if (!ask_contact_name(d, find_widget(d, "ZoomDialog"), "Quorvin: new contact", -1, &name,
                          &note))
        return;
    // Another survey opened while the dialog was up: the contact is not
    // one of its own.
    if (open_contacts_path() != list) {
        message_show_text(d, kSurveyChanged);
        return;
    }
    c.name = name;
    c.note = note;
    std::vector<Contact> next = open_contacts();
    next.push_back(c);
    contacts_replace(d, next);
}
