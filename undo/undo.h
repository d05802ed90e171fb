// Undo of the edits written into the survey: the File menu's "Undo Last
// Edit" entry, and the question asked on opening a survey whose last edit
// (or undo) was cut short. The journal itself is undo/journal.h.
#ifndef QUORVIN_UNDO_UNDO_H
#define QUORVIN_UNDO_UNDO_H

#include <X11/Intrinsic.h>

struct draw;

// "activateCallback" of "UndoLastEditButton": takes back the last edit of
// the open survey not yet undone (after settling corrected altitudes not
// yet written, which the screen read afterwards would lose), reads the
// screen and the zoom image shown again, and says what happened.
void undo_last_edit_entry(Widget w, XtPointer client_data, XtPointer call_data);

// The survey at `path` has just been opened (fp1). When its journal shows
// an edit or an undo cut short, says so and offers to roll it back or keep
// it (a survey open read-only can only be told about). Then sets the
// entry's sensitivity.
void undo_survey_opened(draw *d, const char *path, bool readOnly);

// The path the open survey was opened with; "" when none is open.
const char *open_survey_path();

// Makes "UndoLastEditButton" sensitive exactly when a survey is open and
// its journal has an edit to undo.
void undo_update_menu(draw *d);

#endif
