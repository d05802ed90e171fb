// Widget lookup, sensitivity helpers and the table-driven menu builder.
#include "shell/widgets.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <Xm/Xm.h>
#include <Xm/CascadeB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>

#include "shell/quorvin.h"
#include "shell/shell.h"

// Builds menus from tables, finds widgets by name to wire or switch them, and gives dialogs
// mnemonics, a centred position and the first focus. Menu rows find their parents in the map being
// filled, while find_widget searches the live tree under d->shell, so widgets must exist before
// wire_callbacks runs. A missing name is ignored by the set_ helpers but aborts the table
// functions. Mnemonics and focus work through event handlers that run later, as X events arrive.
Widget find_widget(const draw *d, const char *name)
{
    if (d == nullptr || d->shell == nullptr || name == nullptr)
        return nullptr;
    // The leading asterisk is a loose binding, so the name matches at any depth below the shell.
    std::string path = "*";
    path += name;
    return XtNameToWidget(d->shell, path.c_str());
}

void set_sensitive(const draw *d, const char *name, bool on)
{
    if (Widget w = find_widget(d, name))
        XtSetSensitive(w, on ? True : False);
}

void set_managed(const draw *d, const char *name, bool on)
{
    Widget w = find_widget(d, name);
    if (w == nullptr)
        return;
    if (on)
        XtManageChild(w);
    else
        XtUnmanageChild(w);
}

XmString make_xmstring(const char *text)
{
    return XmStringCreateLtoR(const_cast<char *>(text),
                              const_cast<char *>(XmSTRING_DEFAULT_CHARSET));
}

static Widget parent_of(WidgetMap &made, const char *name)
{
    auto it = made.find(name);
    if (it == made.end()) {
        std::fprintf(stderr, "menu parent %s is not built yet\n", name);
        std::abort();
    }
    return it->second;
}

void build_menu_table(WidgetMap &made, const MenuEntry *rows, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const MenuEntry &e = rows[i];
        Widget parent = parent_of(made, e.parent);
        Arg args[2];
        int n = 0;
        if (e.mnemonic) {
            XtSetArg(args[n], XmNmnemonic, (KeySym)e.mnemonic);
            n++;
        }
        WidgetClass cls = e.kind == MenuKind::Cascade
                              ? xmCascadeButtonWidgetClass
                              : xmPushButtonWidgetClass;
        Widget w = XtCreateManagedWidget(e.name, cls, parent, args, n);
        // Recorded before the pull-down is made, since submenuParent may name this same cascade.
        made[e.name] = w;
        if (e.kind == MenuKind::Cascade && e.submenu) {
            Widget menuParent = parent_of(made, e.submenuParent);
            Widget menu = XmCreatePulldownMenu(menuParent,
                                               const_cast<char *>(e.submenu),
                                               nullptr, 0);
            // Later rows can now name the pull-down as their parent, so its items must follow this
            // row in the table.
            made[e.submenu] = menu;
            XtVaSetValues(w, XmNsubMenuId, menu, NULL);
        }
    }
}

void wire_callbacks(draw *d, const CallbackEntry *rows, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const CallbackEntry &e = rows[i];
        Widget w = find_widget(d, e.widget);
        if (w == nullptr) {
            std::fprintf(stderr, "cannot wire %s: no such widget\n", e.widget);
            std::abort();
        }
        XtAddCallback(w, e.reason, e.proc,
                      e.noClientData ? nullptr : (XtPointer)d);
    }
}

namespace {

// The managed, sensitive push button under `w` whose mnemonic is `key`.
Widget button_with_mnemonic(Widget w, KeySym key)
{
    if (XmIsPushButton(w)) {
        KeySym m = NoSymbol;
        XtVaGetValues(w, XmNmnemonic, &m, NULL);
        // XtIsSensitive also takes greyed-out ancestors into account, so a button in a disabled
        // group does not answer.
        if (m != NoSymbol && XtIsManaged(w) && XtIsSensitive(w)) {
            KeySym lower = NoSymbol, upper = NoSymbol;
            // The key arrives unshifted, so a mnemonic of S has to match s as well; both cases are
            // compared.
            XConvertCase(m, &lower, &upper);
            if (lower == key || upper == key)
                return w;
        }
        return nullptr;
    }
    if (!XtIsComposite(w))
        return nullptr;
    WidgetList kids = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &count, NULL);
    // Depth first in child order: if two buttons share a letter, the first usable one wins.
    for (Cardinal i = 0; i < count; i++)
        if (Widget b = button_with_mnemonic(kids[i], key))
            return b;
    return nullptr;
}

