// Choosing the sonar file to open, or the file an image is saved into.
#ifndef QUORVIN_FILES_FILES_H
#define QUORVIN_FILES_FILES_H

#include <X11/Intrinsic.h>

void file_select(Widget w, XtPointer client_data, XtPointer call_data);

#endif
