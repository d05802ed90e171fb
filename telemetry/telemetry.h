// The telemetry window and the per-ping read-out.
#ifndef QUORVIN_TELEMETRY_TELEMETRY_H
#define QUORVIN_TELEMETRY_TELEMETRY_H

#include <X11/Intrinsic.h>

struct draw;
struct Telemetry;

// Telemetry entry: opens the window "TelemDialog".
void show_telemetry(Widget w, XtPointer client_data, XtPointer call_data);
// Its File, Close entry.
void close_telem(Widget w, XtPointer client_data, XtPointer call_data);

// Fills the window for the ping under display position x, y (pixels from
// the top-left of the main display).
void print_telem(unsigned x, unsigned y, draw *d);

// Fill `telem` for ping `ping` of the screen (an index into scans): TALVEN
// headers give every field; QMIPS pings have no such header and fill none.
void vornTelem(Telemetry *telem, draw *d, int x, int y, int ping);
void qmipsTelem(Telemetry *telem, draw *d, int x, int y, int ping);
// XTF: the ping of display row y of the screen (its record kept by the
// screen reader) at column x, port left of the track.
void xtfTelem(Telemetry *telem, draw *d, int x, int y);

#endif
