// Undo of the edits written into the survey: the File menu's entry and the
// question about an edit cut short, around the journal of undo/journal.h.
#include "undo/undo.h"

#include <string>

#include <unistd.h>

#include <Xm/Xm.h>
#include <Xm/MessageB.h>

#include "altitude/altitude.h"
#include "display/display.h"
#include "shell/quorvin.h"
#include "shell/question.h"
#include "shell/shell.h"
#include "sonarfile/xtfSurvey.h"
#include "undo/journal.h"
#include "zoom/zoom.h"

namespace {

std::string g_surveyPath;

// Undoing a feature removal over a large survey takes seconds a gigabyte:
// the bar shows the ranges checked and then written back.
void undo_progress(void *context, long long done, long long total)
{
    constexpr int kSteps = 1 << 20;
    auto *bar = static_cast<ProgressBar *>(context);
    int step = total > 0 ? (int)((double)done / (double)total * kSteps) : kSteps;
    progress_step(*bar, kSteps, step);
}

// Undo or roll-back with the progress dialog up while it works.
UndoResult take_back_showing_progress(draw *d, bool rollBack)
{
    ProgressBar bar = progress_begin(d, d->shell,
                                     rollBack ? "Rolling back the edit..." : "Undoing the last edit...");
    UndoResult r = rollBack ? roll_back_interrupted(g_surveyPath, fp1, undo_progress, &bar)
                            : undo_last_edit(g_surveyPath, fp1, undo_progress, &bar);
    progress_end(d, bar);
    // The survey may hold other bytes now (even after a failed write):
    // what is read from here on comes from the file.
    xtf_survey_written(survey_layout);
    return r;
}

enum { ANSWER_ROLL_BACK = 1, ANSWER_KEEP, ANSWER_LATER };

std::string cut_short_text(const EditSummary &e)
{
    const std::string what = edit_description(e.kind, e.time);
    if (e.state == EditState::UndoStarted)
        return "Undoing the " + what + " was cut short:\n"
               "the file holds part of its earlier bytes.";
    return "The " + what + " was cut short (the viewer stopped during it):\n"
           "the file may hold part of it.";
}

// Asks whether to roll the edit cut short back or keep it. Closing the
// window decides nothing: the question comes again at the next opening.
int ask_roll_back(draw *d, const EditSummary &e)
{
    std::string text = cut_short_text(e) +
                       "\n\nRoll Back puts back the bytes the file held before the edit began.\n"
                       "Keep leaves the file as it is: the edit can then no longer be undone.";
    Question q("RollBackDialog", text.c_str(), XmDIALOG_QUESTION);
    q.boxName = "RollBackBox";
    q.ok = {ANSWER_ROLL_BACK, "Roll Back"};
    q.cancel = {ANSWER_KEEP, "Keep"};
    q.closeAnswer = ANSWER_LATER;
    return ask_question(d, q);
}

// The screen and zoom image shown come from the file again, so that they
// show what it holds now.
void read_screen_again(draw *d)
{
    if (image == nullptr || fp1 == -1 || d->fileType == FT_NONE || scansize <= 0)
        return;
    rewind_to_screen(d);
    show_image(find_widget(d, "readSonarButton"), d, nullptr);
    if (subimage != nullptr)
        do_zoom(d);
}

// Settles the edit cut short of the open survey, if its journal shows
// one: asks, then rolls back or keeps it. True when the file was changed.
bool settle_cut_short(draw *d, bool readOnly)
{
    JournalSummary s = read_journal(g_surveyPath);
    if (!s.readable) {
        message_show_text(d, ("The undo journal of this file cannot be used: " + s.error +
                              ".\nEdits of this file cannot be undone until it is mended or "
                              "removed.")
                                 .c_str());
        return false;
    }
    const EditSummary *e = interrupted_edit(s);
    if (e == nullptr)
        return false;
    if (journal_in_use(g_surveyPath)) {
        // Not cut short: another viewer is making it (or undoing one).
        message_show_info(d, "Another viewer is changing this file at the moment (an edit or an "
                             "undo is under way).\nWhat is shown may change when it has "
                             "finished; read the screen again then.");
        return false;
    }
    if (readOnly) {
        message_show_text(d, (cut_short_text(*e) +
                              "\nThe file is open for reading only, so it cannot be rolled back "
                              "now:\nopen it where it may be written to settle it.")
                                 .c_str());
        return false;
    }
    switch (ask_roll_back(d, *e)) {
    case ANSWER_ROLL_BACK: {
        UndoResult r = take_back_showing_progress(d, true);
        if (r.status == UndoStatus::Done)
            message_show_info(d, undo_result_text(r, true).c_str());
        else
            message_show_text(d, undo_result_text(r, true).c_str());
        return r.status != UndoStatus::NothingToUndo && r.status != UndoStatus::ReadOnly;
    }
    case ANSWER_KEEP: {
        std::string error;
        if (!keep_interrupted(g_surveyPath, &error))
            message_show_text(d, ("The edit could not be marked as kept: " + error +
                                  ".\nThe question comes again when the file is next opened.")
                                     .c_str());
        return false;
    }
    default:
        return false;
    }
}

}  // namespace

const char *open_survey_path() { return g_surveyPath.c_str(); }

void undo_update_menu(draw *d)
{
    bool on = fp1 != -1 && !g_surveyPath.empty() && undo_available(read_journal(g_surveyPath));
    set_sensitive(d, "UndoLastEditButton", on);
}

void undo_survey_opened(draw *d, const char *path, bool readOnly)
{
    g_surveyPath = path != nullptr ? path : "";
    if (!g_surveyPath.empty())
        settle_cut_short(d, readOnly);
    undo_update_menu(d);
}

void undo_last_edit_entry(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (fp1 == -1 || g_surveyPath.empty()) {
        message_display(d, MSG_NO_FILE);
        undo_update_menu(d);
        return;
    }
    // The screen is read again afterwards: corrections not yet written
    // would be lost without a word.
    if (!settle_altitude_corrections(d))
        return;
    UndoResult r = take_back_showing_progress(d, false);
    if (r.status == UndoStatus::Interrupted) {
        // An edit cut short comes first: the same question as on opening.
        if (settle_cut_short(d, false))
            read_screen_again(d);
        undo_update_menu(d);
        return;
    }
    // Whatever happened, the screen shows what the file holds now (a
    // failed write may have changed part of it).
    bool touched = r.status == UndoStatus::Done || r.status == UndoStatus::WriteFailed ||
                   r.status == UndoStatus::SyncFailed;
    if (touched)
        read_screen_again(d);
    undo_update_menu(d);
    if (r.status == UndoStatus::Done)
        message_show_info(d, undo_result_text(r, false).c_str());
    else
        message_show_text(d, undo_result_text(r, false).c_str());
}
