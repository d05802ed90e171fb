// Undo in the real program, driven as a surveyor drives it: a feature
// removed through the zoom window (sizes typed, the feature picked with
// button 1, the question answered), then File, Undo Last Edit from the
// keyboard. The whole file is compared, byte for byte, with the original,
// and the screen shown is the original's again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "display/reference.h"
#include "e2e/desk.h"
#include "sonarfile/fixtures.h"
#include "tools/mkfile/sonarwriter.h"

using e2e::Box;
using e2e::Desk;
using e2e::Snapshot;

namespace {

const char kZoomTitle[] = "Quorvin zoom";
const char kParametersTitle[] = "Quorvin: remove feature";
const char kQuestionTitle[] = "Feature Removal";
const char kMessageTitle[] = "Quorvin";

// Polls `done` for up to 20 s; a message box may be up meanwhile.
bool eventually(Desk &desk, const std::function<bool()> &done)
{
    for (int i = 0; i < 400; i++) {
        if (done())
            return true;
        if (!desk.program_running())
            return false;
        usleep(50000);
    }
    return done();
}

// Waits for a message box and acknowledges it with Return (its OK has the
// keyboard); true once it has gone.
bool acknowledge_message(Desk &desk)
{
    Box box;
    if (!eventually(desk, [&] { return (box = desk.top_level(kMessageTitle)).id != 0; }))
        return false;
    desk.xdotool({"mousemove", std::to_string(box.x + box.width / 2),
                  std::to_string(box.y + box.height / 3)});
    desk.keys({"Return"});
    return eventually(desk, [&] { return desk.top_level(kMessageTitle).id == 0; });
}

TEST(UndoEndToEnd, FeatureRemovalUndoneFromTheFileMenu)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o;
    o.samples = 512;  // data_reducer 1: screen column c is sample c
    o.pings = 700;
    const std::string path = desk.folder() + "/survey";
    std::string err;
    ASSERT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    const std::vector<unsigned char> original = read_all(path);

