// The XTF side-scan pairs and the telemetry window in the real program,
// driven with xdotool: on a dual-frequency survey, Options, XTF Channels...
// lists both pairs and picking the second shows that pair's screen (read
// back with xwd and compared with the slow reading of the file's bytes);
// button 3 over an XTF screen fills the telemetry window without asking
// for a central longitude (the positions are in degrees). The survey is
// never written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/xtf_reference.h"
#include "e2e/desk.h"
#include "tools/mkfile/sonarwriter.h"
#include "zoom/zoom_reference.h"

using e2e::Box;
using e2e::Desk;
using e2e::Snapshot;

namespace {

const std::vector<std::string> kToFileType = {"Down", "Right"};
const char kChannelsTitle[] = "Quorvin XTF channels";
const char kTelemetryTitle[] = "Quorvin telemetry";
// Options: Go to Start, Go to Ping, Central Longitude, Port Altitude,
// Starboard Altitude, XTF Channels.
const int kOptionsXtfChannels = 5;

// Two pairs (low and high frequency) of 500 samples a side, 16 bits of
// which 12 are used: data_reducer 2, pad 6.
SonarFileOptions dual_frequency()
{
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.samples = 1000;
    o.pings = 1100;
    o.bitsPerPixel = 16;
    o.xtfPairs = 2;
    o.seed = 23;
    return o;
}

std::string picture_problems(const Snapshot &s, const std::vector<uint8_t> &want)
{
    if (s.width < 512 || s.pixels.size() < (size_t)s.width * 512)
        return "the window is " + std::to_string(s.width) + " wide";
    std::string out;
    int wrong = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            uint8_t w = want[(size_t)y * 512 + x];
            if (!s.shows_cell((size_t)y * s.width + x, w) && ++wrong <= 4)
                out += "(" + std::to_string(x) + "," + std::to_string(y) + ") shows " +
                       std::to_string(s.pixels[(size_t)y * s.width + x]) + ", expected " +
                       std::to_string(w) + "; ";
        }
    if (wrong)
        out += std::to_string(wrong) + " pixels differ";
    return out;
}

// The first screen of the pair whose port and starboard channels are
// descriptions `port` and `stbd`, with the shifts a first Read chooses.
std::vector<uint8_t> first_screen(const std::vector<unsigned char> &file, int port, int stbd,
                                  unsigned char black)
{
    std::vector<XtfRefPing> pings = xtf_ref_pings(file, port, stbd);
    int portShift = 0, stbdShift = 0, rows = 0;
    xtf_ref_default_shifts(file, pings, 0, &portShift, &stbdShift);
    return xtf_ref_screen(file, pings, 0, portShift, stbdShift, black, &rows);
}

void read_first_screen(Desk &desk, const std::string &path)
{
    ASSERT_TRUE(desk.retrieve(path));
    ASSERT_TRUE(desk.choose('f', kToFileType, "x"));
    desk.point_into_main();
    desk.keys({"ctrl+n"});
}

TEST(EndToEndXtfChannels, PickingTheSecondPairShowsIt)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    std::string path = desk.folder() + "/dual.xtf";
    std::string error;
    ASSERT_EQ(write_xtf(path.c_str(), dual_frequency(), &error), 0) << error;
    const std::string original = file_bytes(path);
    const std::vector<unsigned char> file(original.begin(), original.end());
    const unsigned char black = (unsigned char)desk.black();
    const std::vector<uint8_t> low = first_screen(file, 0, 1, black);
    const std::vector<uint8_t> high = first_screen(file, 2, 3, black);
    ASSERT_NE(low, high) << "the two pairs must show differently for the test to tell them apart";

    harness::RunResult r = desk.run([&] {
        read_first_screen(desk, path);
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) { return picture_problems(s, low); }),
                  "")
            << "the first pair, shown first";

        ASSERT_TRUE(desk.menu_entry("", 'o', kOptionsXtfChannels));
        ASSERT_TRUE(desk.wait_for("the channels dialog to take the keyboard", [&] {
            Box dialog = desk.top_level(kChannelsTitle);
            return dialog.id != 0 && desk.has_focus(dialog);
        }));
        // The list starts on the pair shown; Down moves to the second,
        // Return picks it.
        desk.keys({"Down", "Return"});
        ASSERT_TRUE(desk.wait_for("the channels dialog to close",
                                  [&] { return desk.top_level(kChannelsTitle).id == 0; }));
        EXPECT_EQ(
            desk.wait_for_display([&](const Snapshot &s) { return picture_problems(s, high); }),
            "")
            << "the second pair";

        // Back to the first pair.
        ASSERT_TRUE(desk.menu_entry("", 'o', kOptionsXtfChannels));
        ASSERT_TRUE(desk.wait_for("the channels dialog again", [&] {
            Box dialog = desk.top_level(kChannelsTitle);
            return dialog.id != 0 && desk.has_focus(dialog);
        }));
        desk.keys({"Up", "Return"});
        ASSERT_TRUE(desk.wait_for("the channels dialog to close again",
                                  [&] { return desk.top_level(kChannelsTitle).id == 0; }));
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) { return picture_problems(s, low); }),
                  "")
            << "the first pair again";
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
}

TEST(EndToEndXtfChannels, ButtonThreeFillsTheTelemetryWindowOfAnXtfPing)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    std::string path = desk.folder() + "/line.xtf";
    SonarFileOptions o = dual_frequency();
    o.xtfPairs = 1;
    ASSERT_EQ(write_xtf(path.c_str(), o), 0);
    const std::string original = file_bytes(path);

    harness::RunResult r = desk.run([&] {
        read_first_screen(desk, path);
        // Image, Display, Telemetry.
        ASSERT_TRUE(desk.open_menu('i'));
        desk.keys({"Down", "Down", "Right"});
        ASSERT_TRUE(desk.wait_for("the Display pane", [&] { return desk.posted_menus() >= 2; }));
        desk.keys({"Down", "Return"});
        ASSERT_TRUE(desk.wait_for("the telemetry window",
                                  [&] { return desk.top_level(kTelemetryTitle).id != 0; }));
        Box main = desk.main_window(), telem = desk.top_level(kTelemetryTitle);
        desk.xdotool({"windowmove", std::to_string(telem.id),
                      std::to_string(main.x + main.width + 20), "0"});
        ASSERT_TRUE(desk.wait_for("the telemetry window moved", [&] {
            return desk.top_level(kTelemetryTitle).x >= main.x + main.width;
        }));
        Snapshot empty = desk.dump_window(telem.id);
        ASSERT_FALSE(empty.pixels.empty());

        ASSERT_TRUE(desk.drag_on_display({{100, 50}, {102, 52}}, 3));
        Snapshot first;
        ASSERT_TRUE(desk.wait_for("the telemetry fields to fill", [&] {
            first = desk.dump_window(telem.id);
            return !first.pixels.empty() && first.pixels != empty.pixels;
        }));
        // Degrees: no central longitude is asked for.
        EXPECT_EQ(desk.top_level("ClonDialog").id, 0u);
        // Across the track, another ping: another read-out.
        ASSERT_TRUE(desk.drag_on_display({{400, 300}, {400, 301}}, 3));
        ASSERT_TRUE(desk.wait_for("the telemetry of another ping", [&] {
            Snapshot s = desk.dump_window(telem.id);
            return !s.pixels.empty() && s.pixels != first.pixels && s.pixels != empty.pixels;
        }));
        EXPECT_EQ(desk.top_level("ClonDialog").id, 0u);
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
}

}  // namespace
