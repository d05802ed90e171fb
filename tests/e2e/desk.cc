/*
 * Drives the real viewer from outside: it starts the program on an X server, finds windows by
 * walking the window tree, sends input through xdotool and reads pictures back through xwd. run()
 * stores the program's pid and calls the scenario once the 512 x 512 display is mapped; the
 * waiting methods rely on that pid to notice when the program ends. Window searches build on
 * mapped_children(), and dumps go through snapshot_of(). On screens deeper than 8 bits,
 * snapshot_of() turns pixels back into cell numbers with a table that has to be rebuilt whenever
 * the grey ramp is flipped.
 */
#include "e2e/desk.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xutil.h>

#include "display/pixelformat.h"
#include "enhance/contrast.h"
#include "shell/colours.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

const char kBinary[] = QUORVIN_BINARY;
// Matched as a prefix by main_window(). kMessageTitle is matched in full, so waiting for a message
// box does not hit the main window, although its title starts with the same word.
const char kMainTitle[] = "Quorvin sonar viewer";
const char kMessageTitle[] = "Quorvin";           // every message box
const char kFileDialog[] = "GetFileDialog_popup"; // File, Retrieve

// Windows come and go while the test looks at them; a request about one
// that has just gone must not end the test program.
int ignore_x_errors(Display *, XErrorEvent *)
{
    // Xlib ignores the returned value. The failed request shows up as a zero result at the caller
    // instead, which box_of() and mapped_children() test for.
    return 0;
}

// Reads four bytes, highest first: 00 00 00 64 gives 100. The caller must have checked that at + 3
// lies inside the string. The casts through uint8_t keep a byte of 0x80 or more from being
// sign-extended into the higher bits.
uint32_t be32(const std::string &b, size_t at)
{
    return (uint32_t)(uint8_t)b[at] << 24 | (uint32_t)(uint8_t)b[at + 1] << 16 |
           (uint32_t)(uint8_t)b[at + 2] << 8 | (uint32_t)(uint8_t)b[at + 3];
}

// The result lies between 0 and 65535, which leaves -1 free to mark a missing colour in
// parse_xwd().
int be16(const std::string &b, size_t at)
{
    return (int)((uint8_t)b[at] << 8 | (uint8_t)b[at + 1]);
}

// The steady clock is used because a change of the system time must not shorten or stretch a wait.
double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void pause_briefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Polls `done` until it holds (true), `seconds` have passed or `stop`
// holds (false). `done` is asked once more at the end, so that a state
// reached while the time ran out still counts.
bool poll_until(const std::function<bool()> &done, double seconds,
                const std::function<bool()> &stop)
{
    auto start = Clock::now();
    for (;;) {
        if (done())
            return true;
        // The time is looked at only between calls, so a slow `done` can overrun `seconds` by its
        // own running time.
        if (stop() || seconds_since(start) > seconds)
            return done();
        pause_briefly();
    }
}

// The depth the test command asks for: 24 or 16, or 8 as ever.
int test_depth()
{
    // Only the exact strings "24" and "16" count. An unset variable, or another value such as
    // "32", gives 8.
    const char *d = std::getenv("QUORVIN_TEST_DEPTH");
    std::string depth = d != nullptr ? d : "";
    return depth == "24" ? 24 : depth == "16" ? 16 : 8;
}

// QUORVIN_TEST_SHM=off gives a server without shared memory (MIT-SHM), so
// that the program puts every picture through the connection.
std::vector<std::string> test_server_args()
{
    const char *shm = std::getenv("QUORVIN_TEST_SHM");
    if (shm != nullptr && std::string(shm) == "off")
        return {"-extension", "MIT-SHM"};
    return {};
}

} // namespace

Snapshot::Snapshot()
{
    // Each cell starts out shown as itself, which is right for an indexed screen. snapshot_of()
    // replaces the table on deeper screens.
    for (int i = 0; i < 256; i++)
        shown[(size_t)i] = (uint8_t)i;
}

// Compares by colour and not by cell number: if cells 5 and 9 have the same colour, both read back
// as 5, so shown[9] is 5 and an expected 9 matches.
bool Snapshot::shows(const std::vector<uint8_t> &cells) const
{
    // The loop indexes both vectors with one counter, so the sizes must agree first. Only the
    // number of pixels is compared, not width and height, and two empty pictures match.
    if (cells.size() != pixels.size())
        return false;
    for (size_t k = 0; k < cells.size(); k++)
        if (pixels[k] != shown[cells[k]])
            return false;
    return true;
}

// Turns an expected picture into the bytes a dump of it would hold, so that it can be compared
// with `pixels` directly, for instance to find where the two differ.
std::vector<uint8_t> Snapshot::as_shown(const std::vector<uint8_t> &cells) const
{
    std::vector<uint8_t> out(cells.size());
    for (size_t k = 0; k < cells.size(); k++)
        out[k] = shown[cells[k]];
    return out;
}

