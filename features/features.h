// Feature removal by a column median filter.
#ifndef QUORVIN_FEATURES_FEATURES_H
#define QUORVIN_FEATURES_FEATURES_H

#include <X11/Intrinsic.h>

void featureRemove(Widget w, XtPointer client_data, XtPointer call_data);

#endif
