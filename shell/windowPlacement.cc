// The toolkit side of window placement and text fields: an Xt create hook
// sees every widget as it is made; shells get callbacks that place them as
// they pop up and remember them as they go; text widgets get a check that
// drops control characters and a select-all on their first focus.
#include "shell/windowPlacement.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/Xutil.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include "shell/placement.h"

namespace {

draw *viewer = nullptr;

struct ShellState {
    bool seen = false;  // the window has been on the screen
    Point last;         // where its frame was last seen there
};
std::map<Widget, ShellState> shells;
// Where the user left each kind of window (by shell name), for the run: the
// position to ask for to have it there again.
std::map<std::string, Point> remembered;
// Text widgets whose dialog has opened and that have not had the keyboard since.
std::set<Widget> freshFields;

// A realized window's rectangle on the screen (its border included).
bool root_rect(Widget w, Rect *r)
{
    if (w == nullptr || !XtIsRealized(w))
        return false;
    Display *dpy = XtDisplay(w);
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, XtWindow(w), &a))
        return false;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, XtWindow(w), a.root, 0, 0, &x, &y, &child);
    *r = {x - a.border_width, y - a.border_width, a.width + 2 * a.border_width,
          a.height + 2 * a.border_width};
    return true;
}

// The rectangle of the window on the screen with what a window manager
// put round it (the frame it reparented the window into): the window
// itself on a bare server.
bool frame_rect(Widget w, Rect *r)
{
    if (w == nullptr || !XtIsRealized(w))
        return false;
    Display *dpy = XtDisplay(w);
    Window win = XtWindow(w);
    for (;;) {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, win, &root, &parent, &kids, &n))
            return false;
        if (kids != nullptr)
            XFree(kids);
        if (parent == root || parent == 0)
            break;
        win = parent;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, win, &a))
        return false;
    *r = {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
    return true;
}

bool viewable(Widget w)
{
    XWindowAttributes a;
    return w != nullptr && XtIsRealized(w) &&
           XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) && a.map_state == IsViewable;
}

// The shell a widget lives in.
Widget shell_of(Widget w)
{
    while (w != nullptr && !XtIsShell(w))
        w = XtParent(w);
    return w;
}

void ask_position(Widget shell, Point p)
{
    XtVaSetValues(shell, XtNx, (Position)p.x, XtNy, (Position)p.y, NULL);
    // With a window manager the position is a hint: say that the program
    // chose it, and that it stands for the user's choice too (a window put
    // back where the user left it), so that the manager does not place the
    // window itself.
    Display *dpy = XtDisplay(shell);
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(dpy, XtWindow(shell), &hints, &supplied))
        hints.flags = 0;
    hints.flags |= USPosition | PPosition;
    hints.x = p.x;
    hints.y = p.y;
    XSetWMNormalHints(dpy, XtWindow(shell), &hints);
}

