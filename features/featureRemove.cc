// Feature removal: the parameter dialog, picking in the zoom window, the
// confirmation and the run of the filter over the file.
//
// The whole interaction is nested in the callback of "FeatureRemoveButton":
// it waits in its own event loop for the parameter dialog, whose Ok button
// runs the picking on raw display events with the pointer grabbed in the
// zoom window. The data work (where a pick lies in the file, the filter)
// is in features/pick.h and features/filter.h.
#include "features/features.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <Xm/Xm.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>
#include <X11/Shell.h>
#include <X11/cursorfont.h>

#include "display/screen.h"
#include "features/filter.h"
#include "features/pick.h"
#include "shell/question.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "sonarfile/inputDialog.h"
#include "undo/journaled.h"
#include "undo/undo.h"
#include "display/pixelformat.h"

namespace {

// The "userData" of the dialog's Ok button: 0 while the dialog is in use,
// 1 when the interaction is over.
void set_done(Widget button, int value)
{
    XtVaSetValues(button, XmNuserData, (XtPointer)(intptr_t)value, NULL);
}

int done_of(Widget button)
{
    XtPointer value = nullptr;
    XtVaGetValues(button, XmNuserData, &value, NULL);
    return (int)(intptr_t)value;
}

// Why feature removal cannot start on the open file, before any dialog:
// a file open read-only would run through without changing a byte, and
// 16-bit samples would be torn apart byte by byte.
const char *start_refusal(const draw *d)
{
    // XTF pings are packets of their own sizes, sides and sample widths:
    // the filter's fixed-record walk does not apply to them.
    if (d->fileType == FT_XTF)
        return FILTER_MSG_XTF;
    int mode = fcntl(fp1, F_GETFL);
    if (mode == -1 || (mode & O_ACCMODE) == O_RDONLY)
        return FILTER_MSG_READ_ONLY;
    if (d->bitsPerPixel == 16)
        return FILTER_MSG_16_BIT;
    return nullptr;
}

Widget make_text_label(const char *name, Widget parent, const char *text)
{
    XmString s = make_xmstring(text);
    Widget w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, XmNlabelString, s, NULL);
    XmStringFree(s);
    return w;
}

// Builds the parameter dialog under the zoom dialog; returns its shell.
Widget build_parameter_dialog(draw *d, Widget zoomDialog)
{
    Widget shell = XtVaCreatePopupShell("FeatureRemoveDialog", transientShellWidgetClass,
                                        zoomDialog, XmNallowShellResize, True,
                                        XmNkeyboardFocusPolicy, XmPOINTER, NULL);
    Widget form = XtVaCreateManagedWidget("FeatureRemoveForm", xmFormWidgetClass, shell,
                                          XmNallowResize, True, NULL);
    Widget title = make_text_label("FilterLabel", form, "Pixel Replacement Parameters:");
    XtVaSetValues(title, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  XmNrightAttachment, XmATTACH_FORM, XmNalignment, XmALIGNMENT_CENTER, NULL);
    Widget rows = XtVaCreateManagedWidget(
        "FeatureRemoveRowColumn1", xmRowColumnWidgetClass, form, XmNtopAttachment,
        XmATTACH_WIDGET, XmNtopWidget, title, XmNleftAttachment, XmATTACH_FORM,
        XmNrightAttachment, XmATTACH_FORM, XmNpacking, XmPACK_COLUMN, XmNnumColumns, 4,
        XmNorientation, XmHORIZONTAL, XmNisAligned, True, XmNentryAlignment,
        XmALIGNMENT_END, NULL);
    make_text_label("FilterWidthLabel", rows, "Width: ");
    XtVaCreateManagedWidget("FilterWidthText", xmTextFieldWidgetClass, rows, XmNcolumns, 10,
                            NULL);
    make_text_label("FilterHeightLabel", rows, "Height: ");
    XtVaCreateManagedWidget("FilterHeightText", xmTextFieldWidgetClass, rows, XmNcolumns, 10,
                            NULL);
    make_text_label("PixelReplaceLabel", rows, "Number of pixels to replace: ");
    Widget replace = XtVaCreateManagedWidget("PixelReplaceText", xmTextFieldWidgetClass, rows,
                                             XmNcolumns, 10, NULL);
    XmTextFieldSetString(replace, const_cast<char *>("1"));
    Widget sep = XtVaCreateManagedWidget(
        "Separator1", xmSeparatorWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, rows, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
        XmATTACH_FORM, NULL);
    Widget buttons = XtVaCreateManagedWidget(
        "ButtonRowColumn", xmRowColumnWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, sep, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, XmNpacking, XmPACK_COLUMN,
        XmNadjustLast, False, XmNnumColumns, 1, XmNorientation, XmHORIZONTAL, NULL);
    XmString cancelText = make_xmstring("Cancel");
    Widget cancel = XtVaCreateManagedWidget("CancelButton", xmPushButtonWidgetClass, buttons,
                                            XmNwidth, 20, XmNlabelString, cancelText, NULL);
    XmStringFree(cancelText);
    XmString okText = make_xmstring("Ok");
    Widget ok = XtVaCreateManagedWidget("DoneButton", xmPushButtonWidgetClass, buttons,
                                        XmNlabelString, okText, NULL);
    XmStringFree(okText);
    XtAddCallback(cancel, XmNactivateCallback, closeFeatureRemoveInput, (XtPointer)d);
    XtAddCallback(ok, XmNactivateCallback, checkEvents, (XtPointer)d);
    // Return in a field is Ok, Escape is Cancel, as in the other dialogs
    // that ask for numbers.
    answer_keys(form, ok, cancel);
    return shell;
}

