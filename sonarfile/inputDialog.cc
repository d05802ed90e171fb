// Parts shared by the small input dialogs.
#include "sonarfile/inputDialog.h"


#include <Xm/Xm.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <X11/Shell.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "sonarfile/sonarfile.h"

// Builds the small question dialogs and runs them until they are answered. A dialog starts with
// make_input_shell, adds its labels and fields, and finishes with make_answer_buttons;
// wait_for_answer then shows it and handles events until a button's callback changes the caller's
// int from ANSWER_NONE. The buttons hold that int's address in userData, so it must outlive them.
// Field texts have to be read before close_input_dialog destroys the widgets.
Widget make_label(const char *name, Widget parent, const char *text)
{
    XmString s = make_xmstring(text);
    Widget w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, XmNlabelString, s,
                                       XmNalignment, XmALIGNMENT_END, NULL);
    XmStringFree(s);
    return w;
}

// The callbacks read these widgets with XmTextFieldGetString and first_field looks for their
// class, so another widget class here would need changes there too.
Widget make_field(const char *name, Widget parent)
{
    return XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, parent, XmNwidth, 10,
                                   XmNcolumns, 10, NULL);
}

// A push button of the dialogs' button row; `answer` goes in "userData"
// when given.
Widget make_dialog_button(const char *name, Widget parent, const char *label, int *answer,
                          bool narrow)
{
    XmString s = make_xmstring(label);
    // Room for exactly the three settings below; a fourth needs a larger array.
    Arg args[3];
    int n = 0;
    XtSetArg(args[n], XmNlabelString, s); n++;
    if (narrow) {
        XtSetArg(args[n], XmNwidth, 20); n++;
    }
    // Without this the button's userData stays null, and a callback that asks this button for the
    // answer's address finds none.
    if (answer) {
        XtSetArg(args[n], XmNuserData, (XtPointer)answer); n++;
    }
    Widget w = XtCreateManagedWidget(name, xmPushButtonWidgetClass, parent, args, n);
    XmStringFree(s);
    return w;
}


// Returns the form to fill and gives the shell through *shell; the shell is what wait_for_answer
// and close_input_dialog take. Nothing appears until the shell is popped up.
Widget make_input_shell(draw *d, const char *shellName, const char *formName, Widget *shell)
{
    // Explicit focus: the keyboard stays in the dialog's fields wherever
    // the pointer is, and Tab moves between them.
    *shell = XtVaCreatePopupShell(shellName, transientShellWidgetClass, d->shell,
                                  XmNallowShellResize, True, XmNkeyboardFocusPolicy, XmEXPLICIT,
                                  XmNtransientFor, d->shell, NULL);
    return XtVaCreateManagedWidget(formName, xmFormWidgetClass, *shell, XmNallowResize, True,
                                   NULL);
}

// The bottom is left unattached because make_answer_buttons hangs its separator below this row.
Widget make_input_row(const char *name, Widget form)
{
    return XtVaCreateManagedWidget(name, xmRowColumnWidgetClass, form, XmNtopAttachment,
                                   XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                                   XmNrightAttachment, XmATTACH_FORM, XmNpacking, XmPACK_TIGHT,
                                   XmNorientation, XmHORIZONTAL, NULL);
}

// `above` must be a child of `form`. When okCarriesAnswer is false, `proc` has to fetch the
// answer's address from the Cancel button, as closeSwathInput does. A negative spacing keeps the
// toolkit's default, while 0 is set as a real spacing.
void make_answer_buttons(draw *d, Widget form, Widget above, int *answer, bool okCarriesAnswer,
                         int spacing, XtCallbackProc proc)
{
    Widget sep = XtVaCreateManagedWidget(
        "Separator1", xmSeparatorWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, above, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
        XmATTACH_FORM, NULL);
    // Up to ten of the twelve places are used: nine fixed settings and the optional spacing.
    Arg args[12];
    int n = 0;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_WIDGET); n++;
    XtSetArg(args[n], XmNtopWidget, sep); n++;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM); n++;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM); n++;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM); n++;
    // Column packing with a horizontal orientation and one line gives equal cells side by side;
    // adjustLast False keeps them from stretching to fill the board.
    XtSetArg(args[n], XmNpacking, XmPACK_COLUMN); n++;
    XtSetArg(args[n], XmNadjustLast, False); n++;
    XtSetArg(args[n], XmNnumColumns, 1); n++;
    XtSetArg(args[n], XmNorientation, XmHORIZONTAL); n++;
    if (spacing >= 0) {
        XtSetArg(args[n], XmNspacing, spacing); n++;
    }
    Widget buttons = XtCreateManagedWidget("ButtonRowColumn", xmRowColumnWidgetClass, form,
                                           args, n);
    Widget cancel = make_dialog_button("CancelButton", buttons, "Cancel", answer, true);
    Widget done = make_dialog_button("DoneButton", buttons, "Ok",
                                     okCarriesAnswer ? answer : nullptr, false);
    // Both buttons share one callback, which tells them apart by comparing its widget with the
    // Cancel button.
    XtAddCallback(cancel, XmNactivateCallback, proc, (XtPointer)d);
    XtAddCallback(done, XmNactivateCallback, proc, (XtPointer)d);
    answer_keys(form, done, cancel);
}

void answer_keys(Widget board, Widget ok, Widget cancel)
{
    // Return in a text field activates the board's default button (the
    // field hands the key to its manager), Escape its cancel button.
    XtVaSetValues(board, XmNdefaultButton, ok, XmNcancelButton, cancel, NULL);
}

// Searches depth first in child order and returns the first text widget, or null if there is none.
// In the scan-size dialog that is ScanText, the first field created.
Widget first_field(Widget w)
{
    if (XmIsTextField(w) || XmIsText(w))
        return w;
    // Only composites have a child list to ask for.
    if (!XtIsComposite(w))
        return nullptr;
    // The list belongs to the widget and must not be freed.
    WidgetList kids = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &count, NULL);
    for (Cardinal i = 0; i < count; i++)
        if (Widget f = first_field(kids[i]))
            return f;
    return nullptr;
}

int wait_for_answer(draw *d, Widget dialog, const int *answer)
{
    if (Widget first = first_field(dialog))
        focus_when_shown(dialog, first);
    // Realizing settles the dialog's size and creates its window, so it can be placed before the
    // popup puts it on screen.
    XtRealizeWidget(dialog);
    centre_on(dialog, d->shell);
    // No grab is made, so the program's other windows still take input and their callbacks can run
    // during the wait.
    XtPopup(dialog, XtGrabNone);
    // Timers and other input sources are served here too. The loop has no exit of its own: it ends
    // only when something stores an answer.
    while (*answer == ANSWER_NONE)
        XtAppProcessEvent(d->topLevelApp, XtIMAll);
    return *answer;
}

void close_input_dialog(Widget dialog)
{
    XtPopdown(dialog);
    // Destroying the tree also drops the buttons that point at the caller's answer, so this must
    // happen before that variable goes out of scope.
    XtDestroyWidget(dialog);
}
