// Writing the screen's corrected ping headers back into the file.
#include "altitude/altitude.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void write_altitude(Widget, XtPointer, XtPointer) {}
