// Flip Grey Scale: inverts the grey ramp of the viewer's colour table.
//
// No cell of any picture changes, so grey levels read back later
// (read-out, stretch) are as before. On an 8-bit screen every window that
// uses the viewer's colormap shows the other ramp at once. On a TrueColor
// screen the pictures carry their colours, so the main and zoom pictures
// are put again through the new table, with the altitude traces that are
// on. The ramp's orientation is kept only in the colour table itself (cell
// 255 white or black), so that whatever copies the viewer's ramp gets it
// as it is now.
#include "enhance/enhance.h"

#include "altitude/altitude.h"
#include "contacts/contactsUi.h"
#include "display/pixelformat.h"
#include "enhance/contrast.h"
#include "shell/quorvin.h"
#include "shell/shell.h"

namespace {

bool trace_on(draw *d, const char *onEntry)
{
    Widget w = find_widget(d, onEntry);
    return w != nullptr && !XtIsSensitive(w);
}

void put_pictures_again(draw *d)
{
    Display *dpy = XtDisplay(d->shell);
    if (image != nullptr && d->imagePixmap != 0) {
        display_put_shown(dpy, XtWindow(d->graphics), d->imagePixmap, d->main_gc, image);
        if (fp1 != -1 && swath_width > 0 &&
            (trace_on(d, "PortAltOnButton") || trace_on(d, "StbdAltOnButton")))
            showAltitude(d, ALT_MAIN_PORT);
        draw_main_markers(d);
    }
    XImage *zoomed = d->magnify > 1 ? magnified_image : subimage;
    Widget area = find_widget(d, "ZoomArea");
    if (zoomed == nullptr || d->zoom_gc == nullptr || d->zoomPixmap == 0 || area == nullptr ||
        !XtIsRealized(area))
        return;
    display_put_shown(dpy, XtWindow(area), d->zoomPixmap, d->zoom_gc, zoomed);
    if (fp1 != -1 && swath_width > 0) {
        if (trace_on(d, "ZoomPortAltOnButton"))
            showAltitude(d, ALT_ZOOM_PORT);
        if (trace_on(d, "ZoomStbdAltOnButton"))
            showAltitude(d, ALT_ZOOM_STBD);
    }
    draw_zoom_markers(d);
}

}  // namespace

void flip_color_map(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    flip_grey_ramp(d->gray);
    if (display_table_changed(d))
        put_pictures_again(d);
}
