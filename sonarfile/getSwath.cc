// The swath dialog "SwathDialog": asks for the across-track width that a
// ping's samples cover, when the file's own value is unusable.
#include <Xm/Xm.h>
#include <Xm/Form.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <X11/Shell.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "sonarfile/inputDialog.h"
#include "sonarfile/sonarfile.h"

void get_swath(draw *d)
{
    int answer = ANSWER_NONE;
    Widget dialog = XtVaCreatePopupShell("SwathDialog", transientShellWidgetClass, d->shell,
                                         XmNallowShellResize, True, XmNkeyboardFocusPolicy,
                                         XmPOINTER, NULL);
    Widget form = XtVaCreateManagedWidget("SwathForm", xmFormWidgetClass, dialog,
                                          XmNallowResize, True, NULL);
    Widget row = XtVaCreateManagedWidget(
        "SwathRowColumn1", xmRowColumnWidgetClass, form, XmNtopAttachment, XmATTACH_FORM,
        XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNpacking,
        XmPACK_TIGHT, XmNorientation, XmHORIZONTAL, NULL);
    make_label("SwathMessage", row, "Enter the swath width:");
    Widget text = make_field("SwathText", row);
    Widget sep = XtVaCreateManagedWidget(
        "Separator1", xmSeparatorWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, row, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
        XmATTACH_FORM, NULL);
    Widget buttons = XtVaCreateManagedWidget(
        "ButtonRowColumn", xmRowColumnWidgetClass, form, XmNtopAttachment,
        XmATTACH_WIDGET, XmNtopWidget, sep, XmNleftAttachment, XmATTACH_FORM,
        XmNbottomAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
        XmNpacking, XmPACK_COLUMN, XmNadjustLast, False, XmNnumColumns, 1,
        XmNorientation, XmHORIZONTAL, NULL);
    Widget cancel = make_dialog_button("CancelButton", buttons, "Cancel", &answer, true);
    Widget done = make_dialog_button("DoneButton", buttons, "Ok", nullptr, false);
    XtAddCallback(cancel, XmNactivateCallback, closeSwathInput, (XtPointer)d);
    XtAddCallback(done, XmNactivateCallback, closeSwathInput, (XtPointer)d);

    XtRealizeWidget(dialog);
    centre_on(dialog, d->shell);
    XtPopup(dialog, XtGrabNone);
    while (answer == ANSWER_NONE)
        XtAppProcessEvent(d->topLevelApp, XtIMAll);
    if (answer == ANSWER_OK) {
        char *typed = XmTextFieldGetString(text);
        swath_width = parse_decimal(typed);
        XtFree(typed);
    }
    XtPopdown(dialog);
    XtDestroyWidget(dialog);
    XmUpdateDisplay(d->shell);
}

void closeSwathInput(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    Widget cancel = find_widget(d, "SwathDialog*CancelButton");
    if (cancel == nullptr)
        return;
    int *answer = nullptr;
    XtVaGetValues(cancel, XmNuserData, &answer, NULL);
    if (answer)
        *answer = w == cancel ? ANSWER_CANCEL : ANSWER_OK;
}
