// Where a pointer position of the zoom window lies in the file, where a
// contact shows on the screen and in the zoom image, and the checks and
// texts of the contacts window, without a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/marking.h"

namespace {

// A zoom of 20 samples from sample 10 across 10 pings from ping 50.
const ZoomGeometry kZoom{20, 10, 10, 50};

TEST(ContactMarking, ZoomPixelToSample)
{
    struct {
        int magnify, x, y;
        long long ping, sample;
    } const cases[] = {
        {1, 0, 0, 50, 10},   {1, 19, 9, 59, 29},  {2, 0, 0, 50, 10},  {2, 1, 1, 50, 10},
        {2, 2, 3, 51, 11},   {4, 39, 39, 59, 19}, {0, 5, 5, 55, 15},  // magnify 0 counts as 1
    };
    for (const auto &c : cases) {
        SamplePoint p = zoom_sample_at(kZoom, c.magnify, c.x, c.y);
        EXPECT_EQ(p.ping, c.ping) << c.magnify << " " << c.x << "," << c.y;
        EXPECT_EQ(p.sample, c.sample) << c.magnify << " " << c.x << "," << c.y;
    }
    // A zoom reaching into the left band: samples below 0, not rounded
    // towards 0 (which would put two pixels on sample 0).
    ZoomGeometry band{20, 10, -6, 0};
    EXPECT_EQ(zoom_sample_at(band, 2, 0, 0).sample, -6);
    EXPECT_EQ(zoom_sample_at(band, 2, 11, 0).sample, -1);
    EXPECT_EQ(zoom_sample_at(band, 2, 12, 0).sample, 0);
}

// Every pixel of the magnified zoom maps to a sample whose cross sits in
// that pixel's own block: marking and markers agree.
TEST(ContactMarking, MarkedSampleShowsWhereItWasMarked)
{
    for (int magnify : {1, 2, 3, 6}) {
        for (int y = 0; y < kZoom.height * magnify; y++)
            for (int x = 0; x < kZoom.width * magnify; x++) {
                SamplePoint s = zoom_sample_at(kZoom, magnify, x, y);
                PicturePoint p;
                ASSERT_TRUE(contact_in_zoom(s.ping, s.sample, kZoom, magnify, &p));
                ASSERT_EQ(p.x / magnify, x / magnify);
                ASSERT_EQ(p.y / magnify, y / magnify);
            }
    }
}

TEST(ContactMarking, ContactsOutsideTheZoomHaveNoCross)
{
    PicturePoint p;
    EXPECT_TRUE(contact_in_zoom(50, 10, kZoom, 2, &p));
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 1);
    EXPECT_TRUE(contact_in_zoom(59, 29, kZoom, 1, &p));
    EXPECT_EQ(p.x, 19);
    EXPECT_EQ(p.y, 9);
    EXPECT_FALSE(contact_in_zoom(60, 10, kZoom, 1, &p));  // the ping after the last
    EXPECT_FALSE(contact_in_zoom(49, 10, kZoom, 1, &p));
    EXPECT_FALSE(contact_in_zoom(50, 30, kZoom, 1, &p));  // the sample after the last
    EXPECT_FALSE(contact_in_zoom(50, 9, kZoom, 1, &p));
    EXPECT_FALSE(contact_in_zoom(50, 10, ZoomGeometry{0, 0, 0, 0}, 1, &p));
}

