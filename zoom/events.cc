// Pointer actions on the main display: button 1 the pixel read-out, button
// 2 the zoom rectangle, button 3 the telemetry of a ping. Each runs to its
// end here, with the pointer grabbed and the events read straight from the
// display: nothing else is dispatched meanwhile.
#include "zoom/zoom.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <Xm/Xm.h>
#include <X11/cursorfont.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "telemetry/telemetry.h"
#include "zoom/zoomdata.h"
#include "display/pixelformat.h"

namespace {

const unsigned int kGrabEvents = ButtonPressMask | ButtonReleaseMask | ButtonMotionMask;

int clamp_to_screen(int v)
{
    return std::clamp(v, 0, SCREEN_SIZE - 1);
}

bool message_up(draw *d)
{
    return find_widget(d, "MessageDialog") != nullptr;
}

// One pointer interaction: the grab and the rubber-band GC it lives with.
struct Interaction {
    draw *d;
    Display *dpy;
    Window win;
    GC rubber;
    Cursor cursor;
    bool grabbed;

    Interaction(draw *drawarea, Widget w) : d(drawarea), dpy(XtDisplay(w)), win(XtWindow(w))
    {
        cursor = XCreateFontCursor(dpy, XC_dotbox);
        grabbed = XGrabPointer(dpy, win, False, kGrabEvents, GrabModeAsync, GrabModeAsync,
                               XtWindow(d->graphics), cursor, CurrentTime) == GrabSuccess;
        // Drawn twice with exclusive-or, a line leaves the pixels as they were.
        rubber = XCreateGC(dpy, win, 0, nullptr);
        display_set_xor_drawing(dpy, rubber);
        XSetLineAttributes(dpy, rubber, 2, LineSolid, CapButt, JoinRound);
        XSetLineAttributes(dpy, d->main_gc, 1, LineSolid, CapButt, JoinRound);
    }
    ~Interaction()
    {
        ungrab();
        if (rubber != nullptr)
            XFreeGC(dpy, rubber);
        XFreeCursor(dpy, cursor);
        XFlush(dpy);
    }
    void ungrab()
    {
        XUngrabPointer(dpy, CurrentTime);
        grabbed = false;
    }
    void free_rubber()
    {
        XFreeGC(dpy, rubber);
        rubber = nullptr;
    }
};

// Button 1: the read-out line for the pixel at (x, y), drawn into the
// window only, so that putting the backing pixmap back removes it.
void show_readout(draw *d, Window win, int x, int y)
{
    x = clamp_to_screen(x);
    y = clamp_to_screen(y);
    int pixel = display_data != nullptr ? display_data[(size_t)y * SCREEN_SIZE + (size_t)x] : 0;
    bool hasRange = d->fileType != FT_UNDEFINED && d->fileType != FT_RASTER;
    double metresPerPixel =
        datasize > 0 ? (double)swath_width / (double)datasize * (double)data_reducer : 0.0;
    std::string text = pixel_readout(hasRange, x, y, pixel, metresPerPixel);
    XDrawImageString(XtDisplay(d->graphics), win, d->main_gc, 0, SCREEN_SIZE, text.c_str(),
                     (int)text.size());
}

void pixel_readout_loop(Interaction &in, int x, int y)
{
    draw *d = in.d;
    show_readout(d, in.win, x, y);
    XEvent ev;
    for (;;) {
        XNextEvent(in.dpy, &ev);
        if (ev.type == MotionNotify)
            show_readout(d, in.win, ev.xmotion.x, ev.xmotion.y);
        else if (ev.type == ButtonRelease && ev.xbutton.button == Button1)
            break;
    }
    in.ungrab();
    in.free_rubber();
    XCopyArea(in.dpy, d->imagePixmap, XtWindow(d->graphics), d->main_gc, 0, 0, SCREEN_SIZE,
              SCREEN_SIZE, 0, 0);
}

// The band's four sides from the anchor to the corner (cx, cy).
void draw_band(Interaction &in, int ax, int ay, int cx, int cy)
{
    XDrawLine(in.dpy, in.win, in.rubber, ax, ay, ax, cy);
    XDrawLine(in.dpy, in.win, in.rubber, ax, cy, cx, cy);
    XDrawLine(in.dpy, in.win, in.rubber, ax, ay, cx, ay);
    XDrawLine(in.dpy, in.win, in.rubber, cx, cy, cx, ay);
}

void zoom_rectangle_loop(Interaction &in, int anchor_x, int anchor_y)
{
    draw *d = in.d;
    int lastx = anchor_x, lasty = anchor_y;
    bool banded = false;
    XEvent ev;
    int rx = anchor_x, ry = anchor_y;
    for (;;) {
        XNextEvent(in.dpy, &ev);
        if (ev.type == ButtonRelease && ev.xbutton.button == Button2) {
            rx = ev.xbutton.x;
            ry = ev.xbutton.y;
            break;
        }
        // Only button 2 held alone, with no modifier, moves the band: a
        // modified drag selects all the same, without the band.
        int mx, my;
        unsigned int state;
        if (ev.type == MotionNotify) {
            mx = ev.xmotion.x, my = ev.xmotion.y, state = ev.xmotion.state;
        } else if (ev.type == ButtonRelease) {
            mx = ev.xbutton.x, my = ev.xbutton.y, state = ev.xbutton.state;
        } else {
            continue;
        }
        if (state != Button2Mask)
            continue;
        if (banded)
            draw_band(in, anchor_x, anchor_y, lastx, lasty);
        draw_band(in, anchor_x, anchor_y, mx, my);
        banded = true;
        lastx = mx;
        lasty = my;
    }
    // The band goes as it came: its four sides drawn again.
    if (banded)
        draw_band(in, anchor_x, anchor_y, lastx, lasty);
    in.free_rubber();

    rx = clamp_to_screen(rx);
    ry = clamp_to_screen(ry);
    int newRecWidth = std::abs(rx - anchor_x);
    int newRecHeight = std::abs(ry - anchor_y);
    if (newRecWidth == 0 || newRecHeight == 0) {
        in.ungrab();
        return;
    }
    d->base_x = std::min(anchor_x, rx);
    d->zoom_x = std::max(anchor_x, rx);
    d->base_y = std::min(anchor_y, ry);
    d->zoom_y = std::max(anchor_y, ry);
    XDrawRectangle(in.dpy, XtWindow(d->graphics), d->main_gc, d->base_x, d->base_y,
                   (unsigned)newRecWidth, (unsigned)newRecHeight);
    XDrawRectangle(in.dpy, d->imagePixmap, d->main_gc, d->base_x, d->base_y,
                   (unsigned)newRecWidth, (unsigned)newRecHeight);
    d->magnify = 1;
    in.ungrab();
    XFlush(in.dpy);

    Widget zoomButton = find_widget(d, "ZoomButton");
    if (zoomButton != nullptr && !XtIsSensitive(zoomButton))
        do_zoom(d);
    else if (!message_up(d))
        message_display(d, MSG_NO_ZOOM_WINDOW);
}

void telemetry_loop(Interaction &in)
{
    draw *d = in.d;
    XEvent ev;
    for (;;) {
        XNextEvent(in.dpy, &ev);
        if (d->fileType == FT_UNDEFINED || d->fileType == FT_RASTER) {
            in.ungrab();
            break;
        }
        Widget telemetryButton = find_widget(d, "TelemetryButton");
        if (telemetryButton == nullptr || XtIsSensitive(telemetryButton)) {
            in.ungrab();
            if (!message_up(d))
                message_display(d, MSG_NO_TELEMETRY_WINDOW);
            break;
        }
        if (ev.type == ButtonRelease) {
            in.ungrab();
            print_telem((unsigned)clamp_to_screen(ev.xbutton.x),
                        (unsigned)clamp_to_screen(ev.xbutton.y), d);
            break;
        }
    }
}

}  // namespace

