// Feature removal in the real program, driven as a surveyor drives it: a
// screen read, a zoom rectangle dragged with button 2, Remove Feature from
// the zoom window's Options menu, the sizes typed, the feature picked with
// button 1 in the zoom window (the marker line over the main display and
// the read-out at the foot of the zoom window followed while the button is
// held), the question answered. The file is then compared, byte for byte,
// with what the filter's rule makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/reference.h"
#include "e2e/desk.h"
#include "features/filter.h"
#include "reference_filter.h"
#include "removal_steps.h"
#include "sonarfile/fixtures.h"
#include "tools/mkfile/sonarwriter.h"

using e2e::Box;
using e2e::Desk;
using e2e::Snapshot;

namespace {

using removal_steps::kQuestionTitle;

std::string copy_file(const std::string &from, const std::string &to)
{
    std::vector<unsigned char> bytes = read_all(from);
    FILE *f = std::fopen(to.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return to;
}

// Pixels of the dump that differ from `want`, by column.
std::vector<int> differing_columns(const Snapshot &got, const std::vector<uint8_t> &want)
{
    std::vector<int> columns(512, 0);
    if (got.pixels.size() != want.size())
        return {};
    for (size_t k = 0; k < want.size(); k++)
        columns[k % 512] += !got.shows_cell(k, want[k]);
    return columns;
}

TEST(FeatureRemoveEndToEnd, PickedFeatureIsFilteredOutOfTheWholeFile)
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

    // What the rule makes of the file for W = 5, H = 4, R = 3 at sample 300.
    const SurveyLayout g = record_layout(FT_TALVEN, 0, sonar_record_size(o), 256, o.samples, 8);
    const FilterParams params{5, 4, 300, 3};
    const std::string want = copy_file(path, desk.folder() + "/want");
    ASSERT_EQ(reference_filter(want, g, params), 700 - 4);
    const std::vector<unsigned char> expected = read_all(want);
    ASSERT_FALSE(expected == original) << "the fixture gives the filter nothing to change";

    ReferenceLayout l{0, sonar_record_size(o), 256, o.samples, 8};
    l.black = (uint8_t)desk.black();
    const std::vector<uint8_t> screen = reference_screen(path, l).pixels;
    auto same_screen = [&](const Snapshot &s) {
        return s.shows(screen) ? std::string() : std::string("the screen differs");
    };

    // The zoom rectangle: screen columns 280 to 339, rows 100 to 159.
    const int x0 = 280, y0 = 100, x1 = 339, y1 = 159;
    const int zh = y1 - y0 + 1;
    const int pickX = 300 - x0;  // zoom column of sample 300

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', {"Down", "Right"}, "v"));
        ASSERT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "Return"));
        ASSERT_EQ(desk.wait_for_display(same_screen), "");

        // Image, Zoom, then a button-2 drag over the rectangle.
        Box zoom, zoomArea;
        ASSERT_NO_FATAL_FAILURE(removal_steps::zoom_on(desk, x0, y0, x1, y1, &zoom, &zoomArea));
        // The selection outline drawn on the main display is part of
        // what the screen shows from now on.
        const Snapshot shown = desk.dump_display();
        // The zoom area may still be settling into its new size.
        Snapshot zoomShown;
        ASSERT_TRUE(desk.wait_for("the zoom area dumped whole", [&] {
            zoomShown = desk.dump_window(zoomArea.id);
            return zoomShown.width == zoomArea.width;
        }));

        // The parameter dialog takes Escape as Cancel: opened, then
        // Escape with the pointer (and so the keyboard) in its first field.
        Box dialog;
        ASSERT_NO_FATAL_FAILURE(removal_steps::open_parameters(desk, zoom, &dialog));
        std::vector<Box> fields = removal_steps::text_fields(desk, dialog);
        ASSERT_EQ(fields.size(), 3u);
        desk.xdotool({"mousemove", std::to_string(fields[0].x + fields[0].width / 2),
                      std::to_string(fields[0].y + fields[0].height / 2)});
        desk.keys({"Escape"});
        ASSERT_TRUE(desk.wait_for("Escape to close the parameter dialog", [&] {
            return desk.top_level(removal_steps::kParametersTitle).id == 0;
        }));

        // Zoom Options, Remove Feature again; W 5, H 4, R 3 typed in and
        // Return in the last field, which is Ok.
        ASSERT_NO_FATAL_FAILURE(
            removal_steps::type_sizes(desk, zoom, 5, 4, 3, removal_steps::Finish::Return));

        // Button 1 held in the zoom window: the marker line over the main
        // display at the pointer's column, the read-out in the zoom window.
        desk.xdotool({"mousemove", std::to_string(zoomArea.x + 5), std::to_string(zoomArea.y + 20),
                      "mousedown", "1", "mousemove", std::to_string(zoomArea.x + pickX),
                      std::to_string(zoomArea.y + 30)});
        std::string markerProblem = "the marker was never seen at column 300";
        desk.wait_for("the marker line", [&] {
            std::vector<int> cols = differing_columns(desk.dump_display(), shown.pixels);
            if (cols.empty())
                return false;
            int marked = cols[300] + cols[299], elsewhere = 0;
            for (int c = 0; c < 512; c++)
                if (c != 299 && c != 300)
                    elsewhere += cols[c];
            if (marked >= 500 && elsewhere == 0)
                markerProblem.clear();
            return markerProblem.empty();
        });
        EXPECT_EQ(markerProblem, "");
        Snapshot withReadout = desk.dump_window(zoomArea.id);
        ASSERT_EQ(withReadout.pixels.size(), zoomShown.pixels.size());
        const int aw = zoomArea.width;
        int changedRows = 0;
        for (int y = 0; y < zh; y++)
            for (int x = 0; x < aw; x++)
                if (withReadout.pixels[(size_t)y * aw + x] != zoomShown.pixels[(size_t)y * aw + x]) {
                    changedRows += y >= zh - 16;
                    EXPECT_GE(y, zh - 16) << "read-out drawn outside the foot of the window";
                    break;
                }
        EXPECT_GT(changedRows, 3) << "no read-out at the foot of the zoom window";

        desk.xdotool({"mouseup", "1"});
        Box question;
        ASSERT_TRUE(desk.wait_for("the question", [&] {
            question = desk.top_level(kQuestionTitle);
            return question.id != 0;
        }));
        EXPECT_TRUE(read_all(path) == original) << "the file changed before the answer";
        // OK is the default button of the question.
        desk.xdotool({"mousemove", std::to_string(question.x + question.width / 2),
                      std::to_string(question.y + question.height / 2)});
        desk.keys({"Return"});
        ASSERT_TRUE(desk.wait_for("the question to go and the filter to end", [&] {
            return desk.top_level(kQuestionTitle).id == 0 &&
                   desk.top_level("Quorvin: working").id == 0 && read_all(path) == expected;
        }));
        // The marker and the read-out are gone; the images on the screen
        // are as they were (the next Read shows the change).
        EXPECT_TRUE(desk.dump_display().pixels == shown.pixels);
        EXPECT_TRUE(desk.dump_window(zoomArea.id).pixels == zoomShown.pixels);
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    EXPECT_TRUE(read_all(path) == expected) << "the file is not what the rule gives";
}

}  // namespace
