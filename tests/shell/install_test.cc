// The viewer as installed by `cmake --install` under a prefix of the
// test's own: what is installed where, and that the installed program has
// its resources both from the app-defaults file under its prefix and,
// with that file gone, from the copy compiled into it.
#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "harness/gui_harness.h"
#include "harness/temp_dir.h"

using namespace harness;

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// How the main window of the program on `display` looks: its width and
// whether a 512 x 512 window (the display) is inside it.
struct MainLook {
    bool found = false;
    int width = 0;
    bool display512 = false;
};

MainLook look_at_main(const std::string &display)
{
    MainLook look;
    Display *dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr)
        return look;
    for (int attempt = 0; attempt < 200 && !look.display512; attempt++) {
        Window root = DefaultRootWindow(dpy), up, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(dpy, root, &root, &up, &kids, &n);
        for (unsigned i = 0; i < n; i++) {
            char *name = nullptr;
            XWindowAttributes a;
            bool main = XFetchName(dpy, kids[i], &name) && name &&
                        std::string(name) == "Quorvin sonar viewer" &&
                        XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable;
            if (name)
                XFree(name);
            if (!main)
                continue;
            look.found = true;
            look.width = a.width;
            std::deque<Window> todo = {kids[i]};
            while (!todo.empty()) {
                Window w = todo.front(), r2, p2, *sub = nullptr;
                todo.pop_front();
                unsigned m = 0;
                XQueryTree(dpy, w, &r2, &p2, &sub, &m);
                for (unsigned k = 0; k < m; k++) {
                    XWindowAttributes b;
                    if (XGetWindowAttributes(dpy, sub[k], &b) && b.width == 512 &&
                        b.height == 512)
                        look.display512 = true;
                    todo.push_back(sub[k]);
                }
                if (sub)
                    XFree(sub);
            }
        }
        if (kids)
            XFree(kids);
        if (!look.display512)
            usleep(100000);
    }
    XCloseDisplay(dpy);
    return look;
}

TEST(Installed, UnderItsPrefixWithResourcesFromThereOrCompiledIn)
{
    TempDir prefix;
    RunResult install = run_program({QUORVIN_CMAKE, "--install", QUORVIN_BUILD_DIR, "--prefix",
                                     prefix.path},
                                    {}, 120);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::string appDefaults = prefix.path + "/share/X11/app-defaults/Quorvin";
    for (const std::string &file :
         {prefix.path + "/bin/quorvin", prefix.path + "/bin/quorvin-mkfile", appDefaults,
          prefix.path + "/share/man/man1/quorvin.1",
          prefix.path + "/share/man/man1/quorvin-mkfile.1"})
        EXPECT_TRUE(exists(file)) << file;

    OwnXServer server("1280x1024x8");
    ASSERT_TRUE(server.ok());
    // No XAPPLRESDIR, and the system's folders searched nowhere: only
    // what the installed program brings.
    std::vector<std::string> env = {"DISPLAY=" + server.name(),
                                    "XFILESEARCHPATH=/nonexistent/%N", "XUSERFILESEARCHPATH=/nonexistent/%N"};
    for (bool fileThere : {true, false}) {
        SCOPED_TRACE(fileThere ? "app-defaults under the prefix" : "compiled in");
        if (!fileThere) {
            ASSERT_EQ(unlink(appDefaults.c_str()), 0);
        }
        MainLook look;
        RunResult r = run_program({prefix.path + "/bin/quorvin"}, env, 60, [&](int pid) {
            look = look_at_main(server.name());
            kill(pid, SIGTERM);
        });
        EXPECT_TRUE(look.found) << "no window titled from the resources\n" << r.err;
        EXPECT_EQ(look.width, 522);
        EXPECT_TRUE(look.display512);
    }
}

}  // namespace
