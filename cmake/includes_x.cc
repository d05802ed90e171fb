// Must not compile with cmake/no-x in front of the include path: the
// configure step checks that the data library's guard against X works.
#include <X11/Xlib.h>
int main() { return 0; }
