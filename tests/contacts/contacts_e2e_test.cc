// Contacts in the real program, driven as an analyst drives it: a zoom on
// the screen, Contacts, Mark Contact in the zoom window, a click (or a
// drag) on the target, the name dialog answered from the keyboard; the
// crosses read back with xwd from both windows; the contacts window used
// from the keyboard and with the pointer (Edit, a double click for Go To),
// a name already taken refused with the viewer's own message, found in the
// message box's pixels. The survey is compared byte for byte before and
// after, the list beside it read back with the list's own reader, and
// the exports parsed back with nlohmann-json and libxml2.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "contacts/contact.h"
#include "contacts/marking.h"
#include "display/reference.h"
#include "display/xtf_reference.h"
#include "e2e/desk.h"
#include "sonarfile/codes.h"
#include "tools/mkfile/sonarwriter.h"
#include "zoom/zoom_reference.h"

#include <libxml/parser.h>
#include <nlohmann/json.hpp>

using e2e::Box;
using e2e::Desk;
using e2e::Snapshot;

namespace {

const char kZoomTitle[] = "Quorvin zoom";
const char kNewContact[] = "Quorvin: new contact";
const char kContactsTitle[] = "Quorvin contacts";
const char kDeleteTitle[] = "Quorvin: delete contact";
const int kImageZoom = 6, kImageSaveImage = 1;
const int kArm = 4;  // a cross is 9 pixels across and high

// 1024 samples a ping (two a screen column), 2048 pings, 200 m of swath.
SonarFileOptions survey()
{
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 1024;
    o.pings = 2048;
    o.swathWidth = 200;
    o.seed = 26;
    return o;
}

const int kRecord = 1280;  // 256 header bytes and 1024 samples

std::string write_fixture(const Desk &desk)
{
    std::string path = desk.folder() + "/survey.tlv";
    std::string err;
    EXPECT_EQ(write_sonar_file(path.c_str(), survey(), &err), 0) << err;
    return path;
}

std::vector<uint8_t> screen_at(const Desk &desk, const std::string &path, long long top)
{
    ReferenceLayout l{top * kRecord, kRecord, 256, 1024, 8};
    l.black = (uint8_t)desk.black();
    return reference_screen(path, l).pixels;
}

ZoomPicture zoom_of(const Desk &desk, const std::string &path, ZoomRectangle r)
{
    ZoomFileLayout l{0, kRecord, 256, 1024, 8};
    l.black = (uint8_t)desk.black();
    return reference_zoom(path, l, r);
}

void paint(std::vector<uint8_t> &picture, int width, int height, int x, int y, uint8_t cell)
{
    if (x >= 0 && y >= 0 && x < width && y < height)
        picture[(size_t)y * width + x] = cell;
}

// A contact's cross: 9 pixels across and 9 down through (x, y).
void paint_cross(std::vector<uint8_t> &picture, int width, int height, int x, int y)
{
    for (int k = -kArm; k <= kArm; k++) {
        paint(picture, width, height, x + k, y, MARKER_PIXEL);
        paint(picture, width, height, x, y + k, MARKER_PIXEL);
    }
}

// The outline a zoom selection leaves on the main display (corners
// inclusive), in the white pixel.
void paint_box(std::vector<uint8_t> &picture, int x0, int y0, int x1, int y1, uint8_t cell)
{
    for (int x = x0; x <= x1; x++) {
        paint(picture, 512, 512, x, y0, cell);
        paint(picture, 512, 512, x, y1, cell);
    }
    for (int y = y0; y <= y1; y++) {
        paint(picture, 512, 512, x0, y, cell);
        paint(picture, 512, 512, x1, y, cell);
    }
}

// What is wrong with a dump showing `want` (width x height) at its top
// left; "" when nothing is.
std::string picture_problems(const Snapshot &s, const std::vector<uint8_t> &want, int width,
                             int height)
{
    if (s.width < width || s.pixels.size() < (size_t)s.width * height)
        return "the window is " + std::to_string(s.width) + " wide";
    std::string out;
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            size_t k = (size_t)y * s.width + x;
            uint8_t w = want[(size_t)y * width + x];
            if (!s.shows_cell(k, w) && ++wrong <= 4)
                out += "(" + std::to_string(x) + "," + std::to_string(y) + ") shows " +
                       std::to_string(s.pixels[k]) + ", expected " + std::to_string(w) + "; ";
        }
    if (wrong)
        out += std::to_string(wrong) + " pixels differ";
    return out;
}

std::string wait_for_picture(Desk &desk, const std::function<Box()> &where,
                             const std::vector<uint8_t> &want, int width, int height)
{
    std::string last = "no window";
    bool ok = desk.poll([&] {
        Box b = where();
        if (b.id == 0)
            return false;
        last = picture_problems(desk.dump_window(b.id), want, width, height);
        return last.empty();
    });
    return ok ? "" : last;
}

Box zoom_area(Desk &desk, int width, int height)
{
    return desk.descendant(desk.top_level(kZoomTitle), [&](const Box &b) {
        return b.height == height && b.width >= width;
    });
}

void start_on_survey(Desk &desk, const std::string &path, const std::vector<uint8_t> &screen)
{
    ASSERT_TRUE(desk.retrieve(path));
    ASSERT_TRUE(desk.choose('f', {"Down", "Right"}, "v"));
    desk.point_into_main();
    desk.keys({"ctrl+n"});
    ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) {
        return picture_problems(s, screen, 512, 512);
    }),
              "");
}

// Image, Zoom, the window moved beside the main one, and a button-2 drag
// over the screen rectangle (x0, y0)-(x1, y1).
void zoom_on(Desk &desk, int x0, int y0, int x1, int y1)
{
    ASSERT_TRUE(desk.menu_entry("", 'i', kImageZoom));
    ASSERT_TRUE(desk.wait_for("the zoom window", [&] { return desk.top_level(kZoomTitle).id != 0; }));
    Box main = desk.main_window(), zoom = desk.top_level(kZoomTitle);
    desk.xdotool({"windowmove", std::to_string(zoom.id), std::to_string(main.x + main.width + 20),
                  "0"});
    ASSERT_TRUE(desk.wait_for("the zoom window beside the main window", [&] {
        return desk.top_level(kZoomTitle).x >= main.x + main.width;
    }));
    ASSERT_TRUE(desk.drag_on_display({{x0, y0}, {x1, y1}}, 2));
}

// The central longitude asked for before the first marking of a TALVEN
// survey: Return takes the value offered.
void accept_central_longitude(Desk &desk)
{
    Box dialog;
    ASSERT_TRUE(desk.wait_for("the central longitude dialog", [&] {
        dialog = desk.top_level("ClonDialog");
        return dialog.id != 0 && desk.has_focus(dialog);
    }));
    desk.keys({"Return"});
    ASSERT_TRUE(desk.wait_for("the central longitude dialog to close",
                              [&] { return desk.top_level("ClonDialog").id == 0; }));
}

// Contacts, Mark Contact in the zoom window, from its menu; the mode is on
// once the pointer is grabbed (after the central longitude, the first
// time).
void start_marking(Desk &desk, bool askedLongitude = false)
{
    ASSERT_TRUE(desk.menu_entry(kZoomTitle, 'c', 0));
    if (askedLongitude) {
        ASSERT_NO_FATAL_FAILURE(accept_central_longitude(desk));
    }
    ASSERT_TRUE(desk.wait_for("the marking mode", [&] { return desk.pointer_grabbed(); }));
}

