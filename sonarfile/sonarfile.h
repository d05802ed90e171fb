// Sonar file work that needs the toolkit: header probing with its dialogs,
// navigation within the file and the central longitude.
#ifndef QUORVIN_SONARFILE_SONARFILE_H
#define QUORVIN_SONARFILE_SONARFILE_H

#include <X11/Intrinsic.h>

struct draw;

// Checks that the open file fp1 is of the chosen type and sets the global
// sizes, asking through the dialogs where the file cannot tell. Returns the
// sample width in bits (8 or 16), 0 when the file cannot be read so.
int getHeaderInfo(draw *d);

// The scan-size dialog: record size, per-record header size, file header
// size. `warning` pre-fills it from the TALVEN header at the file position.
// Returns 1 when accepted with a non-zero scan width, else 0.
int get_scansize(draw *d, int warning);
void closeScanInput(Widget w, XtPointer client_data, XtPointer call_data);

// The swath dialog: on Ok sets swath_width to the typed value.
void get_swath(draw *d);
void closeSwathInput(Widget w, XtPointer client_data, XtPointer call_data);

void goto_start(Widget w, XtPointer client_data, XtPointer call_data);
void goto_ping(Widget w, XtPointer client_data, XtPointer call_data);
// The ping dialog's button: moves the file to the typed ping number.
void close_ping_input(Widget w, XtPointer client_data, XtPointer call_data);
// The ping dialog's Close button (and Escape): takes the dialog down.
void close_ping_dialog(Widget w, XtPointer client_data, XtPointer call_data);
// The central longitude entry and its dialog "ClonDialog": on Ok the
// record's clon becomes the central meridian of the typed longitude's zone.
void newCentralLon(Widget w, XtPointer client_data, XtPointer call_data);

// Options, XTF Channels...: lists the side-scan pairs of the open XTF file
// (by channel name and frequency) and reads the screen again with the
// pair picked. For other file types it says what it is for.
void choose_xtf_channels(Widget w, XtPointer client_data, XtPointer call_data);

// Walks the XTF index of the open survey on until it holds ping n (or the
// file ends), with the "Finding ping..." progress bar while pings not yet
// found are looked for. True when the file holds ping n.
class XtfPingIndex;
bool xtf_reach_ping(draw *d, const XtfPingIndex *index, long long n);

void getCentralLon(draw *d);
void closeClonInput(Widget w, XtPointer client_data, XtPointer call_data);

// Central meridian of the 6-degree zone of `lon` (degrees, east positive):
// 3, 9, 15, ... east; -3, -9, ... for 0 and west. A non-finite lon counts
// as 0.
float getcentlon(double lon);

#endif
