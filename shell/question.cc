// Questions and messages in a message box, and the dialogs' colours.
#include "shell/question.h"

#include <Xm/Xm.h>
#include <Xm/DialogS.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"

void refresh_colormap(draw *d, int lowCells)
{
    if (d->graphics_colormap == 0 || lowCells <= 0)
        return;
    // The array below has 256 entries, so a request for 300 is cut to 256 and covers pixels 0 to
    // 255.
    if (lowCells > 256)
        lowCells = 256;
    Display *dpy = XtDisplay(d->shell);
    XColor cells[256];
    for (int i = 0; i < lowCells; i++)
        cells[i].pixel = (unsigned long)i;
    // One query and one store rather than a round trip per cell; the cells
    // above lowCells keep what the private colormap holds.
    XQueryColors(dpy, DefaultColormapOfScreen(XtScreen(d->shell)), cells, lowCells);
    // XStoreColors changes only the channels named in a cell's flags, so all three are set.
    for (int i = 0; i < lowCells; i++)
        cells[i].flags = DoRed | DoGreen | DoBlue;
    XStoreColors(dpy, d->graphics_colormap, cells, lowCells);
}

void use_private_colormap(draw *d, Widget shellWidget)
{
    // An unrealized widget has no window yet, and the request below would fail on it.
    if (d->graphics_colormap == 0 || !XtIsRealized(shellWidget))
        return;
    XSetWindowAttributes attrs;
    attrs.colormap = d->graphics_colormap;
    // The mask names the colormap alone, so the unset fields of attrs are not read.
    XChangeWindowAttributes(XtDisplay(shellWidget), XtWindow(shellWidget), CWColormap, &attrs);
}

namespace {

// Xlib ignores the returned value; returning at all is what matters, since the default handler
// ends the program.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// Gives the keyboard back to window `w` if it is still on the screen.
void give_focus_back(draw *d, Window w)
{
    // XGetInputFocus can report these two values, and neither is a window whose attributes can be
    // asked for.
    if (w == None || w == PointerRoot)
        return;
    Display *dpy = XtDisplay(d->shell);
    // The window may have gone meanwhile; asking about it must not end
    // the program.
    XSync(dpy, False);
    // Installed after the sync above, so errors from earlier requests still reach the previous
    // handler.
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    XWindowAttributes a;
    // Focusing a window that is not viewable is an X error, hence the map state test; the window
    // can still vanish between the two requests.
    if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable)
        XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    // Errors arrive asynchronously, so this waits for them while the ignoring handler is still in
    // place.
    XSync(dpy, False);
    XSetErrorHandler(old);
}

// What a button (or the window manager's Close) answers, and where.
struct AnswerSlot {
    // Points at the local answer in ask_question, which stays in scope while its loop dispatches
    // events.
    int *answer;
    int value;
};

void give_answer(Widget, XtPointer slot, XtPointer)
{
    auto *s = static_cast<AnswerSlot *>(slot);
    *s->answer = s->value;
}

}  // namespace

int ask_question(draw *d, const Question &q)
{
    Widget over = q.over != nullptr ? q.over : d->shell;
    Arg shellArgs[3];
    int ns = 0;
    if (q.keyboardToOk) {
        XtSetArg(shellArgs[ns], XmNkeyboardFocusPolicy, XmEXPLICIT);
        ns++;
    }
    // With the shell's own response off, Close only runs give_answer, and the dialog is taken down
    // by the same path as for a button.
    if (q.closeAnswer != 0) {
        XtSetArg(shellArgs[ns], XmNdeleteResponse, XmDO_NOTHING);
        ns++;
    }
    if (q.title != nullptr) {
        XtSetArg(shellArgs[ns], XmNtitle, q.title);
        ns++;
    }
    Widget dialog = XtCreatePopupShell(q.shellName, xmDialogShellWidgetClass, over, shellArgs, ns);

    // A string left null is not passed on as a resource, so the box's own setting for it stands.
    XmString text = q.text ? make_xmstring(q.text) : nullptr;
    XmString okLabel = q.ok.label ? make_xmstring(q.ok.label) : nullptr;
    XmString cancelLabel = q.cancel.label ? make_xmstring(q.cancel.label) : nullptr;
    Arg args[5];
    int n = 0;
    if (text != nullptr) {
        XtSetArg(args[n], XmNmessageString, text);
        n++;
        if (q.dialogType >= 0) {
            XtSetArg(args[n], XmNdialogType, (unsigned char)q.dialogType);
            n++;
        }
    }
    if (okLabel != nullptr) {
        XtSetArg(args[n], XmNokLabelString, okLabel);
        n++;
    }
    if (cancelLabel != nullptr) {
        XtSetArg(args[n], XmNcancelLabelString, cancelLabel);
        n++;
    }
    // Created unmanaged, so its buttons and callbacks can be arranged before anything is on the
    // screen.
    Widget box = XtCreateWidget(q.boxName, xmMessageBoxWidgetClass, dialog, args, n);
    // The box keeps its own copies of these strings.
    for (XmString s : {text, okLabel, cancelLabel})
        if (s != nullptr)
            XmStringFree(s);

    // Where the keyboard was (an input dialog, say): it goes back there
    // once the message has been read.
    Window before = None;
    // Read before the dialog appears, as afterwards the focus could already be the dialog's.
    if (q.keyboardToOk && !q.flash) {
        int revert = 0;
        XGetInputFocus(XtDisplay(d->shell), &before, &revert);
    }

    int answer = 0;
    // All four slots write the same variable: with the default OK, pressing it stores 1 and the
    // wait below ends.
    AnswerSlot ok{&answer, q.ok.answer}, cancel{&answer, q.cancel.answer},
        extra{&answer, q.extra.answer}, close{&answer, q.closeAnswer};
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    if (q.cancel.answer == 0)
        XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
    else
        XtAddCallback(box, XmNcancelCallback, give_answer, &cancel);
    if (q.extra.label != nullptr) {
        Widget b = XtVaCreateManagedWidget(q.extra.label, xmPushButtonWidgetClass, box, NULL);
        XtAddCallback(b, XmNactivateCallback, give_answer, &extra);
    }
    if (q.flash) {
        XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
    } else {
        XtAddCallback(box, XmNokCallback, give_answer, &ok);
        if (q.keyboardToOk)
            // Return (or Escape) answers at once.
            focus_when_shown(dialog, XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
    }
    if (q.closeAnswer != 0) {
        Atom deleteWindow =
            XmInternAtom(XtDisplay(dialog), const_cast<char *>("WM_DELETE_WINDOW"), False);
        XmAddWMProtocolCallback(dialog, deleteWindow, give_answer, &close);
    }

    // The shell is realized early because the colormap needs a window, and it is set before the
    // box is managed so the dialog first appears with it.
    if (d->graphics_colormap != 0) {
        refresh_colormap(d, q.lowCells);
        XtRealizeWidget(dialog);
        use_private_colormap(d, dialog);
    }
    XtManageChild(box);

    if (q.flash) {
        while (XtAppPending(d->topLevelApp)) {
            XtAppProcessEvent(d->topLevelApp, XtIMAll);
            XmUpdateDisplay(d->shell);
        }
    } else {
        // Callbacks run from here may open another question; that inner call must return before
        // this loop can see its own answer.
        while (answer == 0)
            XtAppProcessEvent(d->topLevelApp, XtIMAll);
    }
    XtPopdown(dialog);
    XtDestroyWidget(dialog);
    // Done after the dialog is gone, so the dialog cannot hold the keyboard.
    if (before != None)
        give_focus_back(d, before);
    return answer;
}
