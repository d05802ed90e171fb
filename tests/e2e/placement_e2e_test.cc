// Where the viewer's windows open, and how its text fields take typing,
// in the real program driven as a user drives it, on a bare X server and
// under the window manager scripts/run-viewer.sh starts (twm): every
// window and dialog wholly on the screen and off the main display, each
// new one clear of the windows already up, a dialog about the zoom window
// beside it, a window moved by the user back there when opened again;
// pre-filled text replaced by typing, control keys leaving it as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "e2e/desk.h"
#include "e2e/placement.h"
#include "features/removal_steps.h"
#include "sonarfile/fixtures.h"
#include "tools/mkfile/sonarwriter.h"

using e2e::Box;
using e2e::Desk;
using e2e::expect_placed;
using e2e::meet;
using e2e::where;

namespace {

const char kMain[] = "Quorvin sonar viewer";
const char kZoom[] = "Quorvin zoom";
const char kTelemetry[] = "Quorvin telemetry";
const char kTrace[] = "Quorvin trace";
const char kClon[] = "Quorvin: central longitude";
const char kMessage[] = "Quorvin";

// The text of the PRIMARY selection, asked for by a window of the test's
// own; "" when no answer came.
std::string primary_selection(const std::string &displayName)
{
    Display *dpy = XOpenDisplay(displayName.c_str());
    if (dpy == nullptr)
        return "";
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom prop = XInternAtom(dpy, "QUORVIN_TEST_SELECTION", False);
    XConvertSelection(dpy, XA_PRIMARY, XA_STRING, prop, w, CurrentTime);
    XFlush(dpy);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent e;
        if (XCheckTypedWindowEvent(dpy, w, SelectionNotify, &e)) {
            if (e.xselection.property != None) {
                Atom type;
                int format;
                unsigned long n, after;
                unsigned char *data = nullptr;
                if (XGetWindowProperty(dpy, w, prop, 0, 4096, True, AnyPropertyType, &type,
                                       &format, &n, &after, &data) == Success &&
                    data != nullptr) {
                    text.assign(reinterpret_cast<char *>(data), n);
                    XFree(data);
                }
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
    return text;
}

// Polls the PRIMARY selection until it is `expected`; returns what it
// was last (the text selected in a field is PRIMARY).
std::string wait_for_selection(const std::string &displayName, const std::string &expected)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        text = primary_selection(displayName);
        if (text == expected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return text;
}

class Placement : public ::testing::TestWithParam<bool> {};

TEST_P(Placement, WindowsOpenOnScreenBesideTheDisplayAndTextFieldsTakeTyping)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    if (GetParam()) {
        ASSERT_TRUE(desk.start_window_manager());
    }
    SonarFileOptions o;
    o.samples = 1024;
    o.pings = 1200;
    std::string err;
    ASSERT_EQ(write_sonar_file((desk.folder() + "/survey").c_str(), o, &err), 0) << err;

    harness::RunResult r = desk.run(
        [&] {
            Box display;
            ASSERT_TRUE(desk.wait_for("the first screen", [&] {
                display = desk.display_area();
                return display.id != 0;
            }));

            // Image, Zoom (the seventh entry); then a drag that fills it and
            // makes it grow.
            Box zoom, zoomArea;
            ASSERT_TRUE(desk.menu_entry("", 'i', 6));
            ASSERT_TRUE(desk.wait_for("the zoom window",
                                      [&] { return (zoom = desk.top_level(kZoom)).id != 0; }));
            expect_placed("the zoom window", zoom, display);
            ASSERT_TRUE(desk.drag_on_display({{300, 100}, {360, 150}}, 2));
            ASSERT_TRUE(desk.wait_for("the zoom image", [&] {
                zoom = desk.top_level(kZoom);
                return zoom.height > 100;
            }));
            ASSERT_TRUE(desk.settle());
            zoom = desk.top_level(kZoom);
            expect_placed("the zoom window with its image", zoom, display);

            // Image, Display, Telemetry and Trace: each clear of the
            // windows already up.
            Box telemetry, trace;
            ASSERT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "t"));
            ASSERT_TRUE(desk.wait_for("the telemetry window", [&] {
                return (telemetry = desk.top_level(kTelemetry)).id != 0;
            }));
            expect_placed("the telemetry window", telemetry, display);
            EXPECT_FALSE(meet(telemetry, zoom)) << where(telemetry) << " over the zoom window";
            ASSERT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "c"));
            ASSERT_TRUE(desk.wait_for("the trace window",
                                      [&] { return (trace = desk.top_level(kTrace)).id != 0; }));
            expect_placed("the trace window", trace, display);
            // On the bare server the screen still has room for it beside
            // the others; under twm their frames take that room, and it
            // goes where it covers least.
            if (!GetParam()) {
                EXPECT_FALSE(meet(trace, zoom) || meet(trace, telemetry))
                    << where(trace) << " over the zoom window " << where(zoom)
                    << " or the telemetry window " << where(telemetry);
            }

