// The zoom window: a rectangle of the screen at the file's full
// resolution, magnified by pixel replication on request.
#include "zoom/zoom.h"

#include <cstdio>
#include <cstdlib>

#include <Xm/Xm.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include "altitude/altitude.h"
#include "contacts/contactsUi.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "zoom/zoomdata.h"
#include "display/pixelformat.h"

namespace {

const char kZoomFont[] = "-adobe-helvetica-*-r-*-*-*-100-*-*-*-*-*-*";
const char kTooLarge[] =
    "The zoom area is too large to show at full resolution.\nPlease select a smaller area.";
const char kNoFurther[] =
    "The zoom image cannot be magnified further:\na larger picture would exceed the display's "
    "limits.";
const char kNoMemory[] = "Not enough memory to magnify the zoom image.";
const char kReadFailed[] =
    "Part of the sonar file could not be read:\nthose rows of the zoom image are black.";

Widget zoom_area_widget(draw *d)
{
    return find_widget(d, "ZoomArea");
}

// The window is open and can be drawn into.
bool zoom_window_ready(draw *d)
{
    Widget area = zoom_area_widget(d);
    return area != nullptr && XtIsRealized(area) && d->zoom_gc != nullptr;
}

void set_size(draw *d, const char *name, int width, int height)
{
    if (Widget w = find_widget(d, name))
        XtVaSetValues(w, XmNwidth, (Dimension)width, XmNheight, (Dimension)height, NULL);
}

XImage *make_image(draw *d, unsigned char *pixels, int width, int height)
{
    Screen *screen = XtScreen(d->shell);
    return XCreateImage(XtDisplay(d->shell), DefaultVisualOfScreen(screen), 8, ZPixmap, 0,
                        reinterpret_cast<char *>(pixels), (unsigned)width, (unsigned)height, 8,
                        width);
}

// The backing pixmap made last, and its size: a new zoom of the same size
// draws into it again. A server hands a big new pixmap fresh pages of
// memory every time, which costs more than the picture itself (a 4096 x
// 4096 zoom on a 24-bit screen is 64 MB).
Pixmap keptPixmap = 0;
int keptWidth = 0, keptHeight = 0;

// A backing pixmap of the given size for a new picture, filled with black
// when `fill` (no picture covering it whole follows).
void new_zoom_pixmap(draw *d, int width, int height, bool fill)
{
    Display *dpy = XtDisplay(d->shell);
    Screen *screen = XtScreen(d->shell);
    bool same = d->zoomPixmap != 0 && d->zoomPixmap == keptPixmap && keptWidth == width &&
                keptHeight == height;
    if (!same) {
        if (d->zoomPixmap != 0)
            display_free_pixmap(dpy, d->zoomPixmap);
        d->zoomPixmap = display_create_pixmap(dpy, XtWindow(zoom_area_widget(d)),
                                              (unsigned)width, (unsigned)height);
        keptPixmap = d->zoomPixmap;
        keptWidth = width;
        keptHeight = height;
    }
    if (fill) {
        XSetForeground(dpy, d->zoom_gc, BlackPixelOfScreen(screen));
        XFillRectangle(dpy, d->zoomPixmap, d->zoom_gc, 0, 0, (unsigned)width, (unsigned)height);
        XSetForeground(dpy, d->zoom_gc, WhitePixelOfScreen(screen));
    }
}

// Puts `img` into the zoom window and its backing pixmap.
void show_zoom_image(draw *d, XImage *img)
{
    Display *dpy = XtDisplay(d->shell);
    // Into the backing pixmap once; the window gets a copy made inside
    // the server.
    display_put_shown(dpy, XtWindow(zoom_area_widget(d)), d->zoomPixmap, d->zoom_gc, img);
}

// The zoom altitude traces that are switched on.
void draw_zoom_traces(draw *d)
{
    Widget port = find_widget(d, "ZoomPortAltOnButton");
    Widget stbd = find_widget(d, "ZoomStbdAltOnButton");
    if (port != nullptr && !XtIsSensitive(port))
        showAltitude(d, ALT_ZOOM_PORT);
    if (stbd != nullptr && !XtIsSensitive(stbd))
        showAltitude(d, ALT_ZOOM_STBD);
}

}  // namespace

void zoom_area(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    Display *dpy = XtDisplay(d->shell);
    Screen *screen = XtScreen(d->shell);
    Widget dialog = find_widget(d, "ZoomDialog");
    Widget area = zoom_area_widget(d);
    set_sensitive(d, "ZoomButton", false);
    XtPopup(dialog, XtGrabNone);

    XSetWindowAttributes attrs;
    attrs.colormap = d->graphics_colormap;
    attrs.cursor = XCreateFontCursor(dpy, XC_cross);
    unsigned long mask = CWCursor | (d->graphics_colormap != 0 ? CWColormap : 0);
    XChangeWindowAttributes(dpy, XtWindow(dialog), mask, &attrs);
    XChangeWindowAttributes(dpy, XtWindow(area), mask, &attrs);

    if (d->zoom_gc != nullptr)
        XFreeGC(dpy, d->zoom_gc);
    d->zoom_gc = XCreateGC(dpy, XtWindow(area), 0, nullptr);
    // Loaded once: the font stays with the connection for the whole run.
    static XFontStruct *font = nullptr;
    if (font == nullptr)
        font = XLoadQueryFont(dpy, kZoomFont);
    if (font != nullptr)
        XSetFont(dpy, d->zoom_gc, font->fid);
    else
        message_display(d, MSG_NO_FONT);
    XSetBackground(dpy, d->zoom_gc, BlackPixelOfScreen(screen));
    XSetForeground(dpy, d->zoom_gc, WhitePixelOfScreen(screen));
}

