// Writing the corrected altitudes back into the survey file, and asking
// before corrections that are not yet written would be lost.
//
// Only the altitude field of each ping the user corrected is written; the
// rest of the header stays as it is in the file (the display's cleaning of
// NaN altitudes and bearings, and anything else changed in memory, never
// reaches the survey).
#include <string>

#include <Xm/Xm.h>
#include <Xm/MessageB.h>

#include "altitude/altitude.h"
#include "altitude/correction.h"
#include "shell/quorvin.h"
#include "shell/question.h"
#include "shell/shell.h"
#include "undo/undo.h"

namespace {

PendingAltitudes g_pending;
long long g_screenFirstPing = -1;
draw *g_viewer = nullptr;  // the viewer whose screen the corrections are of

const char kOnlyTalven[] =
    "Altitudes are written only to TALVEN files:\nthis file has no ping headers, "
    "so nothing was written.";

// Answers of the unsaved-corrections question.
enum { ASK_WRITE = 1, ASK_DISCARD, ASK_CANCEL };

// Asks what to do with `count` corrections not yet written. Closing the
// window is Cancel.
int ask_about_unsaved(draw *d, int count)
{
    std::string text = std::to_string(count) +
                       (count == 1 ? " corrected altitude is" : " corrected altitudes are") +
                       " not yet written to the file.\n"
                       "Write them to the file, discard them, or cancel?";
    Question q;
    q.shellName = "UnsavedAltitudesDialog";
    q.text = text.c_str();
    q.dialogType = XmDIALOG_QUESTION;
    q.okAnswer = ASK_WRITE;
    q.cancelAnswer = ASK_CANCEL;
    q.extraButton = "Discard";
    q.extraAnswer = ASK_DISCARD;
    q.closeAnswer = ASK_CANCEL;
    return ask_question(d, q);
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
        message_display(d, MSG_NO_ZOOM_AREA);
        return;
    }
    if (d->fileType != FT_TALVEN) {
        message_show_text(d, kOnlyTalven);
        return;
    }
    write_pending(d);
}
