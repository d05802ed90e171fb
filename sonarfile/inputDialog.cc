// Parts shared by the small input dialogs.
#include "sonarfile/inputDialog.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <Xm/Xm.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>

#include "shell/quorvin.h"
#include "shell/widgets.h"
#include "sonarfile/sonarfile.h"

int parse_decimal(const char *text)
{
    if (text == nullptr)
        return 0;
    while (*text == ' ' || *text == '\t')
        text++;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text)
        return 0;
    if (v > INT_MAX || (errno == ERANGE && v > 0))
        return INT_MAX;
    if (v < INT_MIN || (errno == ERANGE && v < 0))
        return INT_MIN;
    return (int)v;
}

// Decimal value of the text field named `name`.
int field_value(draw *d, const char *name)
{
    Widget w = find_widget(d, name);
    if (w == nullptr)
        return 0;
    char *text = XmTextFieldGetString(w);
    int v = parse_decimal(text);
    XtFree(text);
    return v;
}

Widget make_label(const char *name, Widget parent, const char *text)
{
    XmString s = make_xmstring(text);
    Widget w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, XmNlabelString, s,
                                       XmNalignment, XmALIGNMENT_END, NULL);
    XmStringFree(s);
    return w;
}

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
    Arg args[3];
    int n = 0;
    XtSetArg(args[n], XmNlabelString, s); n++;
    if (narrow) {
        XtSetArg(args[n], XmNwidth, 20); n++;
    }
    if (answer) {
        XtSetArg(args[n], XmNuserData, (XtPointer)answer); n++;
    }
    Widget w = XtCreateManagedWidget(name, xmPushButtonWidgetClass, parent, args, n);
    XmStringFree(s);
    return w;
}

