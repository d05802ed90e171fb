// Histogram equalization of the main and zoom images.
#include "enhance/enhance.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void equalize_image(Widget, XtPointer, XtPointer) {}
