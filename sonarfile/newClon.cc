// Options menu: the central longitude of the map projection.
#include "sonarfile/sonarfile.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void newCentralLon(Widget, XtPointer, XtPointer) {}
