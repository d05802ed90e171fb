// The zoom window, the pointer buttons and Save Image in the real program,
// driven with real pointer input (xdotool mousedown, mousemove, mouseup)
// and keys; the windows are read back with xwd and the saved files
// compared byte for byte with the sonar file.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>


#include "display/reference.h"
#include "e2e/desk.h"
#include "tools/mkfile/sonarwriter.h"
#include "zoom/zoom_reference.h"

using e2e::Box;
using e2e::Desk;
using e2e::Snapshot;

namespace {

const char kZoomTitle[] = "Quorvin zoom";
const char kReadoutFont[] = "-adobe-helvetica-*-r-*-*-*-120-*-*-*-*-*-*";
const std::vector<std::string> kToFileType = {"Down", "Right"};
// Entries of the Image menu, counted from its first (Clear).
const int kImageSaveImage = 1, kImageZoom = 6;
// Entries of the zoom window's Options menu.
const int kZoomMagnify = 0, kZoomSaveImage = 1;

std::string write_fixture(const Desk &desk, const SonarFileOptions &o)
{
    std::string path = desk.folder() + "/survey.tlv";
    std::string err;
    EXPECT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    return path;
}

SonarFileOptions survey()
{
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 1024;  // reducer 2
    o.pings = 1024;
    o.swathWidth = 200;
    o.seed = 41;
    return o;
}

ReferenceScreen first_screen(const Desk &desk, const std::string &path)
{
    ReferenceLayout l{0, 1280, 256, 1024, 8};
    l.black = (uint8_t)desk.black();
    return reference_screen(path, l);
}

ZoomFileLayout zoom_layout(const Desk &desk)
{
    ZoomFileLayout l{0, 1280, 256, 1024, 8};
    l.black = (uint8_t)desk.black();
    return l;
}

std::string picture_problems(const Snapshot &s, const std::vector<uint8_t> &want, int width,
                             int height)
{
    const std::vector<uint8_t> &got = s.pixels;
    const int gotWidth = s.width;
    if (gotWidth < width || got.size() < (size_t)gotWidth * height)
        return "the window is " + std::to_string(gotWidth) + " wide with " +
               std::to_string(got.size()) + " pixels";
    std::string out;
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint8_t g = got[(size_t)y * gotWidth + x], w = want[(size_t)y * width + x];
            if (!s.shows_cell((size_t)y * gotWidth + x, w) && ++wrong <= 4)
                out += "(" + std::to_string(x) + "," + std::to_string(y) + ") shows " +
                       std::to_string(g) + ", expected " + std::to_string(w) + "; ";
        }
    if (wrong)
        out += std::to_string(wrong) + " pixels differ";
    return out;
}

// The zoom window's drawing area: the window of the zoom picture's height
// at least as wide as the picture.
Box zoom_area(Desk &desk, int width, int height)
{
    return desk.descendant(desk.top_level(kZoomTitle), [&](const Box &b) {
        return b.height == height && b.width >= width;
    });
}

// Waits until the zoom window shows `want` (width x height).
std::string wait_for_zoom(Desk &desk, const std::vector<uint8_t> &want, int width, int height)
{
    std::string last = "no zoom area of height " + std::to_string(height);
    bool shown = desk.poll([&] {
        Box area = zoom_area(desk, width, height);
        if (area.id == 0)
            return false;
        Snapshot s = desk.dump_window(area.id);
        last = picture_problems(s, want, width, height);
        return last.empty();
    });
    if (shown)
        return "";
    return desk.program_running() ? last : "the program ended; " + last;
}

std::string screen_problems(const Snapshot &s, const std::vector<uint8_t> &want)
{
    return picture_problems(s, want, 512, 512);
}

void start_on_survey(Desk &desk, const std::string &path, const ReferenceScreen &screen)
{
    ASSERT_TRUE(desk.retrieve(path));
    ASSERT_TRUE(desk.choose('f', kToFileType, "v"));
    desk.point_into_main();
    desk.keys({"ctrl+n"});
    ASSERT_EQ(desk.wait_for_display(
                  [&](const Snapshot &s) { return screen_problems(s, screen.pixels); }),
              "");
}