            // The telemetry window moved by the user, closed (its File,
            // Close) and opened again: back where the user put it.
            desk.xdotool({"windowmove", std::to_string(telemetry.id), "1000", "560"});
            ASSERT_TRUE(desk.wait_for("the telemetry window to move", [&] {
                Box t = desk.top_level(kTelemetry);
                return t.x != telemetry.x || t.y != telemetry.y;
            }));
            ASSERT_TRUE(desk.settle());
            Box moved = desk.top_level(kTelemetry);
            ASSERT_TRUE(desk.menu_entry(kTelemetry, 'f', 0));
            ASSERT_TRUE(desk.wait_for("the telemetry window to close",
                                      [&] { return desk.top_level(kTelemetry).id == 0; }));
            ASSERT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "t"));
            Box again;
            ASSERT_TRUE(desk.wait_for("the telemetry window again", [&] {
                return (again = desk.top_level(kTelemetry)).id != 0;
            }));
            ASSERT_TRUE(desk.settle());
            again = desk.top_level(kTelemetry);
            EXPECT_EQ(where(again), where(moved)) << "not where the user left it";

            // Options, Central Longitude: on screen; "0.0" offered and
            // selected; Ctrl+A and Ctrl+U leave it as it is; typing replaces it.
            ASSERT_TRUE(desk.open_menu('o'));
            desk.keys({"l"});
            Box clon;
            ASSERT_TRUE(desk.wait_for("the central longitude dialog",
                                      [&] { return (clon = desk.top_level(kClon)).id != 0; }));
            expect_placed("the central longitude dialog", clon, display);
            // Without a window manager the keyboard goes where the pointer is.
            desk.xdotool({"mousemove", std::to_string(clon.x + clon.width / 2),
                          std::to_string(clon.y + clon.height / 3)});
            const std::string x = desk.display_name();
            EXPECT_EQ(wait_for_selection(x, "0.0"), "0.0") << "the offered text is not selected";
            // Control keys, then the whole text selected from the keyboard:
            // still "0.0".
            desk.keys({"ctrl+a", "ctrl+u", "ctrl+h", "ctrl+b", "End", "ctrl+a", "Home",
                       "shift+End"});
            EXPECT_EQ(wait_for_selection(x, "0.0"), "0.0") << "a control key changed the text";
            // Typing over the selected text replaces it.
            desk.keys({"minus", "7", "1", "period", "5", "Home", "shift+End"});
            EXPECT_EQ(wait_for_selection(x, "-71.5"), "-71.5");
            desk.keys({"a", "b", "c", "Return"});
            // "abc" is refused with a message: on screen, off the display.
            Box message;
            ASSERT_TRUE(desk.wait_for(
                "the message", [&] { return (message = desk.top_level(kMessage)).id != 0; }, 20,
                false));
            expect_placed("the message", message, display);
            ASSERT_TRUE(desk.click_lowest_button(kMessage));
            desk.keys({"Escape"});

            // Zoom Options, Remove Feature: the parameters and then the
            // question beside the zoom window, clear of it and the display.
            zoom = desk.top_level(kZoom);
            Box params;
            ASSERT_NO_FATAL_FAILURE(removal_steps::open_parameters(desk, zoom, &params));
            expect_placed("the remove feature parameters", params, display);
            EXPECT_FALSE(meet(params, zoom)) << where(params) << " over the zoom window";
            desk.xdotool({"mousemove", std::to_string(params.x + params.width / 2),
                          std::to_string(params.y + 8)});
            ASSERT_TRUE(desk.wait_for("the parameters to close", [&] {
                desk.keys({"Escape"});
                return desk.top_level(removal_steps::kParametersTitle).id == 0;
            }));
            // Sizes typed in, the feature picked with button 1 in the zoom
            // image: the question too comes up beside the zoom window.
            ASSERT_NO_FATAL_FAILURE(removal_steps::type_sizes(desk, zoom, 5, 4, 3));
            zoom = desk.top_level(kZoom);
            desk.xdotool({"mousemove", std::to_string(zoom.x + zoom.width / 2),
                          std::to_string(zoom.y + zoom.height - 15), "click", "1"});
            Box question;
            ASSERT_TRUE(desk.wait_for("the removal question", [&] {
                return (question = desk.top_level(removal_steps::kQuestionTitle)).id != 0;
            }));
            expect_placed("the removal question", question, display);
            EXPECT_FALSE(meet(question, zoom)) << where(question) << " over the zoom window";
            // Cancelled: the survey is left alone.
            desk.xdotool({"mousemove", std::to_string(question.x + question.width / 2),
                          std::to_string(question.y + 8)});
            ASSERT_TRUE(desk.wait_for("the question to close", [&] {
                desk.keys({"Escape"});
                return desk.top_level(removal_steps::kQuestionTitle).id == 0;
            }));
            ASSERT_TRUE(desk.quit());
        },
        {"-type", "talven", "survey"});
    EXPECT_NE(r.status, -1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, Placement, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("UnderTwm") : std::string("BareServer");
                         });

} // namespace
