// Feature removal by a column median filter: the parameter dialog, the
// picking of the feature in the zoom window, the confirmation, and the run
// over the file (the filtering itself is features/filter.h).
#ifndef QUORVIN_FEATURES_FEATURES_H
#define QUORVIN_FEATURES_FEATURES_H

#include <X11/Intrinsic.h>

struct draw;

// "activateCallback" of the zoom window's "FeatureRemoveButton": asks for
// the window and run sizes in "FeatureRemoveDialog" and returns when the
// whole interaction (picking, confirmation, filtering) is over.
void featureRemove(Widget w, XtPointer client_data, XtPointer call_data);
// The dialog's "CancelButton": closes it; nothing is done.
void closeFeatureRemoveInput(Widget w, XtPointer client_data, XtPointer call_data);
// The dialog's "DoneButton" (Ok): checks the sizes, then runs the picking
// in the zoom window; a button-1 release picks, buttons 2 and 3 only show
// the read-out and marker.
void checkEvents(Widget w, XtPointer client_data, XtPointer call_data);
// Asks "Ok to filter and replace selected pixels?" in "CheckDialog";
// pixVal is the picked pixel's grey level above the ramp's first cell (0
// to 63), pixLocation the picked sample. 1 for OK, 0 for Cancel.
int checkRemovalStatus(draw *drawarea, int pixVal, int pixLocation);
// Runs the filter over the whole open file with a progress dialog, then
// leaves the file at the first ping of the screen shown. Failures and
// refusals are shown in a message box.
void featureDelete(Widget w, int width, int height, draw *drawarea, int pixelLocation,
                   int pixReplace);

#endif
