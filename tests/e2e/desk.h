// A person at an X terminal, for end-to-end tests of the real program.
//
// A Desk is a private Xvfb and an empty working folder. The server is
// 8 bits deep (PseudoColor), or 24 or 16 bits deep (TrueColor) when the
// environment says QUORVIN_TEST_DEPTH=24 or 16; the same tests run on all
// of them (and QUORVIN_TEST_SHM=off leaves out the server's shared
// memory, which the program uses for its pictures on TrueColor). The program
// is started in that folder and driven only through real input events
// (xdotool: keys, pointer moves and buttons); what it shows is read back
// with xwd, as a screen dump, and the windows it maps are watched through a
// connection of the test's own. Every wait polls for a state with a
// deadline, so the tests keep working on a slow or loaded machine.
#ifndef QUORVIN_TESTS_E2E_DESK_H
#define QUORVIN_TESTS_E2E_DESK_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <X11/Xlib.h>

#include "harness/gui_harness.h"

namespace e2e {

// A mapped window and where it lies on the screen.
struct Box {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// A window's contents as xwd dumped them, as colour cells: an 8-bit dump
// holds them; a TrueColor dump is turned back into cells through the
// viewer's own pixel table (display/pixelformat.h). On TrueColor several
// cells can share one colour (the screen's black pixel and grey 192 are
// both black), and such a pixel reads back as the lowest of its cells;
// `shown` tells for every cell what it reads back as, so a picture of
// cells can be compared with a dump at either depth (`shows`).
struct Snapshot {
    Snapshot();
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // colormap cells, row by row
    // Colour of each cell (16-bit red, green, blue) from the window's
    // colormap, indexed by cell number; missing cells are absent. Empty
    // for a TrueColor dump: such windows have no colormap of their own.
    std::vector<std::array<int, 3>> colours;
    // True for a dump of an 8-bit window with colour cells.
    bool indexed = true;
    std::array<uint8_t, 256> shown;
    // Pixel values of a TrueColor dump, row by row (empty for 8 bits).
    std::vector<uint32_t> truePixels;
    // True when pixel k shows what cell `cell` shows.
    bool shows_cell(size_t k, int cell) const { return pixels[k] == shown[(uint8_t)cell]; }
    // True when the dump shows the picture of cells `cells`.
    bool shows(const std::vector<uint8_t> &cells) const;
    // The picture of cells `cells` as a dump of it reads back.
    std::vector<uint8_t> as_shown(const std::vector<uint8_t> &cells) const;
};

// Reads a ZPixmap XWD file of 8 bits a pixel (cells into `pixels`) or of
// 16 or 32 (into `truePixels`). Empty on success, else what is wrong.
std::string parse_xwd(const std::string &bytes, Snapshot *out);

class Desk {
public:
    Desk();
    ~Desk();
    Desk(const Desk &) = delete;
    Desk &operator=(const Desk &) = delete;

    // False when the X server or the folder could not be made.
    bool ready() const { return dpy_ != nullptr && !folder_.empty(); }
    const std::string &folder() const { return folder_; }
    // The desk's X server, e.g. ":57".
    const std::string &display_name() const { return server_.name(); }
    // The depth of the desk's screen: 8, 16 or 24.
    int depth() const { return depth_; }
    // The cells the screen's black and white pixels read back as: the
    // pixels themselves on an 8-bit screen.
    unsigned long black() const;
    unsigned long white() const;
    // Tells the desk that the program's grey ramp has been flipped (Image,
    // Flip Grey Scale): a TrueColor dump is turned back into cells through
    // the flipped table from then on.
    void ramp_flipped();

    // Starts the program in the folder, waits for its main window, runs
    // `scenario` while it lives and then waits (at most 30 s) for it to
    // end. After a failed step the program is killed instead of waited for.
    // `args` are given to the program on its command line.
    harness::RunResult run(const std::function<void()> &scenario,
                           const std::vector<std::string> &args = {});