// Returns an empty string on success and a description of the problem otherwise. Every check comes
// before the first write to `out`, so a refused dump leaves it untouched.
std::string parse_xwd(const std::string &b, Snapshot *out)
{
    const size_t kHeader = 100; // the fixed part of the XWD header
    if (b.size() < kHeader)
        return "xwd wrote " + std::to_string(b.size()) + " bytes, less than a header";
    // The header fields are read highest byte first. The byte order field describes the pixels
    // alone.
    uint32_t headerSize = be32(b, 0), version = be32(b, 4), format = be32(b, 8);
    uint32_t depth = be32(b, 12), width = be32(b, 16), height = be32(b, 20);
    uint32_t byteOrder = be32(b, 28);
    uint32_t bitsPerPixel = be32(b, 44), bytesPerLine = be32(b, 48), ncolors = be32(b, 76);
    // Three storage forms are accepted: 8 bits in one byte, 16 in two, and 24 or 32 in four. A
    // 24-bit dump packed into three bytes per pixel is refused.
    bool eight = depth == 8 && bitsPerPixel == 8;
    bool wide = (depth == 24 || depth == 32) && bitsPerPixel == 32;
    bool half = depth == 16 && bitsPerPixel == 16;
    if (version != 7 || format != 2 /* ZPixmap */ || !(eight || wide || half))
        return "not an 8-, 16- or 32-bit ZPixmap XWD dump (version " + std::to_string(version) +
               ", format " + std::to_string(format) + ", depth " + std::to_string(depth) + ")";
    // These limits keep the later sums and allocations small. A product that wraps for a huge
    // width does no harm, because the width limit refuses the same header.
    if (headerSize < kHeader || bytesPerLine < width * (bitsPerPixel / 8) || width > 4096 ||
        height > 4096 || ncolors > 4096)
        return "implausible XWD header";
    // The colour table of 12-byte entries follows the header, and the pixels follow the table.
    // With a header of 107 bytes and 256 colours, the pixels start at 107 + 3072 = 3179.
    size_t colours = headerSize, data = colours + 12 * (size_t)ncolors;
    if (b.size() < data + (size_t)bytesPerLine * height)
        return "XWD dump cut short";
    out->width = (int)width;
    out->height = (int)height;
    if (wide || half) {
        // Only truePixels is filled here; snapshot_of() derives `pixels` from it when `indexed` is
        // false.
        out->indexed = false;
        out->colours.clear();
        out->truePixels.resize((size_t)width * height);
        const size_t bytes = bitsPerPixel / 8;
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                size_t at = data + (size_t)y * bytesPerLine + bytes * (size_t)x;
                uint32_t p = 0;
                for (size_t k = 0; k < bytes; k++) {
                    // Picks the bytes from highest to lowest whatever the dump's order. For a
                    // 16-bit pixel stored low byte first as 1F 00, k = 0 takes byte 1 and k = 1
                    // takes byte 0, which gives 0x001F.
                    size_t byte = byteOrder == 1 /* MSBFirst */ ? k : bytes - 1 - k;
                    p = p << 8 | (uint8_t)b[at + byte];
                }
                // Drops the top byte of a four-byte pixel, which carries no red, green or blue.
                // cell_of() applies the same mask before its lookup.
                out->truePixels[(size_t)y * width + x] = p & 0xffffff;
            }
        }
        return "";
    }
    // -1 marks a pixel the dump lists no colour for; be16() cannot return it, so it is not
    // mistaken for black.
    out->colours.assign(256, {-1, -1, -1});
    for (uint32_t i = 0; i < ncolors; i++) {
        size_t at = colours + 12 * (size_t)i;
        uint32_t pixel = be32(b, at);
        // The entry names its own pixel, so the table position i is not used as the index. Pixels
        // above 255 are skipped to keep the write inside the table, and a pixel listed twice keeps
        // its last colour.
        if (pixel < 256)
            out->colours[pixel] = {be16(b, at + 4), be16(b, at + 6), be16(b, at + 8)};
    }
    // Rows in the dump may be padded: the source advances by bytesPerLine, the result by width.
    out->pixels.resize((size_t)width * height);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            out->pixels[(size_t)y * width + x] = (uint8_t)b[data + (size_t)y * bytesPerLine + x];
    return "";
}

// The initialiser of server_ reads depth_, so depth_ must stay declared before server_ in the
// class; members are initialised in the order of declaration.
Desk::Desk()
    : depth_(test_depth()), server_("1280x1024x" + std::to_string(depth_), test_server_args())
{
    if (!server_.ok())
        return;
    dpy_ = XOpenDisplay(server_.name().c_str());
    // The handler belongs to the whole process and not to this connection, so it also covers other
    // displays the test program opens.
    XSetErrorHandler(ignore_x_errors);
    // At depth 8 a pixel already is its cell number and needs no table.
    if (dpy_ != nullptr && depth_ != 8)
        make_pixel_table();
    // mkdtemp() writes the chosen name into this array, so it cannot be a string constant. If it
    // fails, folder_ stays unset and the destructor removes nothing.
    char name[] = "/tmp/quorvin-e2e-XXXXXX";
    if (mkdtemp(name) != nullptr)
        folder_ = name;
}

// The window manager is stopped and waited for before the connection is closed. server_ is a
// member, so it is destroyed only after this body has run.
Desk::~Desk()
{
    if (wmPid_ > 0) {
        kill(wmPid_, SIGTERM);
        waitpid(wmPid_, nullptr, 0);
    }
    if (dpy_ != nullptr)
        XCloseDisplay(dpy_);
    if (!folder_.empty())
        std::system(("rm -rf '" + folder_ + "'").c_str());
}

