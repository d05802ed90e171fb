// The trace window with its plot frame.
//
// Each dialog owns its GC, its font and its private colormap; they are
// released when the dialog is destroyed. The colormap copies the screen's
// default cells below the viewer's and the viewer's red cell and grey ramp
// above, so the viewer's windows keep their colours while it is installed.
#include "trace/trace.h"

#include <cstdio>

#include <Xm/Xm.h>
#include <Xm/CascadeB.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <X11/Shell.h>

#include "display/pixelformat.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "trace/plot.h"

namespace {

// The font of the trace window's GC (the main display's read-out font).
const char kTraceFont[] = "-adobe-helvetica-*-r-*-*-*-120-*-*-*-*-*-*";

// What one trace dialog holds on the server.
struct TracePlot {
    Widget dialog;        // "TraceDialog"
    Widget area;          // "TraceWindow"
    GC gc;                // trace_gc
    XFontStruct *font;    // null when the default font is used
    Colormap colormap;    // traceColormap
};

// Redraws the frame once the last of a run of exposures has arrived, so
// that it comes back when another window uncovers it.
void expose_trace(Widget w, XtPointer client_data, XtPointer call_data)
{
    auto *cbs = static_cast<XmDrawingAreaCallbackStruct *>(call_data);
    if (cbs != nullptr && cbs->event != nullptr && cbs->event->type == Expose &&
        cbs->event->xexpose.count > 0)
        return;
    auto *plot = static_cast<TracePlot *>(client_data);
    drawScales(plot->dialog, w, plot->gc);
}

void release_trace(Widget w, XtPointer client_data, XtPointer)
{
    auto *plot = static_cast<TracePlot *>(client_data);
    Display *dpy = XtDisplay(w);
    if (plot->gc != nullptr)
        XFreeGC(dpy, plot->gc);
    if (plot->font != nullptr)
        XFreeFont(dpy, plot->font);
    if (plot->colormap != 0)
        XFreeColormap(dpy, plot->colormap);
    XtFree(reinterpret_cast<char *>(plot));
}

// The widget tree of one dialog, each widget managed after creation.
// Returns the drawing area "TraceWindow".
Widget build_trace_dialog(Widget dialog)
{
    Widget form = XtVaCreateManagedWidget("TraceForm", xmFormWidgetClass, dialog,
                                          XmNallowResize, True, NULL);
    Arg args[3];
    int n = 0;
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM); n++;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM); n++;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM); n++;
    Widget menuBar = XmCreateMenuBar(form, const_cast<char *>("TraceFileMenuBar"), args, n);
    XtManageChild(menuBar);
    Widget fileButton = XtVaCreateManagedWidget("TraceFileButton", xmCascadeButtonWidgetClass,
                                                menuBar, XmNmnemonic, (KeySym)'N', NULL);
    Widget pulldown =
        XmCreatePulldownMenu(menuBar, const_cast<char *>("TraceFilePullDownMenu"), nullptr, 0);
    Widget exitButton =
        XtCreateManagedWidget("TraceExitButton", xmPushButtonWidgetClass, pulldown, nullptr, 0);
    XtAddCallback(exitButton, XmNactivateCallback, closeTraceWindow, nullptr);
    XtVaSetValues(fileButton, XmNsubMenuId, pulldown, NULL);

    Widget separator = XtVaCreateManagedWidget(
        "Separator", xmSeparatorWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, menuBar, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
        XmATTACH_FORM, NULL);
    Widget frame = XtVaCreateManagedWidget(
        "TraceFrame", xmFrameWidgetClass, form, XmNtopAttachment, XmATTACH_WIDGET,
        XmNtopWidget, separator, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
        XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, NULL);
    return XtVaCreateManagedWidget("TraceWindow", xmDrawingAreaWidgetClass, frame, XmNheight,
                                   kTraceHeight, XmNwidth, kTraceWidth, NULL);
}

