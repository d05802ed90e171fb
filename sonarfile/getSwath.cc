// The swath dialog "SwathDialog": asks for the across-track width that a
// ping's samples cover, when the file's own value is unusable.
#include <string>

#include <Xm/Xm.h>
#include <Xm/TextF.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "sonarfile/entries.h"
#include "sonarfile/inputDialog.h"
#include "sonarfile/sonarfile.h"

void get_swath(draw *d)
{
    int answer = ANSWER_NONE;
    Widget dialog;
    Widget form = make_input_shell(d, "SwathDialog", "SwathForm", &dialog);
    Widget row = make_input_row("SwathRowColumn1", form);
    make_label("SwathMessage", row, "Enter the swath width:");
    Widget text = make_field("SwathText", row);
    make_answer_buttons(d, form, row, &answer, false, -1, closeSwathInput);
    if (wait_for_answer(d, dialog, &answer) == ANSWER_OK) {
        char *typed = XmTextFieldGetString(text);
        check_swath(typed, &swath_width);  // checked already by Ok
        XtFree(typed);
    }
    close_input_dialog(dialog);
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
    if (answer == nullptr)
        return;
    if (w == cancel) {
        *answer = ANSWER_CANCEL;
        return;
    }
    // A width of 0 or below, or no number, would leave the across-track
    // scale undefined: refused, and the dialog stays up.
    char *typed = XmTextFieldGetString(find_widget(d, "SwathDialog*SwathText"));
    int width = 0;
    std::string problem = check_swath(typed, &width);
    XtFree(typed);
    if (!problem.empty()) {
        message_show_text(d, problem.c_str());
        return;
    }
    *answer = ANSWER_OK;
}
