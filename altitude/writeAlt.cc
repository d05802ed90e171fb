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
#include "sonarfile/xtfSurvey.h"
#include "undo/undo.h"

namespace {

PendingAltitudes g_pending;
long long g_screenFirstPing = -1;
draw *g_viewer = nullptr;  // the viewer whose screen the corrections are of

const char kOnlyTalven[] =
    "Altitudes are written only to TALVEN and XTF files:\nthis file has no ping headers, "
    "so nothing was written.";

XtfScreenAltitudes g_xtfAlts;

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
    Question q("UnsavedAltitudesDialog", text.c_str(), XmDIALOG_QUESTION);
    q.ok = {ASK_WRITE};
    q.cancel = {ASK_CANCEL};
    q.extra = {ASK_DISCARD, "Discard"};
    q.closeAnswer = ASK_CANCEL;
    return ask_question(d, q);
}

// Writes the pending corrections and tells the user what went wrong, if
// anything did. True when every one is in the file.
bool write_pending(draw *d)
{
    const char *survey = open_survey_path();
    AltWriteResult r = write_pending_altitudes(fp1, &g_pending, *survey ? survey : nullptr);
    // Whatever went in (all, part or nothing), what is read from here on
    // comes from the file, not from the bytes read before the write.
    xtf_survey_written(survey_layout);
    undo_update_menu(d);
    std::string text = write_result_text(r);
    if (!text.empty())
        message_show_text(d, text.c_str());
    return r.status == ALTW_OK;
}

}  // namespace

PendingAltitudes &pending_altitudes() { return g_pending; }

XtfScreenAltitudes *xtf_screen_altitudes(draw *d)
{
    const XtfPingIndex *index = xtf_index_of(survey_layout);
    if (d->fileType != FT_XTF || index == nullptr || g_screenFirstPing < 0 || image == nullptr)
        return nullptr;
    if (g_xtfAlts.first == g_screenFirstPing)
        return &g_xtfAlts;
    // Every ping of the screen, not only the rows shown: the zoom shows
    // (and the correction sets) each ping of its area.
    int pings = scansize > 0 ? inbytes / scansize : 0;
    g_xtfAlts.alts.clear();
    g_xtfAlts.fields.clear();
    g_xtfAlts.portSamples.clear();
    for (int k = 0; k < pings; k++) {
        const XtfPing *p = index->ping(g_screenFirstPing + k);
        if (p == nullptr)
            break;
        g_xtfAlts.alts.push_back(p->altitude);
        g_xtfAlts.fields.push_back(p->altitudeOffset);
        g_xtfAlts.portSamples.push_back(p->port.numSamples);
    }
    g_xtfAlts.first = g_screenFirstPing;
    return &g_xtfAlts;
}

void xtf_altitudes_to_rows(draw *d)
{
    XtfScreenAltitudes *a = xtf_screen_altitudes(d);
    if (a == nullptr || data_reducer <= 0)
        return;
    std::vector<XtfPing> &rows = xtf_screen_pings_to_fill();
    for (size_t r = 0; r < rows.size(); r++) {
        size_t k = r * (size_t)data_reducer;
        if (k < a->alts.size())
            rows[r].altitude = a->alts[k];
    }
}

void altitude_screen_read(draw *d, long long firstPing)
{
    g_viewer = d;
    g_pending.alt.clear();
    g_pending.scansize = scansize;
    g_pending.fileHeaderSize = fileHeaderSize;
    g_screenFirstPing = firstPing;
    g_xtfAlts = XtfScreenAltitudes{};
}

long long altitude_screen_first_ping() { return g_screenFirstPing; }

void altitude_forget_file()
{
    g_pending.alt.clear();
    g_screenFirstPing = -1;
    g_xtfAlts = XtfScreenAltitudes{};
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
        if (XtfScreenAltitudes *a = xtf_screen_altitudes(d)) {
            discard_pending_alts(&g_pending, a->alts.data(), (int)a->alts.size(),
                                 g_screenFirstPing);
            xtf_altitudes_to_rows(d);
        } else {
            discard_pending_altitudes(&g_pending, scans, scansize > 0 ? inbytes / scansize : 0,
                                      g_screenFirstPing);
        }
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
    if (d->fileType != FT_TALVEN && d->fileType != FT_XTF) {
        message_show_text(d, kOnlyTalven);
        return;
    }
    write_pending(d);
}
