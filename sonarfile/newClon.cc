// Options menu: the central longitude entry.
#include "shell/quorvin.h"
#include "sonarfile/sonarfile.h"

void newCentralLon(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    // Insensitive while its dialog is up, so that only one can be open.
    XtSetSensitive(w, False);
    getCentralLon(d);
    XtSetSensitive(w, True);
}
