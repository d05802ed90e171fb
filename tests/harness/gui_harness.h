// In-process harness for testing the viewer against the real toolkit.
//
// The viewer is started once per test program on the X server named by
// $DISPLAY (an 8-bit Xvfb started by the test command), with the
// app-defaults file of the source tree. Tests then press entries, look
// widgets up by name, read pixels back from windows and pixmaps, and
// answer the modal dialogs that a callback waits on in its nested loop.
// Under CTest every test runs in a process of its own and so starts from
// a freshly started viewer; tests that share a process share its state.
#ifndef QUORVIN_TESTS_GUI_HARNESS_H
#define QUORVIN_TESTS_GUI_HARNESS_H

// GoogleTest first: the X headers define macros (None, Bool) it also uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Xm/Xm.h>

#include "shell/quorvin.h"

namespace harness {

// The running viewer's record; starts the viewer on first use.
draw &viewer();
Display *display();

// Widget named `name` anywhere under the application shell, or nullptr.
Widget widget(const char *name);
// Like widget(), but fails the current test when the widget is missing.
Widget require(const char *name);

// Calls the activate callbacks of the named push button, as a click would.
void press(const char *name);
void press(Widget w);

// Handles every pending event and round trip until the server is quiet.
void pump();

bool is_sensitive(const char *name);
bool is_managed(const char *name);
// Text of a label's "labelString" (or any XmString resource), lines
// joined with "\n".
std::string text_of(Widget w, const char *resource = XmNlabelString);

// Replaces the text of a text or text-field widget, as typing would.
void type_text(Widget field, const std::string &text);
// The text of a text or text-field widget.
std::string field_text(Widget field);
// Presses the push button named `child` somewhere inside `dialog`; fails
// the current test when there is none.
void press_in(Widget dialog, const char *child);

// Collects what the process writes to standard output while it lives
// (file descriptor 1, C stdio flushed on both ends).
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    // Restores standard output and returns what was written meanwhile.
    std::string finish();

private:
    int saved_ = -1;
    int file_ = -1;
    std::string text_;
};

// Pixel values (colormap cell numbers) of a rectangle of a window or
// pixmap, row by row.
std::vector<uint8_t> read_pixels(Drawable d, int x, int y, int w, int h);

// A dialog the responder saw: its shell's name, the message box's text and
// dialog type (when it is a message box), and whether it had an OK button.
struct SeenDialog {
    std::string shell;
    std::string text;
    int dialogType = -1;
    bool okManaged = false;
};

// Answers dialogs that appear while code under test waits in a nested
// event loop. While a responder lives, a toolkit timer looks every few
// milliseconds for each registered shell name; every new shell of that
// name that is up is recorded and handed to its action once.
class Responder {
public:
    Responder();
    ~Responder();
    Responder(const Responder &) = delete;
    Responder &operator=(const Responder &) = delete;

    // Runs `act` on each new dialog shell called `shellName`.
    void on(const std::string &shellName, std::function<void(Widget)> act);
    // Presses OK on every message box ("MessageDialog").
    void acknowledge_messages();

    const std::vector<SeenDialog> &seen() const { return seen_; }

private:
    static void tick(XtPointer self, XtIntervalId *id);
    static void forget_handled(Widget w, XtPointer self, XtPointer);
    void check();

    struct Rule {
        std::string shell;
        std::function<void(Widget)> act;
        std::vector<Widget> handled;
    };
    std::vector<Rule> rules_;
    std::vector<SeenDialog> seen_;
    XtIntervalId timer_ = 0;
};

// Presses the OK button of the message box inside a "MessageDialog".
void press_message_ok(Widget messageDialog);

// Runs a program and collects its exit status and output.
struct RunResult {
    int status = -1;        // exit status, or -1 when killed or timed out
    std::string out, err;
};
// Runs argv with extra environment entries ("NAME=value"), waiting at
// most `timeoutSeconds`; a program still running then is killed. If
// `whileRunning` is given it is called (with the pid) once the program
// has started, and the program is then waited for.
RunResult run_program(const std::vector<std::string> &argv,
                      const std::vector<std::string> &env, int timeoutSeconds,
                      const std::function<void(int pid)> &whileRunning = nullptr);

// True while the child `pid` has not ended (it is not reaped here).
bool still_running(int pid);

// An X server of the test's own (Xvfb), for tests that need a display of
// another depth than the shared one. Stopped when destroyed.
class OwnXServer {
public:
    explicit OwnXServer(const std::string &screenSpec, const std::vector<std::string> &extraArgs = {});
    ~OwnXServer();
    const std::string &name() const { return name_; }  // e.g. ":57"
    bool ok() const { return !name_.empty(); }

private:
    int pid_ = -1;
    std::string name_;
};

}  // namespace harness

#endif
