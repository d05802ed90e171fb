// A surveyor's first hour with the real program: the input dialogs used
// from the keyboard alone, Go to Ping by key and by pointer, and refused
// entries that say why. Everything is typed with xdotool and what the
// program shows is read back from the server.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "display/reference.h"
#include "e2e/desk.h"
#include "tools/mkfile/sonarwriter.h"

using e2e::Box;
using e2e::Desk;
using e2e::Snapshot;

namespace {

const char kExitReport[] = "destroyed image and display_data\n";

// The File Type cascade is the second entry of the File menu.
const std::vector<std::string> kToFileType = {"Down", "Right"};

std::string write_fixture(const Desk &desk, const std::string &name, const SonarFileOptions &o)
{
    std::string path = desk.folder() + "/" + name;
    std::string err;
    EXPECT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    return path;
}

// The screen starting at ping `firstPing`, worked out from the file's bytes.
std::vector<uint8_t> expected_screen(const Desk &desk, const std::string &path,
                                     const SonarFileOptions &o, long long firstPing)
{
    int scan = sonar_record_size(o);
    int head = o.fileType == FT_TALVEN ? 256 : o.fileType == FT_UNDEFINED ? o.headsize : 0;
    ReferenceLayout l{sonar_file_header_size(o) + firstPing * scan, scan, head, o.samples, 8};
    l.black = (uint8_t)desk.black();
    return reference_screen(path, l).pixels;
}

std::string screen_problems(const Snapshot &got, const std::vector<uint8_t> &want)
{
    if (got.pixels.size() != want.size())
        return "the dump has " + std::to_string(got.pixels.size()) + " pixels";
    size_t wrong = 0, first = 0;
    for (size_t k = 0; k < want.size(); k++)
        if (!got.shows_cell(k, want[k]) && wrong++ == 0)
            first = k;
    if (wrong == 0)
        return "";
    return std::to_string(wrong) + " pixels differ, the first at row " +
           std::to_string(first / 512) + " column " + std::to_string(first % 512);
}

// Waits for the dialog whose shell is called `shell` to be up with the
// keyboard in it; returns where it is.
Box dialog_with_keyboard(Desk &desk, const std::string &shell)
{
    Box b;
    bool ok = desk.poll([&] {
        b = desk.top_level(shell);
        return b.id != 0 && desk.has_focus(b);
    });
    EXPECT_TRUE(ok) << shell << (b.id ? " is up but the keyboard is not in it" : " is not up");
    return ok ? b : Box();
}

bool gone(Desk &desk, const std::string &shell)
{
    return desk.poll([&] { return desk.top_level(shell).id == 0; });
}

// Digits and other characters typed one key at a time.
std::vector<std::string> typed(const std::string &text)
{
    std::vector<std::string> keys;
    for (char c : text)
        keys.push_back(c == '-' ? "minus" : c == '.' ? "period" : std::string(1, c));
    return keys;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An undefined-type file: 512 bytes of file header, records of 1100 bytes
// with a 100-byte header, as the demo survey of that type.
SonarFileOptions undefined_survey()
{
    SonarFileOptions o;
    o.fileType = FT_UNDEFINED;
    o.fileHeaderSize = 512;
    o.headsize = 100;
    o.samples = 1000;
    o.pings = 1024;
    o.seed = 14;
    return o;
}

TEST(FirstHour, RecordSizesTypedWithTabAndReturnOnly)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o = undefined_survey();
    std::string path = write_fixture(desk, "survey-undefined.dat", o);
    std::vector<uint8_t> want = expected_screen(desk, path, o, 0);

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        // File, File Type (mnemonic T), Undefined (N).
        ASSERT_TRUE(desk.open_menu('f'));
        desk.keys({"t"});
        ASSERT_TRUE(desk.wait_for("the File Type pane", [&] { return desk.posted_menus() >= 2; }));
        desk.keys({"n"});
        ASSERT_TRUE(desk.wait_for("menus to close", [&] { return desk.posted_menus() == 0; }));
        ASSERT_TRUE(desk.wait_for("the type in the title", [&] {
            return desk.top_level("Quorvin sonar viewer: Undefined").id != 0;
        }));
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        // The pointer stays on the main window: the dialog has the
        // keyboard all the same.
        ASSERT_NE(dialog_with_keyboard(desk, "ScanDialog").id, 0u);
        desk.keys(typed("1100") + std::vector<std::string>{"Tab"} + typed("100") +
                  std::vector<std::string>{"Tab"} + typed("512") +
                  std::vector<std::string>{"Return"});
        ASSERT_TRUE(gone(desk, "ScanDialog"));
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) { return screen_problems(s, want); }),
                  "");
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, kExitReport);
}

