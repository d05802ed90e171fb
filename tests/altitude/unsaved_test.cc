// Corrected altitudes that are not yet written are never lost silently:
// reading the next screen, going to the start or to a ping, opening another
// file and quitting first ask whether to write them, discard them or
// cancel. Checked on the running viewer against the file's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <Xm/FileSB.h>
#include <Xm/MessageB.h>
#include <Xm/Text.h>

#include "altitude/altitude.h"
#include "altitude/correction.h"
#include "altitude/written_bytes.h"
#include "files/files.h"
#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "shell/shell.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"

using namespace harness;

namespace {

const char kQuestion[] = "UnsavedAltitudesDialog";

// A TALVEN survey of two and a half screens (512 samples: reducer 1) over
// a 256 m swath (2 zoom pixels a metre), read up to its first screen.
class Unsaved : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("survey.talven");
        o.pings = 1300;
        o.samples = 512;
        o.swathWidth = 256;
        std::string err;
        ASSERT_EQ(write_talven(path.c_str(), o, &err), 0) << err;
        original = file_bytes(path);
        ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
        clearWindow(d.shell, &d);
        d.bitsPerPixel = 0;
        press("VornButton");
        press("readSonarButton");
        ASSERT_EQ(d.top_ping, 0);
        ASSERT_EQ(inbytes, 512 * record());
    }

    int record() const { return sonar_record_size(o); }

    // Corrects the given pings of the screen, one short stroke each, as the
    // zoom window's tracing would with the whole screen zoomed.
    void correct(const std::vector<std::pair<int, float>> &points)
    {
        int pings = inbytes / scansize;
        AltTracing t;
        ASSERT_TRUE(tracing_begin(&t, 0, 511, data_reducer, 1, 0, 2.0f, scans, pings));
        TraceSegment seg;
        for (const auto &p : points) {
            tracing_press(&t, (unsigned)(p.second * 2), (unsigned)p.first);
            tracing_release(&t, (unsigned)(p.second * 2), (unsigned)p.first, &seg);
        }
        tracing_commit(&t, scans, pings, altitude_screen_first_ping(), &pending_altitudes());
        tracing_end(&t);
    }

    // The file with the given pings' altitude fields set.
    std::string with_alts(const std::vector<std::pair<int, float>> &points) const
    {
        std::string want = original;
        for (const auto &p : points)
            want.replace((size_t)p.first * (size_t)record() + 60, 4, le_bytes(p.second));
        return want;
    }

    float file_alt(int ping) const
    {
        float alt;
        std::memcpy(&alt, original.data() + (size_t)ping * (size_t)record() + 60, 4);
        return alt;
    }

    draw &d = viewer();
    TempDir dir;
    std::string path, original;
    SonarFileOptions o;
};

