#include "bench/benchx.h"

#include <cstdlib>

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

std::string display_problem()
{
    const char *name = std::getenv("DISPLAY");
    if (name == nullptr || !*name)
        return "no DISPLAY set";
    Display *dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr)
        return std::string("cannot open display ") + name;
    int screen = DefaultScreen(dpy);
    XVisualInfo match;
    bool eight = XMatchVisualInfo(dpy, screen, 8, DefaultVisual(dpy, screen)->c_class, &match);
    XCloseDisplay(dpy);
    return eight ? "" : std::string("display ") + name + " has no 8-bit visual";
}

void pump(draw &d)
{
    Display *dpy = XtDisplay(d.shell);
    for (int round = 0; round < 50; round++) {
        XSync(dpy, False);
        if (!XtAppPending(d.topLevelApp))
            break;
        while (XtAppPending(d.topLevelApp))
            XtAppProcessEvent(d.topLevelApp, XtIMAll);
    }
}
