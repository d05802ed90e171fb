// Two-point contrast stretch of the main and zoom images: Brighten,
// Stretch.
//
// The stretch works on the grey levels the picture shows now (nothing is
// read from the file), so it acts on earlier enhancements and repeated
// stretches compound.
#include "enhance/enhance.h"

#include <algorithm>

#include <Xm/Xm.h>

#include "contacts/contactsUi.h"
#include "enhance/contrast.h"
#include "enhance/phasedBar.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "display/pixelformat.h"

namespace {

constexpr int kRowsPerStep = 8;

// Stretches the top `height` rows, `width` pixels each, of `picture`
// (rows `width` bytes apart), in two halves of the bar.
void calculate_stretch(draw *d, Widget over, unsigned char *picture, int width, int height)
{
    PhasedBar bar(d, over, "Calculating stretch...", 2);
    ValueHistogram h;
    histogram_clear(h);
    for (int y = 0; y < height; y += kRowsPerStep) {
        int end = std::min(height, y + kRowsPerStep);
        histogram_add_pixels(h, picture + (size_t)y * width, (end - y) * width);
        bar.line(end - 1, height);
    }
    bar.next_phase(1);

    // Cut levels that cannot be found leave the picture as it is.
    unsigned char table[256];
    stretch_table(stretch_cuts(h), table);
    for (int y = 0; y < height; y += kRowsPerStep) {
        int end = std::min(height, y + kRowsPerStep);
        apply_table(picture + (size_t)y * width, (long long)(end - y) * width, table);
        bar.line(end - 1, height);
    }
    bar.end(d);
}

void stretch_main(draw *d)
{
    if (display_data == nullptr || scansize <= 0 || data_reducer <= 0)
        return;
    // Rows of whole data only (a last, partly filled row stays as it is),
    // the full width with the black bands.
    int height = std::min(SCREEN_SIZE, inbytes / scansize / data_reducer);
    calculate_stretch(d, d->shell, display_data, SCREEN_SIZE, std::max(0, height));

    Display *dpy = XtDisplay(d->shell);
    Window win = XtWindow(d->graphics);
    XClearWindow(dpy, win);
    display_put_shown(dpy, win, d->imagePixmap, d->main_gc, image);
    draw_main_markers(d);
}

void stretch_zoom(draw *d)
{
    if (subimage == nullptr || data_reducer <= 0 || d->zoom_gc == nullptr)
        return;
    const int m = d->magnify > 1 ? d->magnify : 1;
    if (m > 1 && (magnified_image == nullptr || zoom_data == nullptr))
        return;
    int width = (d->zoom_x - d->base_x + 1) * data_reducer * m;
    int height = (d->zoom_y - d->base_y + 1) * data_reducer * m;
    XImage *target = m > 1 ? magnified_image : subimage;
    unsigned char *picture = m > 1 ? zoom_data : sub_sample_sonar;
    // The rectangle must be the one the picture was made from.
    if (picture == nullptr || width <= 0 || height <= 0 || target->width != width ||
        target->height != height)
        return;
    calculate_stretch(d, find_widget(d, "ZoomDialog"), picture, width, height);

    Display *dpy = XtDisplay(d->shell);
    Widget area = find_widget(d, "ZoomArea");
    if (area != nullptr && XtIsRealized(area))
        display_put_cells(dpy, XtWindow(area), d->zoom_gc, target, 0, 0, 0, 0, (unsigned)width,
                          (unsigned)height);
    if (d->zoomPixmap != 0)
        display_put_cells(dpy, d->zoomPixmap, d->zoom_gc, target, 0, 0, 0, 0, (unsigned)width,
                          (unsigned)height);
    draw_zoom_markers(d);
}

}  // namespace

void stretch_image(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (fp1 == -1) {
        message_display(d, MSG_NO_FILE);
        return;
    }
    if (image == nullptr) {
        message_display(d, MSG_NO_SONAR_SHOWN);
        return;
    }
    if (w == find_widget(d, "MainStretch"))
        stretch_main(d);
    else if (w == find_widget(d, "ZoomStretch"))
        stretch_zoom(d);
}