bool Desk::start_window_manager()
{
    if (!ready())
        return false;
    // Both strings are built before the fork and must outlive the calls in the child: putenv()
    // keeps the pointer it gets and makes no copy.
    std::string display = "DISPLAY=" + server_.name();
    std::string rc = std::string(QUORVIN_SOURCE_DIR) + "/scripts/twmrc";
    int pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        putenv(const_cast<char *>(display.c_str()));
        execl("/usr/bin/twm", "twm", "-f", rc.c_str(), (char *)nullptr);
        // Reached only if execl() failed. _exit() skips the exit handlers and the buffered output
        // that the child inherited from the test program.
        _exit(127);
    }
    if (pid < 0)
        return false;
    // Stored before the wait, so that the destructor stops twm even when it never comes to manage
    // the screen.
    wmPid_ = pid;
    // A window manager is the client that redirects the root's
    // substructure requests.
    bool managed = poll_until(
        [&] {
            XWindowAttributes a;
            // all_event_masks joins the selections of all clients, so the mask shows up here
            // although another client chose it.
            return XGetWindowAttributes(dpy_, DefaultRootWindow(dpy_), &a) &&
                   (a.all_event_masks & SubstructureRedirectMask) != 0;
        },
        20, [] { return false; });
    if (managed)
        return true;
    ADD_FAILURE() << "twm did not start";
    return false;
}

// Gives a cell number at every depth, so the result can be compared with Snapshot pixels or passed
// to with_lines(). The server's own black pixel is looked up in the table on deeper screens.
unsigned long Desk::black() const
{
    unsigned long p = BlackPixel(dpy_, DefaultScreen(dpy_));
    return depth_ == 8 ? p : cell_of((uint32_t)p);
}

unsigned long Desk::white() const
{
    unsigned long p = WhitePixel(dpy_, DefaultScreen(dpy_));
    return depth_ == 8 ? p : cell_of((uint32_t)p);
}

// To be called each time the test makes the viewer flip its grey ramp; two calls cancel out.
// Otherwise dumps on a deeper screen would be decoded with the colours from before the flip. At
// depth 8 only the flag changes.
void Desk::ramp_flipped()
{
    inverted_ = !inverted_;
    if (dpy_ != nullptr && depth_ != 8)
        make_pixel_table();
}

// The table the viewer makes on this screen: cells 0 to 190 the colours
// of the same pixels of the default colormap, 191 the overlay red, 192 to
// 255 the grey ramp, flipped as often as the test flipped it.
void Desk::make_pixel_table()
{
    int screen = DefaultScreen(dpy_);
    Visual *v = DefaultVisual(dpy_, screen);
    PixelLayout l;
    l.redMask = v->red_mask;
    l.greenMask = v->green_mask;
    l.blueMask = v->blue_mask;
    l.bitsPerRgb = v->bits_per_rgb;
    XColor gray[256];
    // XQueryColors() reads the pixel field of each entry to know which colour to fetch, so it must
    // be set first.
    for (int i = 0; i < 256; i++)
        gray[i].pixel = (unsigned long)i;
    XQueryColors(dpy_, DefaultColormap(dpy_, screen), gray, OVERLAY_PIXEL);
    fill_overlay_and_ramp(gray, 0, 0);
    // The flip works on the finished ramp and therefore comes after the fill.
    if (inverted_)
        flip_grey_ramp(gray);
    // After a flip, colours of the old table must not linger as keys.
    cells_.clear();
    // Runs downwards so that later writes are lower cells: if cells 3 and 200 have the same pixel
    // value, 200 is stored first and then replaced by 3.
    for (int i = 255; i >= 0; i--) {
        table_[i] = truecolor_pixel(l, gray[i].red, gray[i].green, gray[i].blue);
        cells_[(uint32_t)table_[i]] = (uint8_t)i;  // the lowest cell of a colour wins
    }
}

// A pixel of no cell (an exclusive-or drawing over a colour, say) reads
// back as cell 1, a dark blue on TrueColor that the viewer never draws.
uint8_t Desk::cell_of(uint32_t pixel) const
{
    auto it = cells_.find(pixel & 0xffffff);
    return it == cells_.end() ? 1 : it->second;
}

// Returns an empty snapshot, of no pixels, when the window is 0, has gone or could not be dumped.
// Callers tell success by the size.
Snapshot Desk::snapshot_of(Window w)
{
    Snapshot s;
    if (w == 0 || !parse_xwd(dump(w), &s).empty())
        return Snapshot();
    if (!s.indexed) {
        s.pixels.resize(s.truePixels.size());
        for (size_t k = 0; k < s.truePixels.size(); k++)
            s.pixels[k] = cell_of(s.truePixels[k]);
        // Gives for each cell the one its colour reads back as. When cells 3 and 200 look alike,
        // shown[200] is 3, just as the dump's pixels hold 3 for both; this is what lets shows()
        // compare them.
        for (int c = 0; c < 256; c++)
            s.shown[(size_t)c] = cell_of((uint32_t)table_[c]);
    }
    return s;
}

harness::RunResult Desk::run(const std::function<void()> &scenario,
                             const std::vector<std::string> &args)
{
    // `env -C` starts the program in the folder, as a user who cd'ed there.
    std::vector<std::string> argv = {"/usr/bin/env", "-C", folder_, kBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    // XAPPLRESDIR lets the X toolkit find application resources in the source tree, without an
    // installed copy.
    std::vector<std::string> env = {"DISPLAY=" + server_.name(), std::string("XAPPLRESDIR=") +
                                                                     QUORVIN_SOURCE_DIR +
                                                                     "/resources/"};
    return harness::run_program(argv, env, 30, [&](int pid) {
        // Must come before the first wait_for(), which asks program_running() and would otherwise
        // take the program for ended.
        pid_ = pid;
        if (wait_for(
                "the main window with its display", [&] { return display_area().id != 0; }, 30))
            scenario();
        // After a failure nobody may be left to choose Quit, so the program is killed.
        // HasFailure() covers the whole current test, including failures from before this run.
        // Without a failure, ending the program is left to the scenario, as with quit().
        if (::testing::Test::HasFailure() && harness::still_running(pid))
            kill(pid, SIGKILL);
    });
}

bool Desk::program_running() const
{
    return pid_ > 0 && harness::still_running(pid_);
}

// Gives the window's place on the screen. XGetWindowAttributes() reports x and y relative to the
// parent, which may be a window manager's frame, so the corner is translated to the root instead.
Box Desk::box_of(Window w)
{
    Box b;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a))
        return b;
    Window child;
    if (!XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &b.x, &b.y, &child))
        return b;
    // Set only after both requests have succeeded: a nonzero id means that the whole box is filled
    // in.
    b.id = w;
    b.width = a.width;
    b.height = a.height;
    return b;
}

