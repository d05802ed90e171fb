// Save Image as PNG in the real program, driven with xdotool: the main
// display and the magnified zoom window saved under names ending in .png,
// read back with libpng and compared grey for grey with the file's own
// samples as the screen shows them, and again after Flip Grey Scale; a
// name of another ending still saves the file's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "display/reference.h"
#include "e2e/desk.h"
#include "tools/mkfile/sonarwriter.h"
#include "zoom/zoom_reference.h"

using e2e::Box;
using e2e::Desk;

namespace {

const char kZoomTitle[] = "Quorvin zoom";
const std::vector<std::string> kToFileType = {"Down", "Right"};
// Entries of the Image menu, counted from its first (Clear).
const int kImageSaveImage = 1, kImageFlip = 4, kImageZoom = 6;
// Entries of the zoom window's Options menu.
const int kZoomMagnify = 0, kZoomSaveImage = 1;

// The grey the viewer's colour table gives a cell: the ramp 0, 4, ... 248
// and white at 255, or that ramp the other way round after Flip Grey
// Scale; every other cell the screen shows is its black.
int grey_of_cell(int cell, bool flipped)
{
    if (cell < 192)
        return 0;
    int level = cell == 255 ? 255 : 4 * (cell - 192);
    if (!flipped)
        return level;
    return cell == 255 ? 0 : 255 - 4 * (cell - 192);
}

std::vector<uint8_t> greys(const std::vector<uint8_t> &cells, bool flipped)
{
    std::vector<uint8_t> out(cells.size());
    for (size_t k = 0; k < cells.size(); k++)
        out[k] = (uint8_t)grey_of_cell(cells[k], flipped);
    return out;
}

// A PNG read back with libpng: it must be 8-bit grey.
bool read_png(const std::string &path, int *width, int *height, std::vector<uint8_t> *grey)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    bool ok = image.format == PNG_FORMAT_GRAY;
    *width = (int)image.width;
    *height = (int)image.height;
    grey->resize(PNG_IMAGE_SIZE(image));
    ok = png_image_finish_read(&image, nullptr, grey->data(), 0, nullptr) != 0 && ok;
    png_image_free(&image);
    return ok;
}

// What is wrong with the PNG at `path` against the greys `want`.
std::string png_problems(const std::string &path, const std::vector<uint8_t> &want, int width,
                         int height)
{
    int w = 0, h = 0;
    std::vector<uint8_t> got;
    if (!read_png(path, &w, &h, &got))
        return path + " is no 8-bit grey PNG";
    if (w != width || h != height)
        return "the picture is " + std::to_string(w) + " x " + std::to_string(h);
    int wrong = 0;
    std::string out;
    for (size_t k = 0; k < got.size(); k++)
        if (got[k] != want[k] && ++wrong <= 4)
            out += "(" + std::to_string(k % width) + "," + std::to_string(k / width) + ") is " +
                   std::to_string(got[k]) + ", expected " + std::to_string(want[k]) + "; ";
    if (wrong)
        out += std::to_string(wrong) + " pixels differ";
    return out;
}

// Answers a Save Image dialog with `file` and waits for the picture to be
// there whole.
bool save_as(Desk &desk, const std::string &dialog, const std::string &file)
{
    if (!desk.answer_file_dialog(dialog, file, false))
        return false;
    int w, h;
    std::vector<uint8_t> g;
    return desk.wait_for(file, [&] {
        return desk.top_level(dialog).id == 0 && read_png(file, &w, &h, &g);
    });
}

