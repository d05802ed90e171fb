// Restoring the displays from their backing pixmaps, and Clear.
//
// The main display and the zoom window are kept on the server in backing
// pixmaps: exposure copies the pixmap back whole, ReDisplay puts the bare
// screen image back (dropping overlays), Clear blanks the window only.
#include "display/display.h"

#include <Xm/Xm.h>

#include "contacts/contactsUi.h"
#include "shell/quorvin.h"
#include "display/pixelformat.h"

void repaint_image(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    Display *dpy = XtDisplay(d->shell);
    // The zoom area at full resolution: a zoom rectangle of the screen
    // covers data_reducer file samples and pings per display pixel.
    int width = (d->zoom_x - d->base_x + 1) * data_reducer;
    int height = (d->zoom_y - d->base_y + 1) * data_reducer;

    if (w == find_widget(d, "ReDisplayButton")) {
        XmUpdateDisplay(d->shell);
        if (image == nullptr)
            return;
        Window win = XtWindow(d->graphics);
        XClearWindow(dpy, win);
        display_put_shown(dpy, win, d->imagePixmap, d->main_gc, image);
        // The altitude traces go; the contacts' crosses stay.
        draw_main_markers(d);
    } else if (w == d->graphics) {
        XmUpdateDisplay(d->shell);
        // The font message of start-up can let exposures through before
        // the backing pixmap exists; the window stays as it is until then.
        if (d->imagePixmap == 0)
            return;
        XCopyArea(dpy, d->imagePixmap, XtWindow(d->graphics), d->main_gc, 0, 0,
                  SCREEN_SIZE, SCREEN_SIZE, 0, 0);
    } else if (w == find_widget(d, "ZoomArea")) {
        XmUpdateDisplay(find_widget(d, "ZoomDialog"));
        if (subimage == nullptr)
            return;
        if (d->magnify > 1) {
            if (magnified_image == nullptr)
                return;
            width *= d->magnify;
            height *= d->magnify;
        }
        if (d->zoomPixmap == 0 || d->zoom_gc == nullptr || width <= 0 || height <= 0)
            return;
        XCopyArea(dpy, d->zoomPixmap, XtWindow(w), d->zoom_gc, 0, 0,
                  (unsigned)width, (unsigned)height, 0, 0);
    }
}

void drawarea_clear(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    Display *dpy = XtDisplay(d->graphics);
    // Chosen from the menu, the pane closing over the display exposes it,
    // and that exposure would put the picture straight back. Let the
    // exposures of the closing menu arrive and be handled first, then
    // blank the window.
    XSync(dpy, False);
    XmUpdateDisplay(d->shell);
    XClearWindow(dpy, XtWindow(d->graphics));
}
