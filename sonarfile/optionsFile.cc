// Options menu: going back to the start of the file or to a ping.
#include "sonarfile/sonarfile.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void goto_start(Widget, XtPointer, XtPointer) {}
void goto_ping(Widget, XtPointer, XtPointer) {}
