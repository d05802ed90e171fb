// Options menu: going back to the start of the file, or to a ping number
// typed into the ping dialog. Neither reads a screen: the next Read starts
// at the new position.
#include <unistd.h>

#include <Xm/Xm.h>
#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>

#include "altitude/altitude.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "sonarfile/sonarfile.h"

static const char kNegativePing[] =
    "Ping numbers start at 0: the file stays where it was.";


void goto_start(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (!settle_altitude_corrections(d))
        return;
    d->top_ping = 0;
    // At byte 0 the next Read probes the file again, which also skips the
    // file header of the types that have one.
    if (fp1 != -1)
        lseek(fp1, 0, SEEK_SET);
}

void goto_ping(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    Widget dialog = XtVaCreatePopupShell("pingInput", xmDialogShellWidgetClass, d->shell,
                                         XmNkeyboardFocusPolicy, XmPOINTER, NULL);
    refresh_colormap(d);
    Widget board = XtCreateManagedWidget("pingBoard", xmBulletinBoardWidgetClass, dialog,
                                         nullptr, 0);
    Widget button = XtCreateManagedWidget("pingButton", xmPushButtonWidgetClass, board,
                                          nullptr, 0);
    d->spare = XtCreateManagedWidget("pingText", xmTextWidgetClass, board, nullptr, 0);
    XtAddCallback(button, XmNactivateCallback, close_ping_input, (XtPointer)d);
    use_private_colormap(d, dialog);
}

void close_ping_input(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    char *text = XmTextGetString(d->spare);
    int ping = parse_decimal(text);
    XtFree(text);
    if (ping < 0) {
        message_show_text(d, kNegativePing);
        return;
    }
    if (!settle_altitude_corrections(d))
        return;
    if (fp1 != -1 && lseek(fp1, 0, SEEK_CUR) == 0)
        d->bitsPerPixel = getHeaderInfo(d);
    d->top_ping = ping;
    // Computed in file offsets: any ping number gives a valid position,
    // past the end of the file at worst, where the next Read finds no data.
    if (fp1 != -1)
        lseek(fp1, (off_t)fileHeaderSize + (off_t)ping * scansize, SEEK_SET);
}
