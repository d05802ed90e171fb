// The display format: the private colormap of an 8-bit screen, or the
// pixel table of a TrueColor screen, and putting cell pictures through it.
#include "display/pixelformat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/colours.h"
#include "shell/quorvin.h"

// --- without a display --------------------------------------------------

namespace {

int lowest_bit(unsigned long mask)
{
    int shift = 0;
    while (shift < 64 && mask != 0 && (mask & (1UL << shift)) == 0)
        shift++;
    return shift;
}

int bit_count(unsigned long mask)
{
    int n = 0;
    for (; mask != 0; mask &= mask - 1)
        n++;
    return n;
}

unsigned long field(unsigned long mask, unsigned short intensity)
{
    int bits = bit_count(mask);
    if (bits == 0)
        return 0;
    unsigned long value = bits >= 16 ? intensity : (unsigned long)intensity >> (16 - bits);
    return (value << lowest_bit(mask)) & mask;
}

}  // namespace

unsigned long truecolor_pixel(const PixelLayout &layout, unsigned short red, unsigned short green,
                              unsigned short blue)
{
    return field(layout.redMask, red) | field(layout.greenMask, green) |
           field(layout.blueMask, blue);
}

void cells_to_pixels(const uint8_t *cells, int count, const unsigned long table[256],
                     const PixelLayout &layout, uint8_t *out)
{
    const int bytes = layout.bitsPerPixel / 8;
    if (bytes == 4 && !layout.msbFirst) {
        uint32_t wide[256];
        for (int i = 0; i < 256; i++)
            wide[i] = (uint32_t)table[i];
        for (int k = 0; k < count; k++) {
            uint32_t p = wide[cells[k]];
            out[4 * k] = (uint8_t)p;
            out[4 * k + 1] = (uint8_t)(p >> 8);
            out[4 * k + 2] = (uint8_t)(p >> 16);
            out[4 * k + 3] = (uint8_t)(p >> 24);
        }
        return;
    }
    for (int k = 0; k < count; k++) {
        unsigned long p = table[cells[k]];
        uint8_t *o = out + (size_t)k * bytes;
        for (int b = 0; b < bytes; b++) {
            int shift = layout.msbFirst ? 8 * (bytes - 1 - b) : 8 * b;
            o[b] = (uint8_t)(p >> shift);
        }
    }
}

unsigned long truecolor_xor_value(const PixelLayout &layout)
{
    unsigned long value = 0;
    for (unsigned long mask : {layout.redMask, layout.greenMask, layout.blueMask}) {
        if (mask == 0)
            continue;
        int top = lowest_bit(mask) + bit_count(mask) - 1;
        value |= 1UL << top;
    }
    return value;
}

// --- on the display -----------------------------------------------------