// The name dialog up with the keyboard in its name field; `keys` typed,
// then Return.
void answer_name(Desk &desk, const std::vector<std::string> &keys)
{
    Box dialog;
    ASSERT_TRUE(desk.wait_for("the name dialog", [&] {
        dialog = desk.top_level(kNewContact);
        return dialog.id != 0 && desk.has_focus(dialog);
    }));
    desk.keys(keys);
    desk.keys({"Return"});
    ASSERT_TRUE(desk.wait_for("the name dialog to close",
                              [&] { return desk.top_level(kNewContact).id == 0; }));
}

void expect_clean_exit(const harness::RunResult &r)
{
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
}

// Mark a point contact with a click and a second with a drag; the crosses
// on both windows; the list beside the survey; the survey untouched.
TEST(ContactsEndToEnd, MarkByPointerNameItAndSeeTheCrosses)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    const std::string path = write_fixture(desk);
    const std::string original = file_bytes(path);
    const std::string list = contacts_path(path);
    const std::vector<uint8_t> screen = screen_at(desk, path, 0);
    // The zoom: screen columns 100-140, rows 40-70; samples 200-281 of
    // pings 80-141, shown unmagnified.
    const ZoomRectangle rect{100, 40, 140, 70, 0};
    const ZoomPicture zoom = zoom_of(desk, path, rect);
    ASSERT_EQ(zoom.width, 82);
    ASSERT_EQ(zoom.height, 62);
    // The click: zoom pixel (30, 20), sample 230 of ping 100, screen
    // column 115, row 50. The drag: zoom (50, 30) to (70, 50), pings 110
    // to 130, samples 250 to 270, the middle ping 120 sample 260, screen
    // column 130, row 60.
    std::vector<uint8_t> mainWant = screen;
    paint_box(mainWant, 100, 40, 140, 70, (uint8_t)desk.white());
    std::vector<uint8_t> zoomWant = zoom.pixels;

    harness::RunResult r = desk.run([&] {
        ASSERT_NO_FATAL_FAILURE(start_on_survey(desk, path, screen));
        ASSERT_NO_FATAL_FAILURE(zoom_on(desk, 100, 40, 140, 70));
        Box area;
        ASSERT_TRUE(desk.wait_for("the zoom image", [&] {
            area = zoom_area(desk, zoom.width, zoom.height);
            return area.id != 0;
        }));
        ASSERT_EQ(wait_for_picture(desk, [&] { return zoom_area(desk, 82, 62); }, zoomWant, 82, 62),
                  "");

        ASSERT_NO_FATAL_FAILURE(start_marking(desk, true));
        desk.xdotool({"mousemove", std::to_string(area.x + 30), std::to_string(area.y + 20),
                      "click", "1"});
        // The name offered is C001: taken as it is.
        ASSERT_NO_FATAL_FAILURE(answer_name(desk, {}));
        paint_cross(mainWant, 512, 512, 115, 50);
        paint_cross(zoomWant, 82, 62, 30, 20);
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            return picture_problems(s, mainWant, 512, 512);
        }),
                  "")
            << "the first cross on the main display";
        EXPECT_EQ(wait_for_picture(desk, [&] { return zoom_area(desk, 82, 62); }, zoomWant, 82,
                                   62),
                  "")
            << "the first cross in the zoom window";

        // The second, dragged, started with the accelerator (the pointer
        // on the zoom window's menu bar gives it the keyboard), named from
        // the keyboard with a comma in the name.
        Box zoomWindow = desk.top_level(kZoomTitle);
        desk.xdotool({"mousemove", std::to_string(zoomWindow.x + 10),
                      std::to_string(zoomWindow.y + 10)});
        desk.keys({"ctrl+k"});
        ASSERT_TRUE(desk.wait_for("the marking mode", [&] { return desk.pointer_grabbed(); }));
        desk.xdotool({"mousemove", std::to_string(area.x + 50), std::to_string(area.y + 30),
                      "mousedown", "1", "mousemove", std::to_string(area.x + 60),
                      std::to_string(area.y + 40), "mousemove", std::to_string(area.x + 70),
                      std::to_string(area.y + 50), "mouseup", "1"});
        ASSERT_NO_FATAL_FAILURE(answer_name(desk, {"BackSpace", "BackSpace", "BackSpace",
                                                   "BackSpace", "w", "r", "e", "c", "k", "comma",
                                                   "space", "b", "i", "g"}));
        paint_cross(mainWant, 512, 512, 130, 60);
        paint_cross(zoomWant, 82, 62, 60, 40);
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            return picture_problems(s, mainWant, 512, 512);
        }),
                  "")
            << "both crosses on the main display";
        EXPECT_EQ(wait_for_picture(desk, [&] { return zoom_area(desk, 82, 62); }, zoomWant, 82,
                                   62),
                  "")
            << "both crosses in the zoom window";

        // An exposure puts the crosses back with the picture: the zoom
        // window laid over the main display and taken away again.
        Box main = desk.main_window();
        desk.xdotool({"windowmove", std::to_string(zoomWindow.id), std::to_string(main.x + 100),
                      std::to_string(main.y + 100)});
        desk.xdotool({"windowmove", std::to_string(zoomWindow.id),
                      std::to_string(main.x + main.width + 20), "0"});
        ASSERT_TRUE(desk.wait_for("the zoom window moved back", [&] {
            return desk.top_level(kZoomTitle).x >= main.x + main.width;
        }));
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            return picture_problems(s, mainWant, 512, 512);
        }),
                  "")
            << "the crosses after an exposure";
        desk.quit();
    });
    expect_clean_exit(r);

    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
    ContactList got = load_contacts(list);
    EXPECT_FALSE(got.readOnly) << got.problem;
    ASSERT_EQ(got.contacts.size(), 2u) << list;
    const Contact &point = got.contacts[0], &dragged = got.contacts[1];
    EXPECT_EQ(point.name, "C001");
    EXPECT_EQ(point.survey, "survey.tlv");
    EXPECT_EQ(point.ping, 100);
    EXPECT_EQ(point.sample, 230);
    EXPECT_FALSE(point.length.has_value());
    EXPECT_EQ(dragged.name, "wreck, big");
    EXPECT_EQ(dragged.ping, 120);
    EXPECT_EQ(dragged.sample, 260);
    EXPECT_TRUE(dragged.length.has_value());
    EXPECT_TRUE(dragged.width.has_value());
}

