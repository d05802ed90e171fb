// The Read entry and the bit-shift scales: read a screen of pings from the
// open file and show it in the main display.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <Xm/Xm.h>
#include <Xm/Scale.h>

#include "altitude/altitude.h"
#include "contacts/contactsUi.h"
#include "display/display.h"
#include "display/screen.h"
#include "display/xtfScreen.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "sonarfile/records.h"
#include "sonarfile/sonarfile.h"
#include "display/pixelformat.h"

namespace {

// A display buffer that cannot be had ends the program, as it always has.
void *must_allocate(size_t bytes, const char *failure)
{
    void *p = std::calloc(1, bytes);
    if (p == nullptr) {
        std::fputs(failure, stdout);
        std::fflush(stdout);
        std::exit(-1);
    }
    return p;
}

// Header records for every ping of a TALVEN screen; those past the ones
// made at start-up are made when a screen first needs them.
void ensure_headers(int count)
{
    for (int i = 0; i < count && i < MAX_SCREEN_PINGS; i++)
        if (scans[i] == nullptr)
            scans[i] = static_cast<long_pos_buf *>(
                must_allocate(TALVEN_HEADER_SIZE, "Not enough memory for sonar data.\n"));
}

void replace_buffer(unsigned char *&buffer, size_t bytes, const char *failure)
{
    std::free(buffer);
    buffer = bytes ? static_cast<unsigned char *>(must_allocate(bytes, failure)) : nullptr;
}

void draw_progress(void *context, int done, int total)
{
    progress_step(*static_cast<ProgressBar *>(context), total, done);
}

// The new screen image over display_data, into the window and its
// backing pixmap.
void put_screen(draw *d)
{
    Display *dpy = XtDisplay(d->shell);
    image = XCreateImage(dpy, DefaultVisualOfScreen(XtScreen(d->shell)), 8, ZPixmap, 0,
                         reinterpret_cast<char *>(display_data), SCREEN_SIZE, SCREEN_SIZE, 8,
                         SCREEN_SIZE);
    Window win = XtWindow(d->graphics);
    XClearWindow(dpy, win);
    // The image goes to the server once, into the backing pixmap; the
    // window gets it from there, a copy inside the server, instead of a
    // second transfer.
    display_put_shown(dpy, win, d->imagePixmap, d->main_gc, image);
    // The contacts' crosses, over the picture only.
    draw_main_markers(d);
}

// The altitude traces that are on, over the new screen.
void draw_altitude_traces(draw *d)
{
    bool portOn = !XtIsSensitive(find_widget(d, "PortAltOnButton"));
    bool stbdOn = !XtIsSensitive(find_widget(d, "StbdAltOnButton"));
    if ((portOn || stbdOn) && swath_width <= 0) {
        // One word about the missing scale per screen, not one per trace.
        showAltitude(d, ALT_MAIN_PORT);
        return;
    }
    if (portOn)
        showAltitude(d, ALT_MAIN_PORT);
    if (stbdOn)
        showAltitude(d, ALT_MAIN_STBD);
}

// An XTF screen: from the ping xtf_next_screen_ping on, walking the
// file's packets as far as the screen needs. The first Read of a file
// chooses each side's bit shift from the screen's samples and shows it on
// the scales.
void show_xtf_screen(draw *d, const SurveyLayout &layout, Widget portScale, Widget stbdScale)
{
    data_reducer = reducer_for(layout.datasize);
    release_image(image, display_data);
    const long long first = xtf_next_screen_ping;
    d->top_ping = (int)first;
    display_data = static_cast<unsigned char *>(
        must_allocate(SCREEN_SIZE * SCREEN_SIZE, "Not enough memory for data display.\n"));

    ProgressBar bar = progress_begin(d, d->shell, "Reading data...");
    std::vector<XtfPing> &rows = xtf_screen_pings_to_fill();
    XtfScreenResult r = read_xtf_screen(layout, first, grey_settings(d), xtf_choose_shifts,
                                        display_data, &rows, draw_progress, &bar);
    progress_finish(bar, r.records);
    progress_end(d, bar);
    if (xtf_choose_shifts && r.dataRows > 0) {
        xtf_choose_shifts = false;
        if (layout.bitsPerPixel == 16) {
            d->portBitShift = r.portShift;
            d->stbdBitShift = r.stbdShift;
            XmScaleSetValue(portScale, r.portShift);
            XmScaleSetValue(stbdScale, r.stbdShift);
        }
    }
    xtf_next_screen_ping = first + r.pingsRead;
    if (r.pingsRead > 0)
        lseek(fp1, (off_t)r.nextOffset, SEEK_SET);
    // The screen's pings as whole records, for the parts that count rows
    // by bytes over records of one size.
    inbytes = (int)std::min<long long>(r.pingsRead, INT32_MAX);
    altitude_screen_read(d, d->top_ping);

    put_screen(d);
    if (r.ended.status == XTF_END || r.ended.status == XTF_NO_PINGS)
        message_display(d, MSG_END_OF_FILE);
    else if (r.ended.status != XTF_OK)
        message_show_text(d, xtf_message(r.ended).c_str());
    draw_altitude_traces(d);
}

}  // namespace

