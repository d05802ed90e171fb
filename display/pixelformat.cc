// The display format: the private colormap of an 8-bit screen, or the
// pixel table of a TrueColor screen, and putting cell pictures through it.
#include "display/pixelformat.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/extensions/XShm.h>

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

// The level a colour field of `bits` bits takes for `intensity`, as the X
// server picks it: the intensity is cut to the visual's bits of colour
// (`bitsPerRgb`), and the field's level nearest to it is taken, each level
// i standing for i / (2^bits - 1) of full intensity cut the same way; a
// tie goes to the lower level. With 8-bit fields and 8 bits of colour this
// is the top byte of the intensity; a 5- or 6-bit field of a 16-bit
// screen rounds instead of dropping the low bits.
unsigned long field_level(int bits, int bitsPerRgb, unsigned short intensity)
{
    const int shift = bitsPerRgb <= 0 || bitsPerRgb >= 16 ? 0 : 16 - bitsPerRgb;
    const unsigned long top = (1UL << bits) - 1;
    const long want = (long)(intensity >> shift);
    auto level_value = [&](unsigned long i) { return (long)((i * 65535UL / top) >> shift); };
    // Levels rise with i: start at the proportional guess and step to the
    // nearest.
    unsigned long i = (unsigned long)want * top / (65535UL >> shift);
    if (i > top)
        i = top;
    while (i > 0 && level_value(i) > want)
        i--;
    while (i < top && level_value(i + 1) <= want)
        i++;
    if (i < top && level_value(i + 1) - want < want - level_value(i))
        i++;
    return i;
}

unsigned long field(unsigned long mask, int bitsPerRgb, unsigned short intensity)
{
    int bits = bit_count(mask);
    if (bits == 0)
        return 0;
    unsigned long value = bits >= 16 ? intensity : field_level(bits, bitsPerRgb, intensity);
    return (value << lowest_bit(mask)) & mask;
}

}  // namespace

unsigned long truecolor_pixel(const PixelLayout &layout, unsigned short red, unsigned short green,
                              unsigned short blue)
{
    return field(layout.redMask, layout.bitsPerRgb, red) |
           field(layout.greenMask, layout.bitsPerRgb, green) |
           field(layout.blueMask, layout.bitsPerRgb, blue);
}

void pixel_rows_prepare(const unsigned long table[256], const PixelLayout &layout,
                        PixelRows *rows)
{
    rows->bytes = layout.bitsPerPixel / 8;
    for (int i = 0; i < 256; i++) {
        // The pixel's bytes in the order the image holds them, kept as the
        // host stores them, so that a row is made with plain copies.
        uint8_t b[4] = {0, 0, 0, 0};
        for (int k = 0; k < rows->bytes && k < 4; k++) {
            int shift = layout.msbFirst ? 8 * (rows->bytes - 1 - k) : 8 * k;
            b[k] = (uint8_t)(table[i] >> shift);
        }
        std::memcpy(&rows->wide[i], b, 4);
        std::memcpy(&rows->narrow[i], b, 2);
    }
}

namespace {

// One row through a table of whole pixels of type `Pixel` (the pixel's
// bytes as the image holds them), four cells a step.
template <typename Pixel>
void convert_whole(const Pixel *table, const uint8_t *cells, int count, uint8_t *out)
{
    const size_t n = sizeof(Pixel);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        Pixel p0 = table[cells[k]], p1 = table[cells[k + 1]];
        Pixel p2 = table[cells[k + 2]], p3 = table[cells[k + 3]];
        std::memcpy(out + n * k, &p0, n);
        std::memcpy(out + n * k + n, &p1, n);
        std::memcpy(out + n * k + 2 * n, &p2, n);
        std::memcpy(out + n * k + 3 * n, &p3, n);
    }
    for (; k < count; k++)
        std::memcpy(out + n * k, &table[cells[k]], n);
}

}  // namespace

void pixel_rows_convert(const PixelRows &rows, const uint8_t *cells, int count, uint8_t *out)
{
    if (rows.bytes == 4) {
        convert_whole(rows.wide, cells, count, out);
    } else if (rows.bytes == 2) {
        convert_whole(rows.narrow, cells, count, out);
    } else {
        const int bytes = rows.bytes;
        for (int k = 0; k < count; k++)
            std::memcpy(out + (size_t)k * bytes, &rows.wide[cells[k]], (size_t)bytes);
    }
}

void cells_to_pixels(const uint8_t *cells, int count, const unsigned long table[256],
                     const PixelLayout &layout, uint8_t *out)
{
    PixelRows rows;
    pixel_rows_prepare(table, layout, &rows);
    pixel_rows_convert(rows, cells, count, out);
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
    int scanlinePad = 32;         // bits a row of a pixmap is padded to
    PixelRows pixels;             // the table made ready for converting rows
    std::vector<uint8_t> strip;   // converted rows on their way to the server
} format;

