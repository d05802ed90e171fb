// The trace window with its plot frame.
#include "trace/trace.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void create_trace(Widget, XtPointer, XtPointer) {}