// Lists the direct children that are on view, in stacking order from the bottom up. A window that
// goes away between the tree query and the look at it is left out.
std::vector<Box> Desk::mapped_children(Window parent, bool overrideRedirectOnly)
{
    std::vector<Box> out;
    Window root, up, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, parent, &root, &up, &kids, &n))
        return out;
    for (unsigned i = 0; i < n; i++) {
        XWindowAttributes a;
        // IsViewable also asks that all ancestors are mapped, so a mapped child of a hidden window
        // does not count.
        if (!XGetWindowAttributes(dpy_, kids[i], &a) || a.map_state != IsViewable)
            continue;
        if (overrideRedirectOnly && !a.override_redirect)
            continue;
        Box b = box_of(kids[i]);
        if (b.id != 0)
            out.push_back(b);
    }
    if (kids != nullptr)
        XFree(kids);
    return out;
}

// The client window of a top-level window: the window itself, or, under a
// window manager that puts a frame around it, the framed window inside.
Window Desk::client_of(Window top)
{
    // Window managers put WM_STATE on the windows they manage, which tells the program's own
    // window from the frame around it. With no window manager nothing has it, and the search falls
    // through to returning `top`.
    Atom state = XInternAtom(dpy_, "WM_STATE", False);
    std::deque<Window> todo = {top};
    while (!todo.empty()) {
        Window w = todo.front();
        todo.pop_front();
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char *data = nullptr;
        // Asks for zero bytes of the value, as only the type matters: it stays 0 when the property
        // is absent. Xlib may still allocate a buffer for an empty value, so it is freed.
        if (XGetWindowProperty(dpy_, w, state, 0, 0, False, AnyPropertyType, &type, &format,
                               &items, &left, &data) == Success && data != nullptr)
            XFree(data);
        if (type != 0)
            return w;
        Window root, up, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(dpy_, w, &root, &up, &kids, &n)) {
            for (unsigned i = 0; i < n; i++)
                todo.push_back(kids[i]);
            if (kids != nullptr)
                XFree(kids);
        }
    }
    return top;
}

// Returns the first match in stacking order, or an empty box. `prefix` loosens the title
// comparison only; a widget name has to match in full.
Box Desk::top_level(const std::string &name, bool prefix)
{
    // A window is known by its title or by its shell's widget name (the
    // instance name of its class hint).
    for (const Box &b : mapped_children(DefaultRootWindow(dpy_))) {
        Window client = client_of(b.id);
        char *title = nullptr;
        bool match = XFetchName(dpy_, client, &title) && title != nullptr &&
                     (prefix ? std::string(title).rfind(name, 0) == 0 : name == title);
        if (title != nullptr)
            XFree(title);
        XClassHint hint{nullptr, nullptr};
        if (!match && XGetClassHint(dpy_, client, &hint))
            match = hint.res_name != nullptr && name == hint.res_name;
        if (hint.res_name != nullptr)
            XFree(hint.res_name);
        if (hint.res_class != nullptr)
            XFree(hint.res_class);
        if (match) {
            // The client's box is returned and not the frame's, so that offsets such as 15 pixels
            // down to the menu bar hold with and without a window manager. The outer box serves if
            // the client has just gone.
            Box inner = box_of(client);
            return inner.id != 0 ? inner : b;
        }
    }
    return {};
}

Box Desk::main_window()
{
    // The title goes on to name the chosen file type.
    return top_level(kMainTitle, true);
}

// Searched afresh at each call, nearest levels first, so the position is right after the window
// has moved. The id is 0 until the display is mapped, which is what run() waits on.
Box Desk::display_area()
{
    Box main = main_window();
    if (main.id == 0)
        return {};
    // The main display is the one 512 x 512 window inside the main window.
    std::deque<Window> todo = {main.id};
    while (!todo.empty()) {
        Window w = todo.front();
        todo.pop_front();
        for (const Box &b : mapped_children(w)) {
            if (b.width == 512 && b.height == 512)
                return b;
            todo.push_back(b.id);
        }
    }
    return {};
}

int Desk::posted_menus()
{
    // Motif keeps a mapped override-redirect window of its own off the
    // screen (for drag and drop); menu panes are the ones on the screen.
    int n = 0;
    // A pane counts if its right and bottom edges lie past the screen's origin: one at x = -100
    // with width 10 ends at -90 and is left out. A pull-down with an open cascade counts as 2.
    for (const Box &b : mapped_children(DefaultRootWindow(dpy_), true))
        n += b.x + b.width > 0 && b.y + b.height > 0;
    return n;
}

// Also true when the focus is on a window somewhere inside b, as with a text field in a dialog.
bool Desk::has_focus(const Box &b)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    // Up from the focus window to the root: is b on the way?
    for (Window w = focus; w != 0 && w != PointerRoot;) {
        if (w == b.id)
            return true;
        Window root, up, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, w, &root, &up, &kids, &n))
            return false;
        if (kids != nullptr)
            XFree(kids);
        if (w == root)
            return false;
        w = up;
    }
    return false;
}

