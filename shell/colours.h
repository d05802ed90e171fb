// The private colormap's cell contents, worked out without a display.
#ifndef QUORVIN_SHELL_COLOURS_H
#define QUORVIN_SHELL_COLOURS_H

#include <X11/Xlib.h>

// Intensity of the red overlay cell: 255 x 255, as the overlay colour has
// always been stored (not full-scale 65535).
constexpr unsigned short kOverlayRed = 65025;

// The contact markers' green (cell MARKER_PIXEL): apart from the red of the
// altitude traces and from every grey, so a cross shows on any picture.
constexpr unsigned short kMarkerRed = 0, kMarkerGreen = 65535, kMarkerBlue = 0;

// 16-bit intensity of grey cell `cell` (192..255): 4 x (cell - 192) scaled
// by 257, except cell 255, which is full white.
unsigned short grey_intensity(int cell);

// Fills entries 190 (marker green), 191 (overlay red) and 192..255 (grey
// ramp) of `gray`, each entry's pixel being (cell << shift) | base for the
// ramp.
void fill_overlay_and_ramp(XColor gray[256], int shift, unsigned long base);

// Byte-order notice printed at start-up for the host running the program.
const char *byte_order_notice();
// The notice for a host that stores the 32-bit number 0x01020304 as the
// bytes `stored`, lowest address first: INTEL for 04 03 02 01, MOTOROLA
// for 01 02 03 04, UNDEFINED for any other order.
const char *byte_order_notice_of(const unsigned char stored[4]);

#endif
