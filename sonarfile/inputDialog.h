// Parts shared by the small input dialogs that ask the user for a number
// (scan size, swath width, central longitude): labels, text fields,
// buttons that carry the address of the dialog's answer, and parsing.
#ifndef QUORVIN_SONARFILE_INPUTDIALOG_H
#define QUORVIN_SONARFILE_INPUTDIALOG_H

#include <X11/Intrinsic.h>

struct draw;

// Answer of an input dialog while it is up.
enum { ANSWER_NONE = 0, ANSWER_OK = 1, ANSWER_CANCEL = 2 };

// A right-aligned label showing `text`, managed.
Widget make_label(const char *name, Widget parent, const char *text);
// A ten-column text field, managed.
Widget make_field(const char *name, Widget parent);
// A push button labelled `label`, managed; `answer` (when given) is stored
// as its "userData"; `narrow` asks for the 20-pixel width of Cancel.
Widget make_dialog_button(const char *name, Widget parent, const char *label, int *answer,
                          bool narrow);
// Decimal value of the text field named `name` (parse_decimal).
int field_value(draw *d, const char *name);

#endif
