// Altitude traces: drawing, correction and write-back.
#ifndef QUORVIN_ALTITUDE_ALTITUDE_H
#define QUORVIN_ALTITUDE_ALTITUDE_H

#include <X11/Intrinsic.h>

void setAltDrawMode(Widget w, XtPointer client_data, XtPointer call_data);
void correct_altitude(Widget w, XtPointer client_data, XtPointer call_data);
void write_altitude(Widget w, XtPointer client_data, XtPointer call_data);

#endif
