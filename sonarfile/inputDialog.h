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

// A transient input shell `shellName` of the main window (resizable,
// pointer focus) holding a form `formName`; returns the form.
Widget make_input_shell(draw *d, const char *shellName, const char *formName, Widget *shell);
// The one-line entry row at the top of `form`: a label and its field side
// by side.
Widget make_input_row(const char *name, Widget form);
// The foot of an input dialog under `above`: a separator, then the row of
// "Cancel" and "Ok" that both call `proc` with the record. Cancel carries
// the answer's address as "userData", Ok only when `okCarriesAnswer`;
// `spacing` below 0 keeps the toolkit's spacing.
void make_answer_buttons(draw *d, Widget form, Widget above, int *answer, bool okCarriesAnswer,
                         int spacing, XtCallbackProc proc);
// The keys of an input dialog: Return (also in any text field of `board`)
// presses `ok`, Escape presses `cancel`. Called by make_answer_buttons.
void answer_keys(Widget board, Widget ok, Widget cancel);
// The first text field under `w` in creation order, or NULL.
Widget first_field(Widget w);
// Realizes the dialog, centres it on the main window, pops it up without a
// grab, gives the keyboard to its first text field (first_field) and
// handles events until the answer is given; returns the answer.
int wait_for_answer(draw *d, Widget dialog, const int *answer);
// Pops the dialog down and destroys it.
void close_input_dialog(Widget dialog);

#endif
