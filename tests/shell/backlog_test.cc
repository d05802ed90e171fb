// Events queued behind a Read: the Read's progress dialog does not look
// through them, and they come out afterwards in the order they went in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "files/files.h"
#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "shell/shell.h"
#include "tools/mkfile/sonarwriter.h"

using namespace harness;

namespace {

Atom numbered_atom()
{
    return XInternAtom(display(), "QUORVIN_TEST_NUMBERED", False);
}

// Puts `n` numbered client messages behind the events now queued. They are
// addressed to the root window, which no widget owns: the toolkit drops
// them when it comes to them.
void queue_behind(int n)
{
    Display *dpy = display();
    std::vector<XEvent> before;
    XEvent ev;
    while (XEventsQueued(dpy, QueuedAlready) > 0) {
        XNextEvent(dpy, &ev);
        before.push_back(ev);
    }
    // XPutBackEvent queues in front: the last first.
    for (int k = n; k > 0; k--) {
        XEvent m{};
        m.xclient.type = ClientMessage;
        m.xclient.display = dpy;
        m.xclient.window = DefaultRootWindow(dpy);
        m.xclient.message_type = numbered_atom();
        m.xclient.format = 32;
        m.xclient.data.l[0] = k - 1;
        XPutBackEvent(dpy, &m);
    }
    for (size_t k = before.size(); k > 0; k--)
        XPutBackEvent(dpy, &before[k - 1]);
}

// The numbers of the numbered messages now queued, in queue order; every
// other event is handled as the event loop would.
std::vector<long> take_numbered()
{
    Display *dpy = display();
    std::vector<long> got;
    XEvent ev;
    while (XEventsQueued(dpy, QueuedAlready) > 0) {
        XNextEvent(dpy, &ev);
        if (ev.type == ClientMessage && ev.xclient.message_type == numbered_atom())
            got.push_back(ev.xclient.data.l[0]);
        else
            XtDispatchEvent(&ev);
    }
    return got;
}

TEST(EventBacklog, AReadLooksOnlyThroughTheEventsThatComeDuringIt)
{
    draw &d = viewer();
    TempDir tmp;
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 512;
    o.pings = 8 * 512;  // eight screens
    std::string path = tmp.file("survey");
    std::string err;
    ASSERT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
    d.bitsPerPixel = 0;
    press("VornButton");
    press("readSonarButton");  // the first screen, with the header probe
    pump();
    ASSERT_GT(d.bitsPerPixel, 0);

    // Without a backlog the Read's dialog looks through its own events
    // only; with thousands queued behind it, it must not look through them
    // (before, every display update walked the whole queue).
    for (int queued : {0, 3000, 30000}) {
        SCOPED_TRACE(std::to_string(queued) + " events queued behind the Read");
        pump();
        queue_behind(queued);
        off_t at = lseek(fp1, 0, SEEK_CUR);
        long long before = progress_events_examined();
        press("readSonarButton");
        long long examined = progress_events_examined() - before;
        EXPECT_GT(lseek(fp1, 0, SEEK_CUR), at) << "no screen was read";
        if (queued > 0) {
            EXPECT_LT(examined, queued) << "the dialog looked through the events behind it";
        }
        std::vector<long> got = take_numbered();
        ASSERT_EQ(got.size(), (size_t)queued) << "events behind the Read were lost";
        for (int k = 0; k < queued; k++)
            ASSERT_EQ(got[k], k) << "events behind the Read came out of order";
    }
    close(fp1);
    fp1 = -1;
}

}  // namespace