TEST(ContactMarking, ClickMarksTheSpotDragMarksTheMiddle)
{
    // Moved less than the slop: the press's sample, whatever the release.
    MarkedArea spot = marked_area(kZoom, 1, 4, 5, 4 + kDragSlop - 1, 5 - (kDragSlop - 1));
    EXPECT_FALSE(spot.dragged);
    EXPECT_EQ(spot.point.ping, 55);
    EXPECT_EQ(spot.point.sample, 14);
    EXPECT_EQ(spot.first.ping, 55);
    EXPECT_EQ(spot.last.sample, 14);

    // Dragged up and to the left: the same rectangle as down and right,
    // corners lowest first, the middle rounded down.
    MarkedArea drag = marked_area(kZoom, 1, 15, 8, 2, 1);
    EXPECT_TRUE(drag.dragged);
    EXPECT_EQ(drag.first.ping, 51);
    EXPECT_EQ(drag.first.sample, 12);
    EXPECT_EQ(drag.last.ping, 58);
    EXPECT_EQ(drag.last.sample, 25);
    EXPECT_EQ(drag.point.ping, 54);    // (51 + 58) / 2
    EXPECT_EQ(drag.point.sample, 18);  // (12 + 25) / 2

    // Only across, or only along, is a drag too.
    EXPECT_TRUE(marked_area(kZoom, 1, 0, 0, kDragSlop, 0).dragged);
    EXPECT_TRUE(marked_area(kZoom, 1, 0, 0, 0, kDragSlop).dragged);
}

TEST(ContactMarking, ContactOnTheScreen)
{
    struct {
        long long ping, sample, top;
        int pings, reducer, pad;
        bool shown;
        int x, y;
    } const cases[] = {
        {100, 0, 100, 1024, 2, 0, true, 0, 0},
        {101, 1, 100, 1024, 2, 0, true, 0, 0},       // the ping and sample not shown: their row and column
        {1123, 1023, 100, 1024, 2, 0, true, 511, 511},
        {1124, 0, 100, 1024, 2, 0, false, 0, 0},     // the next screen
        {99, 0, 100, 1024, 2, 0, false, 0, 0},       // the screen before
        {150, 0, 100, 40, 2, 0, false, 0, 0},        // below the last ping of a short screen
        {139, 0, 100, 40, 2, 0, true, 0, 19},
        {0, 499, 0, 512, 1, 6, true, 505, 0},        // 500 samples between 6-column bands
        {0, 506, 0, 512, 1, 6, false, 0, 0},         // past the 512 columns
        {0, -1, 0, 512, 1, 6, false, 0, 0},
        {0, 0, 0, 512, 0, 6, false, 0, 0},           // no screen read
    };
    for (const auto &c : cases) {
        PicturePoint p{-7, -7};
        bool shown = contact_on_screen(c.ping, c.sample, c.top, c.pings, c.reducer, c.pad, &p);
        EXPECT_EQ(shown, c.shown) << c.ping << "/" << c.sample;
        if (shown && c.shown) {
            EXPECT_EQ(p.x, c.x) << c.ping << "/" << c.sample;
            EXPECT_EQ(p.y, c.y) << c.ping << "/" << c.sample;
        }
    }
}

TEST(ContactMarking, CrossIsTwoLinesThroughItsCentre)
{
    std::vector<MarkerLine> lines = marker_lines(PicturePoint{10, 20});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].x1, 10 - kMarkerArm);
    EXPECT_EQ(lines[0].x2, 10 + kMarkerArm);
    EXPECT_EQ(lines[0].y1, 20);
    EXPECT_EQ(lines[0].y2, 20);
    EXPECT_EQ(lines[1].x1, 10);
    EXPECT_EQ(lines[1].x2, 10);
    EXPECT_EQ(lines[1].y1, 20 - kMarkerArm);
    EXPECT_EQ(lines[1].y2, 20 + kMarkerArm);
}

Contact named(const std::string &name, long long ping = 0, long long sample = 0)
{
    Contact c;
    c.name = name;
    c.ping = ping;
    c.sample = sample;
    return c;
}

TEST(ContactMarking, NamesMustBeGivenAndUnique)
{
    std::vector<Contact> list = {named("C001"), named("wreck, north"), named("C003")};
    struct {
        std::string name;
        long long self;
        bool ok;
    } const cases[] = {
        {"C002", -1, true},      {"C001", -1, false},        {" C001 ", -1, false},
        {"C001", 0, true},       {"C001", 2, false},         {"c001", -1, true},
        {"", -1, false},         {"  \t", -1, false},        {"wreck, north", -1, false},
        {"wreck, north", 1, true},
    };
    for (const auto &c : cases) {
        std::string problem = contact_name_problem(c.name, list, c.self);
        EXPECT_EQ(problem.empty(), c.ok) << "'" << c.name << "' self " << c.self << ": " << problem;
    }
    EXPECT_NE(contact_name_problem("C001", list, -1).find("\"C001\""), std::string::npos);
    EXPECT_EQ(contact_name_trimmed("  boulder 3\t"), "boulder 3");
}

