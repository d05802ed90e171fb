// Reading a screen of pings into the main display.
#include "display/display.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void show_image(Widget, XtPointer, XtPointer) {}
