// The contrast tools of the real program, reached as a surveyor reaches
// them: Image, Brighten, Equalize and Stretch, and Image, Flip Grey Scale,
// chosen from the keyboard. The display is dumped with xwd and compared,
// pixel by pixel and colour cell by colour cell, with what the file's
// bytes say it must show.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/reference.h"
#include "e2e/desk.h"
#include "enhance/expected.h"
#include "tools/mkfile/sonarwriter.h"
#include "zoom/zoom_reference.h"

using e2e::Desk;
using e2e::Snapshot;

namespace {

const char kExitReport[] = "destroyed image and display_data\n";

// Menu walks from the first entry of the Image menu (Clear): Save Image,
// Display, Brighten, Flip Grey Scale follow. Equalize is the first entry
// of the Brighten cascade, Stretch the second.
const std::vector<std::string> kToFileType = {"Down", "Right"};
const std::vector<std::string> kToBrighten = {"Down", "Down", "Down", "Right"};
const std::vector<std::string> kToFlip = {"Down", "Down", "Down", "Down"};

// Image, Flip Grey Scale: a plain entry of the Image menu.
bool flip(Desk &desk)
{
    if (!desk.open_menu('i'))
        return false;
    desk.keys(kToFlip);
    desk.keys({"Return"});
    if (!desk.wait_for("menus to close", [&] { return desk.posted_menus() == 0; }))
        return false;
    desk.ramp_flipped();
    return true;
}

// Image, Brighten, Equalize (or Stretch, the entry below it).
bool brighten(Desk &desk, bool stretch)
{
    if (!desk.open_menu('i'))
        return false;
    desk.keys(kToBrighten);
    if (!desk.wait_for("the Brighten pane", [&] { return desk.posted_menus() >= 2; }))
        return false;
    if (stretch)
        desk.keys({"Down"});
    desk.keys({"Return"});
    return desk.wait_for("menus to close", [&] { return desk.posted_menus() == 0; });
}

// The ramp the display's colormap holds: start-up (dark to bright) or
// inverted. The server keeps 8 bits of each primary. A TrueColor window
// has no colormap: there the pictures, read back through the table of the
// ramp as the test flipped it, show whether the ramp was flipped.
std::string ramp_problems(const Snapshot &s, bool inverted)
{
    if (!s.indexed)
        return "";
    if (s.colours.size() != 256)
        return "the dump has no colormap";
    std::string out;
    for (int k = 0; k < 64; k++) {
        int cell = 192 + k;
        int level = inverted ? (k == 63 ? 0 : 255 - 4 * k) : (k == 63 ? 255 : 4 * k);
        for (int c = 0; c < 3; c++)
            if (s.colours[(size_t)cell][(size_t)c] >> 8 != level) {
                out += "cell " + std::to_string(cell) + " has " +
                       std::to_string(s.colours[(size_t)cell][(size_t)c] >> 8) + ", expected " +
                       std::to_string(level) + "; ";
                break;
            }
    }
    if (s.colours[191][0] >> 8 != 254 || s.colours[191][1] != 0 || s.colours[191][2] != 0)
        out += "the red overlay cell changed; ";
    return out;
}

TEST(EndToEnd, EqualizeStretchAndFlipFromTheImageMenu)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    // A RASTER survey 600 samples wide: two samples and two rows per
    // display pixel, black bands of 106 columns either side.
    SonarFileOptions o;
    o.fileType = FT_RASTER;
    o.samples = 600;
    o.pings = 1024;
    o.seed = 34;
    std::string path = desk.folder() + "/survey.raw";
    std::string err;
    ASSERT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    const std::string bytes = file_bytes(path);

