// Pointer actions on the displays and the zoom window's operations.
#ifndef QUORVIN_ZOOM_ZOOM_H
#define QUORVIN_ZOOM_ZOOM_H

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include "zoom/zoomdata.h"

struct draw;

// "inputCallback" of the main display and of "ZoomArea": button 1 shows
// the pixel read-out, button 2 selects the zoom rectangle, button 3 fills
// the telemetry window. A press in the zoom window starts nothing.
void drawarea_input(Widget w, XtPointer client_data, XtPointer call_data);
// One interaction, from the press `ev` on drawing area `w` to its end.
void handle_buttonPress(Widget w, draw *drawarea, XEvent *ev);

// Image, Zoom: opens the zoom window, empty until a rectangle is selected.
void zoom_area(Widget w, XtPointer client_data, XtPointer call_data);
// Builds the zoom image of the stored rectangle from the file and shows it
// (with the zoom altitude traces that are on). Does nothing while the zoom
// window is closed.
void do_zoom(draw *drawarea);
// Zoom File, Done: closes the zoom window and drops its images.
void zoom_done(Widget w, XtPointer client_data, XtPointer call_data);
// Zoom Options, Reset: back to the unmagnified image.
void zoom_reset(Widget w, XtPointer client_data, XtPointer call_data);
// Zoom Options, Magnify: the next magnification step, 2, 4, 6, 8 ...
void zoom_magnify(Widget w, XtPointer client_data, XtPointer call_data);

#endif
