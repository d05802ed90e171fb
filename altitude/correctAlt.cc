// Interactive correction of the altitude trace in the zoom window.
//
// The user draws, with button 1 held, the line along which the sea floor
// first shows; each point's distance from the track line becomes the
// altitude of the ping under it. Several strokes may be drawn; the right
// button ends the correction and puts the traced altitudes into the
// screen's headers, from where Write Altitudes takes them to the file.
// While tracing, the pointer is grabbed and confined to the zoom area and
// moves at half speed, and the events are read here rather than handed to
// the toolkit (exposures excepted, so that uncovered windows are repainted).
#include <cstdio>
#include <unistd.h>

#include <Xm/Xm.h>
#include <X11/cursorfont.h>

#include "altitude/altitude.h"
#include "altitude/correction.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "sonarfile/records.h"

namespace {

const char kOnlyTalven[] =
    "Altitudes can be corrected only in TALVEN and XTF files:\nthis file has no ping headers.";
const char kNoSwath[] =
    "The swath width is not above 0, so altitudes cannot be measured.";
const char kNoPointer[] =
    "The pointer could not be held in the zoom area for tracing.\n"
    "Please make sure the zoom window is showing, then try again.";
const char kNoMemory[] =
    "There is not enough memory to correct the altitudes:\nnothing was changed.";

// The events the zoom area must report while tracing.
const long kTracingEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                            Button1MotionMask | Button2MotionMask | Button3MotionMask;
// Buttons and the modifier keys a person presses; the lock modifiers
// (Caps Lock, Num Lock) do not stop a stroke.
const unsigned kHeldMask = Button1Mask | Button2Mask | Button3Mask | Button4Mask |
                           Button5Mask | ShiftMask | ControlMask | Mod1Mask;

// What the correction changed on the display and must give back on every
// way out: the grab, the pointer speed and the zoom area's event mask.
struct Session {
    Display *dpy = nullptr;
    Window win = 0;
    long savedMask = 0;
    Cursor cursor = 0;
    bool grabbed = false;
    bool speedSaved = false;
    int accelNum = 0, accelDenom = 0, threshold = 0;
};

void release_grab(Session &s)
{
    if (s.grabbed)
        XUngrabPointer(s.dpy, CurrentTime);
    s.grabbed = false;
}

void end_session(Session &s)
{
    release_grab(s);
    if (s.speedSaved)
        XChangePointerControl(s.dpy, True, True, s.accelNum, s.accelDenom, s.threshold);
    s.speedSaved = false;
    XSelectInput(s.dpy, s.win, s.savedMask);
    if (s.cursor)
        XFreeCursor(s.dpy, s.cursor);
    s.cursor = 0;
    XFlush(s.dpy);
}

void draw_stroke(draw *d, Window win, const TraceSegment &seg, bool onPixmap)
{
    Display *dpy = XtDisplay(d->shell);
    XDrawLine(dpy, win, d->zoom_gc, seg.x1, seg.y1, seg.x2, seg.y2);
    if (onPixmap && d->zoomPixmap)
        XDrawLine(dpy, d->zoomPixmap, d->zoom_gc, seg.x1, seg.y1, seg.x2, seg.y2);
}

unsigned at_least_0(int v) { return v < 0 ? 0u : (unsigned)v; }

// The checks before a correction may start, each with its message; true
// when it may.
bool may_correct(draw *d, Widget w)
{
    if (fp1 != -1 && lseek(fp1, 0, SEEK_CUR) == 0) {
        message_display(d, MSG_NO_SONAR_SHOWN);
        return false;
    }
    if (fp1 == -1) {
        message_display(d, MSG_NO_FILE);
        return false;
    }
    if (subimage == nullptr) {
        message_display(d, MSG_NO_ZOOM_AREA);
        return false;
    }
    // TALVEN shows starboard left of the track, XTF port.
    const bool portLeft = d->fileType == FT_XTF;
    const bool leftOnly = d->zoom_x < 256, rightOnly = d->base_x > 256;
    if (w == find_widget(d, "ZoomCorrectStbdButton") && (portLeft ? leftOnly : rightOnly)) {
        message_display(d, MSG_NO_STARBOARD_IN_ZOOM);
        return false;
    }
    if (w == find_widget(d, "ZoomCorrectPortButton") && (portLeft ? rightOnly : leftOnly)) {
        message_display(d, MSG_NO_PORT_IN_ZOOM);
        return false;
    }
    if (d->fileType != FT_TALVEN && d->fileType != FT_XTF) {
        message_show_text(d, kOnlyTalven);
        return false;
    }
    if (zoom_alt_to_pixel(datasize, swath_width, d->magnify) <= 0.0f) {
        message_show_text(d, kNoSwath);
        return false;
    }
    Widget area = find_widget(d, "ZoomArea");
    if (area == nullptr || !XtIsRealized(area) || d->zoom_gc == nullptr ||
        altitude_screen_first_ping() < 0 || image == nullptr) {
        message_display(d, MSG_NO_ZOOM_AREA);
        return false;
    }
    return true;
}

}  // namespace

