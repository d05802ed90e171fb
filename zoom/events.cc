// Pointer actions on the main display and the zoom window.
#include "zoom/zoom.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void drawarea_input(Widget, XtPointer, XtPointer) {}
