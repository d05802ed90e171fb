/*
 * Drives a Motif program from inside its own process: widgets are found by name, their callbacks
 * are called directly, and text or pixels are read back. The program starts lazily through
 * viewer(), which the other in-process helpers reach directly or through display() and widget().
 * Two Xt timers deal with dialogs that block the caller: Responder answers the ones it has rules
 * for, and the watchdog fails the test when a message appears with no responder alive. Both run
 * only while some event loop dispatches, be it pump() or a loop nested in a callback. The
 * remaining helpers work on file descriptors and child processes.
 */
#include <gtest/gtest.h>

#include "harness/gui_harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <Xm/MessageB.h>
#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <X11/Xutil.h>

#include "shell/shell.h"

namespace harness {

namespace {
const int kTickMs = 10;
// A count, not a flag, so responders may overlap: the watchdog stays quiet until the last one is
// destroyed.
int liveResponders = 0;

// With no responder alive, a message box that comes up would wait for
// ever: the watchdog fails the test, naming the message, and answers it.
void watchdog(XtPointer, XtIntervalId *)
{
    draw &d = viewer();
    // An Xt timeout fires once. Arming the next one first keeps the watchdog alive through the
    // early returns below.
    XtAppAddTimeOut(d.topLevelApp, 200, watchdog, nullptr);
    if (liveResponders > 0)
        return;
    Widget dialog = find_widget(&d, "MessageDialog");
    // Xt can put off the real destruction, so a dialog already answered may still be found by name
    // for a while.
    if (dialog == nullptr || dialog->core.being_destroyed)
        return;
    Widget box = XtNameToWidget(dialog, "MessageBox");
    ADD_FAILURE() << "unexpected message: \"" << (box ? text_of(box, XmNmessageString) : "")
                  << "\"";
    press_message_ok(dialog);
}
}

draw &viewer()
{
    static draw record;
    static bool started = false;
    if (!started) {
        // Set before the work below, because pump() calls viewer() again; a flag set at the end
        // would start the program a second time.
        started = true;
        // Labels come from the app-defaults file of the source tree.
        setenv("XAPPLRESDIR", QUORVIN_RESOURCE_DIR "/", 1);
        static char name[] = "quorvin";
        static char *argv[] = {name, nullptr};
        int argc = 1;
        quorvin_start(&record, &argc, argv);
        // Armed before the first pump, so a message box that comes up during that pump is caught
        // too.
        XtAppAddTimeOut(record.topLevelApp, 200, watchdog, nullptr);
        pump();
    }
    return record;
}

Display *display() { return XtDisplay(viewer().shell); }

Widget widget(const char *name) { return find_widget(&viewer(), name); }

Widget require(const char *name)
{
    Widget w = widget(name);
    EXPECT_NE(w, nullptr) << "no widget named " << name;
    return w;
}

void press(Widget w)
{
    // The callbacks are called directly with a made-up release event. Nothing passes through the X
    // server, so an insensitive or unmanaged button runs its callbacks as well.
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = ButtonRelease;
    // Dialog buttons may be gadgets, which have no window of their own.
    ev.xbutton.display = XtDisplayOfObject(w);
    ev.xbutton.window = XtIsRealized(w) ? XtWindowOfObject(w) : None;
    XmPushButtonCallbackStruct cbs;
    std::memset(&cbs, 0, sizeof cbs);
    cbs.reason = XmCR_ACTIVATE;
    cbs.event = &ev;
    cbs.click_count = 1;
    XtCallCallbacks(w, XmNactivateCallback, &cbs);
}

void press(const char *name)
{
    Widget w = require(name);
    if (w)
        press(w);
}

void pump()
{
    XtAppContext app = viewer().topLevelApp;
    Display *dpy = display();
    // XSync returns once the server has handled what was sent, so the resulting events are in the
    // queue before XtAppPending looks. Handling them may send new requests, hence another round,
    // up to 50.
    for (int round = 0; round < 50; round++) {
        XSync(dpy, False);
        if (!XtAppPending(app))
            break;
        while (XtAppPending(app))
            XtAppProcessEvent(app, XtIMAll);
    }
}

bool is_sensitive(const char *name)
{
    Widget w = require(name);
    // XtIsSensitive also takes the ancestors into account: a button in a greyed-out parent counts
    // as insensitive.
    return w && XtIsSensitive(w);
}

bool is_managed(const char *name)
{
    Widget w = require(name);
    return w && XtIsManaged(w);
}

std::string text_of(Widget w, const char *resource)
{
    if (w == nullptr)
        return "<no widget>";
    XmString str = nullptr;
    XtVaGetValues(w, resource, &str, NULL);
    if (str == nullptr)
        return "";
    // Walk the compound string: text segments joined, separators as "\n".
    std::string out;
    XmStringContext context;
    if (XmStringInitContext(&context, str)) {
        XmStringComponentType type;
        unsigned int length = 0;
        XtPointer value = nullptr;
        while ((type = XmStringGetNextTriple(context, &length, &value)) !=
               XmSTRING_COMPONENT_END) {
            if (type == XmSTRING_COMPONENT_TEXT || type == XmSTRING_COMPONENT_LOCALE_TEXT)
                out.append(static_cast<char *>(value), length);
            else if (type == XmSTRING_COMPONENT_SEPARATOR)
                out += "\n";
            // Each triple hands over its own allocated value, null for a separator, which XtFree
            // accepts. Text "Save", a separator and text "now" come out as "Save\nnow".
            XtFree(static_cast<char *>(value));
            value = nullptr;
        }
        XmStringFreeContext(context);
    }
    // The widget gives out a copy of its compound string, which the caller must free.
    XmStringFree(str);
    return out;
}

void type_text(Widget field, const std::string &text)
{
    if (field == nullptr) {
        ADD_FAILURE() << "no text widget to type into";
        return;
    }
    if (XmIsTextField(field))
        XmTextFieldSetString(field, const_cast<char *>(text.c_str()));
    else
        XmTextSetString(field, const_cast<char *>(text.c_str()));
}

std::string field_text(Widget field)
{
    if (field == nullptr)
        return "<no widget>";
    char *text = XmIsTextField(field) ? XmTextFieldGetString(field) : XmTextGetString(field);
    std::string out = text ? text : "";
    XtFree(text);
    return out;
}

void press_in(Widget dialog, const char *child)
{
    // The leading "*" matches at any depth; a bare name would find only a direct child.
    Widget w = dialog ? XtNameToWidget(dialog, (std::string("*") + child).c_str()) : nullptr;
    if (w == nullptr) {
        ADD_FAILURE() << "no button " << child << " in the dialog";
        return;
    }
    press(w);
}

StdoutCapture::StdoutCapture()
{
    // Text still buffered from before the capture must go to the old standard output, not into the
    // file.
    std::fflush(stdout);
    char name[] = "/tmp/quorvin-stdout-XXXXXX";
    file_ = mkstemp(name);
    if (file_ < 0) {
        ADD_FAILURE() << "cannot make a file for standard output";
        return;
    }
    // The file has no name from here on but lasts until its descriptors are closed, so nothing is
    // left behind even if the test crashes.
    unlink(name);
    saved_ = dup(1);
    dup2(file_, 1);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish()
{
    // saved_ is -1 when the capture never began or has already ended. A second call, or the
    // destructor after an explicit finish(), just gets the same text.
    if (saved_ < 0)
        return text_;
    // Must come before descriptor 1 is put back, or the buffered tail would miss the file.
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
    // Descriptor 1 was a duplicate of file_ and shared its offset, which the writes left at the
    // end.
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0)
        text_.append(buf, (size_t)n);
    close(file_);
    file_ = -1;
    return text_;
}

std::vector<uint8_t> read_pixels(Drawable d, int x, int y, int w, int h)
{
    std::vector<uint8_t> out;
    XImage *img = XGetImage(display(), d, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (img == nullptr) {
        ADD_FAILURE() << "XGetImage failed";
        return out;
    }
    out.reserve((size_t)w * h);
    // Pixel (c, r) lands at index r * w + c: with w = 4, column 1 of row 2 is element 9. Only the
    // low 8 bits of each pixel are kept.
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            out.push_back((uint8_t)XGetPixel(img, c, r));
    XDestroyImage(img);
    return out;
}

void press_message_ok(Widget messageDialog)
{
    Widget box = XtNameToWidget(messageDialog, "MessageBox");
    if (box == nullptr) {
        ADD_FAILURE() << "message dialog without a message box";
        return;
    }
    press(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
}

Responder::Responder()
{
    liveResponders++;
    timer_ = XtAppAddTimeOut(viewer().topLevelApp, kTickMs, tick, this);
}

Responder::~Responder()
{
    liveResponders--;
    if (timer_)
        XtRemoveTimeOut(timer_);
    // These callbacks carry this responder's address; a dialog that outlives it would otherwise
    // call back into a dead object.
    for (Rule &rule : rules_)
        for (Widget h : rule.handled)
            XtRemoveCallback(h, XmNdestroyCallback, forget_handled, this);
}

// A dialog answered and then destroyed is forgotten: the next one of the
// same name may be given the same address, and is a new dialog to answer.
void Responder::forget_handled(Widget w, XtPointer self, XtPointer)
{
    for (Rule &rule : static_cast<Responder *>(self)->rules_)
        rule.handled.erase(std::remove(rule.handled.begin(), rule.handled.end(), w),
                           rule.handled.end());
}

void Responder::on(const std::string &shellName, std::function<void(Widget)> act)
{
    rules_.push_back(Rule{shellName, std::move(act), {}});
}

void Responder::acknowledge_messages()
{
    on("MessageDialog", press_message_ok);
}

void Responder::tick(XtPointer self, XtIntervalId *)
{
    auto *r = static_cast<Responder *>(self);
    // Armed before check(), because an action may itself wait in a nested loop, and dialogs that
    // come up there need the timer too. timer_ thus holds the pending timeout that the destructor
    // removes.
    r->timer_ = XtAppAddTimeOut(viewer().topLevelApp, kTickMs, tick, r);
    r->check();
}

void Responder::check()
{
    for (Rule &rule : rules_) {
        Widget w = widget(rule.shell.c_str());
        if (w == nullptr || w->core.being_destroyed)
            continue;
        bool done = false;
        for (Widget h : rule.handled)
            done = done || h == w;
        if (done)
            continue;
        // Recorded before the action runs: a tick in a loop nested inside the action would
        // otherwise answer the same dialog again.
        rule.handled.push_back(w);
        XtAddCallback(w, XmNdestroyCallback, forget_handled, this);
        // The details are taken before the action, which may destroy the dialog.
        SeenDialog seen;
        seen.shell = rule.shell;
        if (Widget box = XtNameToWidget(w, "MessageBox")) {
            seen.text = text_of(box, XmNmessageString);
            unsigned char type = 0;
            XtVaGetValues(box, XmNdialogType, &type, NULL);
            seen.dialogType = type;
            seen.okManaged = XtIsManaged(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
        }
        seen_.push_back(seen);
        rule.act(w);
    }
}

RunResult run_program(const std::vector<std::string> &argv,
                      const std::vector<std::string> &env, int timeoutSeconds,
                      const std::function<void(int pid)> &whileRunning)
{
    RunResult result;
    char outName[] = "/tmp/quorvin-out-XXXXXX";
    char errName[] = "/tmp/quorvin-err-XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    pid_t pid = fork();
    if (pid == 0) {
        // putenv keeps the pointer it is given, so each entry gets its own copy.
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        dup2(outFd, 1);
        dup2(errFd, 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a path to the program.
        execv(args[0], args.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers inherited
        // from the test process; 127 is the shell's code for a command not found.
        _exit(127);
    }
    if (whileRunning)
        whileRunning(pid);
    int status = 0;
    // The time limit starts only after whileRunning has returned.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool finished = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            finished = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!finished) {
        kill(pid, SIGKILL);
        // Reaps the killed child. The status stays -1, as it does for a program ended by a signal.
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    auto slurp = [](int fd) {
        std::string s;
        lseek(fd, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            s.append(buf, (size_t)n);
        close(fd);
        return s;
    };
    result.out = slurp(outFd);
    result.err = slurp(errFd);
    unlink(outName);
    unlink(errName);
    return result;
}

bool still_running(int pid)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // WNOWAIT leaves an ended child waitable, so run_program can still collect its status. With
    // WNOHANG, si_pid stays 0 while the child runs; an error, such as a child already reaped,
    // counts as not running.
    if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

OwnXServer::OwnXServer(const std::string &screenSpec, const std::vector<std::string> &extraArgs)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0",
                                         screenSpec, "-nolisten", "tcp",
                                         "-noreset"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // With the parent's write end closed, a server that dies early gives end of file at once
    // instead of a 30-second wait.
    close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // The short poll lets the loop look at the deadline again when nothing arrives. Reading
        // "57" and a newline makes the name ":57"; no digits leave it empty, and ok() is then
        // false.
        if (poll(&p, 1, 200) > 0) {
            char c;
            ssize_t n = read(fds[0], &c, 1);
            if (n <= 0 || c == '\n')
                break;
            number += c;
        }
    }
    close(fds[0]);
    if (!number.empty())
        name_ = ":" + number;
}

OwnXServer::~OwnXServer()
{
    // pid_ is -1 when no child was made, and kill with -1 would signal every process it may.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace harness