void correct_altitude(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (!may_correct(d, w))
        return;

    Widget area = find_widget(d, "ZoomArea");
    Session s;
    s.dpy = XtDisplay(area);
    s.win = XtWindow(area);
    XmUpdateDisplay(d->shell);
    XWindowAttributes attrs;
    XGetWindowAttributes(s.dpy, s.win, &attrs);
    s.savedMask = attrs.your_event_mask;
    XSelectInput(s.dpy, s.win, s.savedMask | kTracingEvents);

    s.cursor = XCreateFontCursor(s.dpy, XC_pencil);
    s.grabbed = XGrabPointer(s.dpy, s.win, False,
                             ButtonPressMask | ButtonReleaseMask | ButtonMotionMask,
                             GrabModeAsync, GrabModeAsync, s.win, s.cursor,
                             CurrentTime) == GrabSuccess;
    if (!s.grabbed) {
        end_session(s);
        message_show_text(d, kNoPointer);
        return;
    }
    // Half speed while tracing, for a steadier hand.
    XGetPointerControl(s.dpy, &s.accelNum, &s.accelDenom, &s.threshold);
    s.speedSaved = true;
    XChangePointerControl(s.dpy, True, True, 1, 2, 1);

    int magnify = d->magnify > 1 ? d->magnify : 1;
    int pings = scansize > 0 ? inbytes / scansize : 0;
    // XTF altitudes are not in TALVEN headers: the screen's own array.
    XtfScreenAltitudes *xtf = xtf_screen_altitudes(d);
    if (xtf != nullptr)
        pings = (int)xtf->alts.size();
    int nadir = dist_to_nadir(d->base_x, data_reducer, d->magnify);
    float perMetre = zoom_alt_to_pixel(datasize, swath_width, d->magnify);
    AltTracing t;
    bool begun = xtf != nullptr ? tracing_begin_alts(&t, d->base_y, d->zoom_y, data_reducer,
                                                     magnify, nadir, perMetre,
                                                     xtf->alts.data(), pings)
                                : tracing_begin(&t, d->base_y, d->zoom_y, data_reducer, magnify,
                                                nadir, perMetre, scans, pings);
    // XTF pings of other sample counts have their own track.
    std::vector<int> nadirs;
    if (xtf != nullptr && begun) {
        nadirs.resize((size_t)pings, nadir);
        for (size_t k = 0; k < nadirs.size() && k < xtf->portSamples.size(); k++)
            nadirs[k] = row_zoom_nadir(nadir, xtf->portSamples[k], datasize / 2, d->magnify);
        t.nadirs = nadirs.data();
        t.nadirCount = pings;
    }
    if (!begun) {
        std::fputs("allocation failed for new alts\n", stdout);
        std::fflush(stdout);
        end_session(s);
        message_show_text(d, kNoMemory);
        return;
    }

    int savedDoingEvent = doingEvent;
    doingEvent = 1;
    bool correcting = true;
    bool zoomGone = false;
    XEvent ev;
    while (correcting) {
        XtAppNextEvent(d->topLevelApp, &ev);
        if (subimage == nullptr) {
            release_grab(s);
            zoomGone = true;
            XSync(s.dpy, False);
            break;
        }
        TraceSegment seg;
        switch (ev.type) {
        case ButtonPress:
            if (ev.xbutton.window == s.win && ev.xbutton.button == Button1)
                tracing_press(&t, at_least_0(ev.xbutton.x), at_least_0(ev.xbutton.y));
            break;
        case MotionNotify:
            if (ev.xmotion.window == s.win && (ev.xmotion.state & kHeldMask) == Button1Mask &&
                tracing_motion(&t, at_least_0(ev.xmotion.x), at_least_0(ev.xmotion.y), &seg))
                draw_stroke(d, s.win, seg, true);
            break;
        case ButtonRelease:
            if (ev.xbutton.window != s.win)
                break;
            if (ev.xbutton.button == Button1 &&
                tracing_release(&t, at_least_0(ev.xbutton.x), at_least_0(ev.xbutton.y), &seg)) {
                draw_stroke(d, s.win, seg, false);
            } else if (ev.xbutton.button == Button3) {
                correcting = false;
                release_grab(s);
                if (xtf != nullptr) {
                    tracing_commit_alts(&t, xtf->alts.data(), xtf->fields.data(), pings,
                                        altitude_screen_first_ping(), &pending_altitudes());
                    xtf_altitudes_to_rows(d);
                } else {
                    tracing_commit(&t, scans, pings, altitude_screen_first_ping(),
                                   &pending_altitudes());
                }
            }
            break;
        case Expose:
            // Windows uncovered while tracing (the zoom area under the menu
            // that started it, for one) are repainted from their backing
            // pixmaps, strokes included, instead of staying blank.
            XtDispatchEvent(&ev);
            break;
        default:
            break;  // other buttons, keys, other windows: not for the tracing
        }
    }
    tracing_end(&t);
    end_session(s);
    doingEvent = savedDoingEvent;
    if (zoomGone)
        message_display(d, MSG_NO_ZOOM_AREA);
}
