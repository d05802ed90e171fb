// Start-up: the viewer record's defaults, the display check, both widget
// trees, the private colormap with its grey ramp, the GC, the cursor, the
// icon and the black backing pixmap. Also the Exit entry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include <Xm/Xm.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include "altitude/altitude.h"
#include "display/pixelformat.h"
#include "display/grey.h"
#include "shell/colours.h"
#include "shell/fallback.h"
#include "shell/icon.h"
#include "shell/quorvin.h"
#include "shell/windowPlacement.h"
#include "shell/shell.h"

// The record header of a TALVEN ping is 256 bytes (sonarfile/records.h).
static const int kPingHeaderBytes = 256;

// The font of the read-out text on the main display, loaded at start-up
// and released by the Exit entry.
static const char kMainFont[] = "-adobe-helvetica-*-r-*-*-*-120-*-*-*-*-*-*";
static Display *mainFontDisplay = nullptr;
static XFontStruct *mainFont = nullptr;

// Events the main display listens to: buttons, drags, exposure and focus.
static const long kDrawAreaEvents = ButtonPressMask | ButtonReleaseMask |
                                    ButtonMotionMask | ExposureMask |
                                    FocusChangeMask;

unsigned short grey_intensity(int cell)
{
    return (unsigned short)(grey_level(cell) * 257);
}

void fill_overlay_and_ramp(XColor gray[256], int shift, unsigned long base)
{
    for (int j = GREY_BASE; j <= 255; j++) {
        unsigned short v = grey_intensity(j);
        gray[j].red = gray[j].green = gray[j].blue = v;
        gray[j].pixel = ((unsigned long)j << shift) | base;
        gray[j].flags = DoRed | DoGreen | DoBlue;
    }
    gray[OVERLAY_PIXEL].red = kOverlayRed;
    gray[OVERLAY_PIXEL].green = 0;
    gray[OVERLAY_PIXEL].blue = 0;
    gray[OVERLAY_PIXEL].pixel = OVERLAY_PIXEL;
    gray[OVERLAY_PIXEL].flags = DoRed | DoGreen | DoBlue;
    gray[MARKER_PIXEL].red = kMarkerRed;
    gray[MARKER_PIXEL].green = kMarkerGreen;
    gray[MARKER_PIXEL].blue = kMarkerBlue;
    gray[MARKER_PIXEL].pixel = MARKER_PIXEL;
    gray[MARKER_PIXEL].flags = DoRed | DoGreen | DoBlue;
}

const char *byte_order_notice_of(const unsigned char stored[4])
{
    const unsigned char *b = stored;
    if (b[0] == 4 && b[1] == 3 && b[2] == 2 && b[3] == 1)
        return "machine byte order is INTEL\n";
    if (b[0] == 1 && b[1] == 2 && b[2] == 3 && b[3] == 4)
        return "machine byte order is MOTOROLA\n";
    return "machine byte order is UNDEFINED\n";
}

const char *byte_order_notice()
{
    const uint32_t probe = 0x01020304;
    unsigned char b[4];
    std::memcpy(b, &probe, 4);
    return byte_order_notice_of(b);
}

// The visual report: every visual of the default screen and the default
// visual's class, on standard error.
static void report_visuals(Display *dpy, int screen)
{
    static const struct {
        int cls;
        const char *line;
        const char *deflt;
    } kClasses[] = {
        {StaticGray, "Visual %d class is: StaticGray, ", "Default visual is: StaticGray\n"},
        {GrayScale, "Visual %d class is: GrayScaleColor, ", "Default visual is: GrayScaleColor\n"},
        {StaticColor, "Visual %d class is: StaticColor, ", "Default visual is: StaticColor\n"},
        {PseudoColor, "Visual %d class is: PseudoColor, ", "Default visual is: PseudoColor\n"},
        {TrueColor, "Visual %d class is: TrueColor, ", "Default visual is: TrueColor\n"},
        {DirectColor, "Visual %d class is: DirectColor, ", "Default visual is: DirectColor\n"},
    };
    XVisualInfo tmpl;
    tmpl.screen = screen;
    int count = 0;
    XVisualInfo *list = XGetVisualInfo(dpy, VisualScreenMask, &tmpl, &count);
    std::fprintf(stderr, "Number of visuals for this display is: %d\n", count);
    for (int i = 0; i < count; i++) {
        for (const auto &c : kClasses) {
            if (c.cls == list[i].c_class) {
                std::fprintf(stderr, c.line, i);
                std::fprintf(stderr, "depth is: %d\n", list[i].depth);
            }
        }
    }
    if (list)
        XFree(list);
    int defClass = DefaultVisual(dpy, screen)->c_class;
    for (const auto &c : kClasses)
        if (c.cls == defClass)
            std::fputs(c.deflt, stderr);
}