// The three sizes typed into the dialog. False, after telling the user
// which field is wrong, when one is not a whole number or out of limits.
bool read_parameters(draw *d, int *width, int *height, int *replace)
{
    struct Field {
        const char *name;
        int *value;
        const char *wrong;
    } fields[] = {
        {"FeatureRemoveDialog*FilterWidthText", width, "The width must be a whole number."},
        {"FeatureRemoveDialog*FilterHeightText", height, "The height must be a whole number."},
        {"FeatureRemoveDialog*PixelReplaceText", replace,
         "The number of pixels to replace must be a whole number."},
    };
    for (const Field &f : fields) {
        Widget text = find_widget(d, f.name);
        char *typed = text ? XmTextFieldGetString(text) : nullptr;
        bool ok = parse_filter_number(typed, f.value);
        XtFree(typed);
        if (!ok) {
            message_show_text(d, f.wrong);
            return false;
        }
    }
    if (const char *why = filter_size_problem(open_survey(d), *width, *height, *replace)) {
        message_show_text(d, why);
        return false;
    }
    return true;
}

// What the picking needs of the zoom window, worked out once.
struct Picking {
    draw *d;
    Display *dpy;
    Window zoomWindow;
    Window mainWindow;
    GC marker;
    int scale;          // zoom pixels per screen column: magnify x data_reducer
    int pad;            // black columns left of the data band
    int windowWidth, windowHeight;
    double metersPerPix;
    bool markerShown;
    int lastx;          // zoom column / scale where the marker was drawn
};

// Pixel of the zoom image under (x, y); black outside the image.
int zoom_pixel(const Picking &pk, int x, int y)
{
    XImage *img = pk.d->magnify > 1 ? magnified_image : subimage;
    if (img == nullptr || x < 0 || y < 0 || x >= img->width || y >= img->height)
        return (int)BlackPixelOfScreen(XtScreen(pk.d->shell));
    return (int)XGetPixel(img, x, y);
}

int screen_column(const Picking &pk, int x)
{
    return pick_screen_column(x, pk.d->magnify, data_reducer, pk.d->base_x);
}

void draw_marker(const Picking &pk, int c)
{
    XDrawLine(pk.dpy, pk.mainWindow, pk.marker, c, 0, c, SCREEN_SIZE);
}

