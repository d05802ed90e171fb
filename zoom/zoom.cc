// The zoom window: full-resolution view of a selected area.
#include "zoom/zoom.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void zoom_area(Widget, XtPointer, XtPointer) {}
void zoom_done(Widget, XtPointer, XtPointer) {}
void zoom_reset(Widget, XtPointer, XtPointer) {}
void zoom_magnify(Widget, XtPointer, XtPointer) {}