// Presses the question's button of `answer`: the OK button writes, the
// Discard button discards, the Cancel button cancels.
std::function<void(Widget)> answer(const char *button)
{
    return [button](Widget dialog) {
        Widget box = XtNameToWidget(dialog, "MessageBox");
        ASSERT_NE(box, nullptr);
        if (std::strcmp(button, "Discard") == 0)
            press(XtNameToWidget(box, "Discard"));
        else if (std::strcmp(button, "Write") == 0)
            press(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
        else
            press(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
    };
}

TEST_F(Unsaved, ReadingTheNextScreenAsksFirst)
{
    const std::vector<std::pair<int, float>> fixes = {{3, 7.5f}, {300, 12.0f}};
    struct {
        const char *button;
        bool written;  // the file holds the corrections afterwards
        bool moved;    // the next screen was read
    } const cases[] = {
        {"Write", true, true},
        {"Discard", false, true},
        {"Cancel", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        SetUp();  // a fresh survey and its first screen
        correct(fixes);
        ASSERT_EQ(scans[3]->alt, 7.5f);
        Responder r;
        r.on(kQuestion, answer(c.button));
        press("readSonarButton");
        ASSERT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(r.seen()[0].text, "2 corrected altitudes are not yet written to the file.\n"
                                    "Write them to the file, discard them, or cancel?");
        EXPECT_EQ(file_bytes(path), c.written ? with_alts(fixes) : original);
        EXPECT_EQ(d.top_ping, c.moved ? 512 : 0);
        EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), (c.moved ? 1024LL : 512LL) * record());
        if (c.moved) {
            EXPECT_TRUE(pending_altitudes().alt.empty());
            // The new screen's headers are the file's.
            EXPECT_EQ(altitude_screen_first_ping(), 512);
        } else {
            EXPECT_EQ(pending_altitudes().alt.size(), 2u);
            EXPECT_EQ(scans[3]->alt, 7.5f) << "the correction stays on the screen";
            EXPECT_EQ(scans[300]->alt, 12.0f);
        }
        // Nothing pending any more, or asked already: no second question.
        pending_altitudes().alt.clear();
        close(fp1);
        fp1 = -1;
    }
}

TEST_F(Unsaved, GoingToTheStartOrAPingAsksFirst)
{
    correct({{10, 4.0f}});
    {
        Responder r;
        r.on(kQuestion, answer("Cancel"));
        press("gotoStartButton");
        EXPECT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 512LL * record()) << "cancel keeps the position";
        EXPECT_EQ(d.top_ping, 0);
    }
    {
        // Go to Ping: the dialog stays up; its button asks before moving.
        press("gotoPingButton");
        Widget text = require("pingText");
        XmTextSetString(text, const_cast<char *>("700"));
        {
            Responder r;
            r.on(kQuestion, answer("Cancel"));
            press("pingButton");
            EXPECT_EQ(r.seen().size(), 1u);
            EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 512LL * record());
            EXPECT_EQ(d.top_ping, 0);
        }

        Responder discard;
        discard.on(kQuestion, answer("Discard"));
        press("pingButton");
        EXPECT_EQ(discard.seen().size(), 1u);
        EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 700LL * record());
        // Discarded: the screen shows the file's altitude again.
        EXPECT_EQ(scans[10]->alt, file_alt(10));
        EXPECT_TRUE(pending_altitudes().alt.empty());
    }
    EXPECT_EQ(file_bytes(path), original);
}

TEST_F(Unsaved, OpeningAnotherFileOrQuittingAsksFirst)
{
    correct({{20, 9.0f}});
    int before = fp1;
    {
        // File, Retrieve: another file chosen, then Cancel in the question.
        press("FileRetrieveButton");
        Widget dialog = require("GetFileDialog");
        type_text(XmFileSelectionBoxGetChild(dialog, XmDIALOG_TEXT), path + ".other");
        Responder r;
        r.on(kQuestion, answer("Cancel"));
        press(XmFileSelectionBoxGetChild(dialog, XmDIALOG_OK_BUTTON));
        pump();
        EXPECT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(fp1, before) << "the open file stays open";
        EXPECT_EQ(text_of(require("FileName")), "File is: ") << "label as it was";
        EXPECT_NE(image, nullptr) << "the screen stays";
        EXPECT_EQ(widget("GetFileDialog"), nullptr);
        EXPECT_TRUE(is_sensitive("FileRetrieveButton"));
    }
    {
        // File, Quit: Cancel keeps the program running with its corrections.
        Responder r;
        r.on(kQuestion, answer("Cancel"));
        press("exitButton");
        EXPECT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(pending_altitudes().alt.size(), 1u);
    }
    {
        // Write chosen on a file that cannot be written: the refusal is
        // shown and the action does not go on.
        int readOnly = open(path.c_str(), O_RDONLY);
        ASSERT_GE(readOnly, 0);
        lseek(readOnly, lseek(fp1, 0, SEEK_CUR), SEEK_SET);
        close(fp1);
        fp1 = readOnly;
        Responder r;
        r.on(kQuestion, answer("Write"));
        r.acknowledge_messages();
        press("readSonarButton");
        ASSERT_EQ(r.seen().size(), 2u);
        EXPECT_EQ(r.seen()[1].text,
                  "The file is open for reading only:\nno altitudes were written.");
        EXPECT_EQ(d.top_ping, 0) << "no new screen over unwritten corrections";
        EXPECT_EQ(pending_altitudes().alt.size(), 1u);
    }
    EXPECT_EQ(file_bytes(path), original);
}

}  // namespace
