// Window placement without an X server: scenes of rectangles and where a
// new window goes in each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/placement.h"

namespace {

const Rect kScreen{0, 0, 1280, 1024};
// The main window at the top-left corner as the viewer opens it without a
// window manager, and its 512 x 512 display.
const Rect kMain{0, 0, 522, 594};
const Rect kDisplay{5, 77, 512, 512};
const int G = kPlacementGap;

struct Case {
    std::string what;
    PlacementScene scene;
    int width, height;
    Point expected;
};

TEST(Placement, WindowsGoBesideWhatTheyBelongTo)
{
    const Rect zoom{522 + G, 0, 408, 372};
    const std::vector<Case> cases = {
        {"right of the main window, level with its top",
         {kScreen, kDisplay, kMain, {kMain}}, 408, 372, {522 + G, 0}},
        {"right of the main window, below the zoom window already there",
         {kScreen, kDisplay, kMain, {kMain, zoom}}, 246, 440, {522 + G, 384}},
        {"below the main window when its right leaves too little room",
         {kScreen, {705, 77, 512, 512}, {700, 0, 522, 594}, {{700, 0, 522, 594}}}, 300, 200,
         {700, 594 + G}},
        {"a dialog about the zoom window to the zoom window's right",
         {kScreen, kDisplay, zoom, {kMain, zoom}}, 300, 180, {522 + G + 408 + G, 0}},
        {"a dialog about a zoom window at the right edge below it",
         {kScreen, kDisplay, {872, 0, 408, 372}, {kMain, {872, 0, 408, 372}}}, 300, 180,
         {872, 372 + G}},
        {"the main window moved right and down: still to its right",
         {kScreen, {205, 177, 512, 512}, {200, 100, 522, 594}, {{200, 100, 522, 594}}}, 400,
         300, {722 + G, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(place_window(c.scene, c.width, c.height), c.expected);
    }
}

// Whatever the scene, the window ends wholly on the screen and off the
// main display whenever the screen has room for that.
TEST(Placement, WhollyOnScreenAndNeverOverTheDisplay)
{
    const Rect smallScreen{0, 0, 800, 600};
    const std::vector<Case> cases = {
        {"a small screen: the only room left of the display is below-right",
         {smallScreen, {5, 77, 512, 512}, {0, 0, 522, 594}, {{0, 0, 522, 594}}}, 270, 200, {}},
        {"the main window at the bottom-right corner",
         {kScreen, {763, 507, 512, 512}, {758, 430, 522, 594}, {{758, 430, 522, 594}}}, 408,
         372, {}},
        {"a screen full of viewer windows",
         {kScreen, kDisplay, kMain,
          {kMain, {530, 0, 750, 500}, {530, 500, 750, 524}, {0, 600, 530, 424}}}, 300, 200, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Point p = place_window(c.scene, c.width, c.height);
        Rect r{p.x, p.y, c.width, c.height};
        EXPECT_GE(r.x, c.scene.screen.x);
        EXPECT_GE(r.y, c.scene.screen.y);
        EXPECT_LE(r.x + r.width, c.scene.screen.x + c.scene.screen.width);
        EXPECT_LE(r.y + r.height, c.scene.screen.y + c.scene.screen.height);
        EXPECT_EQ(overlap_area(r, c.scene.display), 0) << "at " << p.x << "," << p.y;
    }
}

TEST(Placement, CoversLeastWhenNothingIsFree)
{
    // The display fills the screen but for a strip 100 pixels wide at the
    // right: a window 300 wide covers the least of it against the edge.
    PlacementScene s{{0, 0, 1000, 800}, {0, 0, 900, 800}, {0, 0, 900, 800}, {}};
    EXPECT_EQ(place_window(s, 300, 200), (Point{700, 0}));
    // A window larger than the screen starts at its corner.
    EXPECT_EQ(place_window(s, 1200, 900), (Point{0, 0}));
}

TEST(Placement, KeepOnScreenMovesTheLeast)
{
    const struct {
        Point in;
        int w, h;
        Point out;
    } cases[] = {
        {{100, 100}, 50, 50, {100, 100}},
        {{1250, 1000}, 100, 100, {1180, 924}},
        {{-30, -17}, 100, 100, {0, 0}},
        {{500, 500}, 2000, 100, {0, 500}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keep_on_screen(kScreen, c.in, c.w, c.h), c.out);
}

TEST(Placement, OverlapArea)
{
    EXPECT_EQ(overlap_area({0, 0, 10, 10}, {5, 5, 10, 10}), 25);
    EXPECT_EQ(overlap_area({0, 0, 10, 10}, {10, 0, 10, 10}), 0);
    EXPECT_EQ(overlap_area({0, 0, 10, 10}, {2, 2, 3, 3}), 9);
    EXPECT_EQ(overlap_area({0, 0, 10, 10}, {20, 20, 3, 3}), 0);
}

} // namespace