// A rectangle of a picture to put: from (sx, sy) of the picture, w x h of
// it, at (dx, dy) of the target.
struct PutArea {
    long sx, sy, dx, dy, w, h;
};

// Cuts `a` down to what lies inside both the picture (`pw` x `ph`) and the
// target (`tw` x `th`), moving both corners together, as a server puts
// an image. False when nothing is left.
bool clip_put(PutArea &a, long pw, long ph, long tw, long th)
{
    long cut = std::max({0L, -a.sx, -a.dx});
    a.sx += cut, a.dx += cut, a.w -= cut;
    cut = std::max({0L, -a.sy, -a.dy});
    a.sy += cut, a.dy += cut, a.h -= cut;
    a.w = std::min({a.w, pw - a.sx, tw - a.dx});
    a.h = std::min({a.h, ph - a.sy, th - a.dy});
    return a.w > 0 && a.h > 0;
}

const uint8_t *cell_row(XImage *cells, long x, long y)
{
    return reinterpret_cast<const uint8_t *>(cells->data) +
           (size_t)y * (size_t)cells->bytes_per_line + (size_t)x;
}

// A backing pixmap whose pixels lie in memory shared with the server
// (MIT-SHM): a picture is converted straight into it, and nothing of it
// travels through the connection.
struct SharedPixmap {
    Pixmap pixmap = 0;
    XShmSegmentInfo segment{};
    unsigned width = 0, height = 0;
    size_t bytesPerLine = 0;
};
std::vector<SharedPixmap> sharedPixmaps;
// What of the server's shared memory (MIT-SHM) this program can use:
// unknown until first asked (0), some (1), none (-1). A server on another
// machine, or one without the extension, says none once and is not asked
// again. Servers that share memory but not pixmaps (those drawing with
// the graphics card) still take images from shared memory.
int sharing = 0;
bool pixmapsShared = false;
int shmOpcode = 0;
bool shmFailed = false;
XErrorHandler outerHandler = nullptr;

void make_pixel_table(const XColor gray[256])
{
    for (int i = 0; i < 256; i++)
        format.table[i] = format.trueColor
                              ? truecolor_pixel(format.layout, gray[i].red, gray[i].green,
                                                gray[i].blue)
                              : (unsigned long)i;
    pixel_rows_prepare(format.table, format.layout, &format.pixels);
}

// Errors of the shared-memory requests mean only that memory cannot be
// shared; every other error goes to the handler that was there before.
int shm_error(Display *dpy, XErrorEvent *e)
{
    if (e->request_code == shmOpcode) {
        shmFailed = true;
        return 0;
    }
    return outerHandler != nullptr ? outerHandler(dpy, e) : 0;
}

// Runs `requests` and waits for the server to answer them; false when one
// of the shared-memory requests among them failed.
template <typename Requests>
bool shm_requests_succeed(Display *dpy, Requests requests)
{
    XSync(dpy, False);
    shmFailed = false;
    outerHandler = XSetErrorHandler(shm_error);
    requests();
    XSync(dpy, False);
    XSetErrorHandler(outerHandler);
    outerHandler = nullptr;
    return !shmFailed;
}

bool server_shares_memory(Display *dpy)
{
    if (sharing != 0)
        return sharing > 0;
    sharing = -1;
    int major = 0, minor = 0, event = 0, error = 0;
    Bool pixmaps = False;
    if (XQueryExtension(dpy, "MIT-SHM", &shmOpcode, &event, &error) &&
        XShmQueryVersion(dpy, &major, &minor, &pixmaps)) {
        pixmapsShared = pixmaps && XShmPixmapFormat(dpy) == ZPixmap;
        sharing = 1;
    }
    return sharing > 0;
}

// A segment of `size` bytes of shared memory, attached on both sides;
// false (and no sharing from now on when the server cannot attach it: it
// runs on another machine) when it cannot be had.
bool attach_segment(Display *dpy, size_t size, XShmSegmentInfo *segment)
{
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void *at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    segment->shmid = id;
    segment->shmaddr = static_cast<char *>(at);
    segment->readOnly = False;
    bool attached = shm_requests_succeed(dpy, [&] { XShmAttach(dpy, segment); });
    // Marked for removal now: the segment goes when both sides let go of
    // it, even if the program ends without freeing it.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(at);
        sharing = -1;
        return false;
    }
    return true;
}