void do_zoom(draw *d)
{
    if (!zoom_window_ready(d))
        return;
    Display *dpy = XtDisplay(d->shell);
    ZoomGeometry g = zoom_geometry(d->base_x, d->base_y, d->zoom_x, d->zoom_y, d->top_ping,
                                   datasize, data_reducer);
    if (g.width <= 0 || g.height <= 0)
        return;
    if (!zoom_picture_fits(g.width, g.height)) {
        // The server would refuse such a pixmap, and its error would end
        // the program.
        message_show_text(d, kTooLarge);
        return;
    }

    set_sensitive(d, "ZoomEqualize", true);
    set_size(d, "ZoomFrame", g.width, g.height);
    set_size(d, "ZoomArea", g.width, g.height);
    XmUpdateDisplay(find_widget(d, "ZoomDialog"));
    Window win = XtWindow(zoom_area_widget(d));
    XClearWindow(dpy, win);
    // A picture about to cover the whole pixmap needs no black under it.
    const bool picture = image != nullptr && fp1 != -1;
    new_zoom_pixmap(d, g.width, g.height, !picture);

    release_image(magnified_image, zoom_data);
    release_image(subimage, sub_sample_sonar);

    if (picture) {
        sub_sample_sonar = static_cast<unsigned char *>(std::calloc((size_t)g.width, (size_t)g.height));
        if (sub_sample_sonar == nullptr) {
            new_zoom_pixmap(d, g.width, g.height, true);
            std::fputs("Not enough memory for zoom image.\n", stdout);
            std::fflush(stdout);
            return;
        }
        int failed = build_zoom_image(fp1, open_survey(d), grey_settings(d), g, sub_sample_sonar);
        subimage = make_image(d, sub_sample_sonar, g.width, g.height);
        show_zoom_image(d, subimage);
        contacts_zoom_shown(d, g);
        if (failed > 0)
            message_show_text(d, kReadFailed);
    }
    draw_zoom_traces(d);
}

void zoom_magnify(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (subimage == nullptr || !zoom_window_ready(d)) {
        message_display(d, MSG_NO_ZOOM_AREA);
        return;
    }
    const int width = subimage->width, height = subimage->height;
    int next = next_magnify(d->magnify);
    if (!zoom_picture_fits((long long)width * next, (long long)height * next)) {
        // The largest step the server and memory allow stays shown.
        message_show_text(d, kNoFurther);
        return;
    }
    const int mw = width * next, mh = height * next;
    unsigned char *pixels = static_cast<unsigned char *>(std::calloc((size_t)mw, (size_t)mh));
    if (pixels == nullptr) {
        std::fputs("Unable to allocate memory for zoomed image.\n", stdout);
        std::fflush(stdout);
        message_show_text(d, kNoMemory);
        return;
    }
    d->magnify = next;
    set_size(d, "ZoomFrame", mw, mh);
    set_size(d, "ZoomArea", mw, mh);
    XmUpdateDisplay(find_widget(d, "ZoomDialog"));

    release_image(magnified_image, zoom_data);
    zoom_data = pixels;
    // Every step starts from the unmagnified image.
    replicate_pixels(sub_sample_sonar, width, height, next, zoom_data);
    new_zoom_pixmap(d, mw, mh, false);
    magnified_image = make_image(d, zoom_data, mw, mh);
    show_zoom_image(d, magnified_image);
    draw_zoom_markers(d);
    draw_zoom_traces(d);
}

void zoom_reset(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (subimage == nullptr || !zoom_window_ready(d)) {
        message_display(d, MSG_NO_ZOOM_AREA);
        return;
    }
    d->magnify = 1;
    set_size(d, "ZoomArea", subimage->width, subimage->height);
    XClearWindow(XtDisplay(d->shell), XtWindow(zoom_area_widget(d)));
    release_image(magnified_image, zoom_data);
    new_zoom_pixmap(d, subimage->width, subimage->height, false);
    show_zoom_image(d, subimage);
    draw_zoom_markers(d);
    set_sensitive(d, "ZoomEqualize", true);
}

void zoom_done(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    Display *dpy = XtDisplay(d->shell);
    d->magnify = 1;
    set_sensitive(d, "ZoomEqualize", true);
    release_image(subimage, sub_sample_sonar);
    release_image(magnified_image, zoom_data);
    set_size(d, "ZoomArea", 30, 30);
    if (d->zoom_gc != nullptr) {
        XFreeGC(dpy, d->zoom_gc);
        d->zoom_gc = nullptr;
    }
    if (d->zoomPixmap != 0) {
        display_free_pixmap(dpy, d->zoomPixmap);
        d->zoomPixmap = 0;
    }
    keptPixmap = 0;
    Widget dialog = find_widget(d, "ZoomDialog");
    XtPopdown(dialog);
    set_sensitive(d, "ZoomButton", true);
    XtUnrealizeWidget(dialog);
    XmUpdateDisplay(d->shell);
}
