// Stands in front of the real <X11/Xlib.h> for the X-free data library
// (quorvin_data): its sources and the headers they include must not need
// the X server's headers, so including this one stops the build.
#error "The data library (quorvin_data) is X-free: it must not include <X11/Xlib.h>."
