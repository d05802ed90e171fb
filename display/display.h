// Screen display: reading screens of pings, repaint and clear.
#ifndef QUORVIN_DISPLAY_DISPLAY_H
#define QUORVIN_DISPLAY_DISPLAY_H

#include <X11/Intrinsic.h>

// Read button: shows the next screen; a bit-shift scale: re-reads this one.
void show_image(Widget w, XtPointer client_data, XtPointer call_data);
// Exposure of "drawArea" / "ZoomArea" and the ReDisplay entry.
void repaint_image(Widget w, XtPointer client_data, XtPointer call_data);
// Clear entry: blanks the main window, keeping image and backing pixmap.
void drawarea_clear(Widget w, XtPointer client_data, XtPointer call_data);

#endif