// Image, Zoom, and the zoom window put beside the main window.
void open_zoom_window(Desk &desk)
{
    ASSERT_TRUE(desk.menu_entry("", 'i', kImageZoom));
    ASSERT_TRUE(desk.wait_for("the zoom window", [&] { return desk.top_level(kZoomTitle).id != 0; }));
    Box main = desk.main_window(), zoom = desk.top_level(kZoomTitle);
    char id[32];
    std::snprintf(id, sizeof id, "%lu", (unsigned long)zoom.id);
    desk.xdotool({"windowmove", id, std::to_string(main.x + main.width + 20), "0"});
    ASSERT_TRUE(desk.wait_for("the zoom window beside the main window", [&] {
        return desk.top_level(kZoomTitle).x >= main.x + main.width;
    }));
}

void expect_clean_exit(const harness::RunResult &r)
{
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
}

TEST(EndToEndZoom, ButtonTwoDragFillsTheZoomWindowMagnifyAndSave)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o = survey();
    std::string path = write_fixture(desk, o);
    ReferenceScreen screen = first_screen(desk, path);
    // Dragged up and to the left: the same rectangle as down and right.
    ZoomRectangle rect{100, 40, 140, 70, 0};
    ZoomPicture want = reference_zoom(path, zoom_layout(desk), rect);
    ASSERT_EQ(want.width, 82);
    ASSERT_EQ(want.height, 62);
    std::vector<uint8_t> twice = reference_magnified(want.pixels, want.width, want.height, 1, 2);
    std::string zoomFile = desk.folder() + "/zoom.raw";
    std::string mainFile = desk.folder() + "/main.raw";

    harness::RunResult r = desk.run([&] {
        start_on_survey(desk, path, screen);
        open_zoom_window(desk);
        ASSERT_TRUE(desk.drag_on_display({{140, 70}, {130, 60}, {115, 50}, {100, 40}}, 2));
        ASSERT_EQ(wait_for_zoom(desk, want.pixels, want.width, want.height), "") << "zoom";

        ASSERT_TRUE(desk.menu_entry(kZoomTitle, 'o', kZoomMagnify));
        ASSERT_EQ(wait_for_zoom(desk, twice, 2 * want.width, 2 * want.height), "")
            << "magnified";

        // Zoom, Save Image: the file's bytes behind the magnified picture.
        ASSERT_TRUE(desk.menu_entry(kZoomTitle, 'o', kZoomSaveImage));
        ASSERT_TRUE(desk.answer_file_dialog("ZoomSaveFileDialog_popup", zoomFile, false));
        ASSERT_TRUE(desk.click_lowest_button("Saved File Dimensions"));

        // Image, Save Image: every ping of the screen, samples only.
        ASSERT_TRUE(desk.menu_entry("", 'i', kImageSaveImage));
        ASSERT_TRUE(desk.answer_file_dialog("MainSaveFileDialog_popup", mainFile, false));
        ASSERT_TRUE(desk.click_lowest_button("Saved File Dimensions"));
        ASSERT_TRUE(desk.wait_for("the save dialog to close", [&] {
            return desk.top_level("MainSaveFileDialog_popup").id == 0;
        }));
        desk.quit();
    });
    expect_clean_exit(r);

    std::vector<uint8_t> bytes = reference_magnified(want.bytes, want.width, want.height, 1, 2);
    EXPECT_TRUE(file_bytes(zoomFile) == std::string(bytes.begin(), bytes.end()))
        << "the saved zoom differs from the file's bytes";
    std::string file = file_bytes(path), saved = file_bytes(mainFile);
    ASSERT_EQ(saved.size(), 1024u * 1024u);
    for (int p = 0; p < 1024; p++)
        ASSERT_EQ(saved.compare((size_t)p * 1024, 1024, file, (size_t)p * 1280 + 256, 1024), 0)
            << "ping " << p;
}

