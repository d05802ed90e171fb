// Feature removal driven through the real program, step by step as a
// surveyor takes it: shared by the end-to-end tests that need a feature
// removed (the feature removal's own, and undo's).
#ifndef QUORVIN_TESTS_FEATURES_REMOVAL_STEPS_H
#define QUORVIN_TESTS_FEATURES_REMOVAL_STEPS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/desk.h"

namespace removal_steps {

const char kZoomTitle[] = "Quorvin zoom";
const char kParametersTitle[] = "Quorvin: remove feature";
const char kQuestionTitle[] = "Feature Removal";

// Image, Zoom (the seventh entry); the zoom window moved off the main
// window, which it would otherwise cover; then a button-2 drag over the
// screen rectangle (x0, y0) to (x1, y1). Sets the zoom window and its
// drawing area, which takes the image's height (the dialog's form may make
// it wider than the image). Call under ASSERT_NO_FATAL_FAILURE.
inline void zoom_on(e2e::Desk &desk, int x0, int y0, int x1, int y1, e2e::Box *zoom,
                    e2e::Box *zoomArea)
{
    const int zw = x1 - x0 + 1, zh = y1 - y0 + 1;
    ASSERT_TRUE(desk.open_menu('i'));
    desk.keys({"Down", "Down", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(desk.wait_for("the zoom window", [&] {
        *zoom = desk.top_level(kZoomTitle);
        return zoom->id != 0 && desk.posted_menus() == 0;
    }));
    char id[32];
    std::snprintf(id, sizeof id, "%lu", (unsigned long)zoom->id);
    desk.xdotool({"windowmove", id, "700", "0"});
    ASSERT_TRUE(desk.wait_for("the zoom window to move",
                              [&] { return desk.top_level(kZoomTitle).x >= 700; }));
    e2e::Box area = desk.display_area();
    desk.xdotool({"mousemove", std::to_string(area.x + x0), std::to_string(area.y + y0),
                  "mousedown", "2", "mousemove", std::to_string(area.x + x1),
                  std::to_string(area.y + y1), "mouseup", "2"});
    ASSERT_TRUE(desk.wait_for("the zoom image", [&] {
        *zoom = desk.top_level(kZoomTitle);
        *zoomArea = desk.descendant(
            *zoom, [&](const e2e::Box &b) { return b.height == zh && b.width >= zw; });
        return zoomArea->id != 0;
    }));
}

// The key names that type the number n.
inline std::vector<std::string> digit_keys(int n)
{
    std::vector<std::string> keys;
    for (char c : std::to_string(n))
        keys.push_back(c == '-' ? "minus" : std::string(1, c));
    return keys;
}

// Zoom Options, Remove Feature (the fourth entry), with the pointer in the
// zoom window's menu bar; sets the parameter dialog's window. Call under
// ASSERT_NO_FATAL_FAILURE.
inline void open_parameters(e2e::Desk &desk, const e2e::Box &zoom, e2e::Box *dialog)
{
    desk.xdotool({"mousemove", std::to_string(zoom.x + zoom.width / 2),
                  std::to_string(zoom.y + 12)});
    desk.xdotool({"keydown", "alt", "key", "o", "keyup", "alt"});
    ASSERT_TRUE(desk.wait_for("the zoom Options menu", [&] { return desk.posted_menus() > 0; }));
    desk.keys({"Down", "Down", "Down", "Return"});
    ASSERT_TRUE(desk.wait_for("the parameter dialog", [&] {
        *dialog = desk.top_level(kParametersTitle);
        return dialog->id != 0;
    }));
}

// The parameter dialog's text fields, top to bottom: the windows in the
// right-hand part of the dialog of a field's height.
inline std::vector<e2e::Box> text_fields(e2e::Desk &desk, const e2e::Box &dialog)
{
    std::vector<e2e::Box> fields;
    desk.descendant(dialog, [&](const e2e::Box &b) {
        if (b.x > dialog.x + dialog.width / 3 && b.width < dialog.width * 2 / 3 &&
            b.height > 15 && b.height < 60)
            fields.push_back(b);
        return false;
    });
    std::sort(fields.begin(), fields.end(),
              [](const e2e::Box &a, const e2e::Box &b) { return a.y < b.y; });
    return fields;
}

// How the sizes are handed over: a click on Ok, or Return in the last field.
enum class Finish { ClickOk, Return };

// The parameter dialog opened, the window width W, height H and pixels to
// replace R typed into its three fields (the right-hand column of its rows;
// the last holds 1), then Ok (the right-hand one of the two buttons below
// them) or Return. Call under ASSERT_NO_FATAL_FAILURE.
inline void type_sizes(e2e::Desk &desk, const e2e::Box &zoom, int w, int h, int r,
                       Finish finish = Finish::ClickOk)
{
    e2e::Box dialog;
    ASSERT_NO_FATAL_FAILURE(open_parameters(desk, zoom, &dialog));
    std::vector<e2e::Box> fields = text_fields(desk, dialog), buttons;
    ASSERT_EQ(fields.size(), 3u) << "text fields found";
    desk.descendant(dialog, [&](const e2e::Box &b) {
        if (b.y > fields.back().y + fields.back().height && b.width < dialog.width / 3 &&
            b.height > 15)
            buttons.push_back(b);
        return false;
    });
    auto byX = [](const e2e::Box &a, const e2e::Box &b) { return a.x < b.x; };
    std::sort(buttons.begin(), buttons.end(), byX);
    ASSERT_EQ(buttons.size(), 2u) << "buttons found";
    auto click = [&](const e2e::Box &b) {
        desk.xdotool({"mousemove", std::to_string(b.x + b.width / 2),
                      std::to_string(b.y + b.height / 2), "click", "1"});
    };
    click(fields[0]);
    desk.keys(digit_keys(w));
    click(fields[1]);
    desk.keys(digit_keys(h));
    click(fields[2]);
    desk.keys({"End", "BackSpace"});
    desk.keys(digit_keys(r));
    if (finish == Finish::Return)
        desk.keys({"Return"});
    else
        click(buttons[1]);
    ASSERT_TRUE(desk.wait_for("the dialog to go",
                              [&] { return desk.top_level(kParametersTitle).id == 0; }));
}

}  // namespace removal_steps

#endif