void mnemonic_key(Widget, XtPointer client_data, XEvent *event, Boolean *goOn)
{
    if (event->type != KeyPress || (event->xkey.state & Mod1Mask) == 0)
        return;
    KeySym key = XLookupKeysym(&event->xkey, 0);
    if (Widget b = button_with_mnemonic(static_cast<Widget>(client_data), key)) {
        // Runs the button's own action, so its callbacks fire as for a normal press; clearing goOn
        // then keeps the remaining handlers from seeing this key.
        XtCallActionProc(b, "ArmAndActivate", event, nullptr, 0);
        *goOn = False;
    }
}

void listen_for_mnemonics(Widget w, Widget shell)
{
    // The shell travels as client data so that the search covers the whole dialog, whichever
    // widget got the key. Children added after this walk get no handler.
    XtAddEventHandler(w, KeyPressMask, False, mnemonic_key, (XtPointer)shell);
    if (!XtIsComposite(w))
        return;
    WidgetList kids = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &count, NULL);
    for (Cardinal i = 0; i < count; i++)
        listen_for_mnemonics(kids[i], shell);
}

}  // namespace

void button_mnemonics(Widget shell)
{
    listen_for_mnemonics(shell, shell);
}

void centre_on(Widget dialog, Widget over)
{
    Position ox = 0, oy = 0;
    Dimension ow = 0, oh = 0, dw = 0, dh = 0;
    XtVaGetValues(over, XmNx, &ox, XmNy, &oy, XmNwidth, &ow, XmNheight, &oh, NULL);
    XtVaGetValues(dialog, XmNwidth, &dw, XmNheight, &dh, NULL);
    // The sum is an int and may be negative: ox 10, ow 100 and dw 300 give 10 + 50 - 150 = -90,
    // which survives the narrowing as -90.
    Position x = (Position)(unsigned short)(ox + ow / 2 - dw / 2);
    Position y = (Position)(unsigned short)(oy + oh / 2 - dh / 2);
    XtVaSetValues(dialog, XmNx, x, XmNy, y, NULL);
}

namespace {

// Takes the X input focus for the dialog once its window is viewable: with
// no window manager, or one that gives focus only to the window under the
// pointer, keys would otherwise go to the main window the user just used.
void focus_on_map(Widget dialog, XtPointer client_data, XEvent *event, Boolean *)
{
    if (event->type != MapNotify && event->type != VisibilityNotify)
        return;
    Display *dpy = XtDisplay(dialog);
    XWindowAttributes a;
    // XSetInputFocus raises a BadMatch error on a window that is not viewable, so the handler
    // stays installed until it is.
    if (!XGetWindowAttributes(dpy, XtWindow(dialog), &a) || a.map_state != IsViewable)
        return;  // a window manager maps its frame later; try again then
    // Works once only: left in place, it would take the focus back at each later visibility
    // change. Mask, procedure and client data repeat those given in focus_when_shown, which Xt
    // needs to find the handler.
    XtRemoveEventHandler(dialog, StructureNotifyMask | VisibilityChangeMask, False,
                         focus_on_map, client_data);
    XSetInputFocus(dpy, XtWindow(dialog), RevertToPointerRoot, CurrentTime);
    // X focus only brings keys to the shell; this moves Motif's own focus to the chosen widget
    // inside it.
    XmProcessTraversal(static_cast<Widget>(client_data), XmTRAVERSE_CURRENT);
}

}  // namespace

void focus_when_shown(Widget dialog, Widget first)
{
    XtAddEventHandler(dialog, StructureNotifyMask | VisibilityChangeMask, False, focus_on_map,
                      (XtPointer)first);
}