    // --- what is on the screen ---------------------------------------
    Box main_window();                      // "Quorvin sonar viewer"
    // A mapped top-level window by its title (or the start of its title
    // when `prefix`), or by its shell's widget name ("GetFileDialog_popup").
    Box top_level(const std::string &name, bool prefix = false);
    Box display_area();                     // the 512 x 512 main display
    int posted_menus();                     // mapped menu panes
    // True when the keyboard goes to window `b` (the X input focus is on
    // it or inside it).
    bool has_focus(const Box &b);
    bool program_running() const;
    // Polls `done` until it holds; fails the test naming `what` when the
    // time is up, the program ends or (unless `messageBoxFails` is false:
    // waiting for a message box to close) a message box comes up instead.
    bool wait_for(const std::string &what, const std::function<bool()> &done, double seconds = 20,
                  bool messageBoxFails = true);
    // Polls `done` every 50 ms until it holds (true). False once `seconds`
    // have passed or the program has ended, without failing the test: the
    // caller says what went wrong. Unlike wait_for, a message box may be
    // up meanwhile.
    bool poll(const std::function<bool()> &done, double seconds = 20);
    // The main display dumped by xwd.
    Snapshot dump_display();
    // Dumps the main display until `problems` finds none in it; returns
    // the problems of the last dump when the time runs out ("" on success).
    std::string wait_for_display(const std::function<std::string(const Snapshot &)> &problems,
                                 double seconds = 20);
    // Every mapped top-level window called `name`, bottom of the stack first.
    std::vector<Box> top_levels(const std::string &name);
    // The first mapped window of exactly `width` x `height` inside `top`.
    Box window_inside(const Box &top, int width, int height);
    // A window dumped by xwd, with the colours of its own colormap; empty
    // when it could not be dumped.
    Snapshot dump_window(const Box &b);
    // Every mapped window inside `top`, outermost first (breadth first).
    std::vector<Box> windows_inside(const Box &top);
    // True while a client of the program's holds the pointer grabbed.
    bool pointer_grabbed();
    // A mapped window `height` high and at least `width` wide (a form may
    // widen a drawing area beyond what it draws) somewhere inside `top`,
    // breadth first; id 0 when there is none.
    Box window_at_least(const Box &top, int width, int height);
    // True when the main display's colormap is installed on the screen.
    bool display_colormap_installed();
    // The contents of any window, as xwd dumps it (empty on failure).
    Snapshot dump_window(Window w);
    // The first mapped window under `top` (breadth first) that `match`
    // accepts; an empty box when there is none.
    Box descendant(const Box &top, const std::function<bool(const Box &)> &match);
    // `picture` (width x height) with `text` drawn over it by the same X
    // server as XDrawImageString draws it: baseline at (x, y), in `font`,
    // foreground and background cells `fg` and `bg`.
    std::vector<uint8_t> with_text(const std::vector<uint8_t> &picture, int width, int height,
                                   int x, int y, const std::string &text, const std::string &font,
                                   unsigned long fg, unsigned long bg);
    // A 512 x 512 picture with thin lines of colour cell `pixel` drawn over
    // it by the same X server, each from (x1, y1) to (x2, y2).
    std::vector<uint8_t> with_lines(const std::vector<uint8_t> &picture,
                                    const std::vector<std::array<int, 4>> &lines,
                                    unsigned long pixel);

    // Starts twm (with scripts/twmrc) on the desk's server and waits until
    // it manages the screen; stopped with the desk. Call before run().
    bool start_window_manager();

    // --- input ---------------------------------------------------------
    bool xdotool(std::vector<std::string> args);
    // Pointer out of the main window and back onto its menu bar, so the
    // toolkit gives it the keyboard (pointer focus).
    void point_into_main();
    void keys(const std::vector<std::string> &keys);
    // Alt + `mnemonic`, until a menu pane is posted.
    bool open_menu(char mnemonic);
    // The same in another top-level window, the pointer put on its menu bar.
    bool open_menu_in(const std::string &title, char mnemonic);
    // Opens a menu of the top-level window `title` (the main window when
    // empty), moves down `downs` entries from the first and presses Return.
    bool menu_entry(const std::string &title, char mnemonic, int downs);
    // Opens a menu, walks with `walk` (Down, Right ...) until a cascade's
    // pane is posted, presses `entry` there and waits for the menus to go.
    bool choose(char mnemonic, const std::vector<std::string> &walk, const std::string &entry);
    // File, Retrieve; the path typed into the dialog's Selection field.
    // With `refused`, the program is expected to refuse the path: waits
    // for its message box instead of the dialog's closing.
    bool retrieve(const std::string &path, bool refused = false);
    // Waits for the file selection dialog whose title is `title`, types
    // `path` into its Selection field and presses Return; then, unless
    // told not to, waits for the dialog to close.
    bool answer_file_dialog(const std::string &title, const std::string &path,
                            bool waitForClose = true);
    // Presses the OK of the one-button dialog `title`: clicks the lowest of
    // its small windows, or presses Return (its default button) when its
    // buttons have no windows; waits for the dialog to close.
    bool click_lowest_button(const std::string &title);
    // Drag with `button` on the main display through the given points.
    bool drag_on_display(const std::vector<std::array<int, 2>> &points, int button = 1);
    // Presses or releases `button` at a point of the main display.
    bool press_on_display(const std::array<int, 2> &point, int button);
    bool release_button(int button);
    // Posts the Help menu with the pointer and waits for it, then takes
    // it down with Escape and waits for that. The program handles its
    // events in order, so everything sent earlier has then been handled;
    // the Help pane does not cover the display (which would make the
    // program repaint it).
    bool settle();
    // File, Quit; true once the program has ended.
    bool quit();

private:
    std::vector<Box> mapped_children(Window parent, bool overrideRedirectOnly = false);
    Box box_of(Window w);
    Window client_of(Window top);
    Box help_cascade();
    std::string dump(Window w);
    // A window dumped by xwd, as cells; empty when it could not be dumped.
    Snapshot snapshot_of(Window w);
    // The viewer's pixel table on this TrueColor screen, for the ramp as
    // it is now, and the cell every pixel of it reads back as.
    void make_pixel_table();
    uint8_t cell_of(uint32_t pixel) const;
    std::unordered_map<uint32_t, uint8_t> cells_;

    int depth_ = 8;
    bool inverted_ = false;
    unsigned long table_[256] = {};
    harness::OwnXServer server_;
    Display *dpy_ = nullptr;
    std::string folder_;
    int pid_ = -1;
    int wmPid_ = -1;
};

} // namespace e2e

#endif