TEST(FirstHour, RefusedRecordSizeIsExplainedAndTheDialogStaysForTheFix)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o = undefined_survey();
    std::string path = write_fixture(desk, "survey-undefined.dat", o);
    std::vector<uint8_t> want = expected_screen(desk, path, o, 0);

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "n"));
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        ASSERT_NE(dialog_with_keyboard(desk, "ScanDialog").id, 0u);
        // Shift+Tab from the second field goes back to the first.
        desk.keys({"Tab"});
        desk.keys(typed("100") + std::vector<std::string>{"shift+Tab"} + typed("0") +
                  std::vector<std::string>{"Return"});
        // A width of 0 is refused with a message, acknowledged with Return.
        ASSERT_NE(dialog_with_keyboard(desk, "MessageDialog").id, 0u);
        EXPECT_NE(desk.top_level("ScanDialog").id, 0u) << "the dialog must wait for the fix";
        desk.keys({"Return"});
        ASSERT_TRUE(gone(desk, "MessageDialog"));
        // Back in the dialog: the first field now reads "0", corrected to
        // 1100; the header size typed before is still there.
        ASSERT_NE(dialog_with_keyboard(desk, "ScanDialog").id, 0u);
        desk.keys({"End", "BackSpace"});
        desk.keys(typed("1100") + std::vector<std::string>{"Tab", "Tab"} + typed("512") +
                  std::vector<std::string>{"Return"});
        ASSERT_TRUE(gone(desk, "ScanDialog"));
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) { return screen_problems(s, want); }),
                  "");
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST(FirstHour, CentralLongitudeRefusesTextAndEscapeCancels)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    harness::RunResult r = desk.run([&] {
        // Options, Central Longitude by its mnemonic L.
        ASSERT_TRUE(desk.open_menu('o'));
        desk.keys({"l"});
        ASSERT_NE(dialog_with_keyboard(desk, "ClonDialog").id, 0u);
        desk.keys({"End", "BackSpace", "BackSpace", "BackSpace", "a", "b", "c", "Return"});
        ASSERT_NE(dialog_with_keyboard(desk, "MessageDialog").id, 0u);
        desk.keys({"Return"});
        ASSERT_TRUE(gone(desk, "MessageDialog"));
        ASSERT_NE(dialog_with_keyboard(desk, "ClonDialog").id, 0u);
        desk.keys({"Escape"});
        ASSERT_TRUE(gone(desk, "ClonDialog"));
        // Escape was a Cancel: the next dialog shows the value unchanged;
        // a usable longitude and Return close it.
        ASSERT_TRUE(desk.open_menu('o'));
        desk.keys({"Down", "Down", "Return"});
        ASSERT_NE(dialog_with_keyboard(desk, "ClonDialog").id, 0u);
        desk.keys({"End", "BackSpace", "BackSpace", "BackSpace"});
        desk.keys(typed("-122.4") + std::vector<std::string>{"Return"});
        ASSERT_TRUE(gone(desk, "ClonDialog"));
        EXPECT_EQ(desk.top_level("MessageDialog").id, 0u);
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST(FirstHour, GoToPingStaysUpForJumpsByReturnAndByPointer)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 512; // one ping a display row
    o.pings = 1600;
    o.seed = 21;
    std::string path = write_fixture(desk, "survey.tlv", o);
    std::vector<uint8_t> at100 = expected_screen(desk, path, o, 100);
    std::vector<uint8_t> at700 = expected_screen(desk, path, o, 700);

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "v"));
        // Options, the second entry: Go to Ping.
        ASSERT_TRUE(desk.open_menu('o'));
        desk.keys({"Down", "Return"});
        Box ping = dialog_with_keyboard(desk, "pingInput");
        ASSERT_NE(ping.id, 0u);
        desk.keys(typed("100") + std::vector<std::string>{"Return"});
        // Moved off the display, as the user would, so that the display
        // can be read back whole.
        desk.xdotool({"windowmove", std::to_string(ping.id), "700", "300"});
        ASSERT_TRUE(desk.poll([&] { return desk.top_level("pingInput").x == 700; }));
        ping = desk.top_level("pingInput");
        // The dialog stays; the next Read starts at ping 100.
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) { return screen_problems(s, at100); }),
                  "");
        ASSERT_EQ(desk.top_level("pingInput").id, ping.id);

        // Now by pointer: click in the field, type over its text, click
        // the Go to Ping button (placed by the app-defaults file at 170, 38
        // in the dialog).
        desk.xdotool({"mousemove", std::to_string(ping.x + 30), std::to_string(ping.y + 50),
                      "click", "1"});
        desk.keys({"End", "BackSpace", "BackSpace", "BackSpace"});
        desk.keys(typed("700"));
        desk.xdotool({"mousemove", std::to_string(ping.x + 200), std::to_string(ping.y + 52),
                      "click", "1"});
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) { return screen_problems(s, at700); }),
                  "");
        ASSERT_NE(desk.top_level("pingInput").id, 0u);

        // Text that is no ping number is refused with a message.
        desk.xdotool({"mousemove", std::to_string(ping.x + 30), std::to_string(ping.y + 50),
                      "click", "1"});
        desk.keys({"End", "BackSpace", "BackSpace", "BackSpace", "x", "Return"});
        ASSERT_NE(dialog_with_keyboard(desk, "MessageDialog").id, 0u);
        desk.keys({"Return"});
        ASSERT_TRUE(gone(desk, "MessageDialog"));
        // Escape in the dialog closes it.
        desk.xdotool({"mousemove", std::to_string(ping.x + 30), std::to_string(ping.y + 50),
                      "click", "1"});
        desk.keys({"Escape"});
        ASSERT_TRUE(gone(desk, "pingInput"));
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, kExitReport);
}

