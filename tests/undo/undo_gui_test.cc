// Undo through the real toolkit: the File menu's Undo Last Edit after a
// feature removal and a write-back (the file and the screen shown compared
// with what they were), its refusal, and the question asked when a survey
// whose last edit was cut short is opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "altitude/altitude.h"
#include "altitude/correction.h"
#include "features/features.h"
#include "files/files.h"
#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "shell/shell.h"
#include "sonarfile/fixtures.h"
#include "tools/mkfile/sonarwriter.h"
#include "undo/journal.h"
#include "undo/journaled.h"
#include "undo/undo.h"

using namespace harness;

namespace {

using Bytes = std::vector<unsigned char>;

std::string make_survey(const TempDir &dir, int pings = 700)
{
    SonarFileOptions o;
    o.pings = pings;
    o.samples = 512;
    std::string path = dir.file("survey.talven");
    std::string err;
    EXPECT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    return path;
}

// File, Retrieve of `path` as a TALVEN file and its first screen read,
// with no message on the way.
void open_and_read(const std::string &path)
{
    draw &d = viewer();
    Responder r;
    r.acknowledge_messages();
    ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
    d.bitsPerPixel = 0;
    d.top_ping = 0;
    press("VornButton");
    press("readSonarButton");
    pump();
    EXPECT_TRUE(r.seen().empty()) << r.seen()[0].text;
}

Bytes screen_pixels() { return read_pixels(viewer().imagePixmap, 0, 0, 512, 512); }

// Opens the survey as File, Retrieve does, pressing `button` in the
// roll-back question if it comes; message boxes are acknowledged and kept
// in *seen. True when the question came.
bool open_answering_roll_back(const std::string &path, const char *button,
                              std::vector<SeenDialog> *seen = nullptr)
{
    bool asked = false;
    Responder r;
    r.on("RollBackDialog", [&](Widget dialog) {
        asked = true;
        press_in(dialog, button);
    });
    r.acknowledge_messages();
    EXPECT_TRUE(open_sonar_file(&viewer(), path.c_str()));
    pump();
    if (seen != nullptr)
        *seen = r.seen();
    return asked;
}

// Presses Undo Last Edit and returns the texts of the messages it showed.
std::vector<SeenDialog> press_undo()
{
    Responder r;
    r.acknowledge_messages();
    press("UndoLastEditButton");
    pump();
    return r.seen();
}

// What the progress dialog said while the undo wrote bytes back: looked
// at as the first range goes back.
std::string g_statusWhileWriting;
void note_status(long long)
{
    if (!g_statusWhileWriting.empty())
        return;
    Widget label = widget("StatusMessage");
    g_statusWhileWriting = label != nullptr ? text_of(label) : "(no progress dialog)";
}

TEST(UndoGui, FeatureRemovalAndWriteBackAreUndoneAndTheScreenReadAgain)
{
    TempDir dir;
    const std::string path = make_survey(dir);
    const Bytes original = read_all(path);
    draw &d = viewer();
    EXPECT_FALSE(is_sensitive("UndoLastEditButton")) << "sensitive with no file open";
    open_and_read(path);
    EXPECT_FALSE(is_sensitive("UndoLastEditButton")) << "sensitive with nothing to undo";
    const Bytes shown = screen_pixels();

    // A feature removal, run as the confirmation's OK runs it; the next
    // Read shows it.
    {
        Responder r;
        r.acknowledge_messages();
        featureDelete(nullptr, 5, 4, &d, 300, 3);
        pump();
        EXPECT_TRUE(r.seen().empty()) << r.seen()[0].text;
    }
    const Bytes removed = read_all(path);
    ASSERT_FALSE(removed == original);
    EXPECT_TRUE(is_sensitive("UndoLastEditButton"));
    press("readSonarButton");  // the file stands at the screen's first ping
    pump();
    ASSERT_FALSE(screen_pixels() == shown) << "the removal does not show on the screen";

    // Then a write-back of two corrected altitudes.
    PendingAltitudes &pending = pending_altitudes();
    pending.alt[2] = PendingAltitude{7.5f, 0.0f};
    pending.alt[3] = PendingAltitude{8.5f, 0.0f};
    {
        // As Write Altitudes writes them (it wants a zoom image besides).
        AltWriteResult w = write_pending_altitudes(fp1, &pending, open_survey_path());
        ASSERT_EQ(w.status, ALTW_OK) << write_result_text(w);
        undo_update_menu(&d);
    }
    ASSERT_FALSE(read_all(path) == removed);

    // Undo twice: the write-back, then the removal, each said in a
    // message; the screen is read again after each.
    std::vector<SeenDialog> seen = press_undo();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text.rfind("The altitude write-back of ", 0), 0u) << seen[0].text;
    EXPECT_EQ(seen[0].dialogType, XmDIALOG_INFORMATION);
    EXPECT_TRUE(read_all(path) == removed);
    EXPECT_TRUE(is_sensitive("UndoLastEditButton"));

    g_statusWhileWriting.clear();
    journal_range_hook = note_status;
    seen = press_undo();
    journal_range_hook = nullptr;
    EXPECT_EQ(g_statusWhileWriting, "Undoing the last edit...");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text.rfind("The feature removal of ", 0), 0u) << seen[0].text;
    EXPECT_TRUE(read_all(path) == original) << "the file differs from the original";
    EXPECT_TRUE(screen_pixels() == shown) << "the screen was not read again";
    EXPECT_FALSE(is_sensitive("UndoLastEditButton"));
    EXPECT_EQ(widget("StatusDialog"), nullptr) << "the undo's progress dialog was left up";
}