// The screen, the main display, the window `shell` belongs to and the
// other windows of the viewer that are up; sets whether one of the same
// kind (shell name) is among them.
PlacementScene scene_for(Widget shell, bool *sameKindUp)
{
    Screen *screen = XtScreen(shell);
    PlacementScene scene;
    scene.screen = {0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    root_rect(viewer->graphics, &scene.display);
    // A dialog about a window sits beside that window; others beside the
    // main window.
    Widget owner = shell_of(XtParent(shell));
    if (owner == nullptr || !viewable(owner))
        owner = viewer->shell;
    frame_rect(owner, &scene.anchor);
    *sameKindUp = false;
    for (const auto &s : shells) {
        Rect r;
        if (s.first != shell && viewable(s.first) && frame_rect(s.first, &r)) {
            scene.others.push_back(r);
            if (std::string(XtName(s.first)) == XtName(shell))
                *sameKindUp = true;
        }
    }
    Rect mainRect;
    if (frame_rect(viewer->shell, &mainRect))
        scene.others.push_back(mainRect);
    return scene;
}

// The size of the window with its frame: before a window manager has
// framed it, a frame as large as the main window's is allowed for.
void outer_size(Widget shell, int *w, int *h)
{
    Dimension width = 0, height = 0, border = 0;
    XtVaGetValues(shell, XtNwidth, &width, XtNheight, &height, XtNborderWidth, &border, NULL);
    *w = width + 2 * border;
    *h = height + 2 * border;
    Rect client, frame;
    if (root_rect(viewer->shell, &client) && frame_rect(viewer->shell, &frame)) {
        *w += frame.width - client.width;
        *h += frame.height - client.height;
    }
}

void place_on_popup(Widget shell, XtPointer, XtPointer)
{
    if (!XtIsRealized(shell))
        XtRealizeWidget(shell);
    int w = 0, h = 0;
    outer_size(shell, &w, &h);
    bool sameKindUp = false;
    PlacementScene scene = scene_for(shell, &sameKindUp);
    auto it = remembered.find(XtName(shell));
    Point p;
    if (it != remembered.end() && !sameKindUp)
        p = keep_on_screen(scene.screen, it->second, w, h);
    else
        p = place_window(scene, w, h);
    // A window manager puts the frame's corner there (north-west gravity).
    ask_position(shell, p);
}

// A window that grew past the edge of the screen (the zoom window taking
// its image) is placed again at its new size.
void keep_grown_window_on_screen(Widget shell)
{
    Rect r;
    if (!viewable(shell) || !frame_rect(shell, &r))
        return;
    Screen *screen = XtScreen(shell);
    if (r.x >= 0 && r.y >= 0 && r.x + r.width <= WidthOfScreen(screen) &&
        r.y + r.height <= HeightOfScreen(screen))
        return;
    bool sameKindUp = false;
    PlacementScene scene = scene_for(shell, &sameKindUp);
    ask_position(shell, place_window(scene, r.width, r.height));
}

// Where the window is each time it is mapped, moved or resized, for
// remembering it once it has gone (by then it can no longer be asked); a
// window that grew is kept on the screen.
void watch_map(Widget shell, XtPointer, XEvent *event, Boolean *)
{
    if (event->type != ConfigureNotify && event->type != MapNotify)
        return;
    auto it = shells.find(shell);
    if (it == shells.end())
        return;
    Rect now;
    if (viewable(shell) && frame_rect(shell, &now)) {
        it->second.seen = true;
        it->second.last = {now.x, now.y};
    }
    if (event->type == ConfigureNotify)
        keep_grown_window_on_screen(shell);
}

// As a window goes, where it is (wherever the user moved it) is where it
// comes back next time.
void remember(Widget shell)
{
    auto it = shells.find(shell);
    if (it == shells.end() || !it->second.seen)
        return;
    remembered[XtName(shell)] = it->second.last;
    it->second.seen = false;
}

void on_popdown(Widget shell, XtPointer, XtPointer)
{
    remember(shell);
}

void on_shell_destroy(Widget shell, XtPointer, XtPointer)
{
    remember(shell);
    shells.erase(shell);
}

// Every text widget of a shell, for marking them fresh as it opens.
void collect_text(Widget w, std::vector<Widget> *out)
{
    if (XmIsTextField(w) || XmIsText(w))
        out->push_back(w);
    if (XtIsComposite(w)) {
        WidgetList kids = nullptr;
        Cardinal n = 0;
        XtVaGetValues(w, XtNchildren, &kids, XtNnumChildren, &n, NULL);
        for (Cardinal i = 0; i < n; i++)
            collect_text(kids[i], out);
    }
}

void mark_fields_fresh(Widget shell, XtPointer, XtPointer)
{
    std::vector<Widget> fields;
    collect_text(shell, &fields);
    freshFields.insert(fields.begin(), fields.end());
}

// Typing, pasting or a program's own change: no control character (a
// byte below 0x20, or DEL) goes into a field; the change is refused whole.
void refuse_control_characters(Widget, XtPointer, XtPointer call)
{
    auto *v = static_cast<XmTextVerifyCallbackStruct *>(call);
    if (v->text == nullptr || v->text->ptr == nullptr)
        return;
    for (int i = 0; i < v->text->length; i++) {
        unsigned char c = (unsigned char)v->text->ptr[i];
        if (c < 0x20 || c == 0x7f) {
            v->doit = False;
            return;
        }
    }
}

// The first time a field takes the keyboard after its dialog opened, its
// text is selected and the cursor put after it: typing replaces it.
void select_on_first_focus(Widget w, XtPointer, XtPointer)
{
    if (freshFields.erase(w) == 0)
        return;
    Boolean editable = False;
    XtVaGetValues(w, XmNeditable, &editable, NULL);
    if (!editable)
        return;
    Time t = XtLastTimestampProcessed(XtDisplay(w));
    if (XmIsTextField(w)) {
        XmTextPosition end = XmTextFieldGetLastPosition(w);
        if (end > 0) {
            XmTextFieldSetInsertionPosition(w, end);
            XmTextFieldSetSelection(w, 0, end, t);
        }
    } else {
        XmTextPosition end = XmTextGetLastPosition(w);
        if (end > 0) {
            XmTextSetInsertionPosition(w, end);
            XmTextSetSelection(w, 0, end, t);
        }
    }
}

void forget_field(Widget w, XtPointer, XtPointer)
{
    freshFields.erase(w);
}

void on_create(Widget, XtPointer, XtPointer call)
{
    auto *data = static_cast<XtCreateHookDataRec *>(call);
    Widget w = data->widget;
    if (XtIsShell(w) && !XtIsOverrideShell(w)) {
        shells[w];
        XtAddCallback(w, XtNpopupCallback, place_on_popup, nullptr);
        XtAddCallback(w, XtNpopupCallback, mark_fields_fresh, nullptr);
        XtAddCallback(w, XtNpopdownCallback, on_popdown, nullptr);
        XtAddCallback(w, XtNdestroyCallback, on_shell_destroy, nullptr);
        XtAddEventHandler(w, StructureNotifyMask, False, watch_map, nullptr);
    } else if (XmIsTextField(w) || XmIsText(w)) {
        XtAddCallback(w, XmNmodifyVerifyCallback, refuse_control_characters, nullptr);
        XtAddCallback(w, XmNfocusCallback, select_on_first_focus, nullptr);
        XtAddCallback(w, XtNdestroyCallback, forget_field, nullptr);
    }
}

} // namespace

void install_window_placement(draw *d)
{
    viewer = d;
    XtAddCallback(XtHooksOfDisplay(XtDisplay(d->shell)), XtNcreateHook, on_create, nullptr);
}