void handle_buttonPress(Widget w, draw *d, XEvent *ev)
{
    Display *dpy = XtDisplay(w);
    if (w == find_widget(d, "ZoomArea")) {
        // The zoom window's own interactions (altitude correction, feature
        // picking) read the pointer themselves.
        XSync(dpy, True);
        return;
    }
    Interaction in(d, w);
    switch (ev->xbutton.button) {
    case Button1:
        pixel_readout_loop(in, ev->xbutton.x, ev->xbutton.y);
        break;
    case Button2:
        zoom_rectangle_loop(in, clamp_to_screen(ev->xbutton.x), clamp_to_screen(ev->xbutton.y));
        break;
    case Button3:
        telemetry_loop(in);
        break;
    default:
        break;
    }
}

void drawarea_input(Widget w, XtPointer client_data, XtPointer call_data)
{
    if (doingEvent)
        return;
    doingEvent = 1;
    draw *d = static_cast<draw *>(client_data);
    auto *cbs = static_cast<XmDrawingAreaCallbackStruct *>(call_data);
    XEvent *ev = cbs != nullptr ? cbs->event : nullptr;
    if (ev != nullptr) {
        if (image != nullptr && fp1 != -1) {
            if (ev->type == ButtonPress)
                handle_buttonPress(w, d, ev);
        } else if (ev->type == ButtonRelease && !message_up(d)) {
            message_display(d, fp1 == -1 ? MSG_NO_FILE : MSG_NO_SONAR_SHOWN);
        }
    }
    doingEvent = 0;
}