// A window manager installs the private colormap while the pointer is in
// the viewer. With none running (a bare or nested X server) nobody would,
// and the grey ramp would show in the default colormap's colours; the
// viewer then installs it itself, as clients may when no manager runs.
static Display *dpy_of(draw *d) { return XtDisplay(d->shell); }

static bool window_manager_running(Widget w)
{
    Display *dpy = XtDisplay(w);
    char name[32];
    std::snprintf(name, sizeof name, "WM_S%d", XScreenNumberOfScreen(XtScreen(w)));
    Atom managerSelection = XInternAtom(dpy, name, False);
    if (XGetSelectionOwner(dpy, managerSelection) != None)
        return true;
    // Older managers (twm) own no such selection; every manager redirects
    // the root window's substructure requests, though.
    XWindowAttributes root;
    return XGetWindowAttributes(dpy, RootWindowOfScreen(XtScreen(w)), &root) &&
           (root.all_event_masks & SubstructureRedirectMask) != 0;
}

static void install_colormap_without_window_manager(draw *d)
{
    if (!window_manager_running(d->shell))
        XInstallColormap(dpy_of(d), d->graphics_colormap);
}

// The dialogs take the keyboard when they come up (focus_when_shown). With
// no window manager to move it on, the keyboard would stay with a dialog
// that is left up (Go to Ping) while the user works in the main window;
// so when the pointer comes into the main window, the keyboard follows
// the pointer again.
static void keyboard_follows_pointer_in(Widget shell, XtPointer, XEvent *event, Boolean *)
{
    if (event->type != EnterNotify || window_manager_running(shell))
        return;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(XtDisplay(shell), &focus, &revert);
    if (focus != PointerRoot)
        XSetInputFocus(XtDisplay(shell), PointerRoot, RevertToPointerRoot, CurrentTime);
}

