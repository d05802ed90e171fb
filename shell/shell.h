// The application shell: start-up, exit, messages, progress, file type.
#ifndef QUORVIN_SHELL_SHELL_H
#define QUORVIN_SHELL_SHELL_H

#include <string>

#include <X11/Intrinsic.h>

#include "shell/eventBacklog.h"

struct draw;

// Start-up up to, not including, the event loop: sets the record's
// defaults, opens the display, builds both widget trees, colormap, GC and
// pixmap. Exits the process with 255 on a display it cannot use.
void quorvin_start(draw *d, int *argc, char **argv);

// Exit entry: releases the screen and zoom images and ends with status 1.
void exit_callback(Widget w, XtPointer client_data, XtPointer call_data);

// Builds the main window under the record's shell (form, menus, display,
// bit-shift scales); sets d->graphics.
void build_main_window(draw *d);
// Builds the zoom dialog's tree, not popped up.
void build_zoom_dialog(draw *d);
// Registers every callback of both windows, the record as client data.
void wire_all_callbacks(draw *d);

// The numbered messages of message_display: what each tells the user.
enum MessageCode : int {
    MSG_NO_FILE = -1,              // "A file has not been selected. ..."
    MSG_END_OF_FILE = 0,           // a screen read came up short
    MSG_NO_SONAR_SHOWN = 4,        // an operation needs a displayed screen
    MSG_NO_TELEMETRY_WINDOW = 5,   // a read-out without the telemetry window
    MSG_NO_ZOOM_WINDOW = 6,        // a zoom area chosen without the zoom window
    MSG_NO_ZOOM_AREA = 7,          // a zoom operation without a zoom area
    MSG_NO_DATA_THERE = 8,         // telemetry of a ping outside the data
    MSG_NO_TRACE_WINDOW = 9,
    MSG_NO_FILE_TYPE = 10,         // reading before a file type is chosen
    MSG_FLASH = 11,                // no text, no buttons: gone once events are handled
    MSG_READ_ONLY = 12,            // the file could not be opened for writing
    MSG_NO_SCAN_WIDTH = 13,        // the scan-size dialog was cancelled
    MSG_IMAGE_NOT_WRITTEN = 14,    // saving an image failed
    MSG_NO_FONT = 15,              // a font is missing; the default is used
    MSG_END_OF_PROCESSING = 16,
    MSG_NO_STARBOARD_IN_ZOOM = 18, // starboard correction without starboard data
    MSG_NO_PORT_IN_ZOOM = 19,      // port correction without port data
    MSG_NOT_TALVEN = 21,           // the file is not of the chosen type
    MSG_NOT_QMIPS = 22,
    MSG_NOT_RASTER = 23,
};

// Shows numbered message `code` (a MessageCode) in a message box and
// returns once it has been acknowledged (MSG_FLASH: once pending events
// are handled). A code without a row shows an empty box of the default
// type.
void message_display(draw *d, int code);
// Shows an error message box with `text` (for conditions that have no
// numbered message) and returns once it has been acknowledged.
void message_show_text(draw *d, const char *text);
// The same as an information box, for news that is not a failure.
void message_show_info(draw *d, const char *text);
// Text and Motif dialog type of message `code`; text NULL = an empty box
// of the default type. Returns false for codes that have no table row.
bool message_text(int code, const char **text, unsigned char *dialogType);

// x of the bar line for `counter` of `scans` units in a bar `width` wide.
int progress_x(int width, int scans, int counter);

// The progress protocol of long operations, in one place: open the
// dialog, draw each step (only when the bar's x moves), tear it down.
struct ProgressBar {
    Widget dialog;      // the "StatusDialog" this bar belongs to
    Widget area;        // its "*DrawProgress"
    GC gc;              // white on black, on the bar's window
    int width, height;  // the bar's size in pixels
    int last_x;         // last x drawn, -1 before the first
    long last_update_ms; // when the display was last brought up to date
    EventBacklog backlog; // the events queued before the dialog, set aside
};
// The events already queued when the dialog opens are set aside until
// progress_end (shell/eventBacklog.h): while it is up, the display updates
// and the wait for its first exposure look through the events that come
// during the operation only, however many wait behind it.
ProgressBar progress_begin(draw *d, Widget over, const char *text);
void progress_step(ProgressBar &bar, int scans, int counter);
// Draws the rest of the bar, every unit up to `scans`, for work that ended
// early but is done all the same (a short last screen's black rows).
void progress_finish(ProgressBar &bar, int scans);
// Draws the bar's line at `x` (operations that fill the bar in phases
// place it themselves); `last` forces the display update of a final step.
void progress_line_at(ProgressBar &bar, int x, bool last);
void progress_end(draw *d, ProgressBar &bar);
// Events that the progress dialogs' display updates and waits have looked
// through since the program started: the length of the X event queue at
// each of them, summed. Their work, which must not grow with the number
// of events waiting behind an operation.
long long progress_events_examined();

// Centres the realized shell `dialog` on `over`, in the toolkit's 16-bit
// position arithmetic: x = over.x + over.width / 2 - dialog.width / 2.
void centre_on(Widget dialog, Widget over);

// Gives the keyboard to `first` (a field or button inside the pop-up shell
// `dialog`) as soon as the dialog is on the screen, so that the user can
// type at once wherever the pointer is. The shell must use explicit
// (Tab-driven) keyboard focus.
void focus_when_shown(Widget dialog, Widget first);

// Help, About Quorvin: a window with the version, what the menus do and
// where the manual is; its OK closes it. help_text() is its text.
void show_help(Widget w, XtPointer client_data, XtPointer call_data);
std::string help_text();

// File-type entries and the bit-shift Show/Hide entries.
void set_file_type(Widget w, XtPointer client_data, XtPointer call_data);
void displayBitShifter(Widget w, XtPointer client_data, XtPointer call_data);
// Manages (shows) or unmanages the two bit-shift scales and their frames.
void manage_bit_shift_scales(draw *d, bool show);

#endif