// Escape and button 3 end the marking with nothing marked: no dialog, no
// list written, the pictures as they were.
TEST(ContactsEndToEnd, EscapeAndButtonThreeMarkNothing)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    const std::string path = write_fixture(desk);
    const std::string original = file_bytes(path);
    const std::vector<uint8_t> screen = screen_at(desk, path, 0);
    const ZoomPicture zoom = zoom_of(desk, path, ZoomRectangle{100, 40, 140, 70, 0});
    std::vector<uint8_t> mainWant = screen;
    paint_box(mainWant, 100, 40, 140, 70, (uint8_t)desk.white());

    harness::RunResult r = desk.run([&] {
        ASSERT_NO_FATAL_FAILURE(start_on_survey(desk, path, screen));
        ASSERT_NO_FATAL_FAILURE(zoom_on(desk, 100, 40, 140, 70));
        Box area;
        ASSERT_TRUE(desk.wait_for("the zoom image", [&] {
            area = zoom_area(desk, zoom.width, zoom.height);
            return area.id != 0;
        }));
        ASSERT_NO_FATAL_FAILURE(start_marking(desk, true));
        desk.xdotool({"mousemove", std::to_string(area.x + 30), std::to_string(area.y + 20)});
        desk.keys({"Escape"});
        ASSERT_TRUE(desk.wait_for("Escape to end the marking",
                                  [&] { return !desk.pointer_grabbed(); }));

        ASSERT_NO_FATAL_FAILURE(start_marking(desk));
        desk.xdotool({"mousemove", std::to_string(area.x + 40), std::to_string(area.y + 25),
                      "click", "3"});
        ASSERT_TRUE(desk.wait_for("button 3 to end the marking",
                                  [&] { return !desk.pointer_grabbed(); }));
        // Everything sent has been handled: no name dialog came, and both
        // pictures are as they were (the read-out is gone).
        ASSERT_TRUE(desk.settle());
        EXPECT_EQ(desk.top_level(kNewContact).id, 0u);
        EXPECT_EQ(picture_problems(desk.dump_display(), mainWant, 512, 512), "");
        EXPECT_EQ(wait_for_picture(desk, [&] { return zoom_area(desk, 82, 62); }, zoom.pixels, 82,
                                   62),
                  "");
        desk.quit();
    });
    expect_clean_exit(r);
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
    FILE *f = std::fopen(contacts_path(path).c_str(), "rb");
    EXPECT_EQ(f, nullptr) << "a contact list was written";
    if (f)
        std::fclose(f);
}

// A list beside the survey, opened with it: the contacts window's Go To
// (Return in the list) shows the screen holding the contact and a zoom
// around it; Save Image writes the file's bytes whatever the crosses;
// Delete (Alt+D, then Return) takes the contact out of the list and its
// cross off the display.
TEST(ContactsEndToEnd, ContactsWindowGoToAndDeleteByKeyboard)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    const std::string path = write_fixture(desk);
    const std::string original = file_bytes(path);
    const std::string list = contacts_path(path);
    // Two contacts; the window lists them by ping: "near" (ping 40) first,
    // then "far" (ping 1500, sample 300), on the screen from ping 988 at
    // row 256, column 150.
    Contact near, far;
    near.name = "near";
    near.survey = far.survey = "survey.tlv";
    near.ping = 40;
    near.sample = 700;
    far.name = "far";
    far.ping = 1500;
    far.sample = 300;
    far.side = ContactSide::Starboard;
    std::string err;
    ASSERT_TRUE(save_contacts(list, {far, near}, &err)) << err;

    std::vector<uint8_t> first = screen_at(desk, path, 0);
    paint_cross(first, 512, 512, 350, 20);
    std::vector<uint8_t> second = screen_at(desk, path, 988);
    paint_cross(second, 512, 512, 150, 256);
    paint_box(second, 134, 240, 165, 271, (uint8_t)desk.white());
    const ZoomPicture zoom = zoom_of(desk, path, ZoomRectangle{134, 240, 165, 271, 988});
    ASSERT_EQ(zoom.width, 64);
    std::vector<uint8_t> zoomWant = zoom.pixels;
    paint_cross(zoomWant, 64, 64, 32, 32);
    const std::string saved = desk.folder() + "/main.raw";

    harness::RunResult r = desk.run([&] {
        // The first screen shows the near contact's cross at once.
        ASSERT_NO_FATAL_FAILURE(start_on_survey(desk, path, first));
        ASSERT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "o"));
        Box window;
        ASSERT_TRUE(desk.wait_for("the contacts window", [&] {
            window = desk.top_level(kContactsTitle);
            return window.id != 0 && desk.has_focus(window);
        }));
        // The first line is chosen; Down, Up, Down, then Return: Go To the far one.
        desk.xdotool({"mousemove", std::to_string(window.x + window.width / 2),
                      std::to_string(window.y + window.height / 2)});
        desk.keys({"Down", "Up", "Down", "Return"});
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            return picture_problems(s, second, 512, 512);
        }),
                  "")
            << "the screen holding the far contact";
        EXPECT_EQ(wait_for_picture(desk, [&] { return zoom_area(desk, 64, 64); }, zoomWant, 64, 64),
                  "")
            << "the zoom around it";

        // Image, Save Image: the file's samples behind the screen, not the
        // crosses over it.
        ASSERT_TRUE(desk.menu_entry("", 'i', kImageSaveImage));
        ASSERT_TRUE(desk.answer_file_dialog("MainSaveFileDialog_popup", saved, false));
        ASSERT_TRUE(desk.click_lowest_button("Saved File Dimensions"));

        // Delete the far contact from the keyboard, the window brought
        // back to the front with the keyboard by its menu entry.
        ASSERT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "o"));
        ASSERT_TRUE(desk.wait_for("the contacts window to take the keyboard again", [&] {
            window = desk.top_level(kContactsTitle);
            return window.id != 0 && desk.has_focus(window);
        }));
        desk.xdotool({"keydown", "alt", "key", "d", "keyup", "alt"});
        Box question;
        ASSERT_TRUE(desk.wait_for("the delete question", [&] {
            question = desk.top_level(kDeleteTitle);
            return question.id != 0 && desk.has_focus(question);
        }));
        desk.keys({"Return"});
        ASSERT_TRUE(desk.wait_for("the question to go",
                                  [&] { return desk.top_level(kDeleteTitle).id == 0; }));
        std::vector<uint8_t> without = screen_at(desk, path, 988);
        paint_box(without, 134, 240, 165, 271, (uint8_t)desk.white());
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            return picture_problems(s, without, 512, 512);
        }),
                  "")
            << "the cross gone with its contact";
        EXPECT_EQ(wait_for_picture(desk, [&] { return zoom_area(desk, 64, 64); }, zoom.pixels, 64,
                                   64),
                  "")
            << "the cross gone from the zoom";
        // Alt+C closes the window.
        desk.xdotool({"keydown", "alt", "key", "c", "keyup", "alt"});
        ASSERT_TRUE(desk.wait_for("the contacts window to close",
                                  [&] { return desk.top_level(kContactsTitle).id == 0; }));
        desk.quit();
    });
    expect_clean_exit(r);

    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
    ContactList got = load_contacts(list);
    ASSERT_EQ(got.contacts.size(), 1u);
    EXPECT_EQ(got.contacts[0].name, "near");
    std::string file = file_bytes(path), image = file_bytes(saved);
    ASSERT_EQ(image.size(), 1024u * 1024u);
    for (int p = 0; p < 1024; p++)
        ASSERT_EQ(image.compare((size_t)p * 1024, 1024, file, (size_t)(988 + p) * kRecord + 256, 1024),
                  0)
            << "ping " << p;
}

