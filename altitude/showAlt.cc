// Altitude traces on the main display and the zoom window.
#include "altitude/altitude.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void setAltDrawMode(Widget, XtPointer, XtPointer) {}