// The trace window's own colours: the screen's default cells, the viewer's
// red and grey ramp as they are now, cell 90 red. On an 8-bit screen they
// go into a private colormap with all 256 cells writable (false when the
// server will not give them); on TrueColor the window needs no colormap.
bool allocate_trace_colormap(draw *d, Widget area, Colormap *cmap)
{
    XColor cells[256];
    display_viewer_cells(d, cells);
    trace_colours(cells);
    return display_own_colormap(XtDisplay(area), XtWindow(area), cells, cmap);
}

}  // namespace

void create_trace(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (fp1 == -1) {
        message_display(d, MSG_NO_FILE);
        return;
    }

    Widget dialog = XtVaCreatePopupShell("TraceDialog", transientShellWidgetClass, d->shell,
                                         XmNallowShellResize, True, XmNkeyboardFocusPolicy,
                                         XmPOINTER, NULL);
    Widget area = build_trace_dialog(dialog);
    XtRealizeWidget(dialog);
    Display *dpy = XtDisplay(dialog);

    // Without its cells the window could show nothing right. The viewer,
    // its open file and any corrections not yet written back matter more
    // than an empty plot: say so and leave everything else as it was.
    Colormap cmap = 0;
    if (!allocate_trace_colormap(d, area, &cmap)) {
        XtDestroyWidget(dialog);
        std::fputs("Color cell allocation failed.\n", stderr);
        message_show_text(d, "Color cell allocation failed.\nThe trace window was not opened.");
        return;
    }
    if (cmap != 0) {
        XSetWindowAttributes attrs;
        attrs.colormap = cmap;
        XChangeWindowAttributes(dpy, XtWindow(dialog), CWColormap, &attrs);
        XChangeWindowAttributes(dpy, XtWindow(area), CWColormap, &attrs);
    }

    auto *plot = reinterpret_cast<TracePlot *>(XtCalloc(1, sizeof(TracePlot)));
    plot->dialog = dialog;
    plot->area = area;
    plot->colormap = cmap;
    plot->gc = XCreateGC(dpy, XtWindow(area), 0, nullptr);
    XtAddCallback(dialog, XmNdestroyCallback, release_trace, plot);
    plot->font = XLoadQueryFont(dpy, kTraceFont);
    if (plot->font != nullptr)
        XSetFont(dpy, plot->gc, plot->font->fid);
    else
        message_display(d, MSG_NO_FONT);

    Screen *screen = XtScreen(area);
    XSetBackground(dpy, plot->gc, BlackPixelOfScreen(screen));
    XSetForeground(dpy, plot->gc, WhitePixelOfScreen(screen));
    XtAddCallback(area, XmNexposeCallback, expose_trace, plot);

    XtPopup(dialog, XtGrabNone);
    drawScales(dialog, area, plot->gc);
}

void closeTraceWindow(Widget w, XtPointer, XtPointer)
{
    Widget shell = w;
    while (shell != nullptr && !XtIsTransientShell(shell))
        shell = XtParent(shell);
    if (shell == nullptr)
        return;
    XtPopdown(shell);
    XtDestroyWidget(shell);
}

void drawScales(Widget, Widget traceWindow, GC traceGC)
{
    if (!XtIsRealized(traceWindow))
        return;
    Display *dpy = XtDisplay(traceWindow);
    Window win = XtWindow(traceWindow);
    XSetLineAttributes(dpy, traceGC, kTraceLineWidth, LineSolid, CapButt, JoinRound);

    TraceLine ticks[kTraceTicks];
    int count = trace_ticks(ticks);
    for (int i = 0; i < count; i++)
        XDrawLine(dpy, win, traceGC, ticks[i].x1, ticks[i].y1, ticks[i].x2, ticks[i].y2);

    TracePoint corners[kTraceAxisPoints];
    trace_axes(corners);
    XPoint axes[kTraceAxisPoints];
    for (int i = 0; i < kTraceAxisPoints; i++)
        axes[i] = XPoint{corners[i].x, corners[i].y};
    XDrawLines(dpy, win, traceGC, axes, kTraceAxisPoints, CoordModeOrigin);
    XFlush(dpy);
}
