// Histogram equalization of the main and zoom images: Brighten, Equalize.
//
// The samples are read again from the sonar file every time (the QMIPS zoom
// picture excepted, which is equalized from its grey levels), so that
// equalizing twice gives the same picture as equalizing once. The file is
// only read, never written, and its position is left where it was.
#include "enhance/enhance.h"

#include <algorithm>

#include <Xm/Xm.h>

#include "contacts/contactsUi.h"
#include "display/screen.h"
#include "enhance/contrast.h"
#include "enhance/phasedBar.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "zoom/zoomdata.h"
#include "display/pixelformat.h"

namespace {

// Rows handled between two steps of the bar.
constexpr int kRowsPerStep = 8;

// The three phases shared by both pictures: `read` fills rows [y0, y1) of
// the grid; then the histogram, the table, and the new values written
// into `picture`.
template <typename ReadRows>
void calculate_hist(draw *d, Widget over, EqualizeGrid &g, ReadRows read, long long weight,
                    unsigned char *picture, int stride, int column0, int magnify)
{
    PhasedBar bar(d, over, "Calculating parameters...", 3);
    const int height = g.height;
    for (int y = 0; y < height; y += kRowsPerStep) {
        int end = std::min(height, y + kRowsPerStep);
        read(y, end);
        bar.line(end - 1, height);
    }
    bar.next_phase(1);

    ValueHistogram h;
    histogram_clear(h);
    for (int y = 0; y < height; y += kRowsPerStep) {
        int end = std::min(height, y + kRowsPerStep);
        histogram_add_grid(h, g, y, end, weight);
        bar.line(end - 1, height);
    }
    bar.next_phase(2);

    unsigned char table[256];
    equalize_table(h, table);
    for (int y = 0; y < height; y += kRowsPerStep) {
        int end = std::min(height, y + kRowsPerStep);
        apply_grid(g, table, picture, stride, column0, magnify, y, end);
        bar.line(end - 1, height);
    }
    bar.end(d);
}

void equalize_main(draw *d)
{
    if (data_reducer <= 0 || scansize <= 0 || display_data == nullptr)
        return;
    const SurveyLayout s = open_survey(d);
    const GreySettings show = grey_settings(d);
    int pad = data_pad(datasize, data_reducer);
    EqualizeGrid g = main_equalize_grid(s, main_data_rows(inbytes, scansize, data_reducer));
    long long top = d->top_ping;
    calculate_hist(
        d, d->shell, g,
        [&](int y0, int y1) { read_main_entries(fp1, s, show, top, g, y0, y1); }, 1,
        display_data, SCREEN_SIZE, pad, 1);

    // The whole screen again: overlays drawn on it earlier are gone.
    Display *dpy = XtDisplay(d->shell);
    Window win = XtWindow(d->graphics);
    XClearWindow(dpy, win);
    display_put_shown(dpy, win, d->imagePixmap, d->main_gc, image);
    draw_main_markers(d);
}

void equalize_zoom(draw *d)
{
    if (subimage == nullptr || data_reducer <= 0)
        return;
    const int m = d->magnify > 1 ? d->magnify : 1;
    if (m > 1 && (magnified_image == nullptr || zoom_data == nullptr))
        return;
    // The rectangle at full resolution, as the zoom window read it.
    ZoomGeometry zg = zoom_geometry(d->base_x, d->base_y, d->zoom_x, d->zoom_y, d->top_ping,
                                    datasize, data_reducer);
    ZoomRect r{zg.x0, zg.firstPing, zg.width, zg.height};
    XImage *target = m > 1 ? magnified_image : subimage;
    unsigned char *picture = m > 1 ? zoom_data : sub_sample_sonar;
    // The rectangle must be the one the picture was made from.
    if (picture == nullptr || d->zoom_gc == nullptr || r.width <= 0 || r.height <= 0 ||
        target->width != r.width * m || target->height != r.height * m)
        return;

    const SurveyLayout s = open_survey(d);
    EqualizeGrid g = zoom_equalize_grid(s, r);
    calculate_hist(
        d, find_widget(d, "ZoomDialog"), g,
        [&](int y0, int y1) { read_zoom_entries(fp1, s, r, picture, m, g, y0, y1); },
        (long long)m * m, picture, r.width * m, 0, m);

    Display *dpy = XtDisplay(d->shell);
    Widget area = find_widget(d, "ZoomArea");
    if (area != nullptr && XtIsRealized(area))
        display_put_cells(dpy, XtWindow(area), d->zoom_gc, target, 0, 0, 0, 0,
                          (unsigned)target->width, (unsigned)target->height);
    if (d->zoomPixmap != 0)
        display_put_cells(dpy, d->zoomPixmap, d->zoom_gc, target, 0, 0, 0, 0,
                          (unsigned)target->width, (unsigned)target->height);
    draw_zoom_markers(d);
}

}  // namespace

void equalize_image(Widget w, XtPointer client_data, XtPointer)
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
    if (w == find_widget(d, "MainEqualize"))
        equalize_main(d);
    else if (w == find_widget(d, "ZoomEqualize"))
        equalize_zoom(d);
}
