// The backlog of Read presses as a user meets it: the viewer program
// itself on a private Xvfb, Ctrl+N typed into it by xdotool.
//
// The viewer is watched from outside, as a user would see it: a Read moves
// the survey's file position a screen on, and /proc/PID/fdinfo tells the
// position. The bench sleeps in poll() on an inotify watch of the survey
// (every read of it wakes it) instead of spinning, so that it takes no
// processor from the viewer and the X server on a small machine.
#include "bench/realBacklog.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "bench/benchutil.h"
#include "bench/benchx.h"

extern char **environ;

namespace {

constexpr int kSamples = 512;         // a screen is 512 pings, one per row
constexpr long long kRecordBytes = 256 + kSamples;
constexpr long long kScreenBytes = 512 * kRecordBytes;

// A child process with `display` as DISPLAY; its standard input a pipe
// (*input, when given) or /dev/null, its output thrown away.
pid_t spawn(const std::vector<std::string> &args, const std::string &display, FILE **input)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (input != nullptr) {
        if (pipe(fds) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = {"DISPLAY=" + display,
                                    "XAPPLRESDIR=" QUORVIN_RESOURCE_DIR "/"};
    for (char **e = environ; *e != nullptr; e++)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "XAPPLRESDIR=", 12) != 0)
            env.push_back(*e);
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (input != nullptr) {
        close(fds[0]);
        if (rc == 0) {
            *input = fdopen(fds[1], "w");
        } else {
            close(fds[1]);
        }
    }
    return rc == 0 ? pid : -1;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The descriptor number under which process `pid` has `path` open; -1.
int descriptor_of(pid_t pid, const std::string &path)
{
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(folder.c_str());
    if (d == nullptr)
        return -1;
    int found = -1;
    char target[4096];
    while (dirent *e = readdir(d)) {
        std::string link = folder + "/" + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, (size_t)n) == path) {
            found = std::atoi(e->d_name);
            break;
        }
    }
    closedir(d);
    return found;
}

// The file position of descriptor `fd` of process `pid`; -1 when gone.
long long position_of(pid_t pid, int fd)
{
    std::string info = "/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd);
    FILE *f = std::fopen(info.c_str(), "r");
    if (f == nullptr)
        return -1;
    long long pos = -1;
    if (std::fscanf(f, "pos: %lld", &pos) != 1)
        pos = -1;
    std::fclose(f);
    return pos;
}

// The viewer at work on the survey, and what watches it.
struct Viewer {
    pid_t pid = -1;
    int fd = -1;        // the viewer's descriptor of the survey
    int watch = -1;     // inotify descriptor: a read of the survey wakes it
    std::string path;

    // Waits until the survey's position is at least `at`: true; false
    // when `seconds` pass first or the viewer is gone.
    bool wait_for(long long at, double seconds)
    {
        const double deadline = now_ms() + seconds * 1000;
        char events[4096];
        for (;;) {
            long long pos = fd >= 0 ? position_of(pid, fd) : -1;
            if (fd < 0)
                fd = descriptor_of(pid, path);
            if (pos >= at)
                return true;
            double left = deadline - now_ms();
            if (left <= 0 || waitpid(pid, nullptr, WNOHANG) == pid)
                return false;
            // A read of the survey wakes us; the timeout only bounds the
            // wait for a position that moved without one (and the start).
            pollfd p = {watch, POLLIN, 0};
            if (poll(&p, 1, (int)std::min(left, 50.0)) > 0)
                while (read(watch, events, sizeof events) > 0) {
                }
        }
    }
};

// The viewer's main window, once it is shown: the top-level window whose
// title begins "Quorvin". Its box in *x .. *h.
bool main_window_box(Display *dpy, int *x, int *y, int *w, int *h)
{
    Window root = DefaultRootWindow(dpy), parent, *kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &kids, &count))
        return false;
    bool found = false;
    for (unsigned k = 0; k < count && !found; k++) {
        XWindowAttributes a;
        char *name = nullptr;
        if (!XGetWindowAttributes(dpy, kids[k], &a) || a.map_state != IsViewable ||
            !XFetchName(dpy, kids[k], &name))
            continue;
        found = std::strncmp(name, "Quorvin", 7) == 0;
        XFree(name);
        if (found) {
            *x = a.x;
            *y = a.y;
            *w = a.width;
            *h = a.height;
        }
    }
    XFree(kids);
    return found;
}