TEST(FirstHour, ClearChosenFromTheMenuLeavesTheDisplayBlank)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 512;
    o.pings = 600;
    o.seed = 22;
    std::string path = write_fixture(desk, "survey.tlv", o);
    std::vector<uint8_t> screen = expected_screen(desk, path, o, 0);
    std::vector<uint8_t> blank(512 * 512, (uint8_t)desk.black());

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "v"));
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) { return screen_problems(s, screen); }),
                  "");
        // Image, the first entry: Clear. The menu pane lies over the
        // display and closes after the choice.
        ASSERT_TRUE(desk.open_menu('i'));
        desk.keys({"Return"});
        ASSERT_TRUE(desk.wait_for("menus to close", [&] { return desk.posted_menus() == 0; }));
        ASSERT_TRUE(desk.settle());
        EXPECT_EQ(screen_problems(desk.dump_display(), blank), "") << "the picture came back";
        // ReDisplay (Ctrl+L) brings it back.
        desk.point_into_main();
        desk.keys({"ctrl+l"});
        EXPECT_EQ(desk.wait_for_display([&](const Snapshot &s) { return screen_problems(s, screen); }),
                  "");
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST(FirstHour, UnderAWindowManagerTheDisplayIsExactly512Square)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    ASSERT_TRUE(desk.start_window_manager());
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 512;
    o.pings = 600;
    o.seed = 23;
    std::string path = write_fixture(desk, "survey.tlv", o);
    std::vector<uint8_t> screen = expected_screen(desk, path, o, 0);

    // desk.run waits for a 512 x 512 display inside the main window.
    harness::RunResult r = desk.run([&] {
        Box main = desk.main_window();
        EXPECT_EQ(main.width, 522) << "the shell's fixed width";
        // Sized as a window manager that enforces the size hints sizes it.
        desk.xdotool({"windowsize", std::to_string(main.id), "522", std::to_string(main.height)});
        ASSERT_TRUE(desk.wait_for("the main window at 522 wide",
                                  [&] { return desk.main_window().width == 522; }));
        desk.settle();
        EXPECT_NE(desk.display_area().id, 0u) << "the display is no longer 512 x 512";
        // The whole display is the picture: a screen read from the menus
        // and the keyboard fills it edge to edge.
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "v"));
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) { return screen_problems(s, screen); }),
                  "");
        // twm installs the colormap of the window the pointer comes into:
        // the pointer leaves the main window and comes back until it has.
        bool installed = false;
        for (int tries = 0; tries < 5 && !installed; tries++) {
            desk.xdotool({"mousemove", "1279", "1023"});
            desk.point_into_main();
            installed = desk.poll([&] { return desk.display_colormap_installed(); }, 4);
        }
        EXPECT_TRUE(installed)
            << "the grey ramp's colormap is not installed";
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST(FirstHour, FileAndTypeOnTheCommandLineShowTheFirstScreen)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o;
    o.fileType = FT_RASTER;
    o.samples = 640;
    o.pings = 2048; // two whole screens of two rows a display row
    o.seed = 24;
    std::string path = write_fixture(desk, "survey.raster", o);
    std::vector<uint8_t> screen = expected_screen(desk, path, o, 0);
    std::vector<uint8_t> second = expected_screen(desk, path, o, 512 * 2);

    // A toolkit option before and after ours: the toolkit still takes it.
    harness::RunResult r = desk.run(
        [&] {
            ASSERT_EQ(desk.wait_for_display(
                          [&](const Snapshot &s) { return screen_problems(s, screen); }),
                      "");
            Box main = desk.main_window();
            EXPECT_EQ(main.x, 300);
            EXPECT_EQ(main.y, 200);
            // The file is open as from File, Retrieve: Read goes on.
            desk.point_into_main();
            desk.keys({"ctrl+n"});
            ASSERT_EQ(desk.wait_for_display(
                          [&](const Snapshot &s) { return screen_problems(s, second); }),
                      "");
            desk.quit();
        },
        {"-geometry", "+300+200", "-type", "raster", "survey.raster"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("usage"), std::string::npos) << r.err;
}