// A list beside the survey with a bad line is never written: opening
// the survey says so, and marking is refused before the pointer is taken.
TEST(ContactsEndToEnd, UnreadableListRefusesMarking)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    const std::string path = write_fixture(desk);
    const std::string original = file_bytes(path);
    const std::string list = contacts_path(path);
    Contact c;
    c.name = "kept";
    c.ping = 60;
    c.sample = 240;
    std::string err;
    ASSERT_TRUE(save_contacts(list, {c}, &err)) << err;
    {
        FILE *f = std::fopen(list.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputs("not,a,contact\r\n", f);
        std::fclose(f);
    }
    const std::string badList = file_bytes(list);
    ASSERT_TRUE(load_contacts(list).readOnly);
    const std::vector<uint8_t> screen = screen_at(desk, path, 0);

    harness::RunResult r = desk.run([&] {
        // Retrieve: the message about the list comes instead of the
        // dialog's closing.
        ASSERT_TRUE(desk.retrieve(path, true));
        ASSERT_TRUE(desk.click_lowest_button("Quorvin"));
        ASSERT_TRUE(desk.choose('f', {"Down", "Right"}, "v"));
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        ASSERT_TRUE(desk.wait_for("a screen", [&] { return !desk.dump_display().pixels.empty(); }));
        ASSERT_NO_FATAL_FAILURE(zoom_on(desk, 100, 40, 140, 70));
        ASSERT_TRUE(desk.wait_for("the zoom image", [&] { return zoom_area(desk, 82, 62).id != 0; }));
        ASSERT_TRUE(desk.menu_entry(kZoomTitle, 'c', 0));
        ASSERT_TRUE(desk.click_lowest_button("Quorvin"));
        EXPECT_FALSE(desk.pointer_grabbed());
        EXPECT_EQ(desk.top_level("ClonDialog").id, 0u);
        desk.quit();
    });
    expect_clean_exit(r);
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
    EXPECT_TRUE(file_bytes(list) == badList) << "the bad list was written";
}

