// How the viewer's pictures reach the screen, on either kind of display it
// runs on.
//
// Every picture of the viewer (the screen image, the zoom images) holds
// colour cell numbers, one byte a pixel: the grey ramp 192 to 255, the red
// overlay cell 191, the screen's black pixel. On an 8-bit PseudoColor screen
// the cells are the pixel values of the viewer's private colormap and go to
// the server as they are. On a TrueColor screen (depth 16, 24 or 32) a
// pixel is its colour, so the 256-entry colour table becomes a table of the
// visual's pixel values made from the same colours, and pictures are
// converted through it whenever they are put on a window or into a backing
// pixmap. This file is the one place that knows which of the two it is.
#ifndef QUORVIN_DISPLAY_PIXELFORMAT_H
#define QUORVIN_DISPLAY_PIXELFORMAT_H

#include <cstdint>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

struct draw;

// --- without a display --------------------------------------------------

// The layout of a TrueColor pixel in an image.
struct PixelLayout {
    int bitsPerPixel = 32;   // 16, 24 or 32
    bool msbFirst = false;   // the image's byte order (MSBFirst)
    unsigned long redMask = 0xff0000, greenMask = 0x00ff00, blueMask = 0x0000ff;
    int bitsPerRgb = 8;      // the visual's bits of colour (bits_per_rgb)
};

// The pixel of a colour given as 16-bit intensities, as the server makes
// it (XAllocColor): each intensity becomes the level of its field nearest
// to it. On 8-bit fields that is the intensity's top byte; on the 5- and
// 6-bit fields of a 16-bit screen it rounds.
unsigned long truecolor_pixel(const PixelLayout &layout, unsigned short red,
                              unsigned short green, unsigned short blue);

// Converts `count` cells into pixels through `table` (the pixel of every
// cell), `layout.bitsPerPixel` / 8 bytes a pixel into `out`, in the
// layout's byte order.
void cells_to_pixels(const uint8_t *cells, int count, const unsigned long table[256],
                     const PixelLayout &layout, uint8_t *out);

// The same conversion with the table made ready once for many rows: every
// cell's pixel as the bytes an image holds, copied whole a pixel at a time.
struct PixelRows {
    int bytes = 4;           // bytes a pixel: 2, 3 or 4
    uint32_t wide[256];      // the first `bytes` bytes are the pixel's
    uint16_t narrow[256];    // the same, for 2 bytes a pixel
};
void pixel_rows_prepare(const unsigned long table[256], const PixelLayout &layout,
                        PixelRows *rows);
void pixel_rows_convert(const PixelRows &rows, const uint8_t *cells, int count, uint8_t *out);

// The exclusive-or value of the rubber band and the feature marker: the top
// bit of each colour field, which moves every grey (and the red) by half
// the field's range, so a line shows on every grey level, and drawn twice
// leaves the pixels as they were.
unsigned long truecolor_xor_value(const PixelLayout &layout);

// The cells of an 8-bit PseudoColor screen are read by the server as they
// are; the same exclusive-or value as ever, grey cell 192.
constexpr unsigned long kIndexedXorValue = 192;

// --- on the display -----------------------------------------------------

// Chooses the display format for the default screen of `dpy`: an 8-bit
// visual of the default visual's class (the private colormap of writable
// cells), or a default TrueColor visual of depth 16, 24 or 32. Returns the
// depth of the chosen visual, 0 when the screen offers neither.
int display_format_choose(Display *dpy, int screen);

// The depth of windows, backing pixmaps and the icon.
int display_depth();

// Makes the viewer's colour table from `d->gray`: on an 8-bit screen the
// private colormap `d->graphics_colormap` with its cells allocated and
// stored (status 255 when no cells can be had, as ever); on TrueColor the
// pixel table, with no colormap at all (`graphics_colormap` stays 0, so
// the colour refresh of dialogs has nothing to do).
void display_make_colours(draw *d);

// The colour table `d->gray` changed (Flip Grey Scale). On an 8-bit screen
// the cells are stored and every window using them changes at once: false.
// On TrueColor the pixel table is made again and true is returned: the
// pictures shown carry the old colours and must be put again.
bool display_table_changed(draw *d);

// A backing pixmap of `w` x `h` at the display's depth, for a window of
// the screen of `d`. On TrueColor, when the server runs on this machine
// and shares pixmaps (MIT-SHM), its pixels lie in memory both sides see,
// and a cell picture put into it is converted straight there: nothing of
// it goes through the connection, which would otherwise carry 2 or 4
// bytes for every cell. Otherwise an ordinary pixmap. Free it with
// display_free_pixmap.
Pixmap display_create_pixmap(Display *dpy, Drawable d, unsigned w, unsigned h);
void display_free_pixmap(Display *dpy, Pixmap p);
// True for a pixmap of display_create_pixmap in shared memory.
bool display_pixmap_shared(Pixmap p);

// Puts `w` x `h` pixels of the cell picture `cells` from (sx, sy) at
// (dx, dy) of `drawable`, as XPutImage would with a plain copy (`gc` with
// GXcopy on all planes and no clipping: the only kind the viewer puts
// pictures with). A put into a shared pixmap waits for the server to
// finish what it was asked to draw before (XSync), then writes the
// pixels itself. Into any other drawable the converted rows go through a
// buffer of shared memory the server copies from (XShmPutImage) where the
// server offers one (also servers that share no pixmaps), else through
// the connection.
void display_put_cells(Display *dpy, Drawable drawable, GC gc, XImage *cells, int sx, int sy,
                       int dx, int dy, unsigned w, unsigned h);

// Puts the whole cell picture `cells` at (0, 0) of a window and of its
// backing pixmap.
void display_put_shown(Display *dpy, Window window, Pixmap backing, GC gc, XImage *cells);

// Sets the foreground of `gc` to cell `cell` of the viewer's colour table.
void display_set_foreground_cell(Display *dpy, GC gc, int cell);

// Makes `gc` draw with exclusive-or in a colour that shows on every grey
// and erases itself when drawn twice (rubber band, feature marker).
void display_set_xor_drawing(Display *dpy, GC gc);

// The colours a window of the viewer's own gets (the trace window): cells
// 0 to 190 of the screen's default colormap, 191 to 255 as the viewer
// shows them now.
void display_viewer_cells(draw *d, XColor cells[256]);

// A colormap of its own for window `w` holding `cells`, or 0 on TrueColor
// where windows need none (their pictures are drawn in the screen's own
// pixels). False when an 8-bit screen has no cells to give.
bool display_own_colormap(Display *dpy, Window w, XColor cells[256], Colormap *out);

// The current pixel table (pixel of every cell): the identity on an 8-bit
// screen.
const unsigned long *display_pixel_table();

#endif