    ReferenceLayout l{0, sonar_record_size(o), 256, o.samples, 8};
    l.black = (uint8_t)desk.black();
    const std::vector<uint8_t> screen = reference_screen(path, l).pixels;
    auto same_screen = [&](const Snapshot &s) {
        return s.pixels == screen ? std::string() : std::string("the screen differs");
    };
    const int x0 = 280, y0 = 100, x1 = 339, y1 = 159;
    const int zw = x1 - x0 + 1, zh = y1 - y0 + 1;

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', {"Down", "Right"}, "v"));
        ASSERT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "Return"));
        ASSERT_EQ(desk.wait_for_display(same_screen), "");

        // Image, Zoom, moved off the main window, then a button-2 drag.
        ASSERT_TRUE(desk.open_menu('i'));
        desk.keys({"Down", "Down", "Down", "Down", "Down", "Down", "Return"});
        Box zoom;
        ASSERT_TRUE(desk.wait_for("the zoom window", [&] {
            zoom = desk.top_level(kZoomTitle);
            return zoom.id != 0 && desk.posted_menus() == 0;
        }));
        char id[32];
        std::snprintf(id, sizeof id, "%lu", (unsigned long)zoom.id);
        desk.xdotool({"windowmove", id, "700", "0"});
        ASSERT_TRUE(desk.wait_for("the zoom window to move",
                                  [&] { return desk.top_level(kZoomTitle).x >= 700; }));
        Box area = desk.display_area();
        desk.xdotool({"mousemove", std::to_string(area.x + x0), std::to_string(area.y + y0),
                      "mousedown", "2", "mousemove", std::to_string(area.x + x1),
                      std::to_string(area.y + y1), "mouseup", "2"});
        Box zoomArea;
        ASSERT_TRUE(desk.wait_for("the zoom image", [&] {
            zoom = desk.top_level(kZoomTitle);
            zoomArea = desk.descendant(
                zoom, [&](const Box &b) { return b.height == zh && b.width >= zw; });
            return zoomArea.id != 0;
        }));

        // Zoom Options, Remove Feature; W 5, H 4, R 3 typed in.
        desk.xdotool({"mousemove", std::to_string(zoom.x + zoom.width / 2),
                      std::to_string(zoom.y + 12)});
        desk.xdotool({"keydown", "alt", "key", "o", "keyup", "alt"});
        ASSERT_TRUE(desk.wait_for("the zoom Options menu", [&] { return desk.posted_menus() > 0; }));
        desk.keys({"Down", "Down", "Down", "Return"});
        Box dialog;
        ASSERT_TRUE(desk.wait_for("the parameter dialog", [&] {
            dialog = desk.top_level(kParametersTitle);
            return dialog.id != 0;
        }));
        std::vector<Box> fields, buttons;
        desk.descendant(dialog, [&](const Box &b) {
            if (b.x > dialog.x + dialog.width / 3 && b.width < dialog.width * 2 / 3 &&
                b.height > 15 && b.height < 60)
                fields.push_back(b);
            return false;
        });
        std::sort(fields.begin(), fields.end(), [](const Box &a, const Box &b) { return a.y < b.y; });
        ASSERT_EQ(fields.size(), 3u) << "text fields found";
        desk.descendant(dialog, [&](const Box &b) {
            if (b.y > fields.back().y + fields.back().height && b.width < dialog.width / 3 &&
                b.height > 15)
                buttons.push_back(b);
            return false;
        });
        std::sort(buttons.begin(), buttons.end(), [](const Box &a, const Box &b) { return a.x < b.x; });
        ASSERT_EQ(buttons.size(), 2u) << "buttons found";
        auto click = [&](const Box &b) {
            desk.xdotool({"mousemove", std::to_string(b.x + b.width / 2),
                          std::to_string(b.y + b.height / 2), "click", "1"});
        };
        click(fields[0]);
        desk.keys({"5"});
        click(fields[1]);
        desk.keys({"4"});
        click(fields[2]);
        desk.keys({"End", "BackSpace", "3"});
        click(buttons[1]);
        ASSERT_TRUE(desk.wait_for("the dialog to go", [&] {
            return desk.top_level(kParametersTitle).id == 0;
        }));

        // The feature picked at sample 300 with button 1; OK to the question.
        desk.xdotool({"mousemove", std::to_string(zoomArea.x + 300 - x0),
                      std::to_string(zoomArea.y + 30), "mousedown", "1", "mouseup", "1"});
        Box question;
        ASSERT_TRUE(desk.wait_for("the question", [&] {
            question = desk.top_level(kQuestionTitle);
            return question.id != 0;
        }));
        desk.xdotool({"mousemove", std::to_string(question.x + question.width / 2),
                      std::to_string(question.y + question.height / 2)});
        desk.keys({"Return"});
        ASSERT_TRUE(desk.wait_for("the filter to end and the file to change", [&] {
            return desk.top_level(kQuestionTitle).id == 0 &&
                   desk.top_level("Quorvin: working").id == 0 && read_all(path) != original;
        }));

        // File, Undo Last Edit (its mnemonic U), from the keyboard.
        desk.point_into_main();
        ASSERT_TRUE(desk.open_menu('f'));
        desk.keys({"u"});
        ASSERT_TRUE(acknowledge_message(desk)) << "no message said the edit was undone";
        EXPECT_TRUE(read_all(path) == original) << "the file differs from the original";
        // The screen is read again: the original's, without the zoom outline.
        EXPECT_EQ(desk.wait_for_display(same_screen), "");

        // Nothing is left to undo: the entry does nothing now.
        ASSERT_TRUE(desk.open_menu('f'));
        desk.keys({"u"});
        desk.keys({"Escape"});
        ASSERT_TRUE(desk.settle());
        EXPECT_EQ(desk.top_level(kMessageTitle).id, 0u) << "a message came for nothing to undo";
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    EXPECT_TRUE(read_all(path) == original);
}

}  // namespace
