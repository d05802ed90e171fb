// Xlib entry points of the test program that can be made to fail. Being
// defined in the program itself, they are the ones the viewer's code links
// to; the real functions are found behind them with RTLD_NEXT.
#include "server_faults.h"

#include <cstring>
#include <dlfcn.h>

#include <X11/Xlib.h>

namespace server_faults {
bool refuseColourCells = false;
bool refuseHelvetica = false;
}  // namespace server_faults

namespace {
template <typename Fn>
Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" Status XAllocColorCells(Display *dpy, Colormap cmap, Bool contig,
                                   unsigned long *planes, unsigned int nplanes,
                                   unsigned long *pixels, unsigned int npixels)
{
    using Fn = Status (*)(Display *, Colormap, Bool, unsigned long *, unsigned int,
                          unsigned long *, unsigned int);
    static Fn next = real<Fn>("XAllocColorCells");
    if (server_faults::refuseColourCells)
        return 0;
    return next(dpy, cmap, contig, planes, nplanes, pixels, npixels);
}

extern "C" XFontStruct *XLoadQueryFont(Display *dpy, const char *name)
{
    using Fn = XFontStruct *(*)(Display *, const char *);
    static Fn next = real<Fn>("XLoadQueryFont");
    if (server_faults::refuseHelvetica && name != nullptr &&
        std::strstr(name, "-adobe-helvetica-") != nullptr)
        return nullptr;
    return next(dpy, name);
}