// Unlike poll(), it records the test failure itself, so callers need only return. `done` is asked
// first in each round, so a state that was reached counts even if the program has ended or a
// message box is up.
bool Desk::wait_for(const std::string &what, const std::function<bool()> &done, double seconds,
                    bool messageBoxFails)
{
    auto start = Clock::now();
    for (;;) {
        if (done())
            return true;
        if (!program_running()) {
            ADD_FAILURE() << "the program ended while waiting for " << what;
            return false;
        }
        if (messageBoxFails && top_level(kMessageTitle).id != 0) {
            ADD_FAILURE() << "a message box came up while waiting for " << what;
            return false;
        }
        if (seconds_since(start) > seconds) {
            ADD_FAILURE() << "no " << what << " after " << seconds << " s";
            return false;
        }
        pause_briefly();
    }
}

// The quiet form of wait_for(): running out of time or the program ending just gives false, and a
// message box is no obstacle. It suits retries and cases where a message is expected.
bool Desk::poll(const std::function<bool()> &done, double seconds)
{
    return poll_until(done, seconds, [this] { return !program_running(); });
}

// Returns an empty string if xwd fails, for instance because the window has gone; parse_xwd() then
// refuses it as shorter than a header.
std::string Desk::dump(Window w)
{
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", (unsigned long)w);
    harness::RunResult r = harness::run_program({"/usr/bin/xwd", "-silent", "-id", id},
                                                {"DISPLAY=" + server_.name()}, 30);
    return r.status == 0 ? r.out : "";
}

// Only the width is a minimum; the height has to match exactly. A `top` with id 0 gives an empty
// box.
Box Desk::window_at_least(const Box &top, int width, int height)
{
    std::deque<Window> todo = {top.id};
    while (top.id != 0 && !todo.empty()) {
        Window w = todo.front();
        todo.pop_front();
        for (const Box &b : mapped_children(w)) {
            if (b.width >= width && b.height == height)
                return b;
            todo.push_back(b.id);
        }
    }
    return {};
}

Snapshot Desk::dump_display()
{
    return snapshot_of(display_area().id);
}

// `problems` describes what is wrong with a picture and returns an empty string when it is right.
// The last description is returned on giving up, and no failure is recorded here, so the caller
// must check the result.
std::string Desk::wait_for_display(const std::function<std::string(const Snapshot &)> &problems,
                                   double seconds)
{
    auto start = Clock::now();
    std::string last = "the display could not be dumped";
    for (;;) {
        Snapshot s = dump_display();
        // Keeps an empty snapshot from a failed dump away from `problems`, which can count on a
        // 512 x 512 picture.
        if (s.width == 512 && s.height == 512) {
            last = problems(s);
            if (last.empty())
                return "";
        }
        if (!program_running())
            return "the program ended; last look: " + last;
        if (top_level(kMessageTitle).id != 0)
            return "a message box came up; last look: " + last;
        if (seconds_since(start) > seconds)
            return last;
        pause_briefly();
    }
}

// Collects every match, by exact title on the root's direct children. Unlike top_level(), it looks
// at neither framed clients nor widget names.
std::vector<Box> Desk::top_levels(const std::string &name)
{
    std::vector<Box> out;
    for (const Box &b : mapped_children(DefaultRootWindow(dpy_))) {
        char *title = nullptr;
        bool match = XFetchName(dpy_, b.id, &title) && title != nullptr && name == title;
        if (title != nullptr)
            XFree(title);
        if (match)
            out.push_back(b);
    }
    return out;
}

// Both sizes must match exactly. Of several matches, the one nearest to `top` in the tree is
// returned.
Box Desk::window_inside(const Box &top, int width, int height)
{
    std::deque<Window> todo = {top.id};
    while (top.id != 0 && !todo.empty()) {
        Window w = todo.front();
        todo.pop_front();
        for (const Box &b : mapped_children(w)) {
            if (b.width == width && b.height == height)
                return b;
            todo.push_back(b.id);
        }
    }
    return {};
}

Snapshot Desk::dump_window(const Box &b)
{
    return snapshot_of(b.id);
}

// Lists parents before their children, at all depths. `top` itself is not in the list.
std::vector<Box> Desk::windows_inside(const Box &top)
{
    std::vector<Box> out;
    std::deque<Window> todo = {top.id};
    while (top.id != 0 && !todo.empty()) {
        Window w = todo.front();
        todo.pop_front();
        for (const Box &b : mapped_children(w)) {
            out.push_back(b);
            todo.push_back(b.id);
        }
    }
    return out;
}