// One run: a fresh viewer on the survey, `presses` Ctrl+N typed queued or
// paced; the milliseconds the viewer took to read the screens (queued: from
// its waking to the last screen; paced: from the first press to the last
// screen, the typing included), or -1 with *why set. *typing: how long
// typing the queued presses took (untimed, the viewer stopped).
double one_run(const std::string &display, Display *dpy, const std::string &path, int presses,
               bool queued, double *typing, std::string *why)
{
    Viewer v;
    v.path = path;
    v.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (v.watch < 0 || inotify_add_watch(v.watch, path.c_str(), IN_ACCESS) < 0) {
        *why = "no inotify watch on the survey";
        return -1;
    }
    FILE *keys = nullptr;
    pid_t typist = spawn({"xdotool", "-"}, display, &keys);
    v.pid = spawn({QUORVIN_VIEWER, "-type", "talven", path}, display, nullptr);
    double ms = -1;
    long long start = kScreenBytes;  // the first screen, read at start-up
    int x = 0, y = 0, w = 0, h = 0;
    auto shown = [&] {
        const double deadline = now_ms() + 30000;
        while (!main_window_box(dpy, &x, &y, &w, &h) && now_ms() < deadline)
            usleep(20000);
        return w > 0;
    };
    // One untimed press, typed again while it is not taken (the toolkit
    // may not have the keyboard yet): afterwards every press counts.
    auto first_press = [&] {
        for (int attempt = 0; attempt < 5; attempt++) {
            std::fputs("key --delay 0 ctrl+n\n", keys);
            std::fflush(keys);
            if (v.wait_for(start + kScreenBytes, 3))
                break;
        }
        long long pos = position_of(v.pid, v.fd);
        start = pos;
        return pos > kScreenBytes && pos % kScreenBytes == 0;
    };
    if (typist < 0 || keys == nullptr || v.pid < 0) {
        *why = "cannot start xdotool or the viewer (" QUORVIN_VIEWER ")";
    } else if (!v.wait_for(start, 60)) {
        *why = "the viewer did not show the first screen";
    } else if (!shown()) {
        *why = "no main window";
    } else {
        // The pointer into an empty stretch of the menu bar, from outside
        // the window, as a user's hand would come: the keyboard follows it.
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x + w + 40, y + h / 2);
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x + w * 3 / 5, y + 15);
        XSync(dpy, False);
    }
    if (why->empty() && !first_press())
        *why = "the viewer took no Ctrl+N";
    if (why->empty()) {
        double t0 = now_ms();
        bool whole = true;
        if (queued) {
            // The presses are typed while the viewer is stopped, so that all
            // of them wait for it at once, as behind a slow remote display.
            // A millisecond apart: presses of the same millisecond that
            // reach the program with the same serial number are one press
            // to the toolkit's menu accelerators (no hand types them so).
            kill(v.pid, SIGSTOP);
            pid_t burst = spawn({"xdotool", "key", "--delay", "0", "--repeat",
                                 std::to_string(presses), "--repeat-delay", "1", "ctrl+n"},
                                display, nullptr);
            int status = 1;
            while (burst > 0 && waitpid(burst, &status, 0) < 0 && errno == EINTR) {
            }
            *typing = now_ms() - t0;
            kill(v.pid, SIGCONT);
            t0 = now_ms();
            whole = burst > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                    v.wait_for(start + (long long)presses * kScreenBytes, 60 + presses * 0.05);
        } else {
            for (int k = 0; whole && k < presses; k++) {
                std::fputs("key --delay 0 ctrl+n\n", keys);
                std::fflush(keys);
                whole = v.wait_for(start + (long long)(k + 1) * kScreenBytes, 30);
            }
        }
        const double t1 = now_ms();
        if (!whole)
            *why = "the viewer did not read every screen it was asked for (it stands " +
                   std::to_string((position_of(v.pid, v.fd) - start) / kScreenBytes) + " of " +
                   std::to_string(presses) + " screens on)";
        else if (position_of(v.pid, v.fd) != start + (long long)presses * kScreenBytes)
            *why = "the viewer read more screens than it was asked for";
        else
            ms = t1 - t0;
    }
    if (keys != nullptr)
        std::fclose(keys);
    stop(v.pid);
    stop(typist);
    close(v.watch);
    return ms;
}

}  // namespace

bool measure_real_backlog(int presses, double gib, int reps, RealBacklogRow *row)
{
    row->presses = presses;
    row->screenBytes = kScreenBytes;
    const long long pings = (long long)(gib * (1LL << 30)) / kRecordBytes;
    row->fileBytes = pings * kRecordBytes;
    if (pings < (long long)(presses + 8) * 512) {
        row->note = "the file holds fewer screens than the presses ask for";
        return false;
    }
    const std::string path = scratch::file("real-backlog-talven-512");
    std::fprintf(stderr, "quorvin-bench: quorvin-mkfile writing %s (%lld MB) ...\n", path.c_str(),
                 row->fileBytes >> 20);
    pid_t maker = spawn({QUORVIN_MKFILE, "-s", std::to_string(kSamples), "-n",
                         std::to_string(pings), "-o", path},
                        "", nullptr);
    int status = 1;
    while (maker > 0 && waitpid(maker, &status, 0) < 0 && errno == EINTR) {
    }
    if (maker < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        row->note = "quorvin-mkfile (" QUORVIN_MKFILE ") could not write the survey";
        scratch::remove(path);
        return false;
    }
    PrivateServer server = start_private_server(8);
    Display *dpy = server.name.empty() ? nullptr : XOpenDisplay(server.name.c_str());
    bool ok = dpy != nullptr;
    if (!ok)
        row->note = "no private Xvfb";
    for (int r = 0; ok && r < reps; r++) {
        for (int k = 0; ok && k < 2; k++) {
            const bool queued = (r + k) % 2 == 0;
            std::fprintf(stderr, "quorvin-bench: %d presses %s ...\n", presses,
                         queued ? "queued" : "paced");
            row->note.clear();
            double typing = 0;
            double ms = one_run(server.name, dpy, path, presses, queued, &typing, &row->note);
            ok = ms >= 0;
            (queued ? row->queued : row->paced).push_back(ms);
            if (queued)
                row->typing.push_back(typing);
        }
    }
    if (dpy != nullptr)
        XCloseDisplay(dpy);
    stop_private_server(server);
    scratch::remove(path);
    row->ran = ok;
    return ok;
}