    int scan = sonar_record_size(o);
    long long first = sonar_file_header_size(o);
    ScreenSource source{path, first, scan, 0, o.samples, 8};
    ReferenceScreen screen =
        reference_screen(path, {first, scan, 0, o.samples, 8, 4, 4, (uint8_t)desk.black()});
    ASSERT_EQ(screen.dataRows, 512);
    std::vector<uint8_t> stretched = expected_stretched(screen.pixels, 512, 512);
    std::vector<uint8_t> twice = expected_stretched(stretched, 512, 512);
    ASSERT_NE(stretched, screen.pixels);
    ASSERT_NE(twice, stretched);
    // Equalized after the stretches: the data band from the file's samples,
    // the bands as the stretches left them (grey 192, no longer black).
    std::vector<uint8_t> equalized = expected_equalized(source, twice, 512);
    ASSERT_EQ(equalized[0], 192);
    ASSERT_NE(equalized, twice);
    auto shows = [](const std::vector<uint8_t> &want) {
        return [&want](const Snapshot &s) {
            return picture_differences(s.pixels, s.as_shown(want));
        };
    };

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "r"));
        ASSERT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "Return"));
        ASSERT_EQ(desk.wait_for_display(shows(screen.pixels)), "") << "the screen";

        // Stretches work on the grey levels shown, and compound.
        ASSERT_TRUE(brighten(desk, true));
        ASSERT_EQ(desk.wait_for_display(shows(stretched)), "") << "stretched";
        ASSERT_TRUE(brighten(desk, true));
        ASSERT_EQ(desk.wait_for_display(shows(twice)), "") << "stretched twice";
        // Equalize starts again from the file's samples, whatever is shown.
        ASSERT_TRUE(brighten(desk, false));
        ASSERT_EQ(desk.wait_for_display(shows(equalized)), "") << "equalized";
        ASSERT_TRUE(brighten(desk, false));
        ASSERT_EQ(desk.wait_for_display(shows(equalized)), "") << "equalized again";

        EXPECT_EQ(ramp_problems(desk.dump_display(), false), "") << "before the flip";
        ASSERT_TRUE(flip(desk));
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            std::string p = ramp_problems(s, true);
            return p.empty() ? picture_differences(s.pixels, s.as_shown(equalized)) : p;
        }),
                  "")
            << "flipped: the other ramp, the same pixels";
        ASSERT_TRUE(flip(desk));
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            std::string p = ramp_problems(s, false);
            return p.empty() ? picture_differences(s.pixels, s.as_shown(equalized)) : p;
        }),
                  "")
            << "flipped back";
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, kExitReport);
    EXPECT_EQ(file_bytes(path), bytes) << "the sonar file changed";
}

TEST(EndToEnd, FlipGreyScaleWithNoFileOpen)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(flip(desk));
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) { return ramp_problems(s, true); }),
                  "");
        ASSERT_TRUE(flip(desk));
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) { return ramp_problems(s, false); }),
                  "");
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
}

// --- the zoom window -------------------------------------------------

const char kZoomTitle[] = "Quorvin zoom";
// Image, Zoom is the seventh entry of the Image menu.
const std::vector<std::string> kToZoom = {"Down", "Down", "Down", "Down", "Down", "Down"};

// Pointer into the zoom window, Alt+O for its Options menu; Magnify is
// the first entry, Brighten (a cascade) the last, reached by wrapping up.
bool zoom_options(Desk &desk, const std::vector<std::string> &walk, const std::string &entry,
                  bool cascade)
{
    for (int attempt = 0; attempt < 4 && desk.posted_menus() == 0; attempt++) {
        e2e::Box z = desk.top_level(kZoomTitle);
        desk.xdotool({"mousemove", std::to_string(z.x + z.width / 2), std::to_string(z.y + 12)});
        desk.xdotool({"keydown", "alt", "key", "o", "keyup", "alt"});
        desk.wait_for("zoom Options pane", [&] { return desk.posted_menus() > 0; }, 5);
    }
    if (desk.posted_menus() == 0)
        return false;
    desk.keys(walk);
    if (cascade && !desk.wait_for("the zoom Brighten pane", [&] { return desk.posted_menus() >= 2; }))
        return false;
    desk.keys({entry});
    return desk.wait_for("menus to close", [&] { return desk.posted_menus() == 0; });
}

