// Altitude traces: drawing, correction and write-back.
#ifndef QUORVIN_ALTITUDE_ALTITUDE_H
#define QUORVIN_ALTITUDE_ALTITUDE_H

#include <X11/Intrinsic.h>

struct draw;

// Trace codes of showAltitude.
enum {
    ALT_MAIN_PORT = 600,  // 600 and 601 both draw every main trace that is on
    ALT_MAIN_STBD = 601,
    ALT_ZOOM_PORT = 602,
    ALT_ZOOM_STBD = 603,
};

// Draws altitude traces in red (cell 191) on a display and its backing
// pixmap: 600/601 the main traces that are on, 602/603 one zoom trace.
void showAltitude(draw *d, int displayFlag);

// The eight On/Off entries of the altitude menus.
void setAltDrawMode(Widget w, XtPointer client_data, XtPointer call_data);
void correct_altitude(Widget w, XtPointer client_data, XtPointer call_data);
void write_altitude(Widget w, XtPointer client_data, XtPointer call_data);

#endif