void show_readout(const Picking &pk, int x, int y)
{
    int c = screen_column(pk, x);
    std::string text = pick_readout(pick_sample(c, pk.pad, data_reducer), y, zoom_pixel(pk, x, y),
                                    pk.metersPerPix, c);
    XDrawImageString(pk.dpy, pk.zoomWindow, pk.d->zoom_gc, 0, pk.windowHeight - 1, text.c_str(),
                     (int)text.size());
}

// The zoom window as it was before the read-out: its image from the
// backing pixmap, and the background where the window reaches past the
// image (the dialog may be wider than the zoom image, and the read-out
// longer than it is wide).
void restore_zoom_window(const Picking &pk)
{
    if (pk.d->zoomPixmap != 0)
        XCopyArea(pk.dpy, pk.d->zoomPixmap, pk.zoomWindow, pk.d->zoom_gc, 0, 0,
                  (unsigned)pk.windowWidth, (unsigned)pk.windowHeight, 0, 0);
    XClearArea(pk.dpy, pk.zoomWindow, pk.windowWidth, 0, 0, 0, False);
    XClearArea(pk.dpy, pk.zoomWindow, 0, pk.windowHeight, 0, 0, False);
}

// An exposure during the picking. The zoom window gets its image back
// (which also wipes the read-out); the main display gets the exposed part
// of its backing pixmap and, within that part only, the marker line again;
// every other window is repainted by its widget.
void handle_expose(Picking &pk, XEvent &ev)
{
    Window w = ev.xexpose.window;
    if (w == pk.zoomWindow) {
        restore_zoom_window(pk);
    } else if (w == pk.mainWindow) {
        XExposeEvent &e = ev.xexpose;
        XCopyArea(pk.dpy, pk.d->imagePixmap, w, pk.d->main_gc, e.x, e.y, (unsigned)e.width,
                  (unsigned)e.height, e.x, e.y);
        if (pk.markerShown) {
            XRectangle r = {(short)e.x, (short)e.y, (unsigned short)e.width,
                            (unsigned short)e.height};
            XSetClipRectangles(pk.dpy, pk.marker, 0, 0, &r, 1, Unsorted);
            draw_marker(pk, pk.lastx + pk.d->base_x);
            XSetClipMask(pk.dpy, pk.marker, None);
        }
    } else {
        XtDispatchEvent(&ev);
    }
    XFlush(pk.dpy);
}

void filter_progress(void *context, long long done, long long total)
{
    constexpr int kSteps = 1 << 20;
    auto *bar = static_cast<ProgressBar *>(context);
    int step = total > 0 ? (int)((double)done / (double)total * kSteps) : kSteps;
    progress_step(*bar, kSteps, step);
}

}  // namespace

void featureRemove(Widget, XtPointer clientData, XtPointer)
{
    draw *d = static_cast<draw *>(clientData);
    if (fp1 == -1) {
        message_display(d, MSG_NO_FILE);
        return;
    }
    XFlush(XtDisplay(d->shell));
    if (const char *why = start_refusal(d)) {
        message_show_text(d, why);
        return;
    }
    // Picking reads the zoom image and restores the window from its
    // backing pixmap: without a zoom image there is nothing to pick in.
    Widget zoomDialog = find_widget(d, "ZoomDialog");
    if (zoomDialog == nullptr || subimage == nullptr || d->zoomPixmap == 0 ||
        d->zoom_gc == nullptr) {
        message_display(d, MSG_NO_ZOOM_AREA);
        return;
    }

    Widget shell = build_parameter_dialog(d, zoomDialog);
    XtRealizeWidget(shell);
    centre_on(shell, zoomDialog);
    refresh_colormap(d);
    use_private_colormap(d, shell);
    XtPopup(shell, XtGrabNone);

    Widget ok = find_widget(d, "FeatureRemoveDialog*DoneButton");
    set_done(ok, 0);
    // The dialog goes with the zoom window if that is closed meanwhile.
    while (done_of(ok) == 0 && XtIsRealized(shell))
        XtAppProcessEvent(d->topLevelApp, XtIMAll);
    XtDestroyWidget(shell);
}