// Where a rubber band from (x0, y0) to (x1, y1) changes the screen: what
// is wrong with a dump showing it over `screen`. The band's lines are two
// pixels wide, so pixels up to 2 from a side count as on it; each side
// must change along its length, nothing off the band may change.
std::string band_problems(const Snapshot &s, const std::vector<uint8_t> &screen, int x0, int y0,
                          int x1, int y1)
{
    if (s.pixels.size() != screen.size())
        return "no dump";
    int left = 0, right = 0, top = 0, bottom = 0, stray = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            if (s.shows_cell((size_t)y * 512 + x, screen[(size_t)y * 512 + x]))
                continue;
            bool across = y >= y0 - 2 && y <= y1 + 2, along = x >= x0 - 2 && x <= x1 + 2;
            if (across && std::abs(x - x0) <= 2)
                left++;
            else if (across && std::abs(x - x1) <= 2)
                right++;
            else if (along && std::abs(y - y0) <= 2)
                top++;
            else if (along && std::abs(y - y1) <= 2)
                bottom++;
            else
                stray++;
        }
    std::string out;
    if (left < y1 - y0 || right < y1 - y0 || top < x1 - x0 || bottom < x1 - x0)
        out += "a side of the band does not show (" + std::to_string(left) + ", " +
               std::to_string(right) + ", " + std::to_string(top) + ", " +
               std::to_string(bottom) + " pixels changed); ";
    if (stray > 0)
        out += std::to_string(stray) + " pixels off the band changed";
    return out;
}

// The rubber band of button 2 shows over every grey while it is dragged
// and leaves the picture as it was where it has been.
TEST(EndToEndZoom, ButtonTwoRubberBandShowsAndErasesItself)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o = survey();
    std::string path = write_fixture(desk, o);
    ReferenceScreen screen = first_screen(desk, path);

    harness::RunResult r = desk.run([&] {
        start_on_survey(desk, path, screen);
        Box area = desk.display_area();
        auto at = [&](int x, int y) {
            return std::vector<std::string>{"mousemove", std::to_string(area.x + x),
                                            std::to_string(area.y + y)};
        };
        std::vector<std::string> press = at(100, 40);
        press.insert(press.end(), {"mousedown", "2"});
        ASSERT_TRUE(desk.xdotool(press));
        ASSERT_TRUE(desk.xdotool(at(200, 150)));
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            return band_problems(s, screen.pixels, 100, 40, 200, 150);
        }),
                  "")
            << "the band to (200, 150)";
        // Smaller: the larger band is gone, the smaller one shows.
        ASSERT_TRUE(desk.xdotool(at(140, 70)));
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            return band_problems(s, screen.pixels, 100, 40, 140, 70);
        }),
                  "")
            << "the band to (140, 70)";
        ASSERT_TRUE(desk.release_button(2));
        // No zoom window: message 6, acknowledged.
        ASSERT_TRUE(desk.click_lowest_button("Quorvin"));
        desk.quit();
    });
    expect_clean_exit(r);
}

TEST(EndToEndZoom, ButtonOneReadOutWhileHeld)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o = survey();
    std::string path = write_fixture(desk, o);
    ReferenceScreen screen = first_screen(desk, path);
    const int x = 356, y = 100;
    int pixel = screen.pixels[(size_t)y * 512 + x];
    // 200 m of swath over 1024 samples, two samples a column.
    double range = (x - 256) * (200.0 / 1024.0 * 2.0);
    char text[100];
    std::snprintf(text, sizeof text, "X = %.3d  Y = %.3d DN = %.3d Range = %5.1f", x, y,
                  (int)((pixel - 192) / 63.0 * 255.0), range);
    std::vector<uint8_t> withText = desk.with_text(screen.pixels, 512, 512, 0, 512, text,
                                                   kReadoutFont, desk.white(), desk.black());
    ASSERT_NE(withText, screen.pixels);

    harness::RunResult r = desk.run([&] {
        start_on_survey(desk, path, screen);
        ASSERT_TRUE(desk.press_on_display({x, y}, 1));
        EXPECT_EQ(desk.wait_for_display(
                      [&](const Snapshot &s) { return screen_problems(s, withText); }),
                  "")
            << "while held: " << text;
        ASSERT_TRUE(desk.release_button(1));
        EXPECT_EQ(desk.wait_for_display(
                      [&](const Snapshot &s) { return screen_problems(s, screen.pixels); }),
                  "")
            << "after the release";
        desk.quit();
    });
    expect_clean_exit(r);
}

