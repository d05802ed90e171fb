// File-type entries and the bit-shift Show/Hide entries switch the menus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Xm/Scale.h>

#include "harness/gui_harness.h"

using namespace harness;

namespace {

const char *const kHeaderFeatures[] = {
    "FeatureRemoveButton", "PortAltButton", "StbdAltButton", "ZoomPortAltButton",
    "ZoomStbdAltButton", "ZoomWriteAlts", "ZoomCorrectAltButton", "TelemetryButton",
};
const char *const kOnEntries[] = {"PortAltOnButton", "StbdAltOnButton",
                                  "ZoomPortAltOnButton", "ZoomStbdAltOnButton"};
const char *const kOffEntries[] = {"PortAltOffButton", "StbdAltOffButton",
                                   "ZoomPortAltOffButton", "ZoomStbdAltOffButton"};
const char *const kScaleWidgets[] = {"PortBitShiftFrame", "PortBitShiftScale",
                                     "StbdBitShiftFrame", "StbdBitShiftScale"};

// Puts the altitude entries into the trace-on state: On insensitive, Off
// sensitive, as the altitude menus leave them while a trace is drawn.
void traces_on()
{
    for (const char *n : kOnEntries)
        XtSetSensitive(require(n), False);
    for (const char *n : kOffEntries)
        XtSetSensitive(require(n), True);
}

void expect_all(const char *const *names, size_t count, bool sensitive)
{
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(is_sensitive(names[i]), sensitive) << names[i];
}

struct TypeCase {
    const char *button;
    int fileType;
    bool headerFeatures;  // telemetry, altitude cascades, feature removal
    bool bitShifter;      // "BitShiftButton"
    bool resetsAltitude;  // altitude entries back to trace-off
    bool hidesScales;
};

void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << c.button;
}

class FileTypeEntry : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FileTypeEntry, SetsTypeAndSwitchesMenus)
{
    const TypeCase &c = GetParam();
    draw &d = viewer();
    traces_on();
    press("BitShiftShow");  // scales up, Show insensitive, Hide sensitive
    ASSERT_TRUE(is_managed("PortBitShiftScale"));

    press(c.button);
    EXPECT_EQ(d.fileType, c.fileType);
    expect_all(kHeaderFeatures, 8, c.headerFeatures);
    EXPECT_EQ(is_sensitive("BitShiftButton"), c.bitShifter);
    // Reset types put On back to sensitive and Off to insensitive; TALVEN
    // and XTF leave the traces' entries as they were (on).
    expect_all(kOnEntries, 4, c.resetsAltitude);
    expect_all(kOffEntries, 4, !c.resetsAltitude);
    for (const char *n : kScaleWidgets)
        EXPECT_EQ(is_managed(n), !c.hidesScales) << n;
    // Show and Hide keep their state: the scales come back only after Hide.
    EXPECT_FALSE(is_sensitive("BitShiftShow"));
    EXPECT_TRUE(is_sensitive("BitShiftHide"));
    press("BitShiftHide");
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, FileTypeEntry,
    ::testing::Values(TypeCase{"QmipsButton", FT_QMIPS, false, true, true, false},
                      TypeCase{"VornButton", FT_TALVEN, true, false, false, true},
                      TypeCase{"RasterButton", FT_RASTER, false, false, true, true},
                      TypeCase{"XtfButton", FT_XTF, true, true, false, false},
                      TypeCase{"UndefinedButton", FT_UNDEFINED, false, false, true, true}),
    [](const ::testing::TestParamInfo<TypeCase> &info) {
        return std::string(info.param.button);
    });

TEST(FileTypeEntry, BeforeAnyChoiceHeaderFeaturesAreAvailable)
{
    EXPECT_EQ(viewer().fileType, FT_NONE);
    expect_all(kHeaderFeatures, 8, true);
    expect_all(kOnEntries, 4, true);
    expect_all(kOffEntries, 4, false);
}

TEST(FileTypeEntry, ChoosingQmipsTwiceChangesNothingTheSecondTime)
{
    press("QmipsButton");
    std::vector<bool> first;
    const char *watched[] = {"BitShiftButton", "TelemetryButton", "PortAltOnButton",
                             "PortAltOffButton", "FeatureRemoveButton", "ZoomWriteAlts"};
    for (const char *n : watched)
        first.push_back(is_sensitive(n));
    press("QmipsButton");
    for (size_t i = 0; i < first.size(); i++)
        EXPECT_EQ(is_sensitive(watched[i]), first[i]) << watched[i];
    EXPECT_EQ(viewer().fileType, FT_QMIPS);
    // QMIPS offers the bit shifter but does not show the scales.
    EXPECT_FALSE(is_managed("PortBitShiftFrame"));
}

TEST(FileTypeEntry, TalvenThenQmipsNeedsHideBeforeShow)
{
    press("QmipsButton");
    press("BitShiftShow");
    press("VornButton");
    EXPECT_FALSE(is_managed("StbdBitShiftFrame"));
    EXPECT_FALSE(is_sensitive("BitShiftButton"));
    press("QmipsButton");
    EXPECT_TRUE(is_sensitive("BitShiftButton"));
    EXPECT_FALSE(is_sensitive("BitShiftShow"));
    press("BitShiftHide");
    press("BitShiftShow");
    EXPECT_TRUE(is_managed("StbdBitShiftFrame"));
    press("BitShiftHide");
}

TEST(BitShifter, ShowManagesScalesAndHideUnmanagesThem)
{
    press("QmipsButton");
    press("BitShiftShow");
    for (const char *n : kScaleWidgets)
        EXPECT_TRUE(is_managed(n)) << n;
    EXPECT_FALSE(is_sensitive("BitShiftShow"));
    EXPECT_TRUE(is_sensitive("BitShiftHide"));
    pump();
    // The scales sit below the display, starboard at the left.
    Position stbdX = 0, portX = 0, stbdY = 0;
    XtVaGetValues(require("StbdBitShiftFrame"), XmNx, &stbdX, XmNy, &stbdY, NULL);
    XtVaGetValues(require("PortBitShiftFrame"), XmNx, &portX, NULL);
    Position frameY = 0;
    Dimension frameH = 0;
    XtVaGetValues(require("drawFrame"), XmNy, &frameY, XmNheight, &frameH, NULL);
    EXPECT_LT(stbdX, portX);
    EXPECT_GE(stbdY, frameY + frameH);

    // The scales keep their values while hidden.
    XmScaleSetValue(require("PortBitShiftScale"), 7);
    press("BitShiftHide");
    for (const char *n : kScaleWidgets)
        EXPECT_FALSE(is_managed(n)) << n;
    EXPECT_TRUE(is_sensitive("BitShiftShow"));
    EXPECT_FALSE(is_sensitive("BitShiftHide"));
    int value = 0;
    XmScaleGetValue(require("PortBitShiftScale"), &value);
    EXPECT_EQ(value, 7);
}

}  // namespace
