// The central longitude: UTM positions in a TALVEN file carry no zone, so
// turning them into latitude and longitude needs the central meridian of
// the survey's zone. The user types any longitude of the survey area and
// the viewer keeps the centre of its 6-degree zone.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <Xm/Xm.h>
#include <Xm/TextF.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "sonarfile/entries.h"
#include "sonarfile/inputDialog.h"
#include "sonarfile/sonarfile.h"

float getcentlon(double lon)
{
    // Taken in single precision, as the longitude is kept. Zones run
    // east from 0 (3, 9, 15, ...) and west from 0 (-3, -9, ...); 0 itself
    // counts as west. Truncation is done in floating point so that no
    // longitude, however absurd, overflows an integer.
    float v = (float)lon;
    if (!std::isfinite(v))
        v = 0.0f;
    float a = v > 0 ? v + 6.0f : v - 6.0f;
    float z = std::trunc(a / 6.0f);
    if (a > 0)
        z -= 1.0f;
    return z * 6.0f + 3.0f;
}

void getCentralLon(draw *d)
{
    XmUpdateDisplay(d->shell);
    int answer = ANSWER_NONE;
    Widget dialog;
    Widget form = make_input_shell(d, "ClonDialog", "ClonForm", &dialog);
    Widget row = make_input_row("ClonRowColumn1", form);
    make_label("ClonMessage", row, "Enter the central longitude:");
    Widget text = make_field("ClonText", row);
    char initial[64];
    std::snprintf(initial, sizeof initial, "%.1f", d->clon);
    XmTextFieldSetString(text, initial);
    make_answer_buttons(d, form, row, &answer, true, -1, closeClonInput);
    if (wait_for_answer(d, dialog, &answer) == ANSWER_OK) {
        char *typed = XmTextFieldGetString(text);
        double lon = 0.0;
        check_longitude(typed, &lon);  // checked already by Ok
        d->clon = getcentlon(lon);
        XtFree(typed);
    }
    close_input_dialog(dialog);
}

void closeClonInput(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    int *answer = nullptr;
    XtVaGetValues(w, XmNuserData, &answer, NULL);
    if (answer == nullptr)
        return;
    if (w == find_widget(d, "ClonDialog*CancelButton")) {
        *answer = ANSWER_CANCEL;
        return;
    }
    // Text that is no longitude would silently become zone -3: refused,
    // and the dialog stays up.
    char *typed = XmTextFieldGetString(find_widget(d, "ClonDialog*ClonText"));
    double lon = 0.0;
    std::string problem = check_longitude(typed, &lon);
    XtFree(typed);
    if (!problem.empty()) {
        message_show_text(d, problem.c_str());
        return;
    }
    *answer = ANSWER_OK;
}