TEST(UndoGui, UndoRefusedWhenAnotherProgramChangedTheFile)
{
    TempDir dir;
    const std::string path = make_survey(dir);
    draw &d = viewer();
    open_and_read(path);
    featureDelete(nullptr, 5, 4, &d, 300, 1);
    pump();
    // Another program writes into a replaced run.
    int other = open(path.c_str(), O_RDWR);
    const long long at = 10LL * (256 + 512) + 256 + 300;
    unsigned char b = 0;
    ASSERT_EQ(pread(other, &b, 1, at), 1);
    b ^= 0x40;
    ASSERT_EQ(pwrite(other, &b, 1, at), 1);
    close(other);
    const Bytes meddled = read_all(path);

    std::vector<SeenDialog> seen = press_undo();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].dialogType, XmDIALOG_ERROR);
    EXPECT_NE(seen[0].text.find("another program has changed it"), std::string::npos)
        << seen[0].text;
    EXPECT_TRUE(read_all(path) == meddled) << "a refused undo wrote into the file";
    EXPECT_TRUE(is_sensitive("UndoLastEditButton"));
}

long long killAt = -1;
void kill_here(long long range)
{
    if (range == killAt)
        raise(SIGKILL);
}

// Leaves a feature removal of the survey cut short, as a crash would: a
// child process runs it and is killed part way.
void removal_cut_short(const std::string &path)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        killAt = 30;
        journal_range_hook = kill_here;
        int fd = open(path.c_str(), O_RDWR);
        JournalNote note;
        journaled_filter_file(path, fd, record_layout(FT_TALVEN, 0, 256 + 512, 256, 512, 8),
                              FilterParams{5, 4, 300, 1}, nullptr, nullptr, &note);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(UndoGui, OpeningASurveyWhoseEditWasCutShortOffersToRollItBack)
{
    struct Case {
        const char *name;
        const char *button;  // pressed in the question; nullptr: none comes
        bool readOnly;
        bool original;       // the file afterwards is the original
    } cases[] = {
        {"roll back", "OK", false, true},
        {"keep", "Cancel", false, false},
        {"read-only", nullptr, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = make_survey(dir, 300);
        const Bytes original = read_all(path);
        removal_cut_short(path);
        const Bytes cut = read_all(path);
        ASSERT_FALSE(cut == original);
        if (c.readOnly) {
            ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        }
        if (c.readOnly && geteuid() == 0) {
            // Root opens any file for writing: the viewer is told so directly.
            fp1 = open(path.c_str(), O_RDONLY);
            Responder r;
            r.acknowledge_messages();
            undo_survey_opened(&viewer(), path.c_str(), true);
            pump();
            ASSERT_EQ(r.seen().size(), 1u);
            EXPECT_NE(r.seen()[0].text.find("cannot be rolled back"), std::string::npos)
                << r.seen()[0].text;
            EXPECT_TRUE(read_all(path) == cut);
            continue;
        }

        std::string question;
        Responder r;
        r.acknowledge_messages();
        r.on("RollBackDialog", [&](Widget dialog) {
            question = text_of(XtNameToWidget(dialog, "RollBackBox"), XmNmessageString);
            press_in(dialog, c.button);
        });
        ASSERT_TRUE(open_sonar_file(&viewer(), path.c_str()));
        pump();
        if (c.button) {
            EXPECT_EQ(question.rfind("The feature removal of ", 0), 0u) << question;
            EXPECT_NE(question.find("was cut short"), std::string::npos) << question;
            EXPECT_NE(question.find("can then no longer be undone"), std::string::npos);
        }
        EXPECT_TRUE(read_all(path) == (c.original ? original : cut));
        EXPECT_FALSE(is_sensitive("UndoLastEditButton"));
        // Settled: opening it again asks nothing.
        EXPECT_FALSE(open_answering_roll_back(path, "Cancel"));
    }
}

TEST(UndoGui, SurveyWhoseEditIsUnderWayInAnotherViewerIsNotOfferedForRollBack)
{
    // An edit that shows as unfinished in the journal while another viewer
    // holds the journal is being made, not cut short: rolling it back then
    // would undo bytes under the other viewer's feet.
    TempDir dir;
    const std::string path = make_survey(dir, 300);
    removal_cut_short(path);
    const Bytes cut = read_all(path);
    const std::string journal = path + ".undo";
    const Bytes journalBefore = read_all(journal);
    int other = open(journal.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);

    std::vector<SeenDialog> seen;
    EXPECT_FALSE(open_answering_roll_back(path, "OK", &seen))
        << "an edit under way was offered for roll-back";
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].text.find("Another viewer is changing this file"), std::string::npos)
        << seen[0].text;
    EXPECT_TRUE(read_all(path) == cut);
    EXPECT_TRUE(read_all(journal) == journalBefore);
    close(other);

    // Once the other viewer has let go, the edit is cut short after all.
    EXPECT_TRUE(open_answering_roll_back(path, "Cancel"));
}

TEST(UndoGui, JournalThatCannotBeWrittenStopsFeatureRemovalWithAMessage)
{
    TempDir dir;
    const std::string path = make_survey(dir);
    open_and_read(path);
    ASSERT_EQ(symlink(dir.file("planted").c_str(), (path + ".undo").c_str()), 0);
    const Bytes original = read_all(path);
    Responder r;
    r.acknowledge_messages();
    featureDelete(nullptr, 5, 4, &viewer(), 300, 1);
    pump();
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_NE(r.seen()[0].text.find("symbolic link"), std::string::npos) << r.seen()[0].text;
    EXPECT_NE(r.seen()[0].text.find("Nothing was changed"), std::string::npos);
    EXPECT_TRUE(read_all(path) == original);
    EXPECT_FALSE(is_sensitive("UndoLastEditButton"));
}

}  // namespace
