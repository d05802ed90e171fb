// The telemetry window.
#include "telemetry/telemetry.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void show_telemetry(Widget, XtPointer, XtPointer) {}