// File, Export Contacts... in each of its three formats, from two contacts
// marked by pointer: the CSV read back line by line, the GeoJSON with
// nlohmann-json, the KML with libxml2, a PNG picture of each contact in
// the folder beside each export; the survey unchanged.
TEST(ContactsEndToEnd, ExportAllThreeFormats)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    const std::string path = write_fixture(desk);
    const std::string original = file_bytes(path);
    const std::vector<uint8_t> screen = screen_at(desk, path, 0);
    const std::string folder = desk.folder();
    const char *const names[] = {"contacts.csv", "map.geojson", "globe.kml"};

    harness::RunResult r = desk.run([&] {
        ASSERT_NO_FATAL_FAILURE(start_on_survey(desk, path, screen));
        ASSERT_NO_FATAL_FAILURE(zoom_on(desk, 100, 40, 140, 70));
        Box area;
        ASSERT_TRUE(desk.wait_for("the zoom image", [&] {
            area = zoom_area(desk, 82, 62);
            return area.id != 0;
        }));
        ASSERT_NO_FATAL_FAILURE(start_marking(desk, true));
        desk.xdotool({"mousemove", std::to_string(area.x + 30), std::to_string(area.y + 20),
                      "click", "1"});
        ASSERT_NO_FATAL_FAILURE(answer_name(desk, {}));
        ASSERT_NO_FATAL_FAILURE(start_marking(desk));
        desk.xdotool({"mousemove", std::to_string(area.x + 50), std::to_string(area.y + 30),
                      "mousedown", "1", "mousemove", std::to_string(area.x + 70),
                      std::to_string(area.y + 50), "mouseup", "1"});
        ASSERT_NO_FATAL_FAILURE(answer_name(desk, {}));

        for (const char *name : names) {
            // File, Export Contacts (E), the name typed, then the message
            // that says where the contacts went.
            ASSERT_TRUE(desk.open_menu('f'));
            desk.keys({"e"});
            ASSERT_TRUE(desk.answer_file_dialog("ExportContactsDialog_popup",
                                                folder + "/" + name, false));
            ASSERT_TRUE(desk.click_lowest_button("Quorvin")) << name;
            ASSERT_TRUE(desk.wait_for("the export dialog to close", [&] {
                return desk.top_level("ExportContactsDialog_popup").id == 0;
            }));
        }
        desk.quit();
    });
    expect_clean_exit(r);
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";

    const std::vector<Contact> marked = load_contacts(contacts_path(path)).contacts;
    ASSERT_EQ(marked.size(), 2u);

    // CSV: a header row, then one row a contact, in the list's order.
    std::string csv = file_bytes(folder + "/contacts.csv");
    std::vector<std::string> lines;
    for (size_t at = 0; at < csv.size();) {
        size_t end = csv.find('\n', at);
        lines.push_back(csv.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? csv.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << csv;
    EXPECT_EQ(lines[1].rfind("C001,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("C002,", 0), 0u) << lines[2];

    // GeoJSON: a FeatureCollection of points at [longitude, latitude].
    nlohmann::json geo = nlohmann::json::parse(file_bytes(folder + "/map.geojson"));
    EXPECT_EQ(geo["type"], "FeatureCollection");
    ASSERT_EQ(geo["features"].size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        const nlohmann::json &f = geo["features"][i];
        EXPECT_EQ(f["properties"]["name"], marked[i].name);
        if (marked[i].latitude && marked[i].longitude) {
            EXPECT_EQ(f["geometry"]["type"], "Point");
            EXPECT_NEAR(f["geometry"]["coordinates"][0].get<double>(), *marked[i].longitude, 1e-7);
            EXPECT_NEAR(f["geometry"]["coordinates"][1].get<double>(), *marked[i].latitude, 1e-7);
        } else {
            EXPECT_TRUE(f["geometry"].is_null());
        }
    }

    // KML: a placemark for each contact with a position.
    size_t positioned = 0;
    for (const Contact &c : marked)
        positioned += c.latitude && c.longitude ? 1 : 0;
    xmlDocPtr kml = xmlReadFile((folder + "/globe.kml").c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(kml, nullptr);
    size_t placemarks = 0;
    std::function<void(xmlNodePtr)> count = [&](xmlNodePtr n) {
        for (; n != nullptr; n = n->next) {
            if (n->type == XML_ELEMENT_NODE &&
                xmlStrcmp(n->name, reinterpret_cast<const xmlChar *>("Placemark")) == 0)
                placemarks++;
            count(n->children);
        }
    };
    count(xmlDocGetRootElement(kml));
    xmlFreeDoc(kml);
    EXPECT_EQ(placemarks, positioned);

    // Beside each export, a folder with one PNG picture a contact.
    for (const char *name : {"contacts", "map", "globe"}) {
        std::string pictures = folder + "/" + name + "_pictures";
        int pngs = 0;
        if (DIR *dir = opendir(pictures.c_str())) {
            while (dirent *e = readdir(dir)) {
                std::string file = e->d_name;
                if (file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0 &&
                    file_bytes(pictures + "/" + file).compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
                    pngs++;
            }
            closedir(dir);
        }
        EXPECT_EQ(pngs, 2) << pictures;
    }
}

// --- the contacts window's Edit, double click and names already taken ---

const char kEditContact[] = "Quorvin: edit contact";
const char kMessageTitle[] = "Quorvin";
const int kZoomSaveImage = 1;
// The font the viewer's resources give every widget, message boxes too.
const char kWidgetFont[] = "-adobe-helvetica-bold-r-*-*-*-120-*-*-*-*-*-*";
// The contacts window shows 12 lines of its list.
const int kListLines = 12;

// Two contacts with every field the list keeps filled, saved beside the
// survey: "near" (ping 40) is the window's first line, "far" (ping 1500)
// its second.
std::vector<Contact> two_contacts()
{
    Contact near, far;
    near.name = "near";
    near.note = "first pass";
    near.survey = far.survey = "survey.tlv";
    near.ping = 40;
    near.sample = 700;
    near.side = ContactSide::Starboard;
    near.slantRange = 36.71875;
    near.groundRange = 31.25;
    near.altitude = 19.25;
    near.heading = 271.5;
    near.time = "2026-07-01T10:20:30.25Z";
    near.sensorLatitude = 50.1234567;
    near.sensorLongitude = -4.7654321;
    near.latitude = 50.1234999;
    near.longitude = -4.7650001;
    far.name = "far";
    far.note = "";
    far.ping = 1500;
    far.sample = 300;
    far.side = ContactSide::Port;
    far.slantRange = 41.015625;
    far.length = 12.5;
    far.width = 3.75;
    return {near, far};
}

// The first screen of the survey with the cross of "near" (ping 40,
// sample 700: row 20, column 350) over it.
std::vector<uint8_t> first_screen_with_near(const Desk &desk, const std::string &path)
{
    std::vector<uint8_t> screen = screen_at(desk, path, 0);
    paint_cross(screen, 512, 512, 350, 20);
    return screen;
}

// The key names xdotool types `text` with.
std::vector<std::string> keys_for(const std::string &text)
{
    std::vector<std::string> out;
    for (char ch : text) {
        switch (ch) {
        case ' ': out.push_back("space"); break;
        case ',': out.push_back("comma"); break;
        case '"': out.push_back("quotedbl"); break;
        case '.': out.push_back("period"); break;
        case '-': out.push_back("minus"); break;
        default: out.push_back(std::string(1, ch)); break;
        }
    }
    return out;
}

std::vector<std::string> backspaces(size_t n)
{
    return std::vector<std::string>(n, "BackSpace");
}

// The windows inside `top` with no mapped window of their own inside
// them: buttons, text fields, labels, the list.
std::vector<Box> leaves(Desk &desk, const Box &top)
{
    std::vector<Box> out;
    for (const Box &b : desk.windows_inside(top))
        if (desk.windows_inside(b).empty())
            out.push_back(b);
    return out;
}

// The row of buttons along the foot of `top`, left to right.
std::vector<Box> foot_buttons(Desk &desk, const Box &top)
{
    std::vector<Box> all = leaves(desk, top), out;
    int lowest = -1;
    for (const Box &b : all)
        if (b.width > 20 && b.width < 200 && b.height < 60)
            lowest = std::max(lowest, b.y);
    for (const Box &b : all)
        if (b.width > 20 && b.width < 200 && b.height < 60 && b.y >= lowest - 3)
            out.push_back(b);
    std::sort(out.begin(), out.end(), [](const Box &a, const Box &b) { return a.x < b.x; });
    return out;
}

// The text fields of the name dialog, top to bottom: the name, then the
// note. Its rows are laid out as columns of equal cells, labels on the
// left, fields on the right; the separator is a thin line.
std::vector<Box> text_fields(Desk &desk, const Box &dialog)
{
    std::vector<Box> cells, out;
    int right = -1;
    for (const Box &b : leaves(desk, dialog))
        if (b.width >= 150 && b.height >= 10 && b.height < 60) {
            cells.push_back(b);
            right = std::max(right, b.x);
        }
    for (const Box &b : cells)
        if (b.x >= right - 3)
            out.push_back(b);
    std::sort(out.begin(), out.end(), [](const Box &a, const Box &b) { return a.y < b.y; });
    return out;
}

// The contacts window's list: the smallest leaf more than 100 pixels
// both ways (its scroll bar is narrow, the window's form holds others).
Box contacts_list(Desk &desk, const Box &window)
{
    Box list;
    for (const Box &b : leaves(desk, window))
        if (b.width > 100 && b.height > 100 &&
            (list.id == 0 || (long)b.width * b.height < (long)list.width * list.height))
            list = b;
    return list;
}

// The middle of line `line` (from 0) of the list: its lines share its
// height evenly, inside an equal border above and below.
std::array<int, 2> list_line(const Box &list, int line)
{
    int high = list.height / kListLines;
    int border = (list.height - kListLines * high) / 2;
    return {list.x + list.width / 3, list.y + border + high * line + high / 2};
}

void click_at(Desk &desk, int x, int y, int times = 1)
{
    desk.xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
                  std::to_string(times), "--delay", "60", "1"});
}

void click_on(Desk &desk, const Box &b)
{
    click_at(desk, b.x + b.width / 2, b.y + b.height / 2);
}

// Image, Display, Contacts..., waited for with the keyboard in it.
Box open_contacts_window(Desk &desk)
{
    Box window;
    EXPECT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "o"));
    EXPECT_TRUE(desk.wait_for("the contacts window", [&] {
        window = desk.top_level(kContactsTitle);
        return window.id != 0 && desk.has_focus(window);
    }));
    return window;
}

// The value of pixel k of a dump as the server holds it.
uint32_t pixel_value(const Snapshot &s, size_t k)
{
    return s.indexed ? s.pixels[k] : s.truePixels[k];
}

// True when the dump `s` shows `line` in the widgets' font: the ink of the
// same text drawn by the same server lies somewhere in it, every inked
// pixel in one colour and every other pixel of the ink's box in another.
bool shows_line(Desk &desk, const Snapshot &s, const std::string &line)
{
    const int width = 12 * (int)line.size() + 20, height = 40;
    std::vector<uint8_t> ink =
        desk.with_text(std::vector<uint8_t>((size_t)width * height, 0), width, height, 5, 28,
                       line, kWidgetFont, 1, 0);
    if (ink.size() != (size_t)width * height)
        return false;
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (ink[(size_t)y * width + x]) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0)
        return false;
    std::vector<std::array<int, 2>> on, off;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            (ink[(size_t)y * width + x] ? on : off).push_back({x - x0, y - y0});
    const size_t have = s.indexed ? s.pixels.size() : s.truePixels.size();
    if (s.width <= 0 || have < (size_t)s.width * s.height)
        return false;
    for (int oy = 0; oy + (y1 - y0) < s.height; oy++)
        for (int ox = 0; ox + (x1 - x0) < s.width; ox++) {
            auto at = [&](const std::array<int, 2> &p) {
                return pixel_value(s, (size_t)(oy + p[1]) * s.width + ox + p[0]);
            };
            const uint32_t fg = at(on[0]);
            bool match = true;
            for (size_t i = 1; match && i < on.size(); i++)
                match = at(on[i]) == fg;
            const uint32_t bg = off.empty() ? ~fg : at(off[0]);
            match = match && bg != fg;
            for (size_t i = 1; match && i < off.size(); i++)
                match = at(off[i]) == bg;
            if (match)
                return true;
        }
    return false;
}

// A message box is up showing every line of `text`; its OK pressed.
void expect_message(Desk &desk, const std::string &text)
{
    Box box;
    ASSERT_TRUE(desk.wait_for("the message", [&] {
        return (box = desk.top_level(kMessageTitle)).id != 0;
    }, 20, false));
    std::vector<std::string> lines;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string &line : lines)
        EXPECT_TRUE(desk.poll([&] { return shows_line(desk, desk.dump_window(box), line); }, 10))
            << "the message does not show \"" << line << "\"";
    ASSERT_TRUE(desk.click_lowest_button(kMessageTitle));
}

