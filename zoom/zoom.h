// Pointer actions on the displays and the zoom window's operations.
#ifndef QUORVIN_ZOOM_ZOOM_H
#define QUORVIN_ZOOM_ZOOM_H

#include <X11/Intrinsic.h>

void drawarea_input(Widget w, XtPointer client_data, XtPointer call_data);
void zoom_area(Widget w, XtPointer client_data, XtPointer call_data);
void zoom_done(Widget w, XtPointer client_data, XtPointer call_data);
void zoom_reset(Widget w, XtPointer client_data, XtPointer call_data);
void zoom_magnify(Widget w, XtPointer client_data, XtPointer call_data);

#endif
