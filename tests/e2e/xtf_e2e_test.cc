// An XTF survey in the real program, driven as a person drives it: File,
// File Type, XTF by its mnemonic, Read with Ctrl+N, paging to the end of
// the file, Go to Start and Go to Ping, a zoom dragged across the track,
// magnified and saved; the Bit Shift scales moved with the pointer. The
// display and zoom window are read back with xwd
// and compared with the slow reading of the file's bytes
// (tests/display/xtf_reference.h); the saved zoom byte for byte with the
// file's samples. A file named on the command line without a type is
// known by its header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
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

const char kZoomTitle[] = "Quorvin zoom";
const std::vector<std::string> kToFileType = {"Down", "Right"};
const int kImageZoom = 6;
const int kZoomMagnify = 0, kZoomSaveImage = 1;
const int kOptionsGotoStart = 0, kOptionsGotoPing = 1;

// 1000 samples a ping (500 a side), 16 bits of which 12 are used, among
// navigation and attitude packets: data_reducer 2, pad 6, 1024 pings a
// screen; the second screen holds the last 476.
SonarFileOptions survey()
{
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.samples = 1000;
    o.pings = 1500;
    o.bitsPerPixel = 16;
    o.xtfNavRate = 3;
    o.seed = 17;
    return o;
}

std::vector<uint8_t> to_bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::string picture_problems(const Snapshot &s, const std::vector<uint8_t> &want, int width,
                             int height)
{
    if (s.width < width || s.pixels.size() < (size_t)s.width * height)
        return "the window is " + std::to_string(s.width) + " wide";
    std::string out;
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint8_t w = want[(size_t)y * width + x];
            if (!s.shows_cell((size_t)y * s.width + x, w) && ++wrong <= 4)
                out += "(" + std::to_string(x) + "," + std::to_string(y) + ") shows " +
                       std::to_string(s.pixels[(size_t)y * s.width + x]) + ", expected " +
                       std::to_string(w) + "; ";
        }
    if (wrong)
        out += std::to_string(wrong) + " pixels differ";
    return out;
}

// What the file's bytes say the screen from ping `first` shows with the
// shifts the first Read chose.
struct Expected {
    std::vector<unsigned char> file;
    std::vector<XtfRefPing> pings;
    int portShift = 0, stbdShift = 0;
    unsigned char black = 0;

    std::vector<uint8_t> screen(long long first) const
    {
        int rows = 0;
        return xtf_ref_screen(file, pings, first, portShift, stbdShift, black, &rows);
    }
};

// The zoom rectangle of display columns x0..x1 and rows y0..y1 (both
// inclusive) of the first screen at full resolution: its grey cells and
// the file's sample bytes behind them, port then starboard.
struct Zoom {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels, bytes;
};

Zoom expected_zoom(const Expected &e, int x0, int y0, int x1, int y1)
{
    const int reducer = 2, pad = 6, half = 500;
    Zoom z;
    z.width = (x1 - x0 + 1) * reducer;
    z.height = (y1 - y0 + 1) * reducer;
    for (int r = 0; r < z.height; r++) {
        const XtfRefPing &p = e.pings[(size_t)(y0 * reducer + r)];
        for (int c = 0; c < z.width; c++) {
            long long k = (long long)(x0 - pad) * reducer + c;
            const XtfRefSide &side = k < p.side[0].count ? p.side[0] : p.side[1];
            long long i = k < p.side[0].count ? k : k - p.side[0].count;
            unsigned v = xtf_ref_value(e.file, side, i) >> (k < half ? e.portShift : e.stbdShift);
            z.pixels.push_back((uint8_t)(192 + (v > 255 ? 255 : v) * 63 / 255));
            z.bytes.push_back(e.file[(size_t)(side.at + 2 * i)]);
            z.bytes.push_back(e.file[(size_t)(side.at + 2 * i + 1)]);
        }
    }
    return z;
}

Box zoom_area(Desk &desk, int width, int height)
{
    return desk.descendant(desk.top_level(kZoomTitle), [&](const Box &b) {
        return b.height == height && b.width >= width;
    });
}