// Edit in the contacts window, once from the keyboard (Alt+E, the name
// typed over, Tab, the note, Return) and once with the pointer (the
// line, Edit..., the fields and Save clicked): the list beside the
// survey holds exactly the new names and notes, quoted as CSV quotes
// them, and every other field as it was; the survey is not written.
TEST(ContactsEndToEnd, EditNameAndNoteByKeyboardAndByPointer)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    const std::string path = write_fixture(desk);
    const std::string original = file_bytes(path);
    const std::string list = contacts_path(path);
    const std::vector<Contact> before = two_contacts();
    std::string err;
    ASSERT_TRUE(save_contacts(list, before, &err)) << err;
    const std::vector<uint8_t> screen = first_screen_with_near(desk, path);
    const std::string nearName = "wreck, \"A\"", nearNote = "by the pipe";
    const std::string farName = "boulder 2", farNote = "half buried";

    harness::RunResult r = desk.run([&] {
        ASSERT_NO_FATAL_FAILURE(start_on_survey(desk, path, screen));
        Box window = open_contacts_window(desk);
        ASSERT_NE(window.id, 0u);

        // The keyboard: the first line ("near") is chosen already.
        desk.xdotool({"keydown", "alt", "key", "e", "keyup", "alt"});
        Box dialog;
        ASSERT_TRUE(desk.wait_for("the edit dialog", [&] {
            dialog = desk.top_level(kEditContact);
            return dialog.id != 0 && desk.has_focus(dialog);
        }));
        desk.keys(backspaces(4));
        desk.keys(keys_for(nearName));
        desk.keys({"Tab"});
        desk.keys(backspaces(10));
        desk.keys(keys_for(nearNote));
        desk.keys({"Return"});
        ASSERT_TRUE(desk.wait_for("the edit dialog to close",
                                  [&] { return desk.top_level(kEditContact).id == 0; }));
        ASSERT_TRUE(desk.poll([&] { return load_contacts(list).contacts.size() == 2 &&
                                           load_contacts(list).contacts[0].name == nearName; }))
            << "the keyboard's edit did not reach the list";

        // The pointer: the second line, Edit..., a click after the name's
        // end, the name typed over; a click in the note; Save.
        window = desk.top_level(kContactsTitle);
        Box listBox = contacts_list(desk, window);
        ASSERT_NE(listBox.id, 0u);
        std::array<int, 2> second = list_line(listBox, 1);
        click_at(desk, second[0], second[1]);
        std::vector<Box> buttons = foot_buttons(desk, window);
        ASSERT_EQ(buttons.size(), 4u) << "Go To, Edit, Delete, Close";
        click_on(desk, buttons[1]);
        ASSERT_TRUE(desk.wait_for("the edit dialog again", [&] {
            dialog = desk.top_level(kEditContact);
            return dialog.id != 0;
        }));
        std::vector<Box> fields = text_fields(desk, dialog);
        ASSERT_EQ(fields.size(), 2u) << "the name and the note";
        click_at(desk, fields[0].x + fields[0].width - 4, fields[0].y + fields[0].height / 2);
        desk.keys(backspaces(3));
        desk.keys(keys_for(farName));
        click_at(desk, fields[1].x + fields[1].width - 4, fields[1].y + fields[1].height / 2);
        desk.keys(keys_for(farNote));
        std::vector<Box> answers = foot_buttons(desk, dialog);
        ASSERT_EQ(answers.size(), 2u) << "Save, Discard";
        click_on(desk, answers[0]);
        ASSERT_TRUE(desk.wait_for("the edit dialog to close again",
                                  [&] { return desk.top_level(kEditContact).id == 0; }));
        ASSERT_TRUE(desk.settle());
        desk.quit();
    });
    expect_clean_exit(r);
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";

    // Read back: the names and notes typed, every other field as it was.
    ContactList got = load_contacts(list);
    ASSERT_FALSE(got.readOnly) << got.problem;
    ASSERT_EQ(got.contacts.size(), 2u);
    std::vector<Contact> want = before;
    want[0].name = nearName;
    want[0].note = nearNote;
    want[1].name = farName;
    want[1].note = farNote;
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(want[i].name);
        const Contact &c = got.contacts[i];
        EXPECT_EQ(c.name, want[i].name);
        EXPECT_EQ(c.note, want[i].note);
        EXPECT_EQ(c.survey, want[i].survey);
        EXPECT_EQ(c.ping, want[i].ping);
        EXPECT_EQ(c.side, want[i].side);
        EXPECT_EQ(c.sample, want[i].sample);
        EXPECT_EQ(c.slantRange, want[i].slantRange);
        EXPECT_EQ(c.groundRange, want[i].groundRange);
        EXPECT_EQ(c.altitude, want[i].altitude);
        EXPECT_EQ(c.heading, want[i].heading);
        EXPECT_EQ(c.time, want[i].time);
        EXPECT_EQ(c.sensorLatitude, want[i].sensorLatitude);
        EXPECT_EQ(c.sensorLongitude, want[i].sensorLongitude);
        EXPECT_EQ(c.latitude, want[i].latitude);
        EXPECT_EQ(c.longitude, want[i].longitude);
        EXPECT_EQ(c.length, want[i].length);
        EXPECT_EQ(c.width, want[i].width);
    }
    // The file's own text: the name with its comma and quotes is one
    // quoted field, its quotes doubled.
    const std::string text = file_bytes(list);
    EXPECT_NE(text.find("\r\n\"wreck, \"\"A\"\"\",by the pipe,survey.tlv,40,"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\nboulder 2,half buried,survey.tlv,1500,"), std::string::npos) << text;
}

// A double click on a line of the contacts window is Go To: the screen
// holding the contact, its cross, the zoom rectangle outlined and the
// zoom window showing the file around it, which Save Image writes out
// byte for byte.
TEST(ContactsEndToEnd, DoubleClickOnALineGoesToTheContact)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    const std::string path = write_fixture(desk);
    const std::string original = file_bytes(path);
    const std::string list = contacts_path(path);
    std::string err;
    ASSERT_TRUE(save_contacts(list, two_contacts(), &err)) << err;
    const std::string listBytes = file_bytes(list);

    const std::vector<uint8_t> first = first_screen_with_near(desk, path);
    // "far": ping 1500, sample 300; its screen starts at ping 988 and shows
    // it at row 256, column 150; the zoom is 32 screen pixels a side
    // around it, the contact in its middle.
    std::vector<uint8_t> second = screen_at(desk, path, 988);
    paint_cross(second, 512, 512, 150, 256);
    paint_box(second, 134, 240, 165, 271, (uint8_t)desk.white());
    const ZoomPicture zoom = zoom_of(desk, path, ZoomRectangle{134, 240, 165, 271, 988});
    ASSERT_EQ(zoom.width, 64);
    ASSERT_EQ(zoom.height, 64);
    std::vector<uint8_t> zoomWant = zoom.pixels;
    paint_cross(zoomWant, 64, 64, 32, 32);
    const std::string saved = desk.folder() + "/zoom.raw";

    harness::RunResult r = desk.run([&] {
        ASSERT_NO_FATAL_FAILURE(start_on_survey(desk, path, first));
        Box window = open_contacts_window(desk);
        Box listBox = contacts_list(desk, window);
        ASSERT_NE(listBox.id, 0u);
        std::array<int, 2> line = list_line(listBox, 1);
        click_at(desk, line[0], line[1], 2);
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            return picture_problems(s, second, 512, 512);
        }),
                  "")
            << "the screen holding the far contact";
        ASSERT_EQ(wait_for_picture(desk, [&] { return zoom_area(desk, 64, 64); }, zoomWant, 64, 64),
                  "")
            << "the zoom around it";
        // Close (clicked): the zoom window's menu bar is free. Zoom, Save
        // Image: the file's bytes of the rectangle, whatever the cross over
        // it.
        std::vector<Box> buttons = foot_buttons(desk, desk.top_level(kContactsTitle));
        ASSERT_EQ(buttons.size(), 4u) << "Go To, Edit, Delete, Close";
        click_on(desk, buttons[3]);
        ASSERT_TRUE(desk.wait_for("the contacts window to close",
                                  [&] { return desk.top_level(kContactsTitle).id == 0; }));
        ASSERT_TRUE(desk.menu_entry(kZoomTitle, 'o', kZoomSaveImage));
        ASSERT_TRUE(desk.answer_file_dialog("ZoomSaveFileDialog_popup", saved, false));
        ASSERT_TRUE(desk.click_lowest_button("Saved File Dimensions"));
        desk.quit();
    });
    expect_clean_exit(r);
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
    EXPECT_TRUE(file_bytes(list) == listBytes) << "Go To wrote the list";
    EXPECT_TRUE(file_bytes(saved) == std::string(zoom.bytes.begin(), zoom.bytes.end()))
        << "the zoom saved is not the file's rectangle around the contact";
}

