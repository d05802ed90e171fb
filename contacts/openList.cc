// The contact list of the open survey, and its crosses over the main
// display and the zoom image.
#include "contacts/contactsUi.h"

#include <algorithm>
#include <ctime>

#include <Xm/Xm.h>

#include "altitude/altitude.h"

#include "contacts/contactFiles.h"
#include "contacts/marking.h"
#include "display/pixelformat.h"
#include "display/screen.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "zoom/zoomdata.h"

namespace {

// The list of the survey now open and where it lives; no path: no survey.
struct OpenList {
    // Empty until contacts_survey_opened sets it; contacts_may_change refuses every change while
    // it is.
    std::string path;
    ContactList list;
} current;

// Where the zoom image shown lies in the file, as it was made: a later
// Read moves the screen, not the zoom image.
ZoomGeometry zoomShown{0, 0, 0, 0};

// Each arm a filled rectangle a pixel wide: exactly its pixels, whatever
// line width the GC was left with.
void draw_crosses(Display *dpy, Drawable window, Drawable pixmap, GC gc,
                  const std::vector<PicturePoint> &points)
{
    for (const PicturePoint &p : points)
        for (const MarkerLine &l : marker_lines(p)) {
            // The ends of an arm are both part of it, hence the + 1: an arm from x 10 to x 14 is 5
            // pixels wide, and one with x1 equal to x2 is 1 wide.
            unsigned w = (unsigned)(l.x2 - l.x1 + 1), h = (unsigned)(l.y2 - l.y1 + 1);
            XFillRectangle(dpy, window, gc, l.x1, l.y1, w, h);
            XFillRectangle(dpy, pixmap, gc, l.x1, l.y1, w, h);
        }
}

// An "On" button is insensitive while its trace is shown, so the button itself holds the state. A
// button that is not found counts as a trace that is off.
bool trace_on(draw *d, const char *onEntry)
{
    Widget w = find_widget(d, onEntry);
    return w != nullptr && !XtIsSensitive(w);
}

// Puts the cells of `picture` back over the crosses at `points`, in the
// window and its backing pixmap.
void put_back(Display *dpy, Window window, Pixmap pixmap, GC gc, XImage *picture,
              const std::vector<PicturePoint> &points)
{
    for (const PicturePoint &p : points) {
        // The square around the cross is cut to the picture, since cells outside it do not exist.
        // With an arm of 5, a cross at x 2 gives x0 = 0 and x1 = 7, so 8 cells are copied.
        int x0 = std::max(0, p.x - kMarkerArm), y0 = std::max(0, p.y - kMarkerArm);
        int x1 = std::min(picture->width - 1, p.x + kMarkerArm);
        int y1 = std::min(picture->height - 1, p.y + kMarkerArm);
        if (x1 < x0 || y1 < y0)
            continue;
        unsigned w = (unsigned)(x1 - x0 + 1), h = (unsigned)(y1 - y0 + 1);
        display_put_cells(dpy, window, gc, picture, x0, y0, x0, y0, w, h);
        display_put_cells(dpy, pixmap, gc, picture, x0, y0, x0, y0, w, h);
    }
}

// Works on the main display and then on the zoom image, each only if it is there to repair. It
// takes the vanished contacts as an argument and never looks at the current list; the crosses that
// stay are the caller's to redraw, because a restored square can cut into a neighbour's.
void erase_crosses(draw *d, const std::vector<Contact> &gone)
{
    Display *dpy = XtDisplay(d->shell);
    if (image != nullptr && d->imagePixmap != 0 && data_reducer > 0 && scansize > 0) {
        std::vector<PicturePoint> points;
        const int pad = data_pad(datasize, data_reducer);
        for (const Contact &c : gone) {
            PicturePoint p;
            if (contact_on_screen(c.ping, c.sample, d->top_ping, inbytes / scansize, data_reducer,
                                  pad, &p))
                points.push_back(p);
        }
        put_back(dpy, XtWindow(d->graphics), d->imagePixmap, d->main_gc, image, points);
        if (!points.empty() && fp1 != -1 && swath_width > 0 &&
            (trace_on(d, "PortAltOnButton") || trace_on(d, "StbdAltOnButton")))
            showAltitude(d, ALT_MAIN_PORT);
    }
    // The same choice of image as draw_zoom_markers makes: the cells put back must come from the
    // picture the crosses were drawn over, at the same magnification as the points.
    XImage *zoomed = d->magnify > 1 ? magnified_image : subimage;
    Widget area = find_widget(d, "ZoomArea");
    if (zoomed == nullptr || d->zoomPixmap == 0 || d->zoom_gc == nullptr || area == nullptr ||
        !XtIsRealized(area))
        return;
    std::vector<PicturePoint> points;
    for (const Contact &c : gone) {
        PicturePoint p;
        if (contact_in_zoom(c.ping, c.sample, zoomShown, d->magnify, &p))
            points.push_back(p);
    }
    put_back(dpy, XtWindow(area), d->zoomPixmap, d->zoom_gc, zoomed, points);
    // Restoring cells also wipes any piece of a trace that crossed them, so the traces are
    // redrawn, but only if a cross was really erased and there is a swath width to scale them by.
    if (!points.empty() && fp1 != -1 && swath_width > 0) {
        if (trace_on(d, "ZoomPortAltOnButton"))
            showAltitude(d, ALT_ZOOM_PORT);
        if (trace_on(d, "ZoomStbdAltOnButton"))
            showAltitude(d, ALT_ZOOM_STBD);
    }
}

}  // namespace