void quorvin_start(draw *d, int *argc, char **argv)
{
    std::fputs(byte_order_notice(), stderr);

    std::memset(d, 0, sizeof *d);
    d->top_ping = 0;
    d->magnify = 1;
    d->bitsPerPixel = 0;
    d->clon = 0.0f;
    d->portBitShift = 4;
    d->stbdBitShift = 4;
    d->zoomPixmap = 0;
    doingEvent = 0;
    fp1 = -1;
    image = subimage = magnified_image = nullptr;

    for (int i = 0; i < MAX_SCANS; i++)
        scans[i] = reinterpret_cast<long_pos_buf *>(XtCalloc(1, kPingHeaderBytes));

    d->fileType = FT_NONE;

    Arg args[6];
    int n = 0;
    XtSetArg(args[n], XmNkeyboardFocusPolicy, XmPOINTER); n++;
    XtSetArg(args[n], XmNallowShellResize, True); n++;
    XtSetArg(args[n], XmNmaxWidth, 522); n++;
    XtSetArg(args[n], XmNmaxHeight, 673); n++;
    XtSetArg(args[n], XmNminWidth, 522); n++;
    XtSetArg(args[n], XmNminHeight, 590); n++;
    // The compiled-in copy of the app-defaults file is used when no file
    // of class Quorvin is found (an installed program started anywhere).
    d->shell = XtAppInitialize(&d->topLevelApp, "Quorvin", nullptr, 0, argc, argv,
                               const_cast<String *>(quorvin_fallback_resources), args, n);
    install_window_placement(d);
    Display *dpy = XtDisplay(d->shell);
    int screen = DefaultScreen(dpy);

    report_visuals(dpy, screen);
    // An 8-bit screen of writable colour cells, or a TrueColor screen.
    int depth = display_format_choose(dpy, screen);
    std::fprintf(stderr, "Default depth of screen = %d\n", depth);
    if (depth < 8) {
        std::fputs("Screen must be at least 8 bits deep.\n", stderr);
        std::fputs("Exiting ...\n", stderr);
        std::exit(-1);
    }

    build_main_window(d);
    build_zoom_dialog(d);
    wire_all_callbacks(d);
    // The main window is mapped only once its windows have the private
    // colormap: a window manager reads the colormap of a window when it
    // takes it on, and may miss a change made just after.
    XtVaSetValues(d->shell, XtNmappedWhenManaged, False, NULL);
    XtRealizeWidget(d->shell);

    std::fprintf(stderr, "root window:\nwidth = %d, height = %d\n",
                 DisplayWidth(dpy, 0), DisplayHeight(dpy, 0));

    Window area = XtWindow(d->graphics);
    XSelectInput(dpy, area, kDrawAreaEvents);
    d->main_gc = XCreateGC(dpy, RootWindowOfScreen(XtScreen(d->graphics)), 0, nullptr);

    mainFont = XLoadQueryFont(dpy, kMainFont);
    if (mainFont != nullptr) {
        mainFontDisplay = dpy;
        XSetFont(dpy, d->main_gc, mainFont->fid);
    } else {
        message_display(d, MSG_NO_FONT);
    }

    display_make_colours(d);

    // A TrueColor screen needs no colormap of the viewer's own.
    Cursor cross = XCreateFontCursor(dpy, XC_cross);
    XSetWindowAttributes attrs;
    attrs.colormap = d->graphics_colormap;
    attrs.cursor = cross;
    unsigned long mask = CWCursor | (d->graphics_colormap != 0 ? CWColormap : 0);
    XChangeWindowAttributes(dpy, XtWindow(d->shell), mask, &attrs);
    XChangeWindowAttributes(dpy, area, mask, &attrs);
    XtMapWidget(d->shell);
    if (d->graphics_colormap != 0)
        install_colormap_without_window_manager(d);
    XtAddEventHandler(d->shell, EnterWindowMask, False, keyboard_follows_pointer_in, nullptr);

    Screen *scr = XtScreen(d->shell);
    Pixmap icon = XCreatePixmapFromBitmapData(
        dpy, RootWindowOfScreen(scr), reinterpret_cast<char *>(const_cast<unsigned char *>(kIconBits)),
        kIconWidth, kIconHeight, WhitePixelOfScreen(scr), BlackPixelOfScreen(scr),
        (unsigned)display_depth());
    XtVaSetValues(d->shell, XmNiconPixmap, icon, NULL);

    XSetForeground(dpy, d->main_gc, WhitePixelOfScreen(scr));
    XSetBackground(dpy, d->main_gc, BlackPixelOfScreen(scr));
    XSetForeground(dpy, d->main_gc, BlackPixelOfScreen(scr));
    d->imagePixmap = display_create_pixmap(dpy, area, SCREEN_SIZE, SCREEN_SIZE);
    XFillRectangle(dpy, d->imagePixmap, d->main_gc, 0, 0, SCREEN_SIZE, SCREEN_SIZE);
    XSetForeground(dpy, d->main_gc, WhitePixelOfScreen(scr));

    for (const char *name : {"PortAltOffButton", "ZoomPortAltOffButton", "StbdAltOffButton",
                             "ZoomStbdAltOffButton", "BitShiftButton", "BitShiftHide"})
        set_sensitive(d, name, false);
}

void exit_callback(Widget, XtPointer, XtPointer)
{
    // Corrected altitudes not yet written: write, discard or stay.
    if (!settle_altitude_corrections(nullptr))
        return;
    if (fp1 >= 0)
        close(fp1);
    // The images' pixel buffers are ours, released separately.
    if (image != nullptr) {
        release_image(image, display_data);
        std::fputs("destroyed image and display_data\n", stdout);
    }
    if (magnified_image != nullptr) {
        release_image(magnified_image, zoom_data);
        std::fputs("destroyed magnified image\n", stdout);
    }
    if (subimage != nullptr) {
        release_image(subimage, sub_sample_sonar);
        std::fputs("destroyed subimage\n", stdout);
    }
    if (mainFont != nullptr) {
        XFreeFont(mainFontDisplay, mainFont);
        mainFont = nullptr;
    }
    std::fflush(stdout);
    std::exit(1);
}
