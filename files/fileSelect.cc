// File selection for opening a sonar file or saving an image.
#include "files/files.h"

// The handlers below are registered at start-up and do nothing yet:
// the features they serve are still being built.
void file_select(Widget, XtPointer, XtPointer) {}
