// The trace window: a dialog with an empty plot frame and a private
// colormap of its own. Every press of Image, Display, Trace opens a
// further, independent one; the Exit entry of its File menu ("Close" in
// the app-defaults) closes just that one.
#ifndef QUORVIN_TRACE_TRACE_H
#define QUORVIN_TRACE_TRACE_H

#include <X11/Intrinsic.h>

// "activateCallback" of "TraceButton"; client_data is the viewer record.
// With no file open shows message -1 and creates nothing. Otherwise builds
// a "TraceDialog", gives it a colormap whose cells 0 to 190 copy the
// screen's default colormap, 191 to 255 the viewer's colormap as it is now
// and cell 90 pure red, pops it up and draws the frame. When the colour
// cells cannot be had, says so in a message box and opens nothing.
void create_trace(Widget w, XtPointer client_data, XtPointer call_data);

// "activateCallback" of "TraceExitButton": pops down and destroys the
// trace dialog that holds `w`.
void closeTraceWindow(Widget w, XtPointer client_data, XtPointer call_data);

// Draws the plot frame (ticks and three axes, trace/plot.h) into the window
// of `traceWindow` with `traceGC`, setting the GC's line attributes.
void drawScales(Widget dialog, Widget traceWindow, GC traceGC);

#endif