// Lets go of a segment: the server keeps its own attachment until it has
// read the detach, so this side's can go at once.
void detach_segment(Display *dpy, XShmSegmentInfo *segment)
{
    XShmDetach(dpy, segment);
    shmdt(segment->shmaddr);
    segment->shmaddr = nullptr;
}

// A pixmap of `w` x `h` in shared memory, or 0 when the memory or the
// server will not have it.
Pixmap create_shared_pixmap(Display *dpy, Drawable d, unsigned w, unsigned h)
{
    SharedPixmap sp;
    const size_t pad = (size_t)format.scanlinePad;
    sp.bytesPerLine = ((size_t)w * (size_t)format.layout.bitsPerPixel + pad - 1) / pad * pad / 8;
    size_t size = sp.bytesPerLine * h;
    if (size == 0 || !attach_segment(dpy, size, &sp.segment))
        return 0;
    bool made = shm_requests_succeed(dpy, [&] {
        sp.pixmap = XShmCreatePixmap(dpy, d, sp.segment.shmaddr, &sp.segment, w, h,
                                     (unsigned)format.depth);
    });
    if (!made) {
        detach_segment(dpy, &sp.segment);
        return 0;
    }
    sp.width = w;
    sp.height = h;
    sharedPixmaps.push_back(sp);
    return sp.pixmap;
}

// Converted rows on their way into a window or an ordinary pixmap through
// shared memory (XShmPutImage): the server copies them from there instead
// of reading them from the connection. The segment is kept for the next
// picture, and grown when a picture needs more; it is written again only
// once the server has read it (`busy` until then).
struct SharedRows {
    XShmSegmentInfo segment{};
    size_t size = 0;
    bool busy = false;
} sharedRows;

// At most this many bytes of converted rows at a time.
constexpr size_t kSharedRowsMax = 64u << 20;

// The shared row buffer, able to hold `bytes`; null when it cannot be had.
char *shared_rows(Display *dpy, size_t bytes)
{
    if (sharedRows.busy) {
        XSync(dpy, False);
        sharedRows.busy = false;
    }
    if (sharedRows.size >= bytes)
        return sharedRows.segment.shmaddr;
    if (sharedRows.size > 0) {
        detach_segment(dpy, &sharedRows.segment);
        sharedRows.size = 0;
    }
    if (!attach_segment(dpy, bytes, &sharedRows.segment))
        return nullptr;
    sharedRows.size = bytes;
    return sharedRows.segment.shmaddr;
}

// Puts the rectangle `a` (cut to the picture) of `cells` through the
// shared row buffer; false when the buffer cannot be had, and the whole
// rectangle is to go through the connection instead.
bool put_through_shared_rows(Display *dpy, Drawable drawable, GC gc, XImage *cells,
                             const PutArea &a)
{
    const unsigned w = (unsigned)a.w;
    XImage *strip = XShmCreateImage(dpy, format.visual, (unsigned)format.depth, ZPixmap,
                                    nullptr, &sharedRows.segment, w, 1);
    if (strip == nullptr)
        return false;
    const size_t line = (size_t)strip->bytes_per_line;
    XDestroyImage(strip);
    const long rows = std::max(1L, std::min(a.h, (long)(kSharedRowsMax / line)));
    char *buffer = shared_rows(dpy, line * (size_t)rows);
    if (buffer == nullptr)
        return false;
    for (long row = 0; row < a.h; row += rows) {
        const long n = std::min(rows, a.h - row);
        if (sharedRows.busy) {
            XSync(dpy, False);
            sharedRows.busy = false;
        }
        for (long r = 0; r < n; r++)
            pixel_rows_convert(format.pixels, cell_row(cells, a.sx, a.sy + row + r), (int)w,
                               reinterpret_cast<uint8_t *>(buffer) + line * (size_t)r);
        XImage *out = XShmCreateImage(dpy, format.visual, (unsigned)format.depth, ZPixmap,
                                      buffer, &sharedRows.segment, w, (unsigned)n);
        if (out == nullptr)
            return false;  // the rest, or all of it, goes through the connection
        XShmPutImage(dpy, drawable, gc, out, 0, 0, (int)a.dx, (int)(a.dy + row), w, (unsigned)n,
                     False);
        sharedRows.busy = true;
        out->data = nullptr;  // the segment's, kept for the next picture
        XDestroyImage(out);
    }
    return true;
}

SharedPixmap *shared_pixmap(Drawable d)
{
    for (SharedPixmap &sp : sharedPixmaps)
        if (sp.pixmap == d)
            return &sp;
    return nullptr;
}