void closeFeatureRemoveInput(Widget, XtPointer clientData, XtPointer)
{
    draw *d = static_cast<draw *>(clientData);
    if (Widget ok = find_widget(d, "ZoomDialog*DoneButton"))
        set_done(ok, 1);
    if (Widget shell = find_widget(d, "FeatureRemoveDialog"))
        XtPopdown(shell);
}

void checkEvents(Widget w, XtPointer clientData, XtPointer)
{
    draw *d = static_cast<draw *>(clientData);
    int width = 0, height = 0, replace = 0;
    // Sizes that cannot be used are refused here, with the dialog left up
    // to be corrected.
    if (!read_parameters(d, &width, &height, &replace))
        return;
    if (Widget shell = find_widget(d, "FeatureRemoveDialog"))
        XtPopdown(shell);
    // The zoom window may have been closed while the dialog was up.
    Widget zoomArea = find_widget(d, "ZoomArea");
    if (subimage == nullptr || d->zoomPixmap == 0 || d->zoom_gc == nullptr || zoomArea == nullptr ||
        !XtIsRealized(zoomArea)) {
        message_display(d, MSG_NO_ZOOM_AREA);
        set_done(w, 1);
        return;
    }

    Picking pk{};
    pk.d = d;
    pk.dpy = XtDisplay(d->shell);
    pk.zoomWindow = XtWindow(zoomArea);
    pk.mainWindow = XtWindow(d->graphics);
    pk.scale = d->magnify * data_reducer > 0 ? d->magnify * data_reducer : 1;
    pk.pad = data_pad(datasize, data_reducer);
    pk.windowWidth = (d->zoom_x - d->base_x + 1) * data_reducer * d->magnify;
    pk.windowHeight = (d->zoom_y - d->base_y + 1) * data_reducer * d->magnify;
    pk.metersPerPix = datasize > 0 ? (double)swath_width / datasize * data_reducer : 0.0;

    Cursor cursor = XCreateFontCursor(pk.dpy, XC_dotbox);
    int grab = XGrabPointer(pk.dpy, pk.zoomWindow, False,
                            ButtonPressMask | ButtonReleaseMask | ButtonMotionMask,
                            GrabModeAsync, GrabModeAsync, pk.zoomWindow, cursor, CurrentTime);
    if (grab != GrabSuccess) {
        XFreeCursor(pk.dpy, cursor);
        message_show_text(d, "The pointer could not be taken for picking: is the zoom window "
                             "on the screen?");
        set_done(w, 1);
        return;
    }

    // The marker line: exclusive-or in a colour that shows on every grey,
    // so that drawing it twice gives the image back.
    Pixel fg = 0, bg = 0;
    XtVaGetValues(w, XmNforeground, &fg, XmNbackground, &bg, NULL);
    XGCValues values;
    values.foreground = fg;
    values.background = bg;
    pk.marker = XCreateGC(pk.dpy, pk.mainWindow, GCForeground | GCBackground, &values);
    display_set_xor_drawing(pk.dpy, pk.marker);
    XSetLineAttributes(pk.dpy, pk.marker, 2, LineSolid, CapButt, JoinRound);

    doingEvent = 1;
    bool picked = false;
    int pickX = 0, pickY = 0;
    for (bool picking = true; picking;) {
        XEvent ev;
        XNextEvent(pk.dpy, &ev);
        switch (ev.type) {
        case ButtonPress:
            if (pk.markerShown)
                draw_marker(pk, pk.lastx + d->base_x);
            pk.lastx = ev.xbutton.x / pk.scale;
            show_readout(pk, ev.xbutton.x, ev.xbutton.y);
            draw_marker(pk, screen_column(pk, ev.xbutton.x));
            pk.markerShown = true;
            break;
        case MotionNotify:
            show_readout(pk, ev.xmotion.x, ev.xmotion.y);
            if (pk.markerShown)
                draw_marker(pk, pk.lastx + d->base_x);
            draw_marker(pk, screen_column(pk, ev.xmotion.x));
            pk.markerShown = true;
            pk.lastx = ev.xmotion.x / pk.scale;
            break;
        case ButtonRelease:
            if (pk.markerShown)
                draw_marker(pk, pk.lastx + d->base_x);
            pk.markerShown = false;
            restore_zoom_window(pk);
            if (ev.xbutton.button == Button1) {
                picked = true;
                pickX = ev.xbutton.x;
                pickY = ev.xbutton.y;
                picking = false;
            }
            XFlush(pk.dpy);
            break;
        case Expose:
            handle_expose(pk, ev);
            break;
        default:
            break;  // everything else is dropped while picking
        }
    }
    XUngrabPointer(pk.dpy, CurrentTime);
    XFreeCursor(pk.dpy, cursor);
    XFreeGC(pk.dpy, pk.marker);
    XFlush(pk.dpy);
    doingEvent = 0;

    if (picked) {
        int pixelLocation = pick_sample(screen_column(pk, pickX), pk.pad, data_reducer);
        int pixel = zoom_pixel(pk, pickX, pickY);
        FilterParams params{width, height, pixelLocation, replace};
        if (const char *why = filter_problem(open_survey(d), params))
            message_show_text(d, why);
        else if (checkRemovalStatus(d, pixel - GREY_BASE, pixelLocation) == 1)
            featureDelete(w, width, height, d, pixelLocation, replace);
    }
    XFlush(XtDisplay(d->shell));
    if (Widget zoomDialog = find_widget(d, "ZoomDialog"))
        XFlush(XtDisplay(zoomDialog));
    set_done(w, 1);
}

