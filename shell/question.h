// Questions and messages in a Motif message box, waited for in a nested
// event loop, and the colours every dialog of the viewer takes on.
//
// The viewer has no modal dialogs in the toolkit's sense: a box's buttons
// set an answer, and the caller handles events of every kind (so that the
// windows behind are repainted and other callbacks run) until the answer
// is given. ask_question is that whole protocol, once:
//
//   1. a dialog shell `shellName` over `over` (the application shell when
//      NULL), with the message box `boxName` in it;
//   2. the box's Help button unmanaged; OK, and Cancel and one further
//      button when asked for, each giving its answer;
//   3. when the private colormap exists: cells 0 to lowCells - 1 copied
//      again from the screen's default colormap (the rest kept), the shell
//      realized and given the private colormap;
//   4. the box managed (the dialog pops up), events handled one at a time
//      until an answer is set;
//   5. the shell popped down and destroyed, the answer returned.
//
// Answers are the caller's own numbers, all but 0 (0 is "still waiting").
#ifndef QUORVIN_SHELL_QUESTION_H
#define QUORVIN_SHELL_QUESTION_H

#include <X11/Intrinsic.h>

#include "sonarfile/codes.h"

struct draw;

// How many low colour cells a dialog copies from the screen's default
// colormap before it opens. Every dialog takes cells 0 to 189 (up to the
// contact markers' green 190 and the red overlay cell 191, which stay, as
// does the grey ramp above them); the feature removal's confirmation has
// always taken only 0 to 127.
constexpr int kDialogLowCells = MARKER_PIXEL;
constexpr int kConfirmationLowCells = 128;

// A button of the box and the answer it gives. OK and Cancel show
// `label`, or the toolkit's (resource) label when it is NULL; a further
// button is a push button named `label` (its resources give its text).
struct AnswerButton {
    int answer = 0;
    const char *label = nullptr;
};

struct Question {
    Question() = default;
    // A box of dialog type `type` saying `message`, in a shell named `shell`.
    Question(const char *shell, const char *message, int type)
        : shellName(shell), text(message), dialogType(type)
    {
    }

    const char *shellName = "MessageDialog";
    const char *boxName = "MessageBox";
    Widget over = nullptr;          // parent of the shell; NULL: the application shell
    const char *title = nullptr;    // the shell's "title"; NULL: none set
    // The box's "messageString" ("\n" breaks lines) and "dialogType"; a
    // NULL text sets neither, a dialogType below 0 keeps the box's default.
    const char *text = nullptr;
    int dialogType = -1;
    AnswerButton ok{1};
    AnswerButton cancel;  // answer 0: the Cancel button is unmanaged
    AnswerButton extra;   // label NULL: no further button
    // The window manager's Close: gives this answer (the shell does
    // nothing else). 0 keeps the dialog shell's own response.
    int closeAnswer = 0;
    int lowCells = kDialogLowCells;
    // Explicit keyboard focus on OK, so that Return answers wherever the
    // pointer is; the keyboard goes back where it was once answered.
    bool keyboardToOk = false;
    // No buttons and no wait for an answer: the box is up while the events
    // already pending are handled, then goes. Returns 0.
    bool flash = false;
};

// Shows the question and returns its answer (see above).
int ask_question(draw *d, const Question &q);

// Copies cells 0 to lowCells - 1 of the screen's default colormap into
// the private colormap; the cells above stay as they are (the red overlay
// cell and the grey ramp, in whatever orientation a flip left it). Does
// nothing before the private colormap exists (or where there is none).
void refresh_colormap(draw *d, int lowCells = kDialogLowCells);
// Gives `shellWidget`'s window the private colormap, if it exists and the
// shell is realized.
void use_private_colormap(draw *d, Widget shellWidget);

#endif