TEST(ContactMarking, WindowListsByPingThenSampleThenName)
{
    std::vector<Contact> list = {named("b", 30, 5), named("a", 10, 7), named("c", 30, 5),
                                 named("d", 30, 2), named("e", 5, 900)};
    std::vector<size_t> order = contacts_by_ping(list);
    std::vector<std::string> names;
    for (size_t i : order)
        names.push_back(list[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"e", "a", "d", "b", "c"}));
}

TEST(ContactMarking, RowShowsDashesWhereTheFileHasNoValue)
{
    Contact c = named("C001", 1234, 600);
    c.side = ContactSide::Starboard;
    std::string bare = contact_row_text(c);
    EXPECT_NE(bare.find("C001"), std::string::npos);
    EXPECT_NE(bare.find("1234"), std::string::npos);
    EXPECT_NE(bare.find("starboard"), std::string::npos);
    EXPECT_EQ(bare.find("."), std::string::npos) << bare;

    c.slantRange = 45.25;
    c.latitude = 50.12345678;
    c.longitude = -4.5;
    std::string full = contact_row_text(c);
    EXPECT_NE(full.find("45.2"), std::string::npos) << full;
    EXPECT_NE(full.find("50.1234568"), std::string::npos) << full;
    EXPECT_NE(full.find("-4.5000000"), std::string::npos) << full;
    // The columns stand under the heading's.
    EXPECT_EQ(contact_row_heading().find("Ping") + 4, full.find("1234") + 4);
}

TEST(ContactMarking, ReadoutSaysWhatTheSampleHas)
{
    EXPECT_EQ(marking_readout(nullptr, 77), "Ping 77  no sample here");
    Contact c = named("", 77, 3);
    EXPECT_EQ(marking_readout(&c, 77), "Ping 77  port");
    c.slantRange = 12.34;
    c.latitude = 1.5;
    c.longitude = -2.25;
    EXPECT_EQ(marking_readout(&c, 77), "Ping 77  port  slant 12.3 m  1.5000000 -2.2500000");
}

TEST(ContactMarking, ReadOnlyMessageNamesTheBadLine)
{
    std::string bad = contacts_read_only_text("/s/a.contacts.csv", 7, "the ping \"x\" is not a number");
    EXPECT_NE(bad.find("/s/a.contacts.csv"), std::string::npos) << bad;
    EXPECT_NE(bad.find("line 7: the ping \"x\" is not a number"), std::string::npos) << bad;
    // A list that could not be opened at all has no line to name.
    std::string unopened = contacts_read_only_text("/s/a.contacts.csv", 0, "permission denied");
    EXPECT_EQ(unopened.find("line"), std::string::npos) << unopened;
    EXPECT_NE(unopened.find("permission denied"), std::string::npos) << unopened;
}

TEST(ContactMarking, GoToCentresTheContact)
{
    EXPECT_EQ(screen_top_for(1000, 2), 1000 - 512);
    EXPECT_EQ(screen_top_for(100, 2), 0);
    EXPECT_EQ(screen_top_for(256, 1), 0);

    struct {
        int x, y, x0, y0, x1, y1;
    } const cases[] = {
        {100, 200, 84, 184, 115, 215},
        {3, 2, 0, 0, 31, 31},        // moved in from the top-left corner
        {511, 510, 480, 480, 511, 511},
    };
    for (const auto &c : cases) {
        ScreenRect r = zoom_rect_around(PicturePoint{c.x, c.y}, 16);
        EXPECT_EQ(r.x0, c.x0);
        EXPECT_EQ(r.y0, c.y0);
        EXPECT_EQ(r.x1, c.x1);
        EXPECT_EQ(r.y1, c.y1);
        EXPECT_GE(c.x, r.x0);
        EXPECT_LE(c.x, r.x1);
    }
}

}  // namespace
