// The central longitude entry and its dialog.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <Xm/TextF.h>

#include "harness/gui_harness.h"
#include "harness/placed.h"
#include "sonarfile/sonarfile.h"

using namespace harness;

namespace {

// Checks the central longitude from the zone arithmetic up to the stored value. One test calls
// getcentlon directly; the rest register a ClonDialog handler on a Responder and then press
// GetCentralLonButton, so the handler must exist before the press. By the time that press returns,
// the dialog has been answered and its effects can be checked. The dialog tests share the viewer's
// draw object, and the storing test requires its clon to be 0 on entry.
TEST(CentralLongitude, ZoneCentres)
{
    // Zones are 6 degrees wide: -122.4 lies between -126 and -120, so its centre is -123. An edge
    // belongs to the zone farther from zero (6 gives 9, -6 gives -9), while 0 goes west to -3, as
    // do NaN and infinity.
    struct {
        double lon;
        float centre;
    } const cases[] = {
        {-122.4, -123}, {10, 9},  {3, 3},     {5.9, 3},     {6, 9},   {0, -3},
        {-6, -9},       {-5.9, -3}, {179.9, 177}, {180, 183}, {0.001, 3}, {-180, -183},
        {NAN, -3},      {INFINITY, -3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(getcentlon(c.lon), c.centre) << c.lon;
    // Absurd longitudes give absurd centres, never an integer overflow.
    EXPECT_TRUE(std::isfinite(getcentlon(1e30)));
}

// Answers the dialog: types `text` (unless null) and presses Ok or Cancel.
void answer_clon(Responder &r, const char *text, bool ok, std::string *shownText)
{
    // The handler runs after this function has returned, so it captures by value; the string
    // behind shownText must outlive the press that opens the dialog.
    r.on("ClonDialog", [=](Widget dialog) {
        Widget field = XtNameToWidget(dialog, "*ClonText");
        char *initial = XmTextFieldGetString(field);
        *shownText = initial;
        // XmTextFieldGetString returns allocated memory that the caller frees, here after the
        // copy.
        XtFree(initial);
        EXPECT_FALSE(is_sensitive("GetCentralLonButton"));
        if (text)
            XmTextFieldSetString(field, const_cast<char *>(text));
        press(XtNameToWidget(dialog, ok ? "*DoneButton" : "*CancelButton"));
    });
}

TEST(CentralLongitude, DialogStoresTheZoneCentreAndShowsItNextTime)
{
    draw &d = viewer();
    ASSERT_EQ(d.clon, 0.0f);
    struct {
        const char *typed;
        bool ok;
        const char *shown;  // what the dialog showed when it opened
        float clon;         // afterwards
    } const steps[] = {
        {"-122.4", false, "0.0", 0.0f},    // Cancel keeps the value
        {"-122.4", true, "0.0", -123.0f},
        {nullptr, true, "-123.0", -123.0f},  // Ok on the shown value keeps it
        {"10", true, "-123.0", 9.0f},
    };
    // Order matters: each step opens on the value the previous one left, so -123.0 is shown only
    // after the second step stored it.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.typed ? s.typed : "(as shown)");
        Responder r;
        std::string shown;
        answer_clon(r, s.typed, s.ok, &shown);
        press("GetCentralLonButton");
        ASSERT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(shown, s.shown);
        EXPECT_EQ(d.clon, s.clon);
        EXPECT_TRUE(is_sensitive("GetCentralLonButton"));
        EXPECT_EQ(widget("ClonDialog"), nullptr);
    }
}

TEST(CentralLongitude, TextThatIsNoLongitudeIsRefusedAndTheDialogStays)
{
    draw &d = viewer();
    d.clon = 9.0f;
    for (const char *typed : {"garbage", "", "200", "-180.5", "nan", "0x10", "12 e"}) {
        SCOPED_TRACE(typed);
        Responder r;
        r.acknowledge_messages();
        bool stayed = false;
        r.on("ClonDialog", [&](Widget dialog) {
            XmTextFieldSetString(XtNameToWidget(dialog, "*ClonText"), const_cast<char *>(typed));
            press(XtNameToWidget(dialog, "*DoneButton"));
            // Sampled before Cancel, which would close the dialog and hide whether the refusal had
            // kept it open.
            stayed = XtIsRealized(dialog) && widget("ClonDialog") == dialog;
            press(XtNameToWidget(dialog, "*CancelButton"));
        });
        press("GetCentralLonButton");
        // The entry dialog comes first, then the message raised by Ok.
        ASSERT_EQ(r.seen().size(), 2u);
        EXPECT_EQ(r.seen()[1].shell, "MessageDialog");
        EXPECT_NE(r.seen()[1].text.find("longitude"), std::string::npos) << r.seen()[1].text;
        EXPECT_TRUE(stayed);
        EXPECT_EQ(d.clon, 9.0f);
    }
    d.clon = 0.0f;
}

TEST(CentralLongitude, DialogLayoutAndPlace)
{
    draw &d = viewer();
    Responder r;
    r.on("ClonDialog", [&](Widget dialog) {
        EXPECT_EQ(text_of(XtNameToWidget(dialog, "*ClonMessage")), "Enter the central longitude:");
        EXPECT_EQ(text_of(XtNameToWidget(dialog, "*CancelButton")), "Cancel");
        EXPECT_EQ(text_of(XtNameToWidget(dialog, "*DoneButton")), "Ok");
        EXPECT_TRUE(harness::placed_beside(d, dialog));
        press(XtNameToWidget(dialog, "*CancelButton"));
    });
    press("GetCentralLonButton");
    EXPECT_EQ(r.seen().size(), 1u);
}

}  // namespace