int checkRemovalStatus(draw *d, int pixVal, int pixLocation)
{
    enum { CANCELLED = 1, CONFIRMED = 2 };
    std::string text = removal_question(pixLocation, pixVal);
    Question q;
    q.shellName = "CheckDialog";
    q.boxName = "CheckBox";
    q.over = find_widget(d, "ZoomDialog");
    q.title = "Feature Removal";
    q.text = text.c_str();
    q.ok = {CONFIRMED};
    q.cancel = {CANCELLED};
    // Closing the window is Cancel (the shell's own response would only
    // hide it and leave the question waiting for ever).
    q.closeAnswer = CANCELLED;
    // The confirmation has always refreshed only the lower half of the
    // colormap.
    q.lowCells = kConfirmationLowCells;
    return ask_question(d, q) == CONFIRMED ? 1 : 0;
}

void featureDelete(Widget, int width, int height, draw *d, int pixelLocation, int pixReplace)
{
    struct stat st;
    if (fstat(fp1, &st) != 0) {
        std::printf("Cannot read data file size");
        std::fflush(stdout);
        return;
    }
    const off_t restore = (off_t)fileHeaderSize + (off_t)d->top_ping * scansize;
    const SurveyLayout g = open_survey(d);
    FilterParams p{width, height, pixelLocation, pixReplace};
    if (const char *why = filter_problem(g, p)) {
        message_show_text(d, why);
        return;
    }
    Widget zoomDialog = find_widget(d, "ZoomDialog");
    ProgressBar bar = progress_begin(d, zoomDialog ? zoomDialog : d->shell, "Filtering data...");
    // Journaled for undo; a journal that cannot be written stops the run
    // before the first byte of the survey changes.
    JournalNote note;
    FilterOutcome out = journaled_filter_file(open_survey_path(), fp1, g, p, filter_progress,
                                              &bar, &note);
    lseek(fp1, restore, SEEK_SET);
    progress_end(d, bar);
    undo_update_menu(d);
    std::string message = journaled_filter_message(out, note);
    if (!message.empty())
        message_show_text(d, message.c_str());
}
