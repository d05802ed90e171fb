// Flip Grey Scale: inverts the grey ramp of the private colormap.
//
// No pixel of any picture changes: every window that uses the viewer's
// colormap shows the other ramp at once, and grey levels read back later
// (read-out, stretch) are as before. The ramp's orientation is kept only in
// the colour table itself (cell 255 white or black), so that whatever
// copies the viewer's ramp gets it as it is now.
#include "enhance/enhance.h"

#include "enhance/contrast.h"
#include "shell/quorvin.h"

void flip_color_map(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (d->graphics_colormap == 0)
        return;
    flip_grey_ramp(d->gray);
    Display *dpy = XtDisplay(d->shell);
    XStoreColors(dpy, d->graphics_colormap, d->gray, 256);
    XSetWindowAttributes attrs;
    attrs.colormap = d->graphics_colormap;
    XChangeWindowAttributes(dpy, XtWindow(d->shell), CWColormap, &attrs);
}