// Converts the rectangle of `cells` straight into a shared pixmap.
void put_into_shared(Display *dpy, SharedPixmap &sp, XImage *cells, PutArea a)
{
    if (!clip_put(a, cells->width, cells->height, sp.width, sp.height))
        return;
    // Drawing the server has still to do on the pixmap (a fill, lines)
    // must land before the picture, and nothing it reads may change under
    // it.
    XSync(dpy, False);
    const size_t bytes = (size_t)format.layout.bitsPerPixel / 8;
    for (long r = 0; r < a.h; r++) {
        uint8_t *dst = reinterpret_cast<uint8_t *>(sp.segment.shmaddr) +
                       (size_t)(a.dy + r) * sp.bytesPerLine + (size_t)a.dx * bytes;
        pixel_rows_convert(format.pixels, cell_row(cells, a.sx, a.sy + r), (int)a.w, dst);
    }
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
    // A new display is asked again, and the row buffer of the last one
    // is not its memory.
    sharing = 0;
    pixmapsShared = false;
    if (sharedRows.size > 0)
        shmdt(sharedRows.segment.shmaddr);
    sharedRows = SharedRows();
    XVisualInfo match;
    if (deflt->c_class == TrueColor && (depth == 16 || depth == 24 || depth == 32) &&
        XMatchVisualInfo(dpy, screen, depth, TrueColor, &match)) {
        format.trueColor = true;
        format.depth = depth;
        format.visual = deflt;
        format.layout.redMask = deflt->red_mask;
        format.layout.greenMask = deflt->green_mask;
        format.layout.blueMask = deflt->blue_mask;
        format.layout.bitsPerRgb = deflt->bits_per_rgb;
        format.layout.msbFirst = ImageByteOrder(dpy) == MSBFirst;
        format.layout.bitsPerPixel = depth == 16 ? 16 : 32;
        int count = 0;
        XPixmapFormatValues *formats = XListPixmapFormats(dpy, &count);
        for (int i = 0; i < count; i++)
                if (formats[i].depth == depth) {
                format.layout.bitsPerPixel = formats[i].bits_per_pixel;
                format.scanlinePad = formats[i].scanline_pad;
            }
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
    PutArea a{sx, sy, dx, dy, (long)w, (long)h};
    if (SharedPixmap *sp = shared_pixmap(drawable)) {
        put_into_shared(dpy, *sp, cells, a);
        return;
    }
    // Only what lies in the picture and at or right of and below the
    // target's origin is converted; the server clips the rest.
    if (!clip_put(a, cells->width, cells->height, LONG_MAX / 2, LONG_MAX / 2))
        return;
    if (server_shares_memory(dpy) && put_through_shared_rows(dpy, drawable, gc, cells, a))
        return;
    w = (unsigned)a.w;
    h = (unsigned)a.h;
    // Strips of rows, converted into the visual's own pixels.
    const int bytes = format.layout.bitsPerPixel / 8;
    const int strip = strip_rows(w);
    const size_t line = (size_t)w * bytes;
    for (unsigned row = 0; row < h; row += (unsigned)strip) {
        unsigned n = h - row < (unsigned)strip ? h - row : (unsigned)strip;
        format.strip.resize(line * n);
        for (unsigned r = 0; r < n; r++)
            pixel_rows_convert(format.pixels, cell_row(cells, a.sx, a.sy + (long)(row + r)),
                               (int)w, format.strip.data() + line * r);
        XImage *out = XCreateImage(dpy, format.visual, (unsigned)format.depth, ZPixmap, 0,
                                   reinterpret_cast<char *>(format.strip.data()), w, n,
                                   bytes == 3 ? 8 : bytes * 8, (int)line);
        if (out == nullptr)
            return;
        out->byte_order = format.layout.msbFirst ? MSBFirst : LSBFirst;
        XPutImage(dpy, drawable, gc, out, 0, 0, (int)a.dx, (int)a.dy + (int)row, w, n);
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

Pixmap display_create_pixmap(Display *dpy, Drawable d, unsigned w, unsigned h)
{
    if (format.trueColor && server_shares_memory(dpy) && pixmapsShared) {
        if (Pixmap p = create_shared_pixmap(dpy, d, w, h))
            return p;
    }
    return XCreatePixmap(dpy, d, w, h, (unsigned)format.depth);
}

void display_free_pixmap(Display *dpy, Pixmap p)
{
    for (size_t i = 0; i < sharedPixmaps.size(); i++) {
        if (sharedPixmaps[i].pixmap != p)
            continue;
        SharedPixmap sp = sharedPixmaps[i];
        sharedPixmaps.erase(sharedPixmaps.begin() + (long)i);
        XFreePixmap(dpy, p);
        detach_segment(dpy, &sp.segment);
        return;
    }
    XFreePixmap(dpy, p);
}

bool display_pixmap_shared(Pixmap p) { return shared_pixmap(p) != nullptr; }
