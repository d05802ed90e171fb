// Inversion of the grey ramp.
#include "enhance/enhance.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void flip_color_map(Widget, XtPointer, XtPointer) {}
