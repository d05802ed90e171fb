// Altitude traces: drawing, correction and write-back.
#ifndef QUORVIN_ALTITUDE_ALTITUDE_H
#define QUORVIN_ALTITUDE_ALTITUDE_H

#include <vector>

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

// Zoom window, Correct Altitude, Port or Starboard: the user traces the
// altitude line with button 1 (several strokes if need be) and ends with
// button 3, which puts the traced altitudes into the screen's headers.
// Returns when the correction ends.
void correct_altitude(Widget w, XtPointer client_data, XtPointer call_data);
// Zoom window, Write Altitudes: the corrected altitudes into the file.
void write_altitude(Widget w, XtPointer client_data, XtPointer call_data);

struct PendingAltitudes;
// Corrected altitudes of the screen shown that are not yet in the file.
PendingAltitudes &pending_altitudes();
// The screen reader has put up a new screen whose first header is file
// ping `firstPing`; corrections of the previous one (settled before the
// read) are forgotten.
void altitude_screen_read(draw *d, long long firstPing);
// File ping of the first header of the screen shown; -1 before any.
long long altitude_screen_first_ping();
// The sonar file is being closed: its corrections are forgotten.
void altitude_forget_file();

// XTF surveys: the altitude (SensorPrimaryAltitude) of every ping of the
// screen shown, alts[k] for its ping k, the file offset of each ping's
// field and its port sample count (which places its track), read from the
// survey's ping index when first asked for after a screen is read. Null
// when the survey is not XTF or no screen is shown.
struct XtfScreenAltitudes {
    long long first = -1;            // file ping of alts[0]
    std::vector<float> alts;
    std::vector<long long> fields;
    std::vector<long long> portSamples;  // port NumSamples of each ping
};
XtfScreenAltitudes *xtf_screen_altitudes(draw *d);
// After the altitudes of the screen's pings changed (a correction, or its
// discarding): the records of the display rows show them too, so that the
// telemetry read-out agrees with the traces.
void xtf_altitudes_to_rows(draw *d);

// Before an action that would lose corrections not yet written (a new
// screen, moving in the file, another file, quitting): when there are
// any, asks whether to write them to the file, discard them or cancel
// the action. True when the action may go on; false when the user
// cancelled or the write-back failed (the corrections are kept). A null
// `d` (the Exit entry has no client data) means the viewer that read the
// screen.
bool settle_altitude_corrections(draw *d);

#endif
