// Writing the corrected altitudes back into the survey file, and asking
// before corrections that are not yet written would be lost.
//
// Only the altitude field of each ping the user corrected is written; the
// rest of the header stays as it is in the file (the display's cleaning of
// NaN altitudes and bearings, and anything else changed in memory, never
// reaches the survey).
#include <string>

#include <Xm/Xm.h>
#include <Xm/DialogS.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>

#include "altitude/altitude.h"
#include "altitude/correction.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "undo/undo.h"

namespace {

PendingAltitudes g_pending;
long long g_screenFirstPing = -1;
draw *g_viewer = nullptr;  // the viewer whose screen the corrections are of

const char kOnlyTalven[] =
    "Altitudes are written only to TALVEN files:\nthis file has no ping headers, "
    "so nothing was written.";

// Answers of the unsaved-corrections question.
enum { ASK_WAITING = 0, ASK_WRITE, ASK_DISCARD, ASK_CANCEL };

struct Question {
    int answer = ASK_WAITING;
};

void on_write(Widget, XtPointer q, XtPointer) { static_cast<Question *>(q)->answer = ASK_WRITE; }
void on_discard(Widget, XtPointer q, XtPointer)
{
    static_cast<Question *>(q)->answer = ASK_DISCARD;
}
void on_cancel(Widget, XtPointer q, XtPointer) { static_cast<Question *>(q)->answer = ASK_CANCEL; }

// Asks what to do with `count` corrections not yet written.
int ask_about_unsaved(draw *d, int count)
{
    std::string text = std::to_string(count) +
                       (count == 1 ? " corrected altitude is" : " corrected altitudes are") +
                       " not yet written to the file.\n"
                       "Write them to the file, discard them, or cancel?";
    Widget dialog = XtVaCreatePopupShell("UnsavedAltitudesDialog", xmDialogShellWidgetClass,
                                         d->shell, XmNdeleteResponse, XmDO_NOTHING, NULL);
    Widget box = XtVaCreateWidget("MessageBox", xmMessageBoxWidgetClass, dialog,
                                  XmNdialogType, XmDIALOG_QUESTION, NULL);
    XmString str = make_xmstring(text.c_str());
    XtVaSetValues(box, XmNmessageString, str, NULL);
    XmStringFree(str);

    Question q;
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    Widget discard = XtVaCreateManagedWidget("Discard", xmPushButtonWidgetClass, box, NULL);
    XtAddCallback(box, XmNokCallback, on_write, &q);
    XtAddCallback(discard, XmNactivateCallback, on_discard, &q);
    XtAddCallback(box, XmNcancelCallback, on_cancel, &q);
    Atom deleteWindow =
        XmInternAtom(XtDisplay(dialog), const_cast<char *>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(dialog, deleteWindow, on_cancel, &q);

    if (d->graphics_colormap != 0) {
        refresh_colormap(d);
        XtRealizeWidget(dialog);
        use_private_colormap(d, dialog);
    }
    XtManageChild(box);
    while (q.answer == ASK_WAITING)
        XtAppProcessEvent(d->topLevelApp, XtIMAll);
    XtPopdown(dialog);
    XtDestroyWidget(dialog);
    return q.answer;
}

// Writes the pending corrections and tells the user what went wrong, if
// anything did. True when every one is in the file.
bool write_pending(draw *d)
{
    const char *survey = open_survey_path();
    AltWriteResult r = write_pending_altitudes(fp1, &g_pending, *survey ? survey : nullptr);
    undo_update_menu(d);
    std::string text = write_result_text(r);
    if (!text.empty())
        message_show_text(d, text.c_str());
    return r.status == ALTW_OK;
}

}  // namespace

PendingAltitudes &pending_altitudes() { return g_pending; }

void altitude_screen_read(draw *d, long long firstPing)
{
    g_viewer = d;
    g_pending.alt.clear();
    g_pending.scansize = scansize;
    g_pending.fileHeaderSize = fileHeaderSize;
    g_screenFirstPing = firstPing;
}

long long altitude_screen_first_ping() { return g_screenFirstPing; }

void altitude_forget_file()
{
    g_pending.alt.clear();
    g_screenFirstPing = -1;
}

bool settle_altitude_corrections(draw *d)
{
    if (d == nullptr)
        d = g_viewer;
    if (g_pending.alt.empty() || fp1 == -1 || d == nullptr)
        return true;
    switch (ask_about_unsaved(d, (int)g_pending.alt.size())) {
    case ASK_WRITE:
        return write_pending(d);
    case ASK_DISCARD:
        discard_pending_altitudes(&g_pending, scans, scansize > 0 ? inbytes / scansize : 0,
                                  g_screenFirstPing);
        return true;
    default:
        return false;
    }
}

void write_altitude(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    XmUpdateDisplay(d->shell);
    if (subimage == nullptr || fp1 == -1) {
        message_display(d, 7);
        return;
    }
    if (d->fileType != FT_TALVEN) {
        message_show_text(d, kOnlyTalven);
        return;
    }
    write_pending(d);
}