// Tests by trying to take the pointer: the server answers AlreadyGrabbed if another client, such
// as a program with a posted menu, holds it.
bool Desk::pointer_grabbed()
{
    int status = XGrabPointer(dpy_, DefaultRootWindow(dpy_), False, ButtonPressMask,
                              GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    // A grab that succeeded must be given back at once, or later clicks would come to the test
    // program. XSync() makes sure the release has reached the server before the next xdotool run.
    if (status == GrabSuccess)
        XUngrabPointer(dpy_, CurrentTime);
    XSync(dpy_, False);
    return status == AlreadyGrabbed;
}

// Compares the display window's colormap with those the server has installed now, so it tells
// whether the picture is being shown in its own colours.
bool Desk::display_colormap_installed()
{
    Box area = display_area();
    XWindowAttributes a;
    if (area.id == 0 || !XGetWindowAttributes(dpy_, area.id, &a))
        return false;
    int n = 0;
    Colormap *maps = XListInstalledColormaps(dpy_, DefaultRootWindow(dpy_), &n);
    bool found = false;
    for (int i = 0; i < n; i++)
        found = found || maps[i] == a.colormap;
    if (maps != nullptr)
        XFree(maps);
    return found;
}

// Lets the X server draw the lines into a pixmap, so the expected picture has the pixels the
// server's own line drawing sets. Each line is x1, y1, x2, y2, and the result holds cell numbers.
// A picture that is not 512 x 512, or a failed read back, gives an empty result.
std::vector<uint8_t> Desk::with_lines(const std::vector<uint8_t> &picture,
                                      const std::vector<std::array<int, 4>> &lines,
                                      unsigned long pixel)
{
    if (picture.size() != 512 * 512)
        return {};
    int screen = DefaultScreen(dpy_);
    Window root = RootWindow(dpy_, screen);
    Pixmap pm = XCreatePixmap(dpy_, root, 512, 512, 8);
    GC gc = XCreateGC(dpy_, pm, 0, nullptr);
    std::vector<char> bytes(picture.begin(), picture.end());
    // The image only points at `bytes`, which must live until it has been put. With a padding of 8
    // bits and 512 bytes per line, the rows lie close together, as in the vector.
    XImage *in = XCreateImage(dpy_, DefaultVisual(dpy_, screen), 8, ZPixmap, 0, bytes.data(), 512,
                              512, 8, 512);
    XPutImage(dpy_, pm, gc, in, 0, 0, 0, 0, 512, 512);
    in->data = nullptr; // the vector owns the bytes
    XDestroyImage(in);
    XSetForeground(dpy_, gc, pixel);
    for (const std::array<int, 4> &l : lines)
        XDrawLine(dpy_, pm, gc, l[0], l[1], l[2], l[3]);
    std::vector<uint8_t> out;
    // Requests are carried out in order and this one waits for its answer, so the drawing is
    // finished without a separate sync.
    XImage *back = XGetImage(dpy_, pm, 0, 0, 512, 512, AllPlanes, ZPixmap);
    if (back != nullptr) {
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++)
                out.push_back((uint8_t)XGetPixel(back, x, y));
        XDestroyImage(back);
    }
    XFreeGC(dpy_, gc);
    XFreePixmap(dpy_, pm);
    return out;
}

// Returns once xdotool has ended, so calls take effect in order. True means exit status 0, which
// does not tell whether the viewer has acted on the input yet; callers wait for that separately.
bool Desk::xdotool(std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/bin/xdotool");
    return harness::run_program(args, {"DISPLAY=" + server_.name()}, 30).status == 0;
}

// Goes outside first so that the second move enters the window even if the pointer was already in
// it, which matters where the focus follows the pointer. For a window at (100, 50) of 600 x 700,
// the stops are (740, 400) and (460, 65).
void Desk::point_into_main()
{
    Box m = main_window();
    xdotool({"mousemove", std::to_string(m.x + m.width + 40), std::to_string(m.y + m.height / 2)});
    // An empty stretch of the menu bar, between Options and Help.
    xdotool({"mousemove", std::to_string(m.x + m.width * 3 / 5), std::to_string(m.y + 15)});
}

void Desk::keys(const std::vector<std::string> &keys)
{
    std::vector<std::string> args = {"key", "--delay", "20"};
    args.insert(args.end(), keys.begin(), keys.end());
    xdotool(args);
}

// A menu that is already posted counts as success, whichever it is, so earlier menus must have
// been closed. Four tries of up to 5 seconds each are made before the failure is recorded.
bool Desk::open_menu(char mnemonic)
{
    std::string letter(1, mnemonic);
    // The first key may reach the program before the toolkit has given it
    // the focus; try again while no pane has come up.
    for (int attempt = 0; attempt < 4; attempt++) {
        if (posted_menus() > 0)
            return true;
        point_into_main();
        // Pressing and releasing Alt in one run leaves no modifier held down for the keys that
        // follow.
        xdotool({"keydown", "alt", "key", letter, "keyup", "alt"});
        if (poll([&] { return posted_menus() > 0; }, 5))
            return true;
    }
    ADD_FAILURE() << "Alt+" << letter << " posted no menu";
    return false;
}

bool Desk::open_menu_in(const std::string &title, char mnemonic)
{
    if (title.empty())
        return open_menu(mnemonic);
    std::string letter(1, mnemonic);
    for (int attempt = 0; attempt < 4; attempt++) {
        if (posted_menus() > 0)
            return true;
        // Looked up again for each try, as the window may have moved or closed. An empty title has
        // already gone to open_menu().
        Box w = top_level(title);
        if (w.id == 0) {
            ADD_FAILURE() << "no window " << title;
            return false;
        }
        // Out of the window and back onto an empty stretch of its menu bar.
        xdotool({"mousemove", std::to_string(w.x + w.width + 40), std::to_string(w.y + w.height / 2)});
        xdotool({"mousemove", std::to_string(w.x + w.width - 60), std::to_string(w.y + 15)});
        xdotool({"keydown", "alt", "key", letter, "keyup", "alt"});
        if (poll([&] { return posted_menus() > 0; }, 5))
            return true;
    }
    ADD_FAILURE() << "Alt+" << letter << " posted no menu in " << title;
    return false;
}

