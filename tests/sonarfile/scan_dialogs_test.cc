// The scan-size and swath dialogs on their own: what they show, what their
// two buttons do to the global sizes, where they appear, and how typed
// numbers are read.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <X11/Shell.h>

#include "harness/gui_harness.h"
#include "harness/placed.h"
#include "sonarfile/sonarfile.h"

using namespace harness;

namespace {

// A value no case expects a dialog to store, so a global still holding it was not written, even
// where 0 would be a valid result.
constexpr int kUntouched = -4242;

// The sizes are globals that outlive each test, so a test or case calls this first to tell its own
// results from earlier ones.
void untouched_sizes()
{
    scansize = headsize = datasize = fileHeaderSize = swath_width = kUntouched;
}

std::vector<std::string> child_names(Widget parent)
{
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(parent, XmNchildren, &children, XmNnumChildren, &count, NULL);
    // The names are copied, because the child list belongs to the parent widget and goes with it
    // when the dialog is destroyed.
    std::vector<std::string> names;
    for (Cardinal i = 0; i < count; i++)
        names.push_back(XtName(children[i]));
    return names;
}

XtPointer user_data(Widget w)
{
    XtPointer data = nullptr;
    XtVaGetValues(w, XmNuserData, &data, NULL);
    return data;
}

unsigned char alignment(Widget label)
{
    // XtVaGetValues writes as many bytes as the resource has, so the variable must be of the
    // resource's own type, unsigned char here.
    unsigned char a = 0;
    XtVaGetValues(label, XmNalignment, &a, NULL);
    return a;
}

// Position of a widget relative to the dialog's shell window.
void place(Widget w, Position *x, Position *y)
{
    *x = *y = 0;
    // XmNx and XmNy count from the parent, so they are added up on the way to the shell. The
    // shell's own position is left out, as the sum is to be relative to it.
    for (Widget p = w; p && !XtIsShell(p); p = XtParent(p)) {
        Position px = 0, py = 0;
        XtVaGetValues(p, XmNx, &px, XmNy, &py, NULL);
        *x += px;
        *y += py;
    }
}

TEST(ScanSizeDialog, ShowsThreeLabelledFieldsUnderRecordLength)
{
    draw &d = viewer();
    untouched_sizes();
    // The checks run inside the handler while get_scansize waits for an answer. This flag shows
    // that it ran; without it a dialog that never opened would skip them unnoticed.
    bool inspected = false;
    Responder r;
    r.on("ScanDialog", [&](Widget shell) {
        inspected = true;
        EXPECT_EQ(XtParent(shell), d.shell);
        EXPECT_TRUE(XtIsTransientShell(shell));
        char *title = nullptr;
        Widget transientFor = nullptr;
        XtVaGetValues(shell, XmNtitle, &title, XmNtransientFor, &transientFor, NULL);
        EXPECT_STREQ(title, "Record Length");
        EXPECT_EQ(transientFor, d.shell);

        // The star finds the widget at any depth; the names without it further down must be direct
        // children of rows.
        Widget rows = XtNameToWidget(shell, "*ScanRowColumn1");
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(child_names(rows),
                  (std::vector<std::string>{"ScanMessage", "ScanHeaderMessage",
                                            "FileHeaderMessage", "ScanText",
                                            "ScanHeaderText", "FileHeaderText"}));
        struct {
            const char *label, *field, *text;
        } const lines[] = {
            {"ScanMessage", "ScanText", "Scan width (including header):"},
            {"ScanHeaderMessage", "ScanHeaderText", "Scan header size (0 for none):"},
            {"FileHeaderMessage", "FileHeaderText", "File header size (0 for none):"},
        };
        for (const auto &line : lines) {
            SCOPED_TRACE(line.label);
            Widget label = XtNameToWidget(rows, line.label);
            Widget field = XtNameToWidget(rows, line.field);
            ASSERT_TRUE(label && field);
            EXPECT_EQ(text_of(label), line.text);
            EXPECT_EQ(alignment(label), XmALIGNMENT_END);
            EXPECT_TRUE(XmIsTextField(field));
            short columns = 0;
            XtVaGetValues(field, XmNcolumns, &columns, NULL);
            EXPECT_EQ(columns, 10);
            EXPECT_EQ(field_text(field), "") << "no pre-fill without a TALVEN file";
            // Each label stands on the line of its field, to its left.
            Position lx, ly, fx, fy;
            place(label, &lx, &ly);
            place(field, &fx, &fy);
            Dimension lw = 0, lh = 0, fh = 0;
            XtVaGetValues(label, XmNwidth, &lw, XmNheight, &lh, NULL);
            XtVaGetValues(field, XmNheight, &fh, NULL);
            EXPECT_LE(lx + lw, fx);
            // The two heights overlap if each begins above the other's end. A label at 10 to 30
            // and a field at 25 to 55 do: 25 < 30 and 10 < 55.
            EXPECT_LT(fy, ly + lh);
            EXPECT_LT(ly, fy + fh);
        }

        Widget cancel = XtNameToWidget(shell, "*CancelButton");
        Widget done = XtNameToWidget(shell, "*DoneButton");
        ASSERT_TRUE(cancel && done);
        EXPECT_EQ(text_of(cancel), "Cancel");
        EXPECT_EQ(text_of(done), "Ok");
        EXPECT_NE(user_data(cancel), nullptr);
        EXPECT_EQ(user_data(cancel), user_data(done)) << "both buttons carry the answer";
        press(cancel);
    });
    EXPECT_EQ(get_scansize(&d, 0), 0);
    EXPECT_TRUE(inspected);
    // Xt may put off the end of a destroy until event dispatch has returned, so events are handled
    // before the dialog is looked up.
    pump();
    EXPECT_EQ(widget("ScanDialog"), nullptr) << "destroyed once answered";
}

TEST(SwathDialog, ShowsOneLabelledField)
{
    draw &d = viewer();
    untouched_sizes();
    bool inspected = false;
    Responder r;
    r.on("SwathDialog", [&](Widget shell) {
        inspected = true;
        EXPECT_EQ(XtParent(shell), d.shell);
        EXPECT_TRUE(XtIsTransientShell(shell));
        Widget label = XtNameToWidget(shell, "*SwathMessage");
        Widget field = XtNameToWidget(shell, "*SwathText");
        ASSERT_TRUE(label && field);
        EXPECT_EQ(text_of(label), "Enter the swath width:");
        EXPECT_TRUE(XmIsTextField(field));
        EXPECT_EQ(field_text(field), "");
        Widget cancel = XtNameToWidget(shell, "*CancelButton");
        Widget done = XtNameToWidget(shell, "*DoneButton");
        ASSERT_TRUE(cancel && done);
        EXPECT_EQ(text_of(cancel), "Cancel");
        EXPECT_EQ(text_of(done), "Ok");
        EXPECT_NE(user_data(cancel), nullptr);
        press(cancel);
    });
    // get_swath gives its result through the global swath_width, so a Cancel shows here as that
    // value left unchanged.
    get_swath(&d);
    EXPECT_TRUE(inspected);
    EXPECT_EQ(swath_width, kUntouched);
    pump();
    EXPECT_EQ(widget("SwathDialog"), nullptr) << "destroyed once answered";
}

// One row for the scan-size dialog: the texts typed, whether Ok is refused, and the globals
// expected afterwards. A refused or cancelled row expects kUntouched in all four.
struct ScanAnswer {
    const char *scan, *header, *file;  // scan nullptr: Cancel
    bool refused;                      // Ok gives a message, the dialog stays
    int scansize, headsize, datasize, fileHeaderSize;
};

// Types into the dialog and presses Ok (or Cancel); when Ok is refused
// with a message, checks that the dialog is still up and then cancels it.
template <typename Fill>
void answer_or_cancel(Responder &r, const char *shellName, bool cancel, bool refused,
                        Fill fill)
{
    r.acknowledge_messages();
    // The handler runs after this function has returned, so its arguments are captured by value. r
    // is held by reference and must outlive the dialog call.
    r.on(shellName, [=, &r](Widget shell) {
        fill(shell);
        press_in(shell, cancel ? "CancelButton" : "DoneButton");
        // seen() holds the dialog and then the message, hence 2. The Cancel is needed for the
        // waiting call to return.
        if (refused) {
            EXPECT_EQ(r.seen().size(), 2u) << "a message says why";
            EXPECT_TRUE(XtIsRealized(shell)) << "the dialog stays for the fix";
            press_in(shell, "CancelButton");
        }
    });
}

TEST(ScanSizeDialog, OkStoresUsableSizesAndRefusesOthersWithAMessage)
{
    const int U = kUntouched;
    // An accepted row gives datasize as scan width less header, 1100 - 100 = 1000. The refused
    // ones cover text that is not a whole number ("2304xyz"), a header as long as the record,
    // negative sizes and a number beyond an int.
    const ScanAnswer cases[] = {
        {"1100", "100", "512", false, 1100, 100, 1000, 512},
        {" 2304 ", "", "", false, 2304, 0, 2304, 0},  // empty header sizes: none
        {nullptr, "100", "512", false, U, U, U, U},
        // Refused: nothing usable as a record; the sizes keep their values.
        {"", "", "", true, U, U, U, U},
        {"abc", "5", "7", true, U, U, U, U},
        {"0", "256", "0", true, U, U, U, U},
        {"-1100", "100", "0", true, U, U, U, U},
        {"2304xyz", "256", "", true, U, U, U, U},
        {"1000", "1000", "", true, U, U, U, U},
        {"1100", "-100", "", true, U, U, U, U},
        {"1100", "100", "x", true, U, U, U, U},
        {"99999999999", "100", "", true, U, U, U, U},
    };
    draw &d = viewer();
    for (const ScanAnswer &c : cases) {
        SCOPED_TRACE(c.scan ? c.scan : "Cancel");
        untouched_sizes();
        // A fresh Responder for each row, so the counts of seen() start from nothing.
        Responder r;
        answer_or_cancel(r, "ScanDialog", c.scan == nullptr, c.refused, [&](Widget shell) {
            // On Cancel a usable 999 is typed, so a dialog that stored its fields anyway would be
            // caught.
            type_text(XtNameToWidget(shell, "*ScanText"), c.scan ? c.scan : "999");
            type_text(XtNameToWidget(shell, "*ScanHeaderText"), c.header);
            type_text(XtNameToWidget(shell, "*FileHeaderText"), c.file);
        });
        bool accepted = c.scan != nullptr && !c.refused;
        EXPECT_EQ(get_scansize(&d, 0), accepted ? 1 : 0);
        EXPECT_EQ(r.seen().size(), c.refused ? 2u : 1u);
        if (c.refused) {
            EXPECT_EQ(r.seen()[1].dialogType, XmDIALOG_ERROR);
        }
        EXPECT_EQ(scansize, c.scansize);
        EXPECT_EQ(headsize, c.headsize);
        EXPECT_EQ(datasize, c.datasize);
        EXPECT_EQ(fileHeaderSize, c.fileHeaderSize);
        EXPECT_EQ(swath_width, kUntouched);
    }
}

TEST(SwathDialog, OkStoresAPositiveWidthAndRefusesOthersWithAMessage)
{
    struct {
        const char *typed;  // nullptr: Cancel
        bool refused;
        int swath;
    } const cases[] = {
        {"350", false, 350}, {nullptr, false, kUntouched}, {"", true, kUntouched},
        {"-20", true, kUntouched}, {"0", true, kUntouched}, {" 75m", true, kUntouched},
    };
    draw &d = viewer();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "Cancel");
        untouched_sizes();
        Responder r;
        answer_or_cancel(r, "SwathDialog", c.typed == nullptr, c.refused, [&](Widget shell) {
            // 123 is usable too, so only Cancel can keep it out of swath_width.
            type_text(XtNameToWidget(shell, "*SwathText"), c.typed ? c.typed : "123");
        });
        get_swath(&d);
        EXPECT_EQ(r.seen().size(), c.refused ? 2u : 1u);
        EXPECT_EQ(swath_width, c.swath);
        EXPECT_EQ(scansize, kUntouched);
    }
}

