// Placement of the viewer's windows and the behaviour of its text fields,
// wired once for every shell and text widget the program creates.
#ifndef QUORVIN_SHELL_WINDOWPLACEMENT_H
#define QUORVIN_SHELL_WINDOWPLACEMENT_H

#include "shell/quorvin.h"

// Call once, right after the application shell is made and before any
// other widget: every popup shell created afterwards is placed by
// place_window() (shell/placement.h) when it pops up, or where the user
// left it when it was up before in this run; every text field drops
// control characters typed into it, and has its text selected when it
// first takes the keyboard after its dialog opens.
void install_window_placement(draw *d);

#endif