// A name another contact of the survey has is refused, with the message
// saying so, when a new contact is named and when one is edited (blanks
// around it do not make it another name); the dialog stays up to be
// corrected, and discarded it leaves the list as it was.
TEST(ContactsEndToEnd, ANameTakenAlreadyIsRefusedAndTheListKept)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    const std::string path = write_fixture(desk);
    const std::string original = file_bytes(path);
    const std::string list = contacts_path(path);
    const std::vector<Contact> contacts = two_contacts();
    std::string err;
    ASSERT_TRUE(save_contacts(list, contacts, &err)) << err;
    const std::string listBytes = file_bytes(list);
    const std::vector<uint8_t> screen = first_screen_with_near(desk, path);
    // The message as the viewer words it, for a new contact and for
    // "near" renamed.
    const std::string taken = contact_name_problem("far", contacts, -1);
    ASSERT_EQ(contact_name_problem("far ", contacts, 0), taken);
    ASSERT_FALSE(taken.empty());

    harness::RunResult r = desk.run([&] {
        ASSERT_NO_FATAL_FAILURE(start_on_survey(desk, path, screen));
        ASSERT_NO_FATAL_FAILURE(zoom_on(desk, 100, 40, 140, 70));
        Box area;
        ASSERT_TRUE(desk.wait_for("the zoom image", [&] {
            area = zoom_area(desk, 82, 62);
            return area.id != 0;
        }));

        // A new contact named "far".
        ASSERT_NO_FATAL_FAILURE(start_marking(desk, true));
        click_at(desk, area.x + 30, area.y + 20);
        Box dialog;
        ASSERT_TRUE(desk.wait_for("the name dialog", [&] {
            dialog = desk.top_level(kNewContact);
            return dialog.id != 0 && desk.has_focus(dialog);
        }));
        desk.keys(backspaces(4));
        desk.keys({"f", "a", "r", "Return"});
        ASSERT_NO_FATAL_FAILURE(expect_message(desk, taken));
        ASSERT_TRUE(desk.wait_for("the name dialog still up, with the keyboard", [&] {
            dialog = desk.top_level(kNewContact);
            return dialog.id != 0 && desk.has_focus(dialog);
        }));
        desk.keys({"Escape"});
        ASSERT_TRUE(desk.wait_for("the name dialog to go",
                                  [&] { return desk.top_level(kNewContact).id == 0; }));

        // "near" edited to "far " in the contacts window.
        Box window = open_contacts_window(desk);
        ASSERT_NE(window.id, 0u);
        desk.xdotool({"keydown", "alt", "key", "e", "keyup", "alt"});
        ASSERT_TRUE(desk.wait_for("the edit dialog", [&] {
            dialog = desk.top_level(kEditContact);
            return dialog.id != 0 && desk.has_focus(dialog);
        }));
        desk.keys(backspaces(4));
        desk.keys({"f", "a", "r", "space", "Return"});
        ASSERT_NO_FATAL_FAILURE(expect_message(desk, taken));
        ASSERT_TRUE(desk.wait_for("the edit dialog still up, with the keyboard", [&] {
            dialog = desk.top_level(kEditContact);
            return dialog.id != 0 && desk.has_focus(dialog);
        }));
        desk.keys({"Escape"});
        ASSERT_TRUE(desk.wait_for("the edit dialog to go",
                                  [&] { return desk.top_level(kEditContact).id == 0; }));
        ASSERT_TRUE(desk.settle());
        desk.quit();
    });
    expect_clean_exit(r);
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
    EXPECT_TRUE(file_bytes(list) == listBytes) << "the list changed";
}

// A viewer stopped between writing a new list and renaming it leaves that
// file beside the survey: opening the survey again removes it, and only
// it (not another survey's of the same pattern, not the list).
TEST(ContactsEndToEnd, OpeningASurveyRemovesWhatAStoppedSaveLeft)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    const std::string path = write_fixture(desk);
    const std::string original = file_bytes(path);
    const std::string list = contacts_path(path);
    std::string err;
    ASSERT_TRUE(save_contacts(list, two_contacts(), &err)) << err;
    const std::string listBytes = file_bytes(list);
    const std::string stray = list + ".q7Rz2K";
    const std::string other = desk.folder() + "/other.tlv.contacts.csv.q7Rz2K";
    for (const std::string &p : {stray, other}) {
        FILE *f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("name,note,su", f);  // cut short where the viewer stopped
        std::fclose(f);
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 7200;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    const std::vector<uint8_t> screen = first_screen_with_near(desk, path);

    harness::RunResult r = desk.run([&] {
        ASSERT_NO_FATAL_FAILURE(start_on_survey(desk, path, screen));
        desk.quit();
    });
    expect_clean_exit(r);
    EXPECT_NE(access(stray.c_str(), F_OK), 0) << "the stopped save's file is still there";
    EXPECT_EQ(file_bytes(other), "name,note,su") << "another survey's file was touched";
    EXPECT_TRUE(file_bytes(list) == listBytes) << "the list changed";
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
}

// Go To on an XTF survey, whose records differ in size: the screen shown is
// the one holding the contact (found through the survey's ping index), its
// cross in the middle row, the zoom rectangle outlined around it.
TEST(ContactsEndToEnd, GoToOnAnXtfSurveyShowsTheScreenHoldingTheContact)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    // 500 samples a side of 16 bits, 12 of them used: two samples a screen
    // column after a band of 6; 2000 pings, two a screen row.
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.samples = 1000;
    o.pings = 2000;
    o.bitsPerPixel = 16;
    o.seed = 31;
    const std::string path = desk.folder() + "/line.xtf";
    std::string err;
    ASSERT_EQ(write_xtf(path.c_str(), o, &err), 0) << err;
    const std::string original = file_bytes(path);
    const std::vector<unsigned char> file(original.begin(), original.end());
    // Ping 1400, port sample 400: past the first screen (pings 0 to 1023);
    // Go To reads the screen of pings 888 to 1911, where it shows at row
    // 256, column 6 + 200.
    Contact c;
    c.name = "deep";
    c.survey = "line.xtf";
    c.ping = 1400;
    c.sample = 400;
    ASSERT_TRUE(save_contacts(contacts_path(path), {c}, &err)) << err;

    const unsigned char black = (unsigned char)desk.black();
    const std::vector<XtfRefPing> pings = xtf_ref_pings(file, 0, 1);
    ASSERT_EQ(pings.size(), 2000u);
    int portShift = 0, stbdShift = 0, rows = 0;
    xtf_ref_default_shifts(file, pings, 0, &portShift, &stbdShift);
    const std::vector<uint8_t> first =
        xtf_ref_screen(file, pings, 0, portShift, stbdShift, black, &rows);
    std::vector<uint8_t> there =
        xtf_ref_screen(file, pings, 888, portShift, stbdShift, black, &rows);
    ASSERT_NE(first, there);
    paint_cross(there, 512, 512, 206, 256);
    paint_box(there, 190, 240, 221, 271, (uint8_t)desk.white());

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', {"Down", "Right"}, "x"));
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            return picture_problems(s, first, 512, 512);
        }),
                  "")
            << "the first screen";
        Box window = open_contacts_window(desk);
        ASSERT_NE(window.id, 0u);
        desk.keys({"Return"});
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) {
            return picture_problems(s, there, 512, 512);
        }),
                  "")
            << "the screen holding the contact";
        desk.quit();
    });
    expect_clean_exit(r);
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
}

