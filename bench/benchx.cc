/*
 * Checks whether the display can serve the viewer, drains its pending events, and compares one
 * timed action at depths 8 and 24. For the comparison, time_at_both_depths starts an Xvfb and then
 * a child for each depth, and child_time exchanges one line over two pipes for each run with the
 * loop in serve_times. The first problem text ends the measuring but not the cleanup, which stops
 * each child before its server.
 */
#include "bench/benchx.h"

#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

std::string display_problem()
{
    const char *name = std::getenv("DISPLAY");
    if (name == nullptr || !*name)
        return "no DISPLAY set";
    Display *dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr)
        return std::string("cannot open display ") + name;
    int screen = DefaultScreen(dpy);
    XVisualInfo match;
    // The match asks for depth 8 in the class of the default visual, so an 8-bit visual of another
    // class does not count.
    bool eight = XMatchVisualInfo(dpy, screen, 8, DefaultVisual(dpy, screen)->c_class, &match);
    XCloseDisplay(dpy);
    return eight ? "" : std::string("display ") + name + " has no 8-bit visual";
}

void pump(draw &d)
{
    Display *dpy = XtDisplay(d.shell);
    for (int round = 0; round < 50; round++) {
        // XSync comes before the pending test so that events caused by requests still buffered are
        // already queued when it looks.
        XSync(dpy, False);
        if (!XtAppPending(d.topLevelApp))
            break;
        while (XtAppPending(d.topLevelApp))
            XtAppProcessEvent(d.topLevelApp, XtIMAll);
    }
}

PrivateServer start_private_server(int depth)
{
    PrivateServer s;
    int fds[2];
    if (pipe(fds) != 0)
        return s;
    std::string screen = "1280x1024x" + std::to_string(depth);
    std::string fd = std::to_string(fds[1]);
    int pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // The descriptor for -displayfd is inherited across exec, so its number in this process is
        // valid in Xvfb too.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", (char *)nullptr);
        _exit(127);
    }
    // With the parent's write end closed, an Xvfb that exits early gives end of file below,
    // leaving the name empty instead of using up the whole wait.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return s;
    }
    s.pid = pid;
    // Xvfb writes its display number once it takes connections.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    // At most 150 passes of up to 200 ms, about 30 s; each byte read takes a pass too. The bytes
    // '1', '2', newline give ":12".
    for (int waited = 0; waited < 150; waited++) {
        if (poll(&p, 1, 200) <= 0)
            continue;
        char c;
        if (read(fds[0], &c, 1) <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (!number.empty())
        s.name = ":" + number;
    return s;
}

void stop_private_server(PrivateServer &s)
{
    // The guard matters: kill with pid -1 would signal every process this one may signal.
    if (s.pid > 0) {
        kill(s.pid, SIGTERM);
        waitpid(s.pid, nullptr, 0);
    }
    s.pid = -1;
    s.name.clear();
}

bool start_timed_child(const std::vector<std::string> &args, const std::string &display,
                       TimedChild *c)
{
    int in[2], out[2];
    if (pipe(in) != 0)
        return false;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    int pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        // Set after the fork, so the parent's own DISPLAY stays as it was.
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char *> argv;
        static char self[] = "/proc/self/exe";
        argv.push_back(self);
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(self, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    // Stored before the streams are checked, so that stop_timed_child can still clean up when
    // fdopen fails.
    c->pid = pid;
    c->to = fdopen(in[1], "w");
    c->from = fdopen(out[0], "r");
    return c->to != nullptr && c->from != nullptr;
}

bool child_time(TimedChild &c, double *ms)
{
    if (c.to == nullptr || c.from == nullptr)
        return false;
    // A stream on a pipe is fully buffered; without the flush the request would stay here while
    // both sides wait.
    if (std::fputs("t\n", c.to) < 0 || std::fflush(c.to) != 0)
        return false;
    char line[64];
    if (std::fgets(line, sizeof line, c.from) == nullptr)
        return false;
    char *end = nullptr;
    *ms = std::strtod(line, &end);
    // For "fail" strtod consumes nothing and end stays at line, so the answer counts as a failure.
    return end != line;
}

void stop_timed_child(TimedChild &c)
{
    if (c.to != nullptr)
        std::fclose(c.to);  // end of input: the child ends
    if (c.from != nullptr)
        std::fclose(c.from);
    if (c.pid > 0) {
        int status = 0;
        for (int i = 0; i < 100 && waitpid(c.pid, &status, WNOHANG) == 0; i++)
            usleep(100000);
        // After a child was reaped in the loop this returns -1, not 0, so SIGKILL goes only to one
        // still running after about 10 s.
        if (waitpid(c.pid, &status, WNOHANG) == 0) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &status, 0);
        }
    }
    c = TimedChild();
}

int serve_times(const std::function<bool(double *)> &once)
{
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        double ms = 0;
        if (!once(&ms)) {
            std::fputs("fail\n", stdout);
            std::fflush(stdout);
            return 1;
        }
        std::printf("%.4f\n", ms);
        std::fflush(stdout);
    }
    return 0;
}

std::string time_at_both_depths(const std::vector<std::string> &childArgs, int runs,
                                std::vector<double> *depth8, std::vector<double> *depth24)
{
    PrivateServer servers[2] = {start_private_server(8), start_private_server(24)};
    TimedChild children[2];
    std::string problem;
    for (int k = 0; k < 2 && problem.empty(); k++) {
        if (servers[k].name.empty())
            problem = "no Xvfb of depth " + std::string(k == 0 ? "8" : "24");
        else if (!start_timed_child(childArgs, servers[k].name, &children[k]))
            problem = "cannot start the child";
    }
    double ms = 0;
    for (int k = 0; k < 2 && problem.empty(); k++)
        if (!child_time(children[k], &ms))
            problem = std::string("the child at depth ") + (k == 0 ? "8" : "24") + " failed";
    for (int run = 0; run < runs && problem.empty(); run++) {
        for (int turn = 0; turn < 2 && problem.empty(); turn++) {
            // Run 0 takes depth 8 then 24, run 1 takes 24 then 8, so neither depth is favoured by
            // going first.
            int k = (turn + run) % 2;
            if (!child_time(children[k], &ms))
                problem = std::string("the child at depth ") + (k == 0 ? "8" : "24") + " failed";
            else
                (k == 0 ? depth8 : depth24)->push_back(ms);
        }
    }
    // Entries never started still hold pid -1 and null streams, which both stop functions skip.
    for (int k = 0; k < 2; k++) {
        stop_timed_child(children[k]);
        stop_private_server(servers[k]);
    }
    return problem;
}
