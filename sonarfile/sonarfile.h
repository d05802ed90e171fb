// Sonar file callbacks that need the toolkit: navigation and central longitude.
#ifndef QUORVIN_SONARFILE_SONARFILE_H
#define QUORVIN_SONARFILE_SONARFILE_H

#include <X11/Intrinsic.h>

void goto_start(Widget w, XtPointer client_data, XtPointer call_data);
void goto_ping(Widget w, XtPointer client_data, XtPointer call_data);
void newCentralLon(Widget w, XtPointer client_data, XtPointer call_data);

#endif
