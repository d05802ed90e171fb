// The trace window.
#ifndef QUORVIN_TRACE_TRACE_H
#define QUORVIN_TRACE_TRACE_H

#include <X11/Intrinsic.h>

void create_trace(Widget w, XtPointer client_data, XtPointer call_data);

#endif