TEST(EndToEndSavePng, MainAndZoomPicturesAsShownAndFlipped)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 1024;  // reducer 2
    o.pings = 1024;
    o.swathWidth = 200;
    o.seed = 43;
    const std::string path = desk.folder() + "/survey.tlv";
    std::string err;
    ASSERT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    ReferenceLayout rl{0, 1280, 256, 1024, 8};
    rl.black = (uint8_t)desk.black();
    ReferenceScreen screen = reference_screen(path, rl);
    ZoomFileLayout zl{0, 1280, 256, 1024, 8};
    zl.black = (uint8_t)desk.black();
    ZoomRectangle rect{100, 40, 140, 70, 0};
    ZoomPicture zoom = reference_zoom(path, zl, rect);
    std::vector<uint8_t> twice = reference_magnified(zoom.pixels, zoom.width, zoom.height, 1, 2);
    const std::string mainPng = desk.folder() + "/main.png";
    const std::string zoomPng = desk.folder() + "/zoom.PNG";
    const std::string flippedPng = desk.folder() + "/flipped.png";
    const std::string raw = desk.folder() + "/main.raw";

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "v"));
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        ASSERT_EQ(desk.wait_for_display([&](const e2e::Snapshot &s) {
                      return s.shows(screen.pixels) ? std::string() : "not the first screen";
                  }),
                  "");

        ASSERT_TRUE(desk.menu_entry("", 'i', kImageSaveImage));
        ASSERT_TRUE(save_as(desk, "MainSaveFileDialog_popup", mainPng));

        ASSERT_TRUE(desk.menu_entry("", 'i', kImageZoom));
        ASSERT_TRUE(desk.wait_for("the zoom window",
                                  [&] { return desk.top_level(kZoomTitle).id != 0; }));
        Box main = desk.main_window(), zw = desk.top_level(kZoomTitle);
        char id[32];
        std::snprintf(id, sizeof id, "%lu", (unsigned long)zw.id);
        desk.xdotool({"windowmove", id, std::to_string(main.x + main.width + 20), "0"});
        ASSERT_TRUE(desk.wait_for("the zoom window beside the main window", [&] {
            return desk.top_level(kZoomTitle).x >= main.x + main.width;
        }));
        ASSERT_TRUE(desk.drag_on_display({{100, 40}, {120, 55}, {140, 70}}, 2));
        ASSERT_TRUE(desk.wait_for("the zoom picture", [&] {
            return desk.descendant(desk.top_level(kZoomTitle), [&](const Box &b) {
                       return b.height == zoom.height && b.width >= zoom.width;
                   }).id != 0;
        }));
        ASSERT_TRUE(desk.menu_entry(kZoomTitle, 'o', kZoomMagnify));
        ASSERT_TRUE(desk.wait_for("the magnified zoom picture", [&] {
            return desk.descendant(desk.top_level(kZoomTitle), [&](const Box &b) {
                       return b.height == 2 * zoom.height && b.width >= 2 * zoom.width;
                   }).id != 0;
        }));
        ASSERT_TRUE(desk.menu_entry(kZoomTitle, 'o', kZoomSaveImage));
        ASSERT_TRUE(save_as(desk, "ZoomSaveFileDialog_popup", zoomPng));

        // Flip Grey Scale changes the colour table, not the cells: the
        // picture saved now is the other ramp.
        ASSERT_TRUE(desk.menu_entry("", 'i', kImageFlip));
        desk.ramp_flipped();
        ASSERT_TRUE(desk.menu_entry("", 'i', kImageSaveImage));
        ASSERT_TRUE(save_as(desk, "MainSaveFileDialog_popup", flippedPng));

        // Any other name: the file's bytes, as ever.
        ASSERT_TRUE(desk.menu_entry("", 'i', kImageSaveImage));
        ASSERT_TRUE(desk.answer_file_dialog("MainSaveFileDialog_popup", raw, false));
        ASSERT_TRUE(desk.click_lowest_button("Saved File Dimensions"));
        ASSERT_TRUE(desk.wait_for("the save dialog to close", [&] {
            return desk.top_level("MainSaveFileDialog_popup").id == 0;
        }));
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;

    EXPECT_EQ(png_problems(mainPng, greys(screen.pixels, false), 512, 512), "");
    EXPECT_EQ(png_problems(zoomPng, greys(twice, false), 2 * zoom.width, 2 * zoom.height), "");
    EXPECT_EQ(png_problems(flippedPng, greys(screen.pixels, true), 512, 512), "");
    std::string file = file_bytes(path), saved = file_bytes(raw);
    ASSERT_EQ(saved.size(), 1024u * 1024u);
    for (int p = 0; p < 1024; p += 97)
        EXPECT_EQ(saved.compare((size_t)p * 1024, 1024, file, (size_t)p * 1280 + 256, 1024), 0)
            << "ping " << p;
}

}  // namespace