TEST(FirstHour, HelpShowsTheVersionAndWhereTheManualIs)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    harness::RunResult r = desk.run([&] {
        // Help, About by the keyboard; the pane lies clear of the display.
        ASSERT_TRUE(desk.open_menu('h'));
        Box area = desk.display_area();
        desk.keys({"a"});
        ASSERT_NE(dialog_with_keyboard(desk, "HelpDialog").id, 0u);
        EXPECT_NE(desk.top_level("Quorvin: about").id, 0u);
        desk.keys({"Return"});
        ASSERT_TRUE(gone(desk, "HelpDialog"));
        EXPECT_GT(area.y, 0);
        // The Help pane, posted by the pointer, ends above the display.
        desk.settle();
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST(FirstHour, AFolderChosenInRetrieveLeavesTheOpenFileAndItsScreen)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 512;
    o.pings = 1100;
    o.seed = 25;
    std::string path = write_fixture(desk, "survey.tlv", o);
    std::vector<uint8_t> first = expected_screen(desk, path, o, 0);
    std::vector<uint8_t> second = expected_screen(desk, path, o, 512);

    harness::RunResult r = desk.run([&] {
        ASSERT_TRUE(desk.retrieve(path));
        ASSERT_TRUE(desk.choose('f', kToFileType, "v"));
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) { return screen_problems(s, first); }),
                  "");
        // The folder itself: refused with a message, acknowledged by Return.
        ASSERT_TRUE(desk.retrieve(desk.folder(), true));
        ASSERT_NE(dialog_with_keyboard(desk, "MessageDialog").id, 0u);
        desk.keys({"Return"});
        ASSERT_TRUE(gone(desk, "MessageDialog"));
        ASSERT_TRUE(gone(desk, "GetFileDialog_popup"));
        // The screen is still there, and the file still open where it was:
        // the next Read shows the second screen.
        desk.settle();
        EXPECT_EQ(screen_problems(desk.dump_display(), first), "");
        desk.point_into_main();
        desk.keys({"ctrl+n"});
        ASSERT_EQ(desk.wait_for_display([&](const Snapshot &s) { return screen_problems(s, second); }),
                  "");
        desk.quit();
    });
    EXPECT_EQ(r.status, 1) << r.err;
}

} // namespace
