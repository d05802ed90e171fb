// Feature removal: parameters, picking and the column median filter.
#include "features/features.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void featureRemove(Widget, XtPointer, XtPointer) {}
