// Options menu: going back to the start of the file, or to a ping number
// typed into the ping dialog. Neither reads a screen: the next Read starts
// at the new position.
#include <string>
#include <unistd.h>

#include <Xm/Xm.h>
#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>

#include "altitude/altitude.h"
#include "shell/question.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "sonarfile/entries.h"
#include "sonarfile/inputDialog.h"
#include "sonarfile/sonarfile.h"
#include "sonarfile/xtfSurvey.h"

namespace {

// The bar of a walk over an XTF file's packets: bytes walked of the file.
void walk_progress(void *context, long long done, long long total)
{
    ProgressBar &bar = *static_cast<ProgressBar *>(context);
    const int scale = 1 << 20;  // the bar counts in ints
    int at = total > 0 ? (int)((double)done / (double)total * scale) : 0;
    progress_step(bar, scale, at);
}

// XTF: the next screen starts at ping n. Pings not yet found are found by
// walking the packet headers up to it, with the progress bar; a ping the
// file does not hold leaves the next Read to say so.
void goto_xtf_ping(draw *d, long long n)
{
    xtf_next_screen_ping = n;
    const XtfPingIndex *index = xtf_index_of(survey_layout);
    if (index == nullptr || fp1 == -1)
        return;
    bool held = xtf_reach_ping(d, index, n);
    // The file stands at the ping, or at its end.
    lseek(fp1, held ? (off_t)index->header_at(n) : (off_t)index->bytes().size, SEEK_SET);
}

}  // namespace

bool xtf_reach_ping(draw *d, const XtfPingIndex *index, long long n)
{
    if (n < 0)
        return false;
    if (n < index->known())
        return true;
    ProgressBar bar = progress_begin(d, d->shell, "Finding ping...");
    bool held = index->reach(n, walk_progress, &bar);
    progress_end(d, bar);
    return held;
}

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
    // Explicit focus: the number can be typed at once, Return jumps and
    // Escape closes the dialog, wherever the pointer is.
    Widget dialog = XtVaCreatePopupShell("pingInput", xmDialogShellWidgetClass, d->shell,
                                         XmNkeyboardFocusPolicy, XmEXPLICIT, NULL);
    refresh_colormap(d);
    // Not unmanaged by its buttons, as a bulletin board in a dialog shell
    // would be by default: the dialog stays up for further jumps.
    Widget board = XtVaCreateWidget("pingBoard", xmBulletinBoardWidgetClass, dialog,
                                    XmNautoUnmanage, False, NULL);
    Widget button = XtCreateManagedWidget("pingButton", xmPushButtonWidgetClass, board,
                                          nullptr, 0);
    d->spare = XtCreateManagedWidget("pingText", xmTextWidgetClass, board, nullptr, 0);
    XtAddCallback(button, XmNactivateCallback, close_ping_input, (XtPointer)d);
    // What to type, and a way out that is not the window manager's.
    XtCreateManagedWidget("pingLabel", xmLabelWidgetClass, board, nullptr, 0);
    Widget close = XtCreateManagedWidget("pingCloseButton", xmPushButtonWidgetClass, board,
                                         nullptr, 0);
    XtAddCallback(close, XmNactivateCallback, close_ping_dialog, nullptr);
    answer_keys(board, button, close);
    focus_when_shown(dialog, d->spare);
    XtManageChild(board);
    use_private_colormap(d, dialog);
}

void close_ping_dialog(Widget w, XtPointer, XtPointer)
{
    // Unmapped as the window manager's close does; the next Go to Ping
    // makes a new dialog.
    XtUnmanageChild(XtParent(w));
}

void close_ping_input(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    char *text = XmTextGetString(d->spare);
    int ping = 0;
    std::string problem = check_ping(text, &ping);
    XtFree(text);
    if (!problem.empty()) {
        message_show_text(d, problem.c_str());
        return;
    }
    if (!settle_altitude_corrections(d))
        return;
    if (fp1 != -1 && lseek(fp1, 0, SEEK_CUR) == 0)
        d->bitsPerPixel = getHeaderInfo(d);
    d->top_ping = ping;
    if (d->fileType == FT_XTF) {
        if (d->bitsPerPixel != 0)
            goto_xtf_ping(d, ping);
        return;
    }
    // Computed in file offsets: any ping number gives a valid position,
    // past the end of the file at worst, where the next Read finds no data.
    if (fp1 != -1)
        lseek(fp1, (off_t)fileHeaderSize + (off_t)ping * scansize, SEEK_SET);
}
