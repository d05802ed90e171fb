// Altitude traces on the main display and the zoom window, and the On/Off
// entries that switch them. A trace is on exactly while its On entry is
// insensitive: the menus are the only record of it.
#include <vector>

#include <Xm/Xm.h>

#include "altitude/altitude.h"
#include "altitude/traces.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "sonarfile/records.h"
#include "display/pixelformat.h"

namespace {

const char kNoSwath[] =
    "The swath width is not above 0, so altitude traces cannot be placed.";
const char kSizesRefused[] =
    "The record sizes were refused; read the file again to place altitude traces.";

// The altitudes of the screen's pings, in order.
std::vector<float> screen_altitudes(draw *d, int pings)
{
    if (XtfScreenAltitudes *xtf = xtf_screen_altitudes(d)) {
        std::vector<float> alts = xtf->alts;
        alts.resize((size_t)(pings > 0 ? pings : 0), 0.0f);
        return alts;
    }
    std::vector<float> alts((size_t)(pings > 0 ? pings : 0), 0.0f);
    for (int k = 0; k < pings && k < MAX_SCREEN_PINGS; k++)
        if (scans[k] != nullptr)
            alts[(size_t)k] = scans[k]->alt;
    return alts;
}

// The track column of each of the screen's `pings` pings on the main
// display (zoom false) or in the zoom window (the first ping's there at
// `nadir`): XTF pings whose port side holds another sample count than the
// first ping's have theirs elsewhere. Empty where every ping's track is
// the screen's own.
std::vector<int> ping_tracks(draw *d, int pings, bool zoom, int nadir)
{
    XtfScreenAltitudes *xtf = xtf_screen_altitudes(d);
    std::vector<int> tracks;
    if (xtf == nullptr || pings <= 0)
        return tracks;
    const long long first = datasize / 2;  // the first ping's port count
    tracks.resize((size_t)pings, zoom ? nadir : SCREEN_SIZE / 2);
    for (size_t k = 0; k < tracks.size() && k < xtf->portSamples.size(); k++)
        tracks[k] = zoom ? row_zoom_nadir(nadir, xtf->portSamples[k], first, d->magnify)
                         : row_track_column(xtf->portSamples[k], first, data_reducer);
    return tracks;
}

const int *or_null(const std::vector<int> &v)
{
    return v.empty() ? nullptr : v.data();
}

void draw_segments(Display *dpy, Drawable window, Drawable pixmap, GC gc,
                   const std::vector<TraceSegment> &segments)
{
    for (const TraceSegment &s : segments) {
        XDrawLine(dpy, window, gc, s.x1, s.y1, s.x2, s.y2);
        XDrawLine(dpy, pixmap, gc, s.x1, s.y1, s.x2, s.y2);
    }
}

bool is_on(draw *d, const char *onEntry)
{
    Widget w = find_widget(d, onEntry);
    return w != nullptr && !XtIsSensitive(w);
}

}  // namespace