// Walks from the entry selected on posting: downs = 2 sends Down, Down, Return, and 0 sends Return
// alone. It must not be negative, as it becomes an unsigned count.
bool Desk::menu_entry(const std::string &title, char mnemonic, int downs)
{
    if (!open_menu_in(title, mnemonic))
        return false;
    std::vector<std::string> walk((size_t)downs, "Down");
    walk.push_back("Return");
    keys(walk);
    return wait_for("menus to close", [&] { return posted_menus() == 0; });
}

bool Desk::choose(char mnemonic, const std::vector<std::string> &walk, const std::string &entry)
{
    if (!open_menu(mnemonic))
        return false;
    keys(walk);
    // Two panes are the pull-down and its cascade. Sent any earlier, the key for `entry` would go
    // to the first pane.
    if (!wait_for("cascade pane after Alt+" + std::string(1, mnemonic),
                  [&] { return posted_menus() >= 2; }))
        return false;
    keys({entry});
    return wait_for("menus to close", [&] { return posted_menus() == 0; });
}

// With `refused`, the program is expected to reject the file: the dialog need not close, but a
// message must appear.
bool Desk::retrieve(const std::string &path, bool refused)
{
    if (!open_menu('f'))
        return false;
    keys({"r"});
    if (!answer_file_dialog(kFileDialog, path, !refused))
        return false;
    if (!refused)
        return true;
    // Uses poll() because a message box is the aim here, where wait_for() may count one as a
    // failure.
    if (poll([&] { return top_level("MessageDialog").id != 0; }))
        return true;
    ADD_FAILURE() << "no message for " << path;
    return false;
}

bool Desk::answer_file_dialog(const std::string &title, const std::string &path,
                              bool waitForClose)
{
    Box dialog;
    if (!wait_for("file selection dialog " + title, [&] {
            // Waits for the menus to go as well, since a menu still posted could take the click
            // meant for the dialog.
            dialog = top_level(title);
            return dialog.id != 0 && posted_menus() == 0;
        }))
        return false;
    // The Selection field: the lowest of the dialog's wide, one-line text
    // windows (the other is the Filter field).
    Box field;
    std::deque<Window> todo = {dialog.id};
    while (!todo.empty()) {
        Window w = todo.front();
        todo.pop_front();
        for (const Box &b : mapped_children(w)) {
            todo.push_back(b.id);
            // The comparison is strict, so of two fields at the same height the one found first is
            // kept.
            if (b.width >= 200 && b.height >= 20 && b.height <= 60 && b.y > field.y)
                field = b;
        }
    }
    if (field.id == 0) {
        ADD_FAILURE() << "no Selection field in the file selection dialog";
        return false;
    }
    xdotool({"mousemove", std::to_string(field.x + field.width / 2),
             std::to_string(field.y + field.height / 2), "click", "1"});
    std::vector<std::string> clear = {"End"};
    // The field may hold the folder's path and a file name. For a folder name of 23 characters
    // this sends 63 backspaces; surplus ones change nothing, but a text longer than that would
    // keep its beginning.
    for (size_t i = 0; i < folder_.size() + 40; i++)
        clear.push_back("BackSpace");
    keys(clear);
    xdotool({"type", "--delay", "15", path});
    keys({"Return"});
    if (!waitForClose)
        return true;
    // The viewer closes the dialog on its own time after Return, so a caller that goes on to look
    // at the picture first waits for that here.
    return wait_for("file selection dialog to close",
                    [&] { return top_level(title).id == 0; });
}

// Waits for the window, presses its lowest button and waits for it to go. `title` may also be a
// widget name, as top_level() accepts both.
bool Desk::click_lowest_button(const std::string &title)
{
    // Waiting for a message box (or for one to close), a message box being
    // up is no failure.
    const bool messageBoxFails = title != kMessageTitle;
    Box dialog;
    if (!wait_for(title, [&] { return (dialog = top_level(title)).id != 0; }, 20,
                  messageBoxFails))
        return false;
    Box button;
    std::deque<Window> todo = {dialog.id};
    while (!todo.empty()) {
        Window w = todo.front();
        todo.pop_front();
        for (const Box &b : mapped_children(w)) {
            todo.push_back(b.id);
            // The size limits pick out buttons from text fields and containers. With >= on y, the
            // last one found wins among buttons in one row.
            if (b.width < 150 && b.height < 60 && b.width > 20 && b.y >= button.y)
                button = b;
        }
    }
    if (button.id != 0) {
        xdotool({"mousemove", std::to_string(button.x + button.width / 2),
                 std::to_string(button.y + button.height / 2), "click", "1"});
    } else {
        // Buttons without windows of their own (gadgets): the message box's
        // default button, OK, takes Return.
        xdotool({"mousemove", std::to_string(dialog.x + dialog.width / 2),
                 std::to_string(dialog.y + dialog.height / 3)});
        keys({"Return"});
    }
    // The dialog may take a moment to go after the click (a slow build, a
    // busy server).
    return wait_for(title + " to close", [&] { return top_level(title).id == 0; }, 20,
                    messageBoxFails);
}

// `point` counts from the display's top left corner. The button stays down when this returns, so
// that a test can look at the screen in mid-drag; release_button() has to follow.
bool Desk::press_on_display(const std::array<int, 2> &point, int button)
{
    Box area = display_area();
    if (area.id == 0)
        return false;
    return xdotool({"mousemove", std::to_string(area.x + point[0]),
                    std::to_string(area.y + point[1]), "mousedown", std::to_string(button)});
}

bool Desk::release_button(int button)
{
    return xdotool({"mouseup", std::to_string(button)});
}

Snapshot Desk::dump_window(Window w)
{
    return snapshot_of(w);
}