std::string wait_for_zoom(Desk &desk, const std::vector<uint8_t> &want, int width, int height)
{
    std::string last = "no zoom area of height " + std::to_string(height);
    bool shown = desk.poll([&] {
        Box area = zoom_area(desk, width, height);
        if (area.id == 0)
            return false;
        last = picture_problems(desk.dump_window(area.id), want, width, height);
        return last.empty();
    });
    return shown ? "" : last;
}

void expect_screen(Desk &desk, const std::vector<uint8_t> &want, const char *what)
{
    EXPECT_EQ(desk.wait_for_display(
                  [&](const Snapshot &s) { return picture_problems(s, want, 512, 512); }),
              "")
        << what;
}

Expected expected_of(Desk &desk, const std::string &path)
{
    Expected e;
    e.file = to_bytes(file_bytes(path));
    e.pings = xtf_ref_pings(e.file, 0, 1);
    xtf_ref_default_shifts(e.file, e.pings, 0, &e.portShift, &e.stbdShift);
    e.black = (unsigned char)desk.black();
    return e;
}

TEST(EndToEndXtf, ChosenByFileTypePagedZoomedAndSaved)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    std::string path = desk.folder() + "/line.xtf";
    std::string error;
    ASSERT_EQ(write_xtf(path.c_str(), survey(), &error), 0) << error;
    Expected e = expected_of(desk, path);
    ASSERT_EQ(e.pings.size(), 1500u);
    ASSERT_GT(e.portShift, 0) << "12-bit echoes need a shift to be seen";
    // Across the track: port samples 468 to 499, starboard 0 to 49.
    Zoom want = expected_zoom(e, 240, 40, 280, 70);
    std::vector<uint8_t> twice = reference_magnified(want.pixels, want.width, want.height, 1, 2);
    std::string zoomFile = desk.folder() + "/zoom.raw";

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "x"));
        EXPECT_NE(desk.top_level("Quorvin sonar viewer: XTF").id, 0u) << "the title names XTF";
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        expect_screen(desk, e.screen(0), "the first screen");

        // The next screen ends with the file: its message, then its rows.
        desk.keys({"ctrl+n"});
        ASSERT_TRUE(desk.click_lowest_button("Quorvin"));
        expect_screen(desk, e.screen(1024), "the second screen");

        ASSERT_TRUE(desk.menu_entry("", 'o', kOptionsGotoPing));
        ASSERT_TRUE(desk.wait_for("the ping dialog to take the keyboard", [&] {
            Box dialog = desk.top_level("pingInput");
            return dialog.id != 0 && desk.has_focus(dialog);
        }));
        desk.keys({"7", "0", "0", "Return", "Escape"});
        ASSERT_TRUE(desk.wait_for("the ping dialog to close",
                                  [&] { return desk.top_level("pingInput").id == 0; }));
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        ASSERT_TRUE(desk.click_lowest_button("Quorvin"));  // 800 pings: the file ends
        expect_screen(desk, e.screen(700), "the screen from ping 700");

        ASSERT_TRUE(desk.menu_entry("", 'o', kOptionsGotoStart));
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        expect_screen(desk, e.screen(0), "the first screen again");

        ASSERT_TRUE(desk.menu_entry("", 'i', kImageZoom));
        ASSERT_TRUE(desk.wait_for("the zoom window",
                                  [&] { return desk.top_level(kZoomTitle).id != 0; }));
        Box main = desk.main_window(), zoom = desk.top_level(kZoomTitle);
        desk.xdotool({"windowmove", std::to_string(zoom.id),
                      std::to_string(main.x + main.width + 20), "0"});
        ASSERT_TRUE(desk.wait_for("the zoom window beside the main window", [&] {
            return desk.top_level(kZoomTitle).x >= main.x + main.width;
        }));
        ASSERT_TRUE(desk.drag_on_display({{240, 40}, {260, 55}, {280, 70}}, 2));
        ASSERT_EQ(wait_for_zoom(desk, want.pixels, want.width, want.height), "") << "zoom";
        ASSERT_TRUE(desk.menu_entry(kZoomTitle, 'o', kZoomMagnify));
        ASSERT_EQ(wait_for_zoom(desk, twice, 2 * want.width, 2 * want.height), "")
            << "magnified";
        ASSERT_TRUE(desk.menu_entry(kZoomTitle, 'o', kZoomSaveImage));
        ASSERT_TRUE(desk.answer_file_dialog("ZoomSaveFileDialog_popup", zoomFile, false));
        ASSERT_TRUE(desk.click_lowest_button("Saved File Dimensions"));
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;

    // Two bytes a sample, each sample and each row twice.
    std::vector<uint8_t> bytes = reference_magnified(want.bytes, want.width, want.height, 2, 2);
    EXPECT_TRUE(file_bytes(zoomFile) == std::string(bytes.begin(), bytes.end()))
        << "the saved zoom differs from the file's samples";
    EXPECT_EQ(to_bytes(file_bytes(path)), e.file) << "the survey is unchanged";
}