void showAltitude(draw *d, int displayFlag)
{
    // A zoom trace belongs to a zoom image: without one there is nothing
    // to draw on, and nothing to tell.
    bool zoomTrace = displayFlag == ALT_ZOOM_PORT || displayFlag == ALT_ZOOM_STBD;
    if (zoomTrace && subimage == nullptr)
        return;
    if (fp1 == -1) {
        message_display(d, MSG_NO_FILE);
        return;
    }
    if (image == nullptr) {
        message_display(d, MSG_NO_SONAR_SHOWN);
        return;
    }
    XmUpdateDisplay(d->shell);
    if (displayFlag < ALT_MAIN_PORT || displayFlag > ALT_ZOOM_STBD)
        return;
    if (d->bitsPerPixel == 0) {
        // A probe refused the file after the screen shown was read: the
        // sizes in force may be ones typed in and refused, which describe
        // neither the file nor the screen.
        message_show_text(d, kSizesRefused);
        return;
    }
    if (swath_width <= 0) {
        message_show_text(d, kNoSwath);
        return;
    }
    Display *dpy = XtDisplay(d->shell);
    int pings = scansize > 0 ? inbytes / scansize : 0;
    std::vector<float> alts = screen_altitudes(d, pings);
    // The traces lie on the side each half shows: port right of the track
    // in TALVEN screens, left of it in XTF ones.
    const bool portRight = d->fileType != FT_XTF;

    if (displayFlag == ALT_MAIN_PORT || displayFlag == ALT_MAIN_STBD) {
        display_set_foreground_cell(dpy, d->main_gc, OVERLAY_PIXEL);
        float perMetre = main_pixels_per_metre(datasize, data_reducer, swath_width);
        Window win = XtWindow(d->graphics);
        std::vector<int> tracks = ping_tracks(d, pings, false, 0);
        if (is_on(d, "PortAltOnButton"))
            draw_segments(dpy, win, d->imagePixmap, d->main_gc,
                          main_trace(alts.data(), pings, data_reducer, perMetre, portRight,
                                     or_null(tracks)));
        if (is_on(d, "StbdAltOnButton"))
            draw_segments(dpy, win, d->imagePixmap, d->main_gc,
                          main_trace(alts.data(), pings, data_reducer, perMetre, !portRight,
                                     or_null(tracks)));
        XSetForeground(dpy, d->main_gc, WhitePixelOfScreen(XtScreen(d->shell)));
        return;
    }

    // The zoom window shows its area at full resolution, magnified by
    // pixel replication when magnify is above 1.
    if (subimage == nullptr || d->zoomPixmap == 0)
        return;
    Widget zoomArea = find_widget(d, "ZoomArea");
    if (zoomArea == nullptr || !XtIsRealized(zoomArea))
        return;
    display_set_foreground_cell(dpy, d->main_gc, OVERLAY_PIXEL);
    int magnify = d->magnify > 1 ? d->magnify : 1;
    float perMetre = zoom_pixels_per_metre(datasize, swath_width, d->magnify);
    int nadir = (SCREEN_SIZE / 2 - d->base_x) * data_reducer * magnify;
    int height = (d->zoom_y - d->base_y + 1) * data_reducer * magnify;
    std::vector<int> nadirs = ping_tracks(d, pings, true, nadir);
    draw_segments(dpy, XtWindow(zoomArea), d->zoomPixmap, d->main_gc,
                  zoom_trace(alts.data(), pings, d->base_y * data_reducer, nadir, height,
                             d->magnify, perMetre, (displayFlag == ALT_ZOOM_PORT) == portRight,
                             or_null(nadirs)));
    XSetForeground(dpy, d->main_gc, WhitePixelOfScreen(XtScreen(d->shell)));
}

namespace {

struct AltEntry {
    const char *entry;
    const char *twin;  // the matching Off entry of an On entry, and back
    bool on;
    int code;          // trace drawn when switched on
};

const AltEntry kAltEntries[] = {
    {"PortAltOnButton", "PortAltOffButton", true, ALT_MAIN_PORT},
    {"ZoomPortAltOnButton", "ZoomPortAltOffButton", true, ALT_ZOOM_PORT},
    {"PortAltOffButton", "PortAltOnButton", false, 0},
    {"ZoomPortAltOffButton", "ZoomPortAltOnButton", false, 0},
    {"StbdAltOnButton", "StbdAltOffButton", true, ALT_MAIN_STBD},
    {"ZoomStbdAltOnButton", "ZoomStbdAltOffButton", true, ALT_ZOOM_STBD},
    {"StbdAltOffButton", "StbdAltOnButton", false, 0},
    {"ZoomStbdAltOffButton", "ZoomStbdAltOnButton", false, 0},
};

}  // namespace

void setAltDrawMode(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    for (const AltEntry &e : kAltEntries) {
        if (w != find_widget(d, e.entry))
            continue;
        // Switching off erases nothing: the line stays until the image is
        // next put up from its pixels.
        set_sensitive(d, e.twin, true);
        set_sensitive(d, e.entry, false);
        if (e.on)
            showAltitude(d, e.code);
        return;
    }
}
