// The real program on real X servers: the start-up report, TrueColor
// displays, the refusal of a display with neither visual, the font
// fall-back, and Exit.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "harness/gui_harness.h"

using namespace harness;

namespace {

const std::string kBinary = QUORVIN_BINARY;
const std::string kResources = std::string("XAPPLRESDIR=") + QUORVIN_SOURCE_DIR + "/resources/";

// Runs xdotool on `display`; true when it succeeded.
bool xdotool(const std::string &display, std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/bin/xdotool");
    RunResult r = run_program(args, {"DISPLAY=" + display}, 30);
    return r.status == 0;
}

// Waits until a window named `title` is viewable on `display`.
bool wait_for_window(const std::string &display, const std::string &title)
{
    return xdotool(display, {"search", "--sync", "--onlyvisible", "--name", title});
}

// True when a window named `title` is viewable on `display` right now.
bool window_shown(const std::string &display, const std::string &title)
{
    return xdotool(display, {"search", "--onlyvisible", "--name", title});
}

// Chooses File, Quit the way a user does: pointer into the window, Alt+F
// opens the File menu, Q picks Quit. Retried while the program runs, as
// the first key can arrive before the toolkit has taken the pointer focus.
void quit_through_file_menu(const std::string &display, int pid)
{
    ASSERT_TRUE(wait_for_window(display, "^Quorvin sonar viewer$"));
    for (int attempt = 0; attempt < 10 && still_running(pid); attempt++) {
        xdotool(display, {"mousemove", "300", "300"});
        xdotool(display, {"mousemove", "300", "15"});
        xdotool(display, {"keydown", "alt", "key", "f", "keyup", "alt"});
        xdotool(display, {"sleep", "0.3", "key", "q", "sleep", "0.5"});
    }
}

// The report the program must print for the server's visuals.
std::string expected_visual_report(const std::string &name)
{
    Display *dpy = XOpenDisplay(name.c_str());
    if (dpy == nullptr)
        return "cannot open " + name;
    const char *classes[] = {"StaticGray", "GrayScaleColor", "StaticColor",
                             "PseudoColor", "TrueColor", "DirectColor"};
    XVisualInfo tmpl;
    tmpl.screen = DefaultScreen(dpy);
    int count = 0;
    XVisualInfo *list = XGetVisualInfo(dpy, VisualScreenMask, &tmpl, &count);
    std::string out = "Number of visuals for this display is: " + std::to_string(count) + "\n";
    for (int i = 0; i < count; i++)
        out += "Visual " + std::to_string(i) + " class is: " + classes[list[i].c_class] +
               ", depth is: " + std::to_string(list[i].depth) + "\n";
    out += std::string("Default visual is: ") +
           classes[DefaultVisual(dpy, DefaultScreen(dpy))->c_class] + "\n";
    XFree(list);
    XCloseDisplay(dpy);
    return out;
}

TEST(Program, StartsOnAn8BitServerReportsAndExitsWithStatus1)
{
    OwnXServer server("1280x1024x8");
    ASSERT_TRUE(server.ok());
    std::string display = server.name();
    RunResult r = run_program({kBinary}, {"DISPLAY=" + display, kResources}, 60,
                              [&](int pid) { quit_through_file_menu(display, pid); });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    std::string expected = "machine byte order is INTEL\n" + expected_visual_report(display) +
                           "Default depth of screen = 8\n";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
    EXPECT_NE(r.err.find("root window:\nwidth = 1280, height = 1024\n"), std::string::npos)
        << r.err;
    // Nothing was shown, so Exit has nothing to release or report.
    EXPECT_EQ(r.out, "");
}

// A desktop of today offers TrueColor visuals only: the viewer runs on
// them at depth 16, 24 or 32, and says at which depth.
TEST(Program, StartsOnTrueColorServersAndExitsWithStatus1)
{
    for (const char *depth : {"24", "16"}) {
        SCOPED_TRACE(std::string("depth ") + depth);
        OwnXServer server(std::string("1280x1024x") + depth);
        ASSERT_TRUE(server.ok());
        std::string display = server.name();
        RunResult r = run_program({kBinary}, {"DISPLAY=" + display, kResources}, 60,
                                  [&](int pid) { quit_through_file_menu(display, pid); });
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
        std::string expected = "machine byte order is INTEL\n" +
                               expected_visual_report(display) + "Default depth of screen = " +
                               depth + "\n";
        EXPECT_EQ(r.err.substr(0, expected.size()), expected);
        EXPECT_NE(expected.find("Default visual is: TrueColor"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

// A 15-bit TrueColor screen has neither an 8-bit visual with colour cells
// nor a TrueColor visual the viewer takes.
TEST(Program, RefusesAServerWithNeitherVisualWithStatus255BeforeShowingAWindow)
{
    OwnXServer server("1280x1024x15");
    ASSERT_TRUE(server.ok());
    RunResult r = run_program({kBinary}, {"DISPLAY=" + server.name(), kResources}, 60);
    EXPECT_EQ(r.status, 255);
    std::string expected = "machine byte order is INTEL\n" +
                           expected_visual_report(server.name()) +
                           "Default depth of screen = 0\n"
                           "Screen must be at least 8 bits deep.\n"
                           "Exiting ...\n";
    EXPECT_EQ(r.err, expected);
}

TEST(Program, MissingFontShowsMessageThenStartsWithTheDefaultFont)
{
    // A server with only its built-in fonts has no Helvetica.
    OwnXServer server("1280x1024x8", {"-fp", "built-ins"});
    ASSERT_TRUE(server.ok());
    std::string display = server.name();
    bool sawMessage = false;
    RunResult r = run_program(
        {kBinary}, {"DISPLAY=" + display, kResources}, 90, [&](int pid) {
            // The message box (titled "Quorvin") waits for OK; Return with
            // the pointer over it presses its default button.
            sawMessage = wait_for_window(display, "^Quorvin$");
            for (int i = 0; i < 10 && still_running(pid) && window_shown(display, "^Quorvin$");
                 i++) {
                xdotool(display, {"search", "--onlyvisible", "--name", "^Quorvin$",
                                  "mousemove", "--window", "%1", "20", "20"});
                xdotool(display, {"key", "Return", "sleep", "0.3"});
            }
            quit_through_file_menu(display, pid);
        });
    EXPECT_TRUE(sawMessage);
    EXPECT_EQ(r.status, 1) << r.err;
    // Xlib ends a program with status 1 on a protocol error too.
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Default depth of screen = 8\n"), std::string::npos);
}

}  // namespace
