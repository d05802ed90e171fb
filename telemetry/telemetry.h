// The telemetry window and the per-ping read-out.
#ifndef QUORVIN_TELEMETRY_TELEMETRY_H
#define QUORVIN_TELEMETRY_TELEMETRY_H

#include <X11/Intrinsic.h>

void show_telemetry(Widget w, XtPointer client_data, XtPointer call_data);

#endif