void show_image(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (fp1 == -1) {
        message_display(d, MSG_NO_FILE);
        return;
    }
    if (d->fileType == FT_NONE) {
        message_display(d, MSG_NO_FILE_TYPE);
        return;
    }
    // A new screen replaces the headers that hold corrected altitudes.
    if (!settle_altitude_corrections(d))
        return;
    // A layout probed as another type than the one now chosen, with pings
    // found by walking the file or not, is probed again.
    const bool staleLayout = (d->fileType == FT_XTF) == survey_layout.fixed_records();
    if (lseek(fp1, 0, SEEK_CUR) == 0 || d->bitsPerPixel == 0 || staleLayout) {
        d->bitsPerPixel = getHeaderInfo(d);
        if (d->bitsPerPixel == 0)
            return;
    }
    Widget portScale = find_widget(d, "PortBitShiftScale");
    Widget stbdScale = find_widget(d, "StbdBitShiftScale");
    const bool rescale = w != nullptr && (w == portScale || w == stbdScale);
    if (rescale) {
        // A scale re-reads the screen now shown with the new shifts.
        XmScaleGetValue(portScale, &d->portBitShift);
        XmScaleGetValue(stbdScale, &d->stbdBitShift);
        rewind_to_screen(d);
    }

    const SurveyLayout layout = open_survey(d);
    if (d->fileType == FT_XTF && !layout.fixed_records()) {
        show_xtf_screen(d, layout, portScale, stbdScale);
        return;
    }
    if (const char *problem = screen_layout_problem(layout, MAX_SCREEN_PINGS)) {
        message_show_text(d, problem);
        return;
    }

    data_reducer = reducer_for(datasize);
    release_image(image, display_data);
    int records = SCREEN_SIZE * data_reducer;
    off_t position = lseek(fp1, 0, SEEK_CUR);
    d->top_ping = position > fileHeaderSize ? (int)((position - fileHeaderSize) / scansize) : 0;

    display_data = static_cast<unsigned char *>(
        must_allocate(SCREEN_SIZE * SCREEN_SIZE, "Not enough memory for data display.\n"));
    if (d->fileType == FT_TALVEN)
        ensure_headers(records);
    if (d->fileType == FT_QMIPS) {
        size_t bytesPerSample = d->bitsPerPixel == 16 ? 2 : 1;
        size_t sub = d->numImageryChannels > 2
                         ? (size_t)(d->numImageryChannels - 2) * d->pixelsPerChannel * bytesPerSample
                         : 0;
        replace_buffer(subbottom_data, sub, "Not enough memory for subbottom data.\n");
        replace_buffer(trailer, QMIPS_TRAILER_SIZE, "Not enough memory for QMIPS trailer.\n");
    }

    ProgressBar bar = progress_begin(d, d->shell, "Reading data...");
    ScreenResult result = read_screen(fp1, layout, grey_settings(d), display_data, scans,
                                      subbottom_data, trailer, draw_progress, &bar);
    progress_finish(bar, result.records);  // a short screen's black rows are done too
    progress_end(d, bar);
    inbytes = (int)result.inbytes;
    altitude_screen_read(d, d->top_ping);

    put_screen(d);
    if (result.inbytes < (long long)records * scansize)
        message_display(d, MSG_END_OF_FILE);
    draw_altitude_traces(d);
}