// Where a dialog stands relative to the main window when it is shown.
struct Placement {
    // Filled by placement_of: the members with s come from the main shell, those with d from the
    // dialog.
    Position sx, sy, dx, dy;
    Dimension sw, sh, dw, dh;
};

Placement placement_of(Widget dialog, Widget shell)
{
    Placement p{};
    XtVaGetValues(shell, XmNx, &p.sx, XmNy, &p.sy, XmNwidth, &p.sw, XmNheight, &p.sh, NULL);
    XtVaGetValues(dialog, XmNx, &p.dx, XmNy, &p.dy, XmNwidth, &p.dw, XmNheight, &p.dh, NULL);
    return p;
}

TEST(InputDialogs, OpenBesideTheMainDisplay)
{
    draw &d = viewer();
    // Move the main window away from the corner so that the sums matter.
    Position oldX = 0, oldY = 0;
    // Kept so that the main window can be put back at the end.
    XtVaGetValues(d.shell, XmNx, &oldX, XmNy, &oldY, NULL);
    XtVaSetValues(d.shell, XmNx, 100, XmNy, 60, NULL);
    pump();

    for (const char *name : {"ScanDialog", "SwathDialog"}) {
        SCOPED_TRACE(name);
        Placement p{};
        bool seen = false, beside = false;
        Responder r;
        r.on(name, [&](Widget shell) {
            seen = true;
            // Measured in the handler, while the dialog still exists; it is destroyed once it has
            // been answered.
            p = placement_of(shell, d.shell);
            beside = harness::placed_beside(d, shell);
            press_in(shell, "CancelButton");
        });
        if (std::string(name) == "ScanDialog")
            get_scansize(&d, 0);
        else
            get_swath(&d);
        // If the handler did not run, p is still all zeros, and the checks after this would say
        // nothing about the dialog.
        ASSERT_TRUE(seen);
        // Confirms that the move above took effect, so that the placement is judged away from the
        // corner.
        EXPECT_EQ(p.sx, 100);
        EXPECT_GT(p.dw, 0);
        EXPECT_TRUE(beside) << "the dialog is not beside the main display";
    }
    XtVaSetValues(d.shell, XmNx, oldX, XmNy, oldY, NULL);
    pump();
}

}  // namespace