TEST(EndToEnd, ZoomEqualizeAndStretchFromTheZoomWindowsMenu)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o;
    o.fileType = FT_RASTER;
    o.samples = 600;  // reducer 2, black bands of 106 columns
    o.pings = 1024;
    o.seed = 52;
    std::string path = desk.folder() + "/survey.raw";
    std::string err;
    ASSERT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    const std::string bytes = file_bytes(path);
    const int scan = sonar_record_size(o);
    const long long first = sonar_file_header_size(o);
    ScreenSource source{path, first, scan, 0, o.samples, 8};
    ReferenceScreen screen =
        reference_screen(path, {first, scan, 0, o.samples, 8, 4, 4, (uint8_t)desk.black()});

    // Button 2 from (90, 20) to (140, 60): 102 x 82 samples and pings,
    // the first 32 columns in the black band.
    const int pad = 106, W = 102, H = 82;
    ZoomPicture shown = reference_zoom(path, {first, scan, 0, o.samples, 8, 4, 4,
                                              (uint8_t)desk.black()},
                                       {90, 20, 140, 60, 0});
    ASSERT_EQ(shown.width, W);
    ASSERT_EQ(shown.height, H);
    ZoomSpan span{(90 - pad) * 2, 40, W, H};
    std::vector<uint8_t> equalized = expected_zoom_equalized(source, span, false, shown.pixels, 1);
    std::vector<uint8_t> stretched = expected_stretched(equalized, W, H);
    std::vector<uint8_t> magnified = reference_magnified(stretched, W, H, 1, 2);
    std::vector<uint8_t> equalizedBig = expected_zoom_equalized(source, span, false, magnified, 2);
    ASSERT_NE(equalized, shown.pixels);
    ASSERT_NE(stretched, equalized);
    ASSERT_NE(equalizedBig, magnified);
    ASSERT_EQ(equalized[0], desk.black()) << "the band stays black";

    auto zoom_shows = [&](const std::vector<uint8_t> &want, int width, int height,
                          const char *what) {
        std::string last;
        bool ok = desk.wait_for(what, [&] {
            e2e::Box area = desk.window_at_least(desk.top_level(kZoomTitle), width, height);
            Snapshot s = desk.dump_window(area);
            if (s.width < width || s.height != height) {
                last = "no zoom picture of that size";
                return false;
            }
            // The picture is drawn from the area's top-left corner.
            std::vector<uint8_t> drawn;
            for (int y = 0; y < height; y++)
                drawn.insert(drawn.end(), s.pixels.begin() + (size_t)y * s.width,
                             s.pixels.begin() + (size_t)y * s.width + width);
            last = picture_differences(drawn, s.as_shown(want), width);
            return last.empty();
        });
        EXPECT_EQ(last, "") << what;
        return ok;
    };

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "r"));
        ASSERT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "Return"));
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            return picture_differences(s.pixels, s.as_shown(screen.pixels));
        }),
                  "");
        ASSERT_TRUE(desk.open_menu('i'));
        desk.keys(kToZoom);
        desk.keys({"Return"});
        ASSERT_TRUE(desk.wait_for("the zoom window", [&] {
            return desk.top_level(kZoomTitle).id != 0 && desk.posted_menus() == 0;
        }));
        // Out of the way of the main display.
        e2e::Box z = desk.top_level(kZoomTitle);
        char id[32];
        std::snprintf(id, sizeof id, "%lu", (unsigned long)z.id);
        desk.xdotool({"windowmove", id, "700", "0"});
        ASSERT_TRUE(desk.wait_for("the zoom window to move",
                                  [&] { return desk.top_level(kZoomTitle).x >= 700; }));

        e2e::Box area = desk.display_area();
        desk.xdotool({"mousemove", std::to_string(area.x + 90), std::to_string(area.y + 20),
                      "mousedown", "2", "mousemove", std::to_string(area.x + 120),
                      std::to_string(area.y + 40), "mousemove", std::to_string(area.x + 140),
                      std::to_string(area.y + 60), "mouseup", "2"});
        ASSERT_TRUE(zoom_shows(shown.pixels, W, H, "the zoom picture"));

        ASSERT_TRUE(zoom_options(desk, {"Up", "Right"}, "Return", true));
        ASSERT_TRUE(zoom_shows(equalized, W, H, "zoom equalized"));
        ASSERT_TRUE(zoom_options(desk, {"Up", "Right", "Down"}, "Return", true));
        ASSERT_TRUE(zoom_shows(stretched, W, H, "zoom stretched"));
        // Magnify starts from the unmagnified picture, enhancements and all.
        ASSERT_TRUE(zoom_options(desk, {}, "Return", false));
        ASSERT_TRUE(zoom_shows(magnified, 2 * W, 2 * H, "zoom magnified"));
        ASSERT_TRUE(zoom_options(desk, {"Up", "Right"}, "Return", true));
        ASSERT_TRUE(zoom_shows(equalizedBig, 2 * W, 2 * H, "magnified zoom equalized"));
        // The main display is as it was read, with the selection's outline.
        Snapshot main = desk.dump_display();
        ASSERT_EQ(main.pixels.size(), screen.pixels.size());
        int changed = 0;
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++) {
                bool outline = (x == 90 || x == 140 || y == 20 || y == 60) && x >= 90 &&
                               x <= 140 && y >= 20 && y <= 60;
                if (!outline && !main.shows_cell((size_t)y * 512 + x, screen.pixels[(size_t)y * 512 + x]))
                    changed++;
            }
        EXPECT_EQ(changed, 0) << "pixels of the main display changed";

        // Flip Grey Scale turns both pictures to the other ramp, their
        // cells as they were; flipped back, both are as before.
        for (bool inverted : {true, false}) {
            ASSERT_TRUE(flip(desk));
            ASSERT_TRUE(zoom_shows(equalizedBig, 2 * W, 2 * H,
                                   inverted ? "zoom flipped" : "zoom flipped back"));
            EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) {
                std::string p = ramp_problems(s, inverted);
                if (!p.empty())
                    return p;
                for (int y = 0; y < 512; y++)
                    for (int x = 0; x < 512; x++) {
                        bool outline = (x == 90 || x == 140 || y == 20 || y == 60) &&
                                       x >= 90 && x <= 140 && y >= 20 && y <= 60;
                        size_t k = (size_t)y * 512 + x;
                        if (!outline && !s.shows_cell(k, screen.pixels[k]))
                            return "(" + std::to_string(x) + ", " + std::to_string(y) +
                                   ") shows " + std::to_string(s.pixels[k]);
                    }
                return std::string();
            }),
                      "")
                << (inverted ? "main display flipped" : "main display flipped back");
        }
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    EXPECT_EQ(file_bytes(path), bytes) << "the sonar file changed";
}

}  // namespace
