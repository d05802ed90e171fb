// File-type codes and the fixed sizes of the screen and its colour cells:
// the numbers the X-free cores and the toolkit code share. Nothing here
// needs a display, so the data library includes this instead of the
// viewer record (shell/quorvin.h).
#ifndef QUORVIN_SONARFILE_CODES_H
#define QUORVIN_SONARFILE_CODES_H

// File-type codes, the values of draw::fileType.
enum {
    FT_TALVEN = 2,      // native per-ping 256-byte header + 8-bit samples
    FT_UNDEFINED = 3,   // sizes typed in by the user
    FT_NONE = 10,       // nothing chosen yet
    FT_RASTER = 103,    // 80-byte image header + rows of 8-bit pixels
    FT_QMIPS = 106,     // 1024-byte header, 8- or 16-bit channel samples
};

// The screen is a fixed 512 x 512 image of 8-bit cell numbers.
constexpr int SCREEN_SIZE = 512;
// Header records allocated at start-up: the pings of a screen of up to 8192
// samples per ping (512 rows x reducer 16).
constexpr int MAX_SCANS = 8192;
// Entries of the header table. Screens of wider pings (up to 65536 samples)
// have more pings; their header records are allocated when first needed.
constexpr int MAX_SCREEN_PINGS = 65536;

// Colour cells of the private colormap (see shell/colours.h).
// The contact markers' colour, a green of its own just below the red.
constexpr int MARKER_PIXEL = 190;
constexpr int OVERLAY_PIXEL = 191;   // red overlay colour
constexpr int GREY_BASE = 192;       // first cell of the 64-level grey ramp
constexpr int GREY_LEVELS = 64;

#endif
