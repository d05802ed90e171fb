// Interactive correction of the altitude trace in the zoom window.
#include "altitude/altitude.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void correct_altitude(Widget, XtPointer, XtPointer) {}