namespace {

struct Format {
    bool trueColor = false;
    int depth = 8;
    Visual *visual = nullptr;
    PixelLayout layout;
    unsigned long table[256];
    unsigned long xorValue = kIndexedXorValue;
    std::vector<uint8_t> rows;  // converted rows on their way to the server
} format;

void make_pixel_table(const XColor gray[256])
{
    for (int i = 0; i < 256; i++)
        format.table[i] = format.trueColor
                              ? truecolor_pixel(format.layout, gray[i].red, gray[i].green,
                                                gray[i].blue)
                              : (unsigned long)i;
}

void identity_table()
{
    for (int i = 0; i < 256; i++)
        format.table[i] = (unsigned long)i;
}

struct IdentityAtLoad {
    IdentityAtLoad() { identity_table(); }
} identityAtLoad;

// The private colormap of an 8-bit screen: cells 0..190 copied from the
// default map, 191 the overlay red, 192..255 the grey ramp. Cell numbers
// are written as pixel values everywhere, so the cells must come out at
// pixels 0..255.
void make_private_colormap(draw *d)
{
    Display *dpy = XtDisplay(d->shell);
    Screen *screen = XtScreen(d->shell);
    Visual *visual = DefaultVisualOfScreen(screen);
    d->graphics_colormap = XCreateColormap(dpy, XtWindow(d->shell), visual, AllocNone);
    int entries = visual->map_entries;

    unsigned long planes[8];
    unsigned long base = 0;
    if (!XAllocColorCells(dpy, d->graphics_colormap, True, planes, 8, &base, 1)) {
        std::fputs("color cell allocation failed.\n", stdout);
        std::fflush(stdout);
        std::exit(-1);
    }
    int shift = 0;
    while (shift < 32 && planes[0] != (1UL << shift))
        shift++;
    // Every image and GC of the program holds cell numbers as pixel values;
    // a server that hands out other pixels would show wrong colours
    // everywhere, so such a server is refused instead.
    bool identity = base == 0;
    for (int k = 0; k < 8; k++)
        identity = identity && planes[k] == (1UL << k);
    if (!identity) {
        std::fputs("color cells are not at pixel values 0 to 255.\n", stdout);
        std::fputs("color cell allocation failed.\n", stdout);
        std::fflush(stdout);
        std::exit(-1);
    }

    int copied = entries < 256 ? entries : 256;
    for (int i = 0; i < copied; i++)
        d->gray[i].pixel = ((unsigned long)i << shift) | base;
    XQueryColors(dpy, DefaultColormapOfScreen(screen), d->gray, copied);
    fill_overlay_and_ramp(d->gray, shift, base);
    for (int i = 0; i < 256; i++)
        d->gray[i].flags = DoRed | DoGreen | DoBlue;
    XStoreColors(dpy, d->graphics_colormap, d->gray, 256);
}

// The same colours on TrueColor: cells 0..190 are the colours of the same
// pixel values of the screen's default colormap (pixel 0 is black there,
// as the screen's black pixel), 191 and 192..255 as on the 8-bit screen.
void make_truecolor_table(draw *d)
{
    Display *dpy = XtDisplay(d->shell);
    Screen *screen = XtScreen(d->shell);
    for (int i = 0; i < 256; i++)
        d->gray[i].pixel = (unsigned long)i;
    XQueryColors(dpy, DefaultColormapOfScreen(screen), d->gray, OVERLAY_PIXEL);
    fill_overlay_and_ramp(d->gray, 0, 0);
    for (int i = 0; i < 256; i++)
        d->gray[i].flags = DoRed | DoGreen | DoBlue;
    d->graphics_colormap = 0;
    make_pixel_table(d->gray);
}

// Rows converted at a time: a strip of about 256 kilobytes of cells.
int strip_rows(unsigned w)
{
    unsigned rows = w == 0 ? 1 : (256u * 1024u) / w;
    return rows == 0 ? 1 : (int)rows;
}

}  // namespace

int display_format_choose(Display *dpy, int screen)
{
    Visual *deflt = DefaultVisual(dpy, screen);
    int depth = DefaultDepth(dpy, screen);
    XVisualInfo match;
    if (deflt->c_class == TrueColor && (depth == 16 || depth == 24 || depth == 32) &&
        XMatchVisualInfo(dpy, screen, depth, TrueColor, &match)) {
        format.trueColor = true;
        format.depth = depth;
        format.visual = deflt;
        format.layout.redMask = deflt->red_mask;
        format.layout.greenMask = deflt->green_mask;
        format.layout.blueMask = deflt->blue_mask;
        format.layout.msbFirst = ImageByteOrder(dpy) == MSBFirst;
        format.layout.bitsPerPixel = depth == 16 ? 16 : 32;
        int count = 0;
        XPixmapFormatValues *formats = XListPixmapFormats(dpy, &count);
        for (int i = 0; i < count; i++)
            if (formats[i].depth == depth)
                format.layout.bitsPerPixel = formats[i].bits_per_pixel;
        if (formats != nullptr)
            XFree(formats);
        format.xorValue = truecolor_xor_value(format.layout);
        return depth;
    }
    format.trueColor = false;
    format.depth = 8;
    format.visual = deflt;
    format.xorValue = kIndexedXorValue;
    identity_table();
    if (XMatchVisualInfo(dpy, screen, 8, deflt->c_class, &match))
        return match.depth;
    return 0;
}

int display_depth() { return format.depth; }

void display_make_colours(draw *d)
{
    if (format.trueColor)
        make_truecolor_table(d);
    else
        make_private_colormap(d);
}

bool display_table_changed(draw *d)
{
    if (format.trueColor) {
        make_pixel_table(d->gray);
        return true;
    }
    if (d->graphics_colormap == 0)
        return false;
    Display *dpy = XtDisplay(d->shell);
    XStoreColors(dpy, d->graphics_colormap, d->gray, 256);
    XSetWindowAttributes attrs;
    attrs.colormap = d->graphics_colormap;
    XChangeWindowAttributes(dpy, XtWindow(d->shell), CWColormap, &attrs);
    return false;
}

