// The progress dialog of long operations: a label over a thin bar that the
// operation fills from left to right with vertical lines.
#include <cmath>
#include <cstring>
#include <sys/select.h>
#include <time.h>

#include <Xm/Xm.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <X11/IntrinsicP.h>
#include <X11/Shell.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/question.h"
#include "shell/widgets.h"

// Least time between two display updates of a progress bar.
static const long kUpdateIntervalMs = 20;

static long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// The events the display updates and waits have had to look through.
static long long g_eventsExamined = 0;

long long progress_events_examined() { return g_eventsExamined; }

// XmUpdateDisplay: handles the exposures queued for the program's windows,
// looking through every queued event.
static void update_display(Widget w)
{
    g_eventsExamined += XQLength(XtDisplay(w));
    XmUpdateDisplay(w);
}

// How long show_progress waits for the bar's first exposure before it goes
// on regardless (a window manager that never maps the dialog must not
// hang the program; drawing into an unmapped window is harmless).
static const int kExposeWaitMs = 5000;

// Waits until the bar's window has been exposed once, handling only that
// event, so that the caller can draw into it right away.
static void wait_for_first_expose(Display *dpy, Window bar)
{
    XEvent ev;
    for (int waited = 0; waited < kExposeWaitMs; waited += 10) {
        g_eventsExamined += XQLength(dpy);
        if (XCheckWindowEvent(dpy, bar, ExposureMask, &ev)) {
            XtDispatchEvent(&ev);
            return;
        }
        int fd = ConnectionNumber(dpy);
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval tv = {0, 10000};
        select(fd + 1, &fds, nullptr, nullptr, &tv);
    }
}

// Opens the progress dialog "StatusDialog" with label `text`, centred on
// and parented by `w`; returns once its bar can be drawn into.
static void show_progress(draw *d, Widget w, const char *text)
{
    update_display(d->shell);

    Widget dialog = XtVaCreatePopupShell("StatusDialog", transientShellWidgetClass,
                                         w, XmNallowShellResize, True, NULL);
    Widget form = XtVaCreateManagedWidget("StatusForm", xmFormWidgetClass, dialog,
                                          XmNallowResize, True, NULL);
    XmString label = make_xmstring(text);
    Widget message = XtVaCreateManagedWidget(
        "StatusMessage", xmLabelWidgetClass, form, XmNlabelString, label,
        XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
        XmNtopAttachment, XmATTACH_FORM, NULL);
    XmStringFree(label);
    Widget frame = XtVaCreateManagedWidget(
        "ProgressFrame", xmFrameWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, message, XmNleftAttachment, XmATTACH_FORM,
        XmNbottomAttachment, XmATTACH_FORM, NULL);
    Widget bar = XtVaCreateManagedWidget("DrawProgress", xmDrawingAreaWidgetClass,
                                         frame, XmNheight, 25, XmNwidth, 300, NULL);
    XtRealizeWidget(dialog);

    centre_on(dialog, w);

    refresh_colormap(d);
    use_private_colormap(d, dialog);
    XtPopup(dialog, XtGrabNone);
    wait_for_first_expose(XtDisplay(bar), XtWindow(bar));
}

int progress_x(int width, int scans, int counter)
{
    if (scans <= 0)
        return 0;
    double x = (double)counter / scans * width;
    if (!(x >= 0.0))
        return 0;
    if (x > 65535.0)
        x = 65535.0;
    return (unsigned short)(int)std::trunc(x);
}

// The "StatusDialog" that show_progress has just made over `over`: the
// newest of its pop-ups of that name. A dialog of an operation that ended
// earlier in the same callback is still there, being destroyed (the
// toolkit finishes destroying widgets only once the callback returns), and
// a lookup by name from the application shell would find that one first.
static Widget newest_status_dialog(Widget over)
{
    for (Cardinal i = over->core.num_popups; i > 0; i--) {
        Widget p = over->core.popup_list[i - 1];
        if (!p->core.being_destroyed && std::strcmp(XtName(p), "StatusDialog") == 0)
            return p;
    }
    return nullptr;
}

ProgressBar progress_begin(draw *d, Widget over, const char *text)
{
    EventBacklog backlog = set_event_backlog_aside(XtDisplay(over));
    show_progress(d, over, text);
    ProgressBar bar{};
    bar.backlog = backlog;
    bar.dialog = newest_status_dialog(over);
    bar.area = XtNameToWidget(bar.dialog, "*DrawProgress");
    Dimension width = 0, height = 0;
    XtVaGetValues(bar.area, XmNwidth, &width, XmNheight, &height, NULL);
    bar.width = width;
    bar.height = height;
    Screen *screen = XtScreen(bar.area);
    XGCValues values;
    values.foreground = WhitePixelOfScreen(screen);
    values.background = BlackPixelOfScreen(screen);
    bar.gc = XCreateGC(XtDisplay(bar.area), XtWindow(bar.area),
                       GCForeground | GCBackground, &values);
    bar.last_x = -1;
    bar.last_update_ms = now_ms();
    return bar;
}

void progress_step(ProgressBar &bar, int scans, int counter)
{
    // No forced update at the last step: the dialog is taken down right
    // after it, and a round trip to the server would only slow a quick Read.
    progress_line_at(bar, progress_x(bar.width, scans, counter), false);
}

void progress_line_at(ProgressBar &bar, int x, bool last)
{
    // Drawing the same line again changes no pixel: skip it.
    if (x == bar.last_x)
        return;
    bar.last_x = x;
    Display *dpy = XtDisplay(bar.area);
    // The line waits in the client's output buffer with the others; a
    // display update a few times a second sends them together, keeps the
    // bar moving and the windows repainted. Sending every line by itself
    // would cost the server a wake-up per line, which for a quick screen is
    // most of the time of the whole operation.
    XDrawLine(dpy, XtWindow(bar.area), bar.gc, x, 0, x, bar.height);
    long now = now_ms();
    if (now - bar.last_update_ms >= kUpdateIntervalMs || last) {
        bar.last_update_ms = now;
        update_display(bar.area);
    }
}

void progress_finish(ProgressBar &bar, int scans)
{
    for (int counter = 0; counter < scans; counter++)
        if (progress_x(bar.width, scans, counter) > bar.last_x)
            progress_step(bar, scans, counter);
}

void progress_end(draw *, ProgressBar &bar)
{
    XFreeGC(XtDisplay(bar.area), bar.gc);
    bar.gc = nullptr;
    XtPopdown(bar.dialog);
    if (bar.backlog.count > 0) {
        // What the dialog covered is repainted now, while the events that
        // wait behind the operation are still set aside. Left to the event
        // loop, its exposures would queue up behind all of those, one more
        // with every operation of a backlog, and each repaint would then
        // look through the events queued before it (N x N again).
        XSync(XtDisplay(bar.dialog), False);
        update_display(bar.dialog);
    }
    XtDestroyWidget(bar.dialog);
    bar.dialog = bar.area = nullptr;
    put_event_backlog_back(bar.backlog);
}
