// The trace window as a surveyor meets it: a file retrieved, Image,
// Display, Trace chosen from the keyboard twice, the two windows moved
// about the screen, each closed from its own File menu, then File, Quit.
// What the windows show is dumped with xwd.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "e2e/desk.h"
#include "tools/mkfile/sonarwriter.h"

using e2e::Box;
using e2e::Desk;
using e2e::Snapshot;

namespace {

const char kTraceTitle[] = "Quorvin trace";

// Whether pixel (x, y) of the 550 x 350 plot belongs to the frame: ticks
// 5 pixels long every 5 pixels down the left axis (y 25 to 320), the left
// axis at x 25, the bottom axis at y 325 and the right axis at x 525, all
// 2 pixels wide (covering the column or row before the centre line too),
// with no top line.
bool on_frame(int x, int y)
{
    bool tick = x >= 20 && x <= 24 && y >= 24 && y <= 320 && (y % 5 == 0 || y % 5 == 4);
    bool left = (x == 24 || x == 25) && y >= 25 && y <= 325;
    bool right = (x == 524 || x == 525) && y >= 25 && y <= 325;
    bool bottom = (y == 324 || y == 325) && x >= 24 && x <= 525;
    return tick || left || right || bottom;
}

// What is wrong with a dump of a trace window's plot: the frame in white
// (cell `white`) on one background colour, cell 90 pure red and the grey
// ramp of the viewer above cell 191.
std::string plot_problems(const Snapshot &s, int white)
{
    if (s.width != 550 || s.height != 350)
        return "the plot was not dumped";
    int background = s.pixels[100 * 550 + 300];
    if (background == white)
        return "the plot's background is white";
    std::string out;
    int wrong = 0;
    for (int y = 0; y < 350; y++) {
        for (int x = 0; x < 550; x++) {
            int want = on_frame(x, y) ? white : background;
            int got = s.pixels[(size_t)y * 550 + x];
            if (got != want && ++wrong <= 4)
                out += "(" + std::to_string(x) + ", " + std::to_string(y) + ") shows " +
                       std::to_string(got) + ", expected " + std::to_string(want) + "; ";
        }
    }
    if (wrong > 0)
        out += std::to_string(wrong) + " pixels differ; ";
    // A TrueColor window has no colormap; what it draws is in the
    // screen's own pixels.
    if (!s.indexed)
        return out;
    if (s.colours.size() != 256)
        return out + "the dump has no colormap";
    if (s.colours[90] != std::array<int, 3>{65535, 0, 0})
        out += "cell 90 is not pure red; ";
    for (int k = 0; k < 64; k++) {
        int level = (k == 63 ? 255 : 4 * k) * 257;
        if (s.colours[(size_t)(192 + k)] != std::array<int, 3>{level, level, level})
            out += "grey cell " + std::to_string(192 + k) + " is wrong; ";
    }
    return out;
}

// Image, Display, Trace from the keyboard: Trace is the third entry of the
// Display cascade, the third entry of the Image menu.
bool choose_trace(Desk &desk)
{
    if (!desk.open_menu('i'))
        return false;
    desk.keys({"Down", "Down", "Right"});
    if (!desk.wait_for("the Display cascade", [&] { return desk.posted_menus() >= 2; }))
        return false;
    desk.keys({"Down", "Down", "Return"});
    return desk.wait_for("menus to close", [&] { return desk.posted_menus() == 0; });
}

// The trace window that is not `other` (id 0: any), once it is mapped.
Box wait_for_trace(Desk &desk, Window other)
{
    Box found;
    desk.wait_for("a trace window", [&] {
        for (const Box &b : desk.top_levels(kTraceTitle))
            if (b.id != other)
                found = b;
        return found.id != 0;
    });
    return found;
}

// Moves a top-level window, as a user drags it by its title bar.
bool move_to(Desk &desk, const Box &b, int x, int y)
{
    desk.xdotool({"windowmove", std::to_string(b.id), std::to_string(x), std::to_string(y)});
    return desk.wait_for("the trace window to move", [&] {
        for (const Box &t : desk.top_levels(kTraceTitle))
            if (t.id == b.id)
                return t.x == x && t.y == y;
        return false;
    });
}

// The trace window `id` as it lies now (id 0 once it is gone).
Box trace_now(Desk &desk, Window id)
{
    for (const Box &t : desk.top_levels(kTraceTitle))
        if (t.id == id)
            return t;
    return {};
}

// File, Close of a trace window: the pointer onto its menu bar, the File
// menu by its mnemonic N (the first key may come before the toolkit has
// given the window the keyboard, so it is tried again), its one entry with
// Return.
bool close_trace(Desk &desk, Window id)
{
    Box b = trace_now(desk, id);
    if (b.id == 0) {
        ADD_FAILURE() << "no trace window to close";
        return false;
    }
    for (int attempt = 0; attempt < 4 && desk.posted_menus() == 0; attempt++) {
        desk.xdotool({"mousemove", std::to_string(b.x + b.width / 2), std::to_string(b.y + 15)});
        desk.xdotool({"keydown", "alt", "key", "n", "keyup", "alt"});
        desk.poll([&] { return desk.posted_menus() > 0; }, 5);
    }
    if (!desk.wait_for("the trace window's File menu", [&] { return desk.posted_menus() == 1; }))
        return false;
    desk.keys({"Return"});
    return desk.wait_for("the trace window to close", [&] {
        return trace_now(desk, id).id == 0 && desk.posted_menus() == 0;
    });
}

TEST(EndToEnd, TraceWindowsOpenFromTheMenusShowTheirFrameAndCloseOneByOne)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o;
    o.pings = 64;
    std::string path = desk.folder() + "/survey.tlv";
    std::string err;
    ASSERT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    int white = -1;

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(choose_trace(desk));
        Box first = wait_for_trace(desk, 0);
        ASSERT_NE(first.id, 0u);
        Box plot = desk.window_inside(first, 550, 350);
        ASSERT_NE(plot.id, 0u);
        Snapshot s = desk.dump_window(plot);
        ASSERT_EQ(s.width, 550);
        white = s.pixels[200 * 550 + 25]; // on the left axis
        EXPECT_NE(white, (int)desk.black());
        EXPECT_EQ(white, (int)desk.white());
        if (s.indexed) {
            EXPECT_EQ(s.colours[(size_t)white], (std::array<int, 3>{65535, 65535, 65535}));
        }
        EXPECT_EQ(plot_problems(s, white), "");

        // Out of the way of the main window's menus, then a second one.
        ASSERT_TRUE(move_to(desk, first, 600, 0));
        ASSERT_TRUE(choose_trace(desk));
        Box second = wait_for_trace(desk, first.id);
        ASSERT_NE(second.id, 0u);
        EXPECT_EQ(plot_problems(desk.dump_window(desk.window_inside(second, 550, 350)), white),
                  "");

        // The second laid over the first and closed: the first shows its
        // frame again, and stays.
        ASSERT_TRUE(move_to(desk, second, 600, 0));
        ASSERT_TRUE(close_trace(desk, second.id));
        std::vector<Box> left = desk.top_levels(kTraceTitle);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].id, first.id);
        std::string problems;
        desk.wait_for("the first plot's frame back", [&] {
            problems = plot_problems(desk.dump_window(desk.window_inside(left[0], 550, 350)),
                                     white);
            return problems.empty();
        });
        EXPECT_EQ(problems, "");

        ASSERT_TRUE(close_trace(desk, first.id));
        EXPECT_TRUE(desk.top_levels(kTraceTitle).empty());
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    // No screen was read, so Exit has nothing to release or report.
    EXPECT_EQ(r.out, "");
}

}  // namespace
