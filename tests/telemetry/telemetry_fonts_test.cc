// The telemetry window must be readable: every label and the widest value
// each field can show lie wholly inside what the user sees of the widget,
// with the fonts the X server actually gave. The labels are drawn over the
// right-hand part of the first column's fields (their fixed places
// overlap), so a field's visible width ends where the next label begins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Xm/Label.h>
#include <Xm/Text.h>

#include "harness/gui_harness.h"

using namespace harness;

namespace {

struct Geometry {
    Position x = 0, y = 0;
    Dimension width = 0, height = 0, shadow = 0, highlight = 0, marginWidth = 0,
              marginHeight = 0;
};

Geometry geometry_of(Widget w)
{
    Geometry g;
    XtVaGetValues(w, XmNx, &g.x, XmNy, &g.y, XmNwidth, &g.width, XmNheight, &g.height,
                  XmNshadowThickness, &g.shadow, XmNhighlightThickness, &g.highlight,
                  XmNmarginWidth, &g.marginWidth, XmNmarginHeight, &g.marginHeight, NULL);
    return g;
}

const char *const kLabels[] = {
    "TelemPingLabel",      "TelemLatLonLabel",     "TelemTimeLabel",   "TelemPitchLabel",
    "TelemSwathLabel",     "TelemRangeLabel",      "TelemRollLabel",   "TelemAngleLabel",
    "TelemAltLabel",       "TelemPixelLabel",      "TelemBearingLabel", "TelemFishDepthLabel",
    "TelemTotalDepthLabel", "TelemSlantRangeLabel", "TelemTemperatureLabel",
};

// The widest text each field shows in use: the read-out's formats filled
// with their widest digits (a ping number of seven digits, depths and
// ranges below 10 km, angles of three digits with a sign).
struct Widest {
    const char *field;
    const char *text;
};
const Widest kWidest[] = {
    {"TelemPing", "9999999"},
    {"TelemTime", "12/31/99 23:59:59"},
    {"TelemLatLon", "-89d 59.99N -179d 59.99W"},
    {"TelemPitch", "-180.0"},
    {"TelemSwath", "50000"},
    {"TelemRoll", "-180.0"},
    {"TelemRange", "99999"},
    {"TelemAngle", " 90.0"},
    {"TelemAlt", "9999.9"},
    {"TelemPixel", "  255"},
    {"TelemBearing", "359.9"},
    {"TelemFishDepth", "9999.9"},
    {"TelemTotalDepth", "9999.9"},
    {"TelemSlantRange", "9999.9"},
    {"TelemTemperature", " -40.0"},
};

class TelemetryFonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        viewer();
        press("TelemetryButton");
        pump();
        board = require("TelemBoard");
    }
    void TearDown() override
    {
        if (Widget close = widget("TelemClose"))
            press(close);
        pump();
    }
    Widget board = nullptr;
};

TEST_F(TelemetryFonts, EveryLabelIsWhollyInsideItsWidget)
{
    ASSERT_NE(board, nullptr);
    for (const char *name : kLabels) {
        SCOPED_TRACE(name);
        Widget w = require(name);
        ASSERT_NE(w, nullptr);
        Geometry g = geometry_of(w);
        XmString label = nullptr;
        XmFontList fonts = nullptr;
        Dimension left = 0, right = 0, top = 0, bottom = 0;
        XtVaGetValues(w, XmNlabelString, &label, XmNfontList, &fonts, XmNmarginLeft, &left,
                      XmNmarginRight, &right, XmNmarginTop, &top, XmNmarginBottom, &bottom,
                      NULL);
        ASSERT_NE(label, nullptr);
        int frame = g.shadow + g.highlight;
        int roomWide = (int)g.width - 2 * (frame + g.marginWidth) - left - right;
        int roomHigh = (int)g.height - 2 * (frame + g.marginHeight) - top - bottom;
        EXPECT_EQ(g.width, 70);
        EXPECT_EQ(g.height, 30);
        EXPECT_LE((int)XmStringWidth(fonts, label), roomWide);
        EXPECT_LE((int)XmStringHeight(fonts, label), roomHigh);
        XmStringFree(label);
    }
}

TEST_F(TelemetryFonts, TheWidestValueOfEveryFieldIsWhollyVisible)
{
    ASSERT_NE(board, nullptr);
    std::vector<Geometry> labels;
    for (const char *name : kLabels)
        labels.push_back(geometry_of(require(name)));
    for (const Widest &c : kWidest) {
        SCOPED_TRACE(c.field);
        Widget w = require(c.field);
        ASSERT_NE(w, nullptr);
        Geometry g = geometry_of(w);
        EXPECT_EQ(g.height, 30);
        // What is not covered by a label to the right on the same row.
        int visibleRight = g.x + g.width;
        for (const Geometry &l : labels)
            if (l.y == g.y && l.x > g.x && l.x < visibleRight)
                visibleRight = l.x;
        int frame = g.shadow + g.highlight;

        XmTextSetString(w, const_cast<char *>(c.text));
        pump();
        XmTextPosition end = XmTextGetLastPosition(w);
        Position startX = 0, endX = 0, baseline = 0, y = 0;
        ASSERT_TRUE(XmTextPosToXY(w, 0, &startX, &baseline));
        ASSERT_TRUE(XmTextPosToXY(w, end, &endX, &y));
        EXPECT_EQ(XmTextGetTopCharacter(w), 0) << "scrolled: the start is hidden";
        EXPECT_GE(startX, frame);
        EXPECT_LE(g.x + endX, visibleRight - frame) << "the text ends past what is visible";

        // The line: ascent and descent of the field's font around the
        // baseline, inside the frame.
        XmFontList fonts = nullptr;
        XtVaGetValues(w, XmNfontList, &fonts, NULL);
        XmString probe = XmStringCreateLocalized(const_cast<char *>("Ag"));
        int lineHigh = XmStringHeight(fonts, probe);
        int ascent = XmStringBaseline(fonts, probe);
        XmStringFree(probe);
        EXPECT_GE(baseline - ascent, frame) << "the top of the text is cut";
        EXPECT_LE(baseline - ascent + lineHigh, (int)g.height - frame)
            << "the bottom of the text is cut";
    }
}

}  // namespace