void contacts_survey_opened(draw *d, const char *path)
{
    // The old list goes before the path is looked at, so a null or empty path leaves no contacts
    // of the previous survey behind.
    current = OpenList{};
    if (path == nullptr || *path == '\0')
        return;
    current.path = contacts_path(path);
    // What a save stopped short of its rename left beside either place the
    // list can live in goes first.
    const long long now = (long long)time(nullptr);
    remove_stray_saves(contacts_beside(path), now);
    const std::string state = contacts_in_state_folder(path);
    if (!state.empty())
        remove_stray_saves(state, now);
    current.list = load_contacts(current.path);
    // A read-only list is still kept and shown; the user is told now, and again by
    // contacts_may_change at each attempt to change it.
    if (current.list.readOnly)
        message_show_text(d, contacts_read_only_text(current.path, current.list.badLine,
                                                     current.list.problem)
                                 .c_str());
    refresh_contacts_window(d);
}

// The reference is to the live list: contacts_replace and the opening of a survey change what it
// shows, so iterators into it must not be kept across either.
const std::vector<Contact> &open_contacts()
{
    return current.list.contacts;
}

const std::string &open_contacts_path()
{
    return current.path;
}

// Tells the user the reason itself when it refuses, so callers need only stop on false.
bool contacts_may_change(draw *d)
{
    if (current.path.empty()) {
        message_display(d, MSG_NO_FILE);
        return false;
    }
    if (current.list.readOnly) {
        message_show_text(d, contacts_read_only_text(current.path, current.list.badLine,
                                                     current.list.problem)
                                 .c_str());
        return false;
    }
    return true;
}

// The file is saved first and the list in memory follows only on success, so after a failure the
// list, the crosses and the file's last good save still agree.
bool contacts_replace(draw *d, const std::vector<Contact> &next)
{
    if (!contacts_may_change(d))
        return false;
    std::string error;
    if (!save_contacts(current.path, next, &error)) {
        std::string text = "The contacts were not saved, and the change is not kept:\n" + error;
        message_show_text(d, text.c_str());
        return false;
    }
    // A contact gone (or moved) takes its cross with it: the pictures'
    // own cells are put back where it was, and the traces and the other
    // crosses drawn again over them.
    std::vector<Contact> gone;
    // Only ping and sample identify a cross. A contact moved from ping 40 to ping 41 counts as
    // gone at 40, while one changed in any other way keeps its cross. This must run before the
    // list is overwritten below.
    for (const Contact &old : current.list.contacts) {
        bool kept = false;
        for (const Contact &c : next)
            kept = kept || (c.ping == old.ping && c.sample == old.sample);
        if (!kept)
            gone.push_back(old);
    }
    current.list.contacts = next;
    if (!gone.empty())
        erase_crosses(d, gone);
    // Draws the crosses of added contacts too, not only those damaged by the erasing.
    draw_contact_markers(d);
    refresh_contacts_window(d);
    return true;
}

void draw_main_markers(draw *d)
{
    if (image == nullptr || d->imagePixmap == 0 || current.list.contacts.empty() ||
        data_reducer <= 0 || scansize <= 0)
        return;
    // Screen rows are counted from the bytes read, so a short screen gets no crosses below its
    // last ping.
    const int pings = inbytes / scansize;
    const int pad = data_pad(datasize, data_reducer);
    std::vector<PicturePoint> points;
    for (const Contact &c : current.list.contacts) {
        PicturePoint p;
        if (contact_on_screen(c.ping, c.sample, d->top_ping, pings, data_reducer, pad, &p))
            points.push_back(p);
    }
    if (points.empty())
        return;
    Display *dpy = XtDisplay(d->shell);
    display_set_foreground_cell(dpy, d->main_gc, MARKER_PIXEL);
    draw_crosses(dpy, XtWindow(d->graphics), d->imagePixmap, d->main_gc, points);
    // The GC is shared with other drawing, so its foreground goes back to white.
    XSetForeground(dpy, d->main_gc, WhitePixelOfScreen(XtScreen(d->shell)));
}

void draw_zoom_markers(draw *d)
{
    if (subimage == nullptr || d->zoomPixmap == 0 || d->zoom_gc == nullptr ||
        current.list.contacts.empty())
        return;
    Widget area = find_widget(d, "ZoomArea");
    if (area == nullptr || !XtIsRealized(area))
        return;
    // A magnification of 0 or less counts as 1, the plain subimage.
    int magnify = d->magnify > 1 ? d->magnify : 1;
    if (magnify > 1 && magnified_image == nullptr)
        return;
    const ZoomGeometry &g = zoomShown;
    std::vector<PicturePoint> points;
    for (const Contact &c : current.list.contacts) {
        PicturePoint p;
        if (contact_in_zoom(c.ping, c.sample, g, magnify, &p))
            points.push_back(p);
    }
    if (points.empty())
        return;
    Display *dpy = XtDisplay(d->shell);
    display_set_foreground_cell(dpy, d->zoom_gc, MARKER_PIXEL);
    draw_crosses(dpy, XtWindow(area), d->zoomPixmap, d->zoom_gc, points);
    XSetForeground(dpy, d->zoom_gc, WhitePixelOfScreen(XtScreen(d->shell)));
}

void contacts_zoom_shown(draw *d, const ZoomGeometry &g)
{
    // Stored before drawing, because draw_zoom_markers places the crosses by zoomShown.
    zoomShown = g;
    draw_zoom_markers(d);
}

const ZoomGeometry &shown_zoom_geometry()
{
    return zoomShown;
}

// Each half checks for its own picture, so this can be called with either or both absent.
void draw_contact_markers(draw *d)
{
    draw_main_markers(d);
    draw_zoom_markers(d);
}