// Image, Display, Telemetry: the window "Quorvin telemetry".
void open_telemetry_window(Desk &desk)
{
    ASSERT_TRUE(desk.open_menu('i'));
    desk.keys({"Down", "Down", "Right"});
    ASSERT_TRUE(desk.wait_for("the Display pane", [&] { return desk.posted_menus() >= 2; }));
    desk.keys({"Down", "Return"});
    ASSERT_TRUE(desk.wait_for("the telemetry window",
                              [&] { return desk.top_level("Quorvin telemetry").id != 0; }));
    // Beside the main window, so that it covers nothing of the display.
    Box main = desk.main_window(), telem = desk.top_level("Quorvin telemetry");
    desk.xdotool({"windowmove", std::to_string(telem.id), std::to_string(main.x + main.width + 20),
                  "0"});
    ASSERT_TRUE(desk.wait_for("the telemetry window moved", [&] {
        return desk.top_level("Quorvin telemetry").x >= main.x + main.width;
    }));
}

// The central longitude the first read-out asks for: the dialog takes the
// keyboard when it comes up; the value in its field is replaced by the
// typed one, one key at a time, and Return presses Ok.
void answer_central_longitude(Desk &desk, const std::string &longitude)
{
    Box dialog;
    ASSERT_TRUE(desk.wait_for("the central longitude dialog to take the keyboard", [&] {
        dialog = desk.top_level("ClonDialog");
        return dialog.id != 0 && desk.has_focus(dialog);
    }));
    std::vector<std::string> keys = {"End"};
    for (int i = 0; i < 8; i++)
        keys.push_back("BackSpace");
    for (char c : longitude)
        keys.push_back(c == '-' ? "minus" : c == '.' ? "period" : std::string(1, c));
    keys.push_back("Return");
    desk.keys(keys);
    ASSERT_TRUE(desk.wait_for("the central longitude dialog to close",
                              [&] { return desk.top_level("ClonDialog").id == 0; }));
}

TEST(EndToEndZoom, ButtonThreeFillsTheTelemetryWindow)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o = survey();
    std::string path = write_fixture(desk, o);
    ReferenceScreen screen = first_screen(desk, path);

    harness::RunResult r = desk.run([&] {
        start_on_survey(desk, path, screen);
        // No telemetry window yet: message 5, acknowledged with OK.
        ASSERT_TRUE(desk.drag_on_display({{300, 50}, {302, 52}}, 3));
        ASSERT_TRUE(desk.click_lowest_button("Quorvin"));

        open_telemetry_window(desk);
        Box telem = desk.top_level("Quorvin telemetry");
        Snapshot empty = desk.dump_window(telem.id);
        ASSERT_FALSE(empty.pixels.empty());
        ASSERT_TRUE(desk.drag_on_display({{300, 50}, {310, 60}}, 3));
        answer_central_longitude(desk, "-122");
        Snapshot first;
        ASSERT_TRUE(desk.wait_for("the telemetry fields to fill", [&] {
            first = desk.dump_window(telem.id);
            return !first.pixels.empty() && first.pixels != empty.pixels;
        }));
        // Another ping, another read-out.
        ASSERT_TRUE(desk.drag_on_display({{100, 400}, {100, 401}}, 3));
        ASSERT_TRUE(desk.wait_for("the telemetry of another ping", [&] {
            Snapshot s = desk.dump_window(telem.id);
            return !s.pixels.empty() && s.pixels != first.pixels && s.pixels != empty.pixels;
        }));
        desk.quit();
    });
    expect_clean_exit(r);
}

}  // namespace