// Asks `match` about windows nearest to `top` first and stops at the first yes. `top` itself is
// not offered.
Box Desk::descendant(const Box &top, const std::function<bool(const Box &)> &match)
{
    std::deque<Window> todo = {top.id};
    while (top.id != 0 && !todo.empty()) {
        Window w = todo.front();
        todo.pop_front();
        for (const Box &b : mapped_children(w)) {
            if (match(b))
                return b;
            todo.push_back(b.id);
        }
    }
    return {};
}

// Like with_lines(), but for text on a picture of any size: the server draws it, so its font
// rendering is what the test compares with. x and y give the start of the baseline, not the top
// left corner.
std::vector<uint8_t> Desk::with_text(const std::vector<uint8_t> &picture, int width, int height,
                                     int x, int y, const std::string &text,
                                     const std::string &font, unsigned long fg, unsigned long bg)
{
    if (picture.size() != (size_t)width * height)
        return {};
    int screen = DefaultScreen(dpy_);
    Pixmap pm = XCreatePixmap(dpy_, RootWindow(dpy_, screen), (unsigned)width, (unsigned)height, 8);
    GC gc = XCreateGC(dpy_, pm, 0, nullptr);
    std::vector<char> bytes(picture.begin(), picture.end());
    XImage *in = XCreateImage(dpy_, DefaultVisual(dpy_, screen), 8, ZPixmap, 0, bytes.data(),
                              (unsigned)width, (unsigned)height, 8, width);
    XPutImage(dpy_, pm, gc, in, 0, 0, 0, 0, (unsigned)width, (unsigned)height);
    in->data = nullptr;
    XDestroyImage(in);
    std::vector<uint8_t> out;
    XFontStruct *fs = XLoadQueryFont(dpy_, font.c_str());
    if (fs == nullptr)
        ADD_FAILURE() << "font " << font << " is missing";
    else
        XSetFont(dpy_, gc, fs->fid);
    XSetForeground(dpy_, gc, fg);
    XSetBackground(dpy_, gc, bg);
    // Fills the box behind the letters with the background colour too, so `bg` matters even where
    // no stroke falls.
    XDrawImageString(dpy_, pm, gc, x, y, text.c_str(), (int)text.size());
    XImage *back = XGetImage(dpy_, pm, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (back != nullptr) {
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++)
                out.push_back((uint8_t)XGetPixel(back, c, r));
        XDestroyImage(back);
    }
    if (fs != nullptr)
        XFreeFont(dpy_, fs);
    XFreeGC(dpy_, gc);
    XFreePixmap(dpy_, pm);
    return out;
}

// Sends the whole drag as one xdotool run. With the display at (300, 200), points (10, 20) and
// (50, 60) and button 1, that is: mousemove 310 220 mousedown 1 mousemove 350 260 mouseup 1. A
// single point makes a plain click.
bool Desk::drag_on_display(const std::vector<std::array<int, 2>> &points, int button)
{
    Box area = display_area();
    if (area.id == 0 || points.empty())
        return false;
    auto at = [&](const std::array<int, 2> &p) {
        return std::vector<std::string>{"mousemove", std::to_string(area.x + p[0]),
                                        std::to_string(area.y + p[1])};
    };
    std::vector<std::string> args = at(points[0]);
    args.push_back("mousedown");
    args.push_back(std::to_string(button));
    for (size_t i = 1; i < points.size(); i++) {
        std::vector<std::string> move = at(points[i]);
        args.insert(args.end(), move.begin(), move.end());
    }
    args.push_back("mouseup");
    args.push_back(std::to_string(button));
    return xdotool(args);
}

Box Desk::help_cascade()
{
    // The menu bar's buttons are the small windows along the top of the
    // main window; Help is the one at the right end.
    Box main = main_window(), help;
    std::deque<Window> todo = {main.id};
    while (main.id != 0 && !todo.empty()) {
        Window w = todo.front();
        todo.pop_front();
        for (const Box &b : mapped_children(w)) {
            todo.push_back(b.id);
            // Box positions are relative to the screen, so the distance from the top is measured
            // from main.y. Keeping the greatest x found so far leaves the rightmost button.
            if (b.y < main.y + 36 && b.width < 150 && b.height < 36 && b.x > help.x)
                help = b;
        }
    }
    return help;
}

// Uses a menu as a round trip: the program takes its input in order, so once the pane for this
// press has come and gone, the input sent before it has been taken up.
bool Desk::settle()
{
    Box help = help_cascade();
    if (help.id == 0) {
        ADD_FAILURE() << "no Help button in the menu bar";
        return false;
    }
    // Pressing Help posts its one-entry pane (it lies above the display);
    // Escape takes it down again.
    xdotool({"mousemove", std::to_string(help.x + help.width / 2),
             std::to_string(help.y + help.height / 2), "mousedown", "1"});
    bool posted = wait_for("Help menu to be posted", [&] { return posted_menus() > 0; });
    // Sent even if the pane did not come up, so that the mouse button is not left held down.
    xdotool({"mouseup", "1"});
    keys({"Escape"});
    return posted && wait_for("Help menu to close", [&] { return posted_menus() == 0; });
}

bool Desk::quit()
{
    if (!open_menu('f'))
        return false;
    keys({"q"});
    // Ending is the aim here. wait_for() would record it as a failure if the program ended between
    // its look at the condition and its look at the program.
    if (poll_until([&] { return !program_running(); }, 20, [] { return false; }))
        return true;
    ADD_FAILURE() << "File, Quit did not end the program";
    return false;
}

} // namespace e2e
