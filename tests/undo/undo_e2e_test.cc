// Undo in the real program, driven as a surveyor drives it: a feature
// removed through the zoom window (sizes typed, the feature picked with
// button 1, the question answered), then File, Undo Last Edit from the
// keyboard. The whole file is compared, byte for byte, with the original,
// and the screen shown is the original's again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/reference.h"
#include "e2e/desk.h"
#include "features/removal_steps.h"
#include "sonarfile/fixtures.h"
#include "tools/mkfile/sonarwriter.h"

using e2e::Box;
using e2e::Desk;
using e2e::Snapshot;

namespace {

using removal_steps::kQuestionTitle;
const char kMessageTitle[] = "Quorvin";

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
        return s.shows(screen) ? std::string() : std::string("the screen differs");
    };
    const int x0 = 280, y0 = 100, x1 = 339, y1 = 159;

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', {"Down", "Right"}, "v"));
        ASSERT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "Return"));
        ASSERT_EQ(desk.wait_for_display(same_screen), "");

        // Image, Zoom, a button-2 drag; Zoom Options, Remove Feature with
        // W 5, H 4, R 3 typed in.
        Box zoom, zoomArea;
        ASSERT_NO_FATAL_FAILURE(removal_steps::zoom_on(desk, x0, y0, x1, y1, &zoom, &zoomArea));
        ASSERT_NO_FATAL_FAILURE(removal_steps::type_sizes(desk, zoom, 5, 4, 3));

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
        ASSERT_TRUE(desk.click_lowest_button(kMessageTitle)) << "no message said the edit was undone";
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