void display_put_cells(Display *dpy, Drawable drawable, GC gc, XImage *cells, int sx, int sy,
                       int dx, int dy, unsigned w, unsigned h)
{
    if (!format.trueColor) {
        XPutImage(dpy, drawable, gc, cells, sx, sy, dx, dy, w, h);
        return;
    }
    if (w == 0 || h == 0)
        return;
    // Strips of rows, converted into the visual's own pixels.
    const int bytes = format.layout.bitsPerPixel / 8;
    const int strip = strip_rows(w);
    const size_t line = (size_t)w * bytes;
    for (unsigned row = 0; row < h; row += (unsigned)strip) {
        unsigned n = h - row < (unsigned)strip ? h - row : (unsigned)strip;
        format.rows.resize(line * n);
        for (unsigned r = 0; r < n; r++) {
            const uint8_t *src = reinterpret_cast<const uint8_t *>(cells->data) +
                                 (size_t)(sy + (int)(row + r)) * cells->bytes_per_line + sx;
            cells_to_pixels(src, (int)w, format.table, format.layout,
                            format.rows.data() + line * r);
        }
        XImage *out = XCreateImage(dpy, format.visual, (unsigned)format.depth, ZPixmap, 0,
                                   reinterpret_cast<char *>(format.rows.data()), w, n,
                                   bytes * 8, (int)line);
        if (out == nullptr)
            return;
        out->byte_order = format.layout.msbFirst ? MSBFirst : LSBFirst;
        XPutImage(dpy, drawable, gc, out, 0, 0, dx, dy + (int)row, w, n);
        out->data = nullptr;  // the buffer is kept for the next picture
        XDestroyImage(out);
    }
}

void display_put_shown(Display *dpy, Window window, Pixmap backing, GC gc, XImage *cells)
{
    unsigned w = (unsigned)cells->width, h = (unsigned)cells->height;
    if (!format.trueColor) {
        XPutImage(dpy, window, gc, cells, 0, 0, 0, 0, w, h);
        XPutImage(dpy, backing, gc, cells, 0, 0, 0, 0, w, h);
        return;
    }
    // The converted picture goes to the server once; the window gets a
    // copy of the backing pixmap.
    display_put_cells(dpy, backing, gc, cells, 0, 0, 0, 0, w, h);
    XCopyArea(dpy, backing, window, gc, 0, 0, w, h, 0, 0);
}

void display_set_foreground_cell(Display *dpy, GC gc, int cell)
{
    XSetForeground(dpy, gc, format.table[cell & 255]);
}

void display_set_xor_drawing(Display *dpy, GC gc)
{
    XSetFunction(dpy, gc, GXxor);
    XSetForeground(dpy, gc, format.xorValue);
    XSetBackground(dpy, gc, format.table[255]);
}

void display_viewer_cells(draw *d, XColor cells[256])
{
    Display *dpy = XtDisplay(d->shell);
    for (int i = 0; i < 256; i++)
        cells[i].pixel = (unsigned long)i;
    XQueryColors(dpy, DefaultColormapOfScreen(XtScreen(d->shell)), cells, OVERLAY_PIXEL);
    if (d->graphics_colormap != 0) {
        XQueryColors(dpy, d->graphics_colormap, cells + OVERLAY_PIXEL, 256 - OVERLAY_PIXEL);
    } else {
        for (int i = OVERLAY_PIXEL; i < 256; i++) {
            cells[i] = d->gray[i];
            cells[i].pixel = (unsigned long)i;
        }
    }
}

bool display_own_colormap(Display *dpy, Window w, XColor cells[256], Colormap *out)
{
    *out = 0;
    if (format.trueColor)
        return true;
    XWindowAttributes a;
    Visual *visual = format.visual;
    if (visual == nullptr && XGetWindowAttributes(dpy, w, &a))
        visual = a.visual;
    Colormap cmap = XCreateColormap(dpy, w, visual, AllocNone);
    unsigned long planes[8];
    unsigned long base = 0;
    if (!XAllocColorCells(dpy, cmap, True, planes, 8, &base, 1)) {
        XFreeColormap(dpy, cmap);
        return false;
    }
    for (int i = 0; i < 256; i++)
        cells[i].flags = DoRed | DoGreen | DoBlue;
    XStoreColors(dpy, cmap, cells, 256);
    *out = cmap;
    return true;
}

const unsigned long *display_pixel_table() { return format.table; }