// Named on the command line without -type, an XTF file is known by its
// header: the title names XTF and the first screen is read.
// The troughs of the two Bit Shift scales under the display, left first:
// the starboard scale's frame is the left one, the port scale's the right.
std::vector<Box> scale_troughs(Desk &desk)
{
    Box area = desk.display_area();
    std::vector<Box> out;
    for (const Box &b : desk.windows_inside(desk.main_window()))
        if (b.y >= area.y + area.height && b.height >= 8 && b.height <= 40 &&
            b.width > 4 * b.height)
            out.push_back(b);
    std::sort(out.begin(), out.end(), [](const Box &a, const Box &b) { return a.x < b.x; });
    return out;
}

// Image, Bit Shift, Show: the scales below the display start at the shifts
// the first Read chose; button 1 in a scale's trough moves it one step
// toward the pointer, and the screen is read again with that shift on its
// own half only (port left).
TEST(EndToEndXtf, BitShiftScalesStartAtTheFirstReadsShiftsAndRedrawTheirHalf)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    std::string path = desk.folder() + "/line.xtf";
    std::string error;
    ASSERT_EQ(write_xtf(path.c_str(), survey(), &error), 0) << error;
    const std::string original = file_bytes(path);
    const Expected e = expected_of(desk, path);
    ASSERT_GT(e.portShift, 0) << "the port scale must have room to go down";
    ASSERT_LT(e.stbdShift, 15) << "the starboard scale must have room to go up";
    // Image: Clear, Save Image, Display, Brighten, Flip Grey Scale,
    // ReDisplay, Zoom, Bit Shift.
    const std::vector<std::string> toBitShift = {"Down", "Down", "Down", "Down",
                                                 "Down", "Down", "Down", "Right"};

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "x"));
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        expect_screen(desk, e.screen(0), "the first screen, with the shifts chosen");

        ASSERT_TRUE(desk.choose('i', toBitShift, "s"));
        std::vector<Box> troughs;
        ASSERT_TRUE(desk.wait_for("the two Bit Shift scales", [&] {
            troughs = scale_troughs(desk);
            return troughs.size() == 2;
        }));
        const Box stbd = troughs[0], port = troughs[1];

        // Left of the port slider (8 pixels in, past the trough's border):
        // the port shift one less, the right half as it was.
        ASSERT_TRUE(desk.xdotool({"mousemove", std::to_string(port.x + 8),
                                  std::to_string(port.y + port.height / 2), "click", "1"}));
        Expected lower = e;
        lower.portShift = e.portShift - 1;
        expect_screen(desk, lower.screen(0), "the port shift one less than the first Read's");

        // Right of the starboard slider: the starboard shift one more.
        ASSERT_TRUE(desk.xdotool({"mousemove", std::to_string(stbd.x + stbd.width - 8),
                                  std::to_string(stbd.y + stbd.height / 2), "click", "1"}));
        Expected both = lower;
        both.stbdShift = e.stbdShift + 1;
        expect_screen(desk, both.screen(0), "the starboard shift one more than the first Read's");
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
}

TEST(EndToEndXtf, KnownByItsHeaderOnTheCommandLine)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    std::string path = desk.folder() + "/line.xtf";
    SonarFileOptions o = survey();
    o.pings = 1100;
    ASSERT_EQ(write_xtf(path.c_str(), o), 0);
    Expected e = expected_of(desk, path);

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.wait_for("the title naming XTF", [&] {
            return desk.top_level("Quorvin sonar viewer: XTF").id != 0;
        }));
        expect_screen(desk, e.screen(0), "the first screen");
        desk.quit();
    }, {path});
    EXPECT_EQ(r.status, 1) << r.err;
}

}  // namespace