// The contacts window goes on working while Delete asks: a second Delete
// of the same contact, answered first, takes it, and the first question,
// answered after, deletes nothing in its place.
TEST(ContactsEndToEnd, ASecondDeleteOfTheSameContactDeletesNothingElse)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    const std::string path = write_fixture(desk);
    const std::string original = file_bytes(path);
    const std::string list = contacts_path(path);
    const std::vector<Contact> both = two_contacts();
    std::string err;
    ASSERT_TRUE(save_contacts(list, both, &err)) << err;
    const std::vector<uint8_t> screen = first_screen_with_near(desk, path);

    harness::RunResult r = desk.run([&] {
        ASSERT_NO_FATAL_FAILURE(start_on_survey(desk, path, screen));
        Box window = open_contacts_window(desk);
        Box listBox = contacts_list(desk, window);
        ASSERT_NE(listBox.id, 0u);
        std::array<int, 2> far = list_line(listBox, 1);
        click_at(desk, far[0], far[1]);
        std::vector<Box> buttons = foot_buttons(desk, window);
        ASSERT_EQ(buttons.size(), 4u) << "Go To, Edit, Delete, Close";
        click_on(desk, buttons[2]);
        ASSERT_TRUE(desk.wait_for("the first question",
                                  [&] { return desk.top_levels(kDeleteTitle).size() == 1; }));
        click_on(desk, buttons[2]);
        ASSERT_TRUE(desk.wait_for("the second question",
                                  [&] { return desk.top_levels(kDeleteTitle).size() == 2; }));
        // The second, on top with the keyboard, answered Delete.
        ASSERT_TRUE(desk.wait_for("the second question to take the keyboard", [&] {
            std::vector<Box> asked = desk.top_levels(kDeleteTitle);
            return asked.size() == 2 && desk.has_focus(asked.back());
        }));
        desk.keys({"Return"});
        ASSERT_TRUE(desk.wait_for("the second question to go",
                                  [&] { return desk.top_levels(kDeleteTitle).size() == 1; }));
        ASSERT_TRUE(desk.poll([&] { return load_contacts(list).contacts.size() == 1; }))
            << "the second Delete did not take the contact";
        // The first, asked before, answered Delete too.
        ASSERT_TRUE(desk.wait_for("the first question to take the keyboard", [&] {
            std::vector<Box> asked = desk.top_levels(kDeleteTitle);
            if (asked.size() == 1 && !desk.has_focus(asked[0]))
                desk.xdotool({"mousemove", std::to_string(asked[0].x + asked[0].width / 2),
                              std::to_string(asked[0].y + 8)});
            return asked.size() == 1 && desk.has_focus(asked[0]);
        }));
        desk.keys({"Return"});
        ASSERT_TRUE(desk.wait_for("the first question to go",
                                  [&] { return desk.top_levels(kDeleteTitle).empty(); }));
        ASSERT_TRUE(desk.settle());
        desk.quit();
    });
    expect_clean_exit(r);
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
    ContactList got = load_contacts(list);
    ASSERT_EQ(got.contacts.size(), 1u) << "a contact was deleted that was not asked about";
    EXPECT_EQ(got.contacts[0].name, "near");
    EXPECT_EQ(got.contacts[0].ping, 40);
}

// An edit saved after its contact was deleted (from the contacts window,
// while the edit dialog was up) is not kept: the viewer says so, and the
// deleted contact does not come back under its new name.
TEST(ContactsEndToEnd, AnEditOfAContactDeletedMeanwhileIsNotKept)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    const std::string path = write_fixture(desk);
    const std::string original = file_bytes(path);
    const std::string list = contacts_path(path);
    std::string err;
    ASSERT_TRUE(save_contacts(list, two_contacts(), &err)) << err;
    const std::vector<uint8_t> screen = first_screen_with_near(desk, path);

    harness::RunResult r = desk.run([&] {
        ASSERT_NO_FATAL_FAILURE(start_on_survey(desk, path, screen));
        Box window = open_contacts_window(desk);
        Box listBox = contacts_list(desk, window);
        ASSERT_NE(listBox.id, 0u);
        std::array<int, 2> far = list_line(listBox, 1);
        click_at(desk, far[0], far[1]);
        std::vector<Box> buttons = foot_buttons(desk, window);
        ASSERT_EQ(buttons.size(), 4u) << "Go To, Edit, Delete, Close";
        // Edit... "far": the name typed over with "moved".
        click_on(desk, buttons[1]);
        Box dialog;
        ASSERT_TRUE(desk.wait_for("the edit dialog", [&] {
            dialog = desk.top_level(kEditContact);
            return dialog.id != 0 && desk.has_focus(dialog);
        }));
        desk.keys(backspaces(3));
        desk.keys(keys_for("moved"));
        // Meanwhile Delete... "far", answered Delete.
        click_on(desk, buttons[2]);
        ASSERT_TRUE(desk.wait_for("the delete question", [&] {
            Box q = desk.top_level(kDeleteTitle);
            return q.id != 0 && desk.has_focus(q);
        }));
        desk.keys({"Return"});
        ASSERT_TRUE(desk.wait_for("the question to go",
                                  [&] { return desk.top_level(kDeleteTitle).id == 0; }));
        ASSERT_TRUE(desk.poll([&] { return load_contacts(list).contacts.size() == 1; }))
            << "the delete did not take the contact";
        // Save in the edit dialog: refused with a message.
        dialog = desk.top_level(kEditContact);
        std::vector<Box> answers = foot_buttons(desk, dialog);
        ASSERT_EQ(answers.size(), 2u) << "Save, Discard";
        click_on(desk, answers[0]);
        ASSERT_NO_FATAL_FAILURE(expect_message(
            desk, "Contact \"far\" has gone from the list meanwhile:\nthe edit is not kept."));
        ASSERT_TRUE(desk.wait_for("the edit dialog to go",
                                  [&] { return desk.top_level(kEditContact).id == 0; }));
        ASSERT_TRUE(desk.settle());
        desk.quit();
    });
    expect_clean_exit(r);
    EXPECT_TRUE(file_bytes(path) == original) << "the survey changed";
    ContactList got = load_contacts(list);
    ASSERT_EQ(got.contacts.size(), 1u) << "the deleted contact came back";
    EXPECT_EQ(got.contacts[0].name, "near");
}

}  // namespace
