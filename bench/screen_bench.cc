// quorvin-bench: what paging through a survey costs, measured the way a
// user meets it.
//
// It writes three synthetic 1 GiB files (TALVEN with 1024 and with 16384
// samples per ping, 16-bit QMIPS with four channels of 4096 samples), reads
// each once so that it sits in the page cache, and measures:
//
//   new screen   read_screen over a screen that has not been read before:
//                successive runs take successive screens of the file, and
//                the reader is told to forget the file before each (it keeps
//                nothing, so nothing of a screen is left from an earlier
//                run). Yardstick, the one the target applies to: pread() of
//                exactly the bytes the screen needs (every kept ping header,
//                the samples of the pings shown as rows, the QMIPS extras of
//                the last record), one call per contiguous run of them.
//                Shown beside it: a sequential read() of the screen's whole
//                span in 128 KiB calls, which fetches bytes the screen does
//                not need but is quicker where the needed bytes lie close
//                together (TALVEN headers one record apart).
//   whole file   read_screen screen after screen from the first ping to the
//                end of the file, as successive Read presses do, against
//                `cat FILE >/dev/null` of the same file.
//   Read entry   when DISPLAY names an X server with an 8-bit visual: the
//                viewer started in this process, show_image on a new screen
//                (progress dialog, reading, image to the window and the
//                backing pixmap, XSync), against the data work of another
//                new screen; and the progress dialog alone (put up, filled
//                and taken down as the entry does), to show its share.
//   backlog      when DISPLAY names such a server: N Ctrl+N presses queued
//                at once (a held key, a slow remote display) worked off by
//                the viewer's event loop, against the same N Reads with the
//                presses paced one at a time; each press and release is put
//                into the viewer's event queue as the X server delivers it.
//                Beside the times, the events the progress dialogs' display
//                updates and waits looked through per Read, which must not
//                grow with the queue.
//   depth 24     the Read entry on a new screen of the 1024-sample file
//                in two children, one on a private 8-bit Xvfb and one on a
//                private 24-bit TrueColor Xvfb, taking turns: what putting
//                the screen through the TrueColor pixel table costs.
//   memory       the peak resident size (VmHWM) of a child process that
//                jumps to the last screen of a 10 GiB file with Go to Ping,
//                then goes back to the start and pages through every screen
//                of it. The child is the viewer itself, driven through its
//                callbacks, when an 8-bit display is there; else a bare
//                reader with the viewer's buffers.
//
// Every figure is given as minimum, median and maximum of its runs; both
// sides of a comparison run in one loop, alternating which goes first.
//
// It is a measurement, not a test: the exit status is 0 whatever the
// ratios, and 1 only when something could not be run (no room for the
// files, a write or read that failed, a screen that did not come out
// whole).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/benchutil.h"
#include "bench/realBacklog.h"
#include "bench/benchx.h"
#include "tools/mkfile/sonarwriter.h"
#include "display/screen.h"
#include "sonarfile/records.h"
#include "shell/quorvin.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>
#include <Xm/Text.h>

#include "display/display.h"
#include "files/files.h"
#include "shell/shell.h"
#include "sonarfile/sonarfile.h"

extern char **environ;

namespace {

constexpr size_t kChunk = 128 << 10;       // bytes per read() of the sequential yardstick
constexpr long long kFileBytes = 1LL << 30;  // the paged files
constexpr int kBigFactor = 10;             // the memory files: ten times that

// ---------------------------------------------------------------------------

struct BenchFile {
    const char *name;       // row label and file name
    SonarFileOptions opts;
    std::string path;
};

// The viewer's start-up shifts; the screen's black pixel 0.
const GreySettings kShown{4, 4, 0};

// What the screen reader needs to know of a file, found by the viewer's
// header probe.
struct FileLayout {
    SurveyLayout layout;
    int fileHeaderSize;
    int records;            // ping records of one screen
    long long screenBytes;
    long long fileBytes;
    int wholeScreens;       // complete screens in the file
};

bool layout_of(int fd, int fileType, FileLayout *fl, std::string *err)
{
    long long size = file_size(fd);
    SurveyProbe probe = probe_survey(fd, fileType, 0);
    if (probe.status != PROBE_OK) {
        *err = "the header probe refused the file (status " + std::to_string(probe.status) + ")";
        return false;
    }
    const SurveyLayout &l = fl->layout = probe.layout;
    if (const char *problem = screen_layout_problem(l, MAX_SCREEN_PINGS)) {
        *err = problem;
        return false;
    }
    fl->fileHeaderSize = (int)l.fileHeaderSize;
    fl->records = SCREEN_SIZE * reducer_for(l.datasize);
    fl->screenBytes = (long long)fl->records * l.scansize;
    fl->fileBytes = size;
    fl->wholeScreens = (int)((size - l.fileHeaderSize) / fl->screenBytes);
    return true;
}

int sample_bytes(const SurveyLayout &l) { return l.sample_bytes(); }

// The byte ranges (offset, length; from the screen's first byte) that a
// screen needs and nothing more: the kept header of every TALVEN ping, the
// shown samples of every ping that becomes a row (from the first to the
// last sample shown), and for QMIPS the sub-bottom samples and trailer of
// the last record. Touching ranges are joined.
std::vector<std::pair<long long, long long>> needed_ranges(const FileLayout &fl)
{
    const SurveyLayout &l = fl.layout;
    int reducer = reducer_for(l.datasize);
    int pad = data_pad(l.datasize, reducer);
    int columns = std::min(SCREEN_SIZE - 2 * pad, (l.datasize + reducer - 1) / reducer);
    long long sampleSpan = ((long long)(columns - 1) * reducer + 1) * sample_bytes(l);
    long long headerBytes = l.fileType == FT_TALVEN ? std::min(l.headsize, TALVEN_HEADER_SIZE) : 0;
    std::vector<std::pair<long long, long long>> ranges;
    auto add = [&](long long at, long long n) {
        if (n <= 0)
            return;
        if (!ranges.empty() && ranges.back().first + ranges.back().second == at)
            ranges.back().second += n;
        else
            ranges.push_back({at, n});
    };
    for (int i = 0; i < fl.records; i++) {
        long long rec = (long long)i * l.scansize;
        add(rec, headerBytes);
        if (i % reducer == 0)
            add(rec + l.headsize, sampleSpan);
        if (l.fileType == FT_QMIPS && i == fl.records - 1) {
            long long after = (long long)l.datasize * sample_bytes(l);
            add(rec + after, l.scansize - after);  // sub-bottom and trailer
        }
    }
    return ranges;
}

long long total_of(const std::vector<std::pair<long long, long long>> &ranges)
{
    long long n = 0;
    for (auto &r : ranges)
        n += r.second;
    return n;
}

// The buffers the viewer reads a screen into.
struct ScreenBuffers {
    std::vector<long_pos_buf> headerStore;
    std::vector<long_pos_buf *> headers;
    std::vector<unsigned char> display, subbottom, trailer;
    size_t subBytes = 0;

    explicit ScreenBuffers(const FileLayout &fl)
        : headerStore(fl.layout.fileType == FT_TALVEN ? fl.records : 1),
          headers(fl.records, &headerStore[0]), display(SCREEN_SIZE * SCREEN_SIZE),
          trailer(QMIPS_TRAILER_SIZE)
    {
        const SurveyLayout &l = fl.layout;
        if (l.fileType == FT_TALVEN)
            for (int i = 0; i < fl.records; i++)
                headers[i] = &headerStore[i];
        if (l.fileType == FT_QMIPS && l.numImageryChannels > 2)
            subBytes = (size_t)(l.numImageryChannels - 2) * l.pixelsPerChannel * sample_bytes(l);
        subbottom.resize(std::max<size_t>(subBytes, 1));
    }

    ScreenResult read(int fd, const SurveyLayout &l)
    {
        return read_screen(fd, l, kShown, display.data(), headers.data(),
                           subBytes ? subbottom.data() : nullptr, trailer.data(), nullptr,
                           nullptr);
    }
};

// ---------------------------------------------------------------------------

struct ScreenRow {
    std::string label;
    long long screenBytes = 0, neededBytes = 0;
    size_t preads = 0;
    std::vector<double> work, exact, span;
    bool ran = false;
};

struct PagingRow {
    std::string label;
    long long fileBytes = 0;
    int screens = 0;
    std::vector<double> paging, cat;
    bool ran = false;
};

struct EntryRow {
    std::string label;
    std::vector<double> entry, work, dialog;
    double target = 0;  // 0: no target
    bool ran = false;
    std::string note;
};

struct BacklogRow {
    int presses = 0;
    long long screenBytes = 0;
    std::vector<double> queued, paced;
    double examinedQueued = 0, examinedPaced = 0;  // per Read
    bool ran = false;
    std::string note;
};

struct MemoryRow {
    std::string label;
    long long fileBytes = 0;
    std::string how;
    long jumpKb = -1, pagingKb = -1;
    int screens = 0;
    bool ran = false;
    std::string note;
};

// New screens: data work against the exact bytes and the whole span.
bool measure_new_screens(const BenchFile &f, int reps, ScreenRow *row, std::string *err)
{
    int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot open " + f.path + ": " + std::strerror(errno);
        return false;
    }
    FileLayout fl{};
    if (!layout_of(fd, f.opts.fileType, &fl, err) || fl.wholeScreens < 2) {
        if (err->empty())
            *err = "the file holds fewer than two complete screens";
        close(fd);
        return false;
    }
    auto ranges = needed_ranges(fl);
    long long biggest = 0;
    for (auto &r : ranges)
        biggest = std::max(biggest, r.second);
    std::vector<unsigned char> buf((size_t)std::max<long long>(biggest, (long long)kChunk));
    ScreenBuffers sb(fl);

    int next = 0;
    auto nextScreen = [&]() {
        int s = next;
        next = (next + 1) % fl.wholeScreens;
        return (off_t)fl.fileHeaderSize + (off_t)s * fl.screenBytes;
    };
    auto work = [&](double *ms) {
        off_t start = nextScreen();
        lseek(fd, start, SEEK_SET);
        double t0 = now_ms();
        ScreenResult r = sb.read(fd, fl.layout);
        *ms = now_ms() - t0;
        return r.inbytes == fl.screenBytes && r.dataRows == SCREEN_SIZE &&
               lseek(fd, 0, SEEK_CUR) == start + fl.screenBytes;
    };
    auto exact = [&](double *ms) {
        off_t start = nextScreen();
        double t0 = now_ms();
        for (auto &r : ranges)
            if (pread(fd, buf.data(), (size_t)r.second, start + r.first) != r.second)
                return false;
        *ms = now_ms() - t0;
        return true;
    };
    auto span = [&](double *ms) {
        off_t start = nextScreen();
        double t0 = now_ms();
        bool ok = read_exactly(fd, start, fl.screenBytes, buf.data(), kChunk);
        *ms = now_ms() - t0;
        return ok;
    };

    row->screenBytes = fl.screenBytes;
    row->neededBytes = total_of(ranges);
    row->preads = ranges.size();
    // Small screens are quick: time more of them.
    int runs = fl.screenBytes < (16 << 20) ? std::max(reps, 51) : std::max(reps, 21);
    double ms = 0;
    bool ok = work(&ms) && exact(&ms) && span(&ms);  // untimed first runs
    for (int run = 0; ok && run < runs; run++) {
        for (int k = 0; ok && k < 3; k++) {
            int side = (k + run) % 3;
            ok = side == 0 ? work(&ms) : side == 1 ? exact(&ms) : span(&ms);
            (side == 0 ? row->work : side == 1 ? row->exact : row->span).push_back(ms);
        }
    }
    if (!ok)
        *err = "a screen of " + std::string(f.name) + " was not read whole";
    close(fd);
    row->ran = ok;
    return ok;
}

// Every screen of the file, one after another, against cat of the file.
bool measure_paging(const BenchFile &f, int reps, PagingRow *row, std::string *err)
{
    int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot open " + f.path + ": " + std::strerror(errno);
        return false;
    }
    FileLayout fl{};
    if (!layout_of(fd, f.opts.fileType, &fl, err)) {
        close(fd);
        return false;
    }
    ScreenBuffers sb(fl);
    auto page = [&](double *ms, int *screens) {
        lseek(fd, fl.fileHeaderSize, SEEK_SET);
        long long total = 0;
        *screens = 0;
        double t0 = now_ms();
        for (;;) {
            ScreenResult r = sb.read(fd, fl.layout);
            ++*screens;
            total += r.inbytes;
            if (r.inbytes < fl.screenBytes)
                break;
        }
        *ms = now_ms() - t0;
        return total == fl.fileBytes - fl.fileHeaderSize;
    };
    row->fileBytes = fl.fileBytes;
    double ms = 0;
    bool ok = page(&ms, &row->screens) && time_cat(f.path) >= 0;  // untimed first runs
    for (int run = 0; ok && run < reps; run++) {
        for (int k = 0; ok && k < 2; k++) {
            if ((k + run) % 2 == 0) {
                ok = page(&ms, &row->screens);
                row->paging.push_back(ms);
            } else {
                ms = time_cat(f.path);
                ok = ms >= 0;
                row->cat.push_back(ms);
            }
        }
    }
    if (!ok)
        *err = "paging through " + std::string(f.name) + " or cat of it failed";
    close(fd);
    row->ran = ok;
    return ok;
}

// ---------------------------------------------------------------------------
// The viewer, started in this process.

draw &viewer()
{
    static draw d;
    static bool started = false;
    if (!started) {
        setenv("XAPPLRESDIR", QUORVIN_RESOURCE_DIR "/", 1);
        static char name[] = "quorvin";
        static char *argv[] = {name, nullptr};
        int argc = 1;
        quorvin_start(&d, &argc, argv);
        pump(d);
        started = true;
    }
    return d;
}

// Opens `path` in the viewer and shows its first screen (the header probe
// at byte 0 happens there). False when the viewer did not take the file.
bool viewer_open(draw &d, const std::string &path, int fileType)
{
    d.fileType = fileType;
    if (!open_sonar_file(&d, path.c_str()))
        return false;
    d.bitsPerPixel = 0;
    d.top_ping = 0;
    lseek(fp1, 0, SEEK_SET);
    show_image(find_widget(&d, "readSonarButton"), &d, nullptr);
    XSync(XtDisplay(d.shell), False);
    pump(d);
    return d.bitsPerPixel != 0 && data_reducer > 0 && scansize > 0;
}

// One press of the Read entry on the screen starting at byte `start`, up
// to XSync; false when the screen was not read whole.
bool read_entry_at(draw &d, const FileLayout &fl, off_t start, double *ms)
{
    Display *dpy = XtDisplay(d.shell);
    lseek(fp1, start, SEEK_SET);
    double t0 = now_ms();
    show_image(find_widget(&d, "readSonarButton"), &d, nullptr);
    XSync(dpy, False);
    *ms = now_ms() - t0;
    bool whole = inbytes == fl.screenBytes &&
                 d.top_ping == (int)((start - fl.fileHeaderSize) / fl.layout.scansize) &&
                 lseek(fp1, 0, SEEK_CUR) == start + fl.screenBytes;
    pump(d);  // what the event loop would do next, untimed
    return whole;
}

// The child of the depth rows: the viewer on $DISPLAY with `path` open,
// one Read entry on the next new screen for every line it is sent.
int run_entry_child(const std::string &path)
{
    draw &d = viewer();
    if (!viewer_open(d, path, FT_TALVEN))
        return 1;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FileLayout fl{};
    std::string err;
    bool ok = fd >= 0 && layout_of(fd, FT_TALVEN, &fl, &err) && fl.wholeScreens >= 3;
    if (fd >= 0)
        close(fd);
    if (!ok)
        return 1;
    int next = 1;
    return serve_times([&](double *ms) {
        int s = next;
        next = next + 1 < fl.wholeScreens ? next + 1 : 1;
        return read_entry_at(d, fl, (off_t)fl.fileHeaderSize + (off_t)s * fl.screenBytes, ms);
    });
}

struct DepthRow {
    std::string label;
    std::vector<double> depth8, depth24;
    bool ran = false;
    std::string note;
};

// The Read entry on a new screen against the data work of another.
bool measure_read_entry(const BenchFile &f, int reps, EntryRow *row, std::string *err)
{
    draw &d = viewer();
    if (!viewer_open(d, f.path, f.opts.fileType)) {
        *err = "the viewer did not take " + f.path;
        return false;
    }
    Display *dpy = XtDisplay(d.shell);

    int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    FileLayout fl{};
    if (fd < 0 || !layout_of(fd, f.opts.fileType, &fl, err) || fl.wholeScreens < 3) {
        if (err->empty())
            *err = "too few screens in " + f.path;
        if (fd >= 0)
            close(fd);
        return false;
    }
    ScreenBuffers sb(fl);
    // Screens 1 to the last complete one: screen 0 is where the probe ran.
    int next = 1;
    auto nextScreen = [&]() {
        int s = next;
        next = next + 1 < fl.wholeScreens ? next + 1 : 1;
        return (off_t)fl.fileHeaderSize + (off_t)s * fl.screenBytes;
    };
    auto entry = [&](double *ms) { return read_entry_at(d, fl, nextScreen(), ms); };
    auto work = [&](double *ms) {
        off_t start = nextScreen();
        lseek(fd, start, SEEK_SET);
        double t0 = now_ms();
        ScreenResult r = sb.read(fd, fl.layout);
        *ms = now_ms() - t0;
        return r.inbytes == fl.screenBytes;
    };
    // The progress dialog alone, as the Read entry puts it up, fills it
    // and takes it down: the share of the entry that the dialog costs.
    auto dialog = [&](double *ms) {
        double t0 = now_ms();
        ProgressBar bar = progress_begin(&d, d.shell, "Reading data...");
        progress_finish(bar, fl.records);
        progress_end(&d, bar);
        XSync(dpy, False);
        *ms = now_ms() - t0;
        pump(d);
        return true;
    };
    int runs = fl.screenBytes < (16 << 20) ? std::max(reps, 31) : reps;
    double ms = 0;
    bool ok = entry(&ms) && work(&ms) && dialog(&ms);
    for (int run = 0; ok && run < runs; run++) {
        for (int k = 0; ok && k < 3; k++) {
            int side = (k + run) % 3;
            ok = side == 0 ? entry(&ms) : side == 1 ? work(&ms) : dialog(&ms);
            (side == 0 ? row->entry : side == 1 ? row->work : row->dialog).push_back(ms);
        }
    }
    close(fd);
    if (!ok)
        *err = "a screen was not read whole by the Read entry";
    row->ran = ok;
    return ok;
}

// ---------------------------------------------------------------------------
// A backlog of Read presses.

// `n` presses and releases of Ctrl+N put into the viewer's event queue,
// behind whatever is there, as the X server delivers them to its window.
void queue_read_presses(draw &d, int n)
{
    Display *dpy = XtDisplay(d.shell);
    XEvent press{};
    press.xkey.type = KeyPress;
    press.xkey.display = dpy;
    // Motif takes menu accelerators on the manager right under the shell.
    WidgetList kids = nullptr;
    Cardinal count = 0;
    XtVaGetValues(d.shell, XmNchildren, &kids, XmNnumChildren, &count, NULL);
    press.xkey.window = count > 0 ? XtWindow(kids[0]) : XtWindow(d.shell);
    press.xkey.root = DefaultRootWindow(dpy);
    press.xkey.subwindow = None;
    press.xkey.time = CurrentTime;
    press.xkey.x = press.xkey.y = 10;
    press.xkey.state = ControlMask;
    press.xkey.keycode = XKeysymToKeycode(dpy, XK_n);
    press.xkey.same_screen = True;
    XEvent release = press;
    release.xkey.type = KeyRelease;
    // Motif acts on an event once: each is told apart from the one before
    // by its serial number and time, as the server's events are.
    static unsigned long serial = 1UL << 40;
    static Time time = 1000;
    std::vector<XEvent> before;
    XEvent ev;
    while (XEventsQueued(dpy, QueuedAlready) > 0) {
        XNextEvent(dpy, &ev);
        before.push_back(ev);
    }
    std::vector<XEvent> presses;
    for (int k = 0; k < n; k++) {
        press.xkey.serial = serial++;
        press.xkey.time = time++;
        release.xkey.serial = serial++;
        release.xkey.time = time++;
        presses.push_back(press);
        presses.push_back(release);
    }
    // XPutBackEvent queues in front: the queue's events are taken out and
    // put back behind the presses, so that the presses come last.
    for (size_t k = presses.size(); k > 0; k--)
        XPutBackEvent(dpy, &presses[k - 1]);
    for (size_t k = before.size(); k > 0; k--)
        XPutBackEvent(dpy, &before[k - 1]);
}

// Handles events until the file stands at `until` and nothing is left
// queued. False when the viewer stopped reading on the way.
bool work_off(draw &d, off_t until)
{
    XtAppContext app = d.topLevelApp;
    while (lseek(fp1, 0, SEEK_CUR) < until) {
        off_t before = lseek(fp1, 0, SEEK_CUR);
        if (XEventsQueued(XtDisplay(d.shell), QueuedAfterFlush) == 0 && !XtAppPending(app))
            return false;  // nothing left to do, and the file is short of `until`
        XtAppProcessEvent(app, XtIMAll);
        if (lseek(fp1, 0, SEEK_CUR) < before)
            return false;
    }
    XSync(XtDisplay(d.shell), False);
    while (XtAppPending(app))
        XtAppProcessEvent(app, XtIMAll);
    return true;
}

bool measure_backlog(int presses, int reps, BacklogRow *row, std::string *err)
{
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 512;  // a screen of 512 records: many screens in little room
    int perScreen = SCREEN_SIZE;
    o.pings = (presses + 1) * perScreen;
    std::string path = scratch::file("backlog-talven-512");
    std::fprintf(stderr, "quorvin-bench: writing the backlog file (%lld MB) ...\n",
                 sonar_file_size(o) >> 20);
    if (write_sonar_file(path.c_str(), o, err) != 0)
        return false;
    warm_and_say(path, "backlog-talven-512");
    draw &d = viewer();
    bool ok = viewer_open(d, path, FT_TALVEN);
    if (!ok)
        *err = "the viewer did not take " + path;
    long long screenBytes = (long long)perScreen * sonar_record_size(o);
    row->presses = presses;
    row->screenBytes = screenBytes;
    // One run: back to the second screen, then `presses` Reads, queued all
    // at once or one press at a time.
    auto run = [&](bool queued, double *ms, double *examined) {
        off_t start = (off_t)sonar_file_header_size(o) + screenBytes;
        lseek(fp1, start, SEEK_SET);
        off_t until = start + (off_t)presses * screenBytes;
        long long examinedBefore = progress_events_examined();
        double t0 = now_ms();
        bool whole = true;
        if (queued) {
            queue_read_presses(d, presses);
            whole = work_off(d, until);
        } else {
            for (int k = 0; whole && k < presses; k++) {
                queue_read_presses(d, 1);
                whole = work_off(d, start + (off_t)(k + 1) * screenBytes);
            }
        }
        *ms = now_ms() - t0;
        *examined = (double)(progress_events_examined() - examinedBefore) / presses;
        return whole && lseek(fp1, 0, SEEK_CUR) == until;
    };
    double ms = 0, examined = 0;
    for (int r = 0; ok && r < reps; r++) {
        for (int k = 0; ok && k < 2; k++) {
            bool queued = (k + r) % 2 == 0;
            ok = run(queued, &ms, &examined);
            (queued ? row->queued : row->paced).push_back(ms);
            (queued ? row->examinedQueued : row->examinedPaced) = examined;
        }
    }
    if (!ok && err->empty())
        *err = "the queued presses did not read every screen";
    scratch::remove(path);
    row->ran = ok;
    return ok;
}

// ---------------------------------------------------------------------------
// Memory: a child process pages a big file; it reports its VmHWM.

long status_kb(const char *field)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':')
            kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb;
}

// The child: "--pager PATH TYPE x|data". Prints "jump_kb paging_kb screens".
int run_pager(const std::string &path, int fileType, bool withX)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FileLayout fl{};
    std::string err;
    if (fd < 0 || !layout_of(fd, fileType, &fl, &err) || fl.wholeScreens < 2) {
        std::fprintf(stderr, "pager: cannot use %s %s\n", path.c_str(), err.c_str());
        return 1;
    }
    close(fd);
    const int lastScreen = fl.wholeScreens - 1;
    const int lastPing = lastScreen * fl.records;
    long jumpKb = -1;
    int screens = 0;
    if (withX) {
        // The viewer itself, driven through its callbacks. Only complete
        // screens are read: the short last one would wait on its message.
        draw &d = viewer();
        if (!viewer_open(d, path, fileType)) {
            std::fprintf(stderr, "pager: the viewer did not take %s\n", path.c_str());
            return 1;
        }
        Widget readButton = find_widget(&d, "readSonarButton");
        // Go to Ping: the last complete screen.
        goto_ping(find_widget(&d, "gotoPingButton"), &d, nullptr);
        pump(d);
        XmTextSetString(d.spare, const_cast<char *>(std::to_string(lastPing).c_str()));
        close_ping_input(find_widget(&d, "pingButton"), &d, nullptr);
        show_image(readButton, &d, nullptr);
        pump(d);
        if (d.top_ping != lastPing || inbytes != fl.screenBytes) {
            std::fprintf(stderr, "pager: Go to Ping did not reach ping %d\n", lastPing);
            return 1;
        }
        jumpKb = status_kb("VmHWM");
        goto_start(find_widget(&d, "gotoStartButton"), &d, nullptr);
        for (int s = 0; s <= lastScreen; s++) {
            show_image(readButton, &d, nullptr);
            pump(d);
            if (inbytes != fl.screenBytes || d.top_ping != s * fl.records) {
                std::fprintf(stderr, "pager: screen %d was not read whole\n", s);
                return 1;
            }
            screens++;
        }
    } else {
        // The reader alone, with a header table and buffers like the viewer's.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ScreenBuffers sb(fl);
        lseek(fd, fl.fileHeaderSize + (off_t)lastScreen * fl.screenBytes, SEEK_SET);
        if (sb.read(fd, fl.layout).inbytes != fl.screenBytes)
            return 1;
        jumpKb = status_kb("VmHWM");
        lseek(fd, fl.fileHeaderSize, SEEK_SET);
        for (int s = 0; s <= lastScreen; s++, screens++)
            if (sb.read(fd, fl.layout).inbytes != fl.screenBytes)
                return 1;
        close(fd);
    }
    std::printf("%ld %ld %d\n", jumpKb, status_kb("VmHWM"), screens);
    std::fflush(stdout);
    return 0;
}

bool measure_memory(const BenchFile &big, bool withX, MemoryRow *row, std::string *err)
{
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        *err = "no pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::string type = std::to_string(big.opts.fileType);
    std::string self = "/proc/self/exe";
    char exe[PATH_MAX] = {};
    if (readlink(self.c_str(), exe, sizeof exe - 1) <= 0) {
        *err = "cannot find this program";
        return false;
    }
    std::vector<std::string> args = {exe, "--pager", big.path, type, withX ? "x" : "data"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, exe, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        *err = "cannot start the child";
        return false;
    }
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, (size_t)n);
    close(pipefd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%ld %ld %d", &row->jumpKb, &row->pagingKb, &row->screens) != 3) {
        *err = "the paging child failed";
        return false;
    }
    row->ran = true;
    return true;
}

// Makes `to` out of kBigFactor copies of `from` (whole records, so the
// copy is a valid file of the same layout), in the kernel.
bool replicate(const std::string &from, const std::string &to, std::string *err)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    long long size = in >= 0 ? file_size(in) : -1;
    for (int k = 0; ok && k < kBigFactor; k++) {
        loff_t pos = 0;
        while (ok && pos < size) {
            ssize_t n = copy_file_range(in, &pos, out, nullptr, (size_t)(size - pos), 0);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
        }
    }
    if (in >= 0)
        close(in);
    if (out >= 0 && close(out) != 0)
        ok = false;
    if (!ok)
        *err = std::string("cannot write ") + to + ": " + std::strerror(errno);
    return ok;
}

// ---------------------------------------------------------------------------

double ratio_of(const std::vector<double> &a, const std::vector<double> &b)
{
    return spread(a).median / spread(b).median;
}

const char *verdict(double ratio, double target)
{
    return ratio <= target ? "PASS" : "MISS";
}

void print_tables(const std::vector<ScreenRow> &screens, const std::vector<PagingRow> &paging,
                  const std::vector<EntryRow> &entries, const std::vector<BacklogRow> &backlog,
                  const std::vector<DepthRow> &depths,
                  const std::vector<MemoryRow> &memory)
{
    std::printf("\nTimes in ms as min/median/max of the runs; ratios of medians; page cache warm.\n");
    std::printf("\nA new screen: data work (read_screen on a screen not read before) against "
                "pread() of exactly the bytes it needs,\none call per contiguous run of them "
                "(the target applies to this ratio); beside it, read() of the screen's\nwhole "
                "span in 128 KiB calls, which fetches bytes the screen does not need but can be "
                "quicker where they lie close\ntogether, and the ratio against it, marked when "
                "above the target too\n");
    std::printf("%-20s %9s %9s %6s %5s %20s %20s %6s %6s %s %20s %6s %s\n", "file", "screen-MB",
                "needed-MB", "preads", "runs", "data-work", "exact-bytes", "/exact", "target", "    ",
                "whole-span", "/span", "");
    for (const ScreenRow &r : screens) {
        if (!r.ran)
            continue;
        double exact = ratio_of(r.work, r.exact);
        double span = ratio_of(r.work, r.span);
        std::printf("%-20s %9.1f %9.1f %6zu %5zu %20s %20s %6.2f %6.2f %s %20s %6.2f %s\n",
                    r.label.c_str(), r.screenBytes / 1048576.0, r.neededBytes / 1048576.0,
                    r.preads, r.work.size(), spread_text(r.work).c_str(),
                    spread_text(r.exact).c_str(), exact, 1.25, verdict(exact, 1.25),
                    spread_text(r.span).c_str(), span, span > 1.25 ? "above" : "");
    }
    std::printf("\nWhole file: every screen in turn from the first ping, against cat FILE "
                ">/dev/null\n");
    std::printf("%-20s %9s %7s %5s %22s %22s %6s %6s %s\n", "file", "file-MB", "screens", "runs",
                "paging", "cat", "ratio", "target", "");
    for (const PagingRow &r : paging) {
        if (!r.ran)
            continue;
        double ratio = ratio_of(r.paging, r.cat);
        std::printf("%-20s %9.0f %7d %5zu %22s %22s %6.2f %6.2f %s\n", r.label.c_str(),
                    r.fileBytes / 1048576.0, r.screens, r.paging.size(),
                    spread_text(r.paging).c_str(), spread_text(r.cat).c_str(), ratio, 1.1,
                    verdict(ratio, 1.1));
    }
    std::printf("\nRead entry under X on a new screen (show_image to XSync) against the data "
                "work of a new screen;\nthe progress dialog alone (put up, filled, taken down, "
                "XSync), and the rest of the entry (median\nof the entry less that of the dialog) "
                "against the data work\n");
    std::printf("%-20s %5s %22s %22s %6s %6s %5s %22s %6s\n", "file", "runs", "Read entry",
                "data-work", "ratio", "target", "", "dialog", "rest/work");
    for (const EntryRow &r : entries) {
        if (!r.ran) {
            std::printf("%-20s skipped: %s\n", r.label.c_str(), r.note.c_str());
            continue;
        }
        double ratio = ratio_of(r.entry, r.work);
        double rest = (spread(r.entry).median - spread(r.dialog).median) / spread(r.work).median;
        char target[16] = "-";
        if (r.target > 0)
            std::snprintf(target, sizeof target, "%.2f", r.target);
        std::printf("%-20s %5zu %22s %22s %6.2f %6s %5s %22s %6.2f\n", r.label.c_str(),
                    r.entry.size(), spread_text(r.entry).c_str(), spread_text(r.work).c_str(),
                    ratio, target, r.target > 0 ? verdict(ratio, r.target) : "",
                    spread_text(r.dialog).c_str(), rest);
    }
    std::printf("\nBacklog: N Ctrl+N presses queued at once and worked off by the event loop, "
                "against the same N Reads\npaced one press at a time (TALVEN, 512 samples per "
                "ping); events the progress dialogs looked through per Read\n");
    std::printf("%-20s %7s %9s %5s %22s %22s %6s %6s %5s %9s %9s\n", "file", "presses",
                "screen-KB", "runs", "queued", "paced", "ratio", "target", "", "seen/Read",
                "(paced)");
    for (const BacklogRow &r : backlog) {
        if (!r.ran) {
            std::printf("%-20s skipped: %s\n", "backlog-talven-512", r.note.c_str());
            continue;
        }
        double ratio = ratio_of(r.queued, r.paced);
        std::printf("%-20s %7d %9.0f %5zu %22s %22s %6.2f %6.2f %5s %9.1f %9.1f\n",
                    "backlog-talven-512", r.presses, r.screenBytes / 1024.0, r.queued.size(),
                    spread_text(r.queued).c_str(), spread_text(r.paced).c_str(), ratio, 1.5,
                    verdict(ratio, 1.5), r.examinedQueued, r.examinedPaced);
    }
    std::printf("\nRead entry on a new screen at depth 24 (TrueColor) against depth 8, one child "
                "on a private Xvfb of each, taking turns\n");
    std::printf("%-20s %5s %22s %22s %6s %6s %s\n", "file", "runs", "depth 8", "depth 24",
                "ratio", "target", "");
    for (const DepthRow &r : depths) {
        if (!r.ran) {
            std::printf("%-20s skipped: %s\n", r.label.c_str(), r.note.c_str());
            continue;
        }
        double ratio = ratio_of(r.depth24, r.depth8);
        std::printf("%-20s %5zu %22s %22s %6.2f %6.2f %s\n", r.label.c_str(), r.depth8.size(),
                    spread_text(r.depth8).c_str(), spread_text(r.depth24).c_str(), ratio, 1.2,
                    verdict(ratio, 1.2));
    }
    std::printf("\nPeak resident size (VmHWM) of a child that jumps to the last screen with Go "
                "to Ping, then pages through every screen\n");
    std::printf("%-20s %8s %-24s %8s %12s %12s %7s %s\n", "file", "file-GB", "child", "screens",
                "jump-MB", "paging-MB", "target", "");
    for (const MemoryRow &r : memory) {
        if (!r.ran) {
            std::printf("%-20s skipped: %s\n", r.label.c_str(), r.note.c_str());
            continue;
        }
        double peak = std::max(r.jumpKb, r.pagingKb) / 1024.0;
        std::printf("%-20s %8.1f %-24s %8d %12.1f %12.1f %7d %s\n", r.label.c_str(),
                    r.fileBytes / 1073741824.0, r.how.c_str(), r.screens, r.jumpKb / 1024.0,
                    r.pagingKb / 1024.0, 64, peak < 64 ? "PASS" : "MISS");
    }
    std::fflush(stdout);
}

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: quorvin-bench [--dir DIR] [--reps N] [--no-x] [--no-memory] [--only FILE]\n"
                 "                     [--backlog N] [--real-backlog N [--real-backlog-gib G]]\n"
                 "  --dir DIR    folder for the generated sonar files (default $TMPDIR or /tmp);\n"
                 "               about 11 GB is needed at most at once, all deleted at exit\n"
                 "  --reps N     timed runs per figure, at least (default 9; small screens get more)\n"
                 "  --no-x       skip the viewer under the X server even when DISPLAY is set\n"
                 "  --no-memory  skip the 10 GiB files and the peak resident size\n"
                 "  --no-depths  skip the Read entry at depth 24 against depth 8 (two Xvfb)\n"
                 "  --only FILE  only the file of that name (talven-1024, talven-16384,\n"
                 "               qmips-16bit-4x4096, backlog, real-backlog)\n"
                 "  --backlog N  Ctrl+N presses queued at once in the backlog case (default\n"
                 "               2000; 0 skips it); its file holds N + 1 screens of 384 KiB\n"
                 "  --real-backlog N  the backlog as a user meets it: the viewer program on a\n"
                 "               private Xvfb, N Ctrl+N typed by xdotool at once against one at\n"
                 "               a time (default 0: skipped; 12000 is the case to measure)\n"
                 "  --real-backlog-gib G  its survey's size, written by quorvin-mkfile and\n"
                 "               deleted after (default 10)\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::string(argv[1]) == "--pager")
        return run_pager(argv[2], std::atoi(argv[3]), std::string(argv[4]) == "x");
    if (argc == 3 && std::string(argv[1]) == "--entry-child")
        return run_entry_child(argv[2]);

    std::string dir = default_bench_dir();
    int reps = 9;
    bool useX = true, memory = true, depths = true;
    int backlogPresses = 2000;
    int realPresses = 0;
    double realGib = 10;
    std::string only;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--reps" && i + 1 < argc) {
            reps = std::atoi(argv[++i]);
            if (reps < 1) {
                usage(stderr);
                return 2;
            }
        } else if (a == "--backlog" && i + 1 < argc) {
            backlogPresses = std::atoi(argv[++i]);
            if (backlogPresses < 0) {
                usage(stderr);
                return 2;
            }
        } else if (a == "--real-backlog" && i + 1 < argc) {
            realPresses = std::atoi(argv[++i]);
        } else if (a == "--real-backlog-gib" && i + 1 < argc) {
            realGib = std::atof(argv[++i]);
        } else if (a == "--no-x") {
            useX = false;
        } else if (a == "--no-memory") {
            memory = false;
        } else if (a == "--no-depths") {
            depths = false;
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }

    std::vector<BenchFile> files(3);
    files[0].name = "talven-1024";
    files[0].opts.fileType = FT_TALVEN;
    files[0].opts.samples = 1024;
    files[1].name = "talven-16384";
    files[1].opts.fileType = FT_TALVEN;
    files[1].opts.samples = 16384;
    files[2].name = "qmips-16bit-4x4096";
    files[2].opts.fileType = FT_QMIPS;
    files[2].opts.bitsPerPixel = 16;
    files[2].opts.channels = 4;
    files[2].opts.samples = 2 * 4096;  // the two side-scan channels
    long long mostAtOnce = 0;
    for (BenchFile &f : files) {
        long long header = sonar_file_header_size(f.opts);
        f.opts.pings = (int)((kFileBytes - header) / sonar_record_size(f.opts));
        std::string problem = sonar_options_error(f.opts);
        if (!problem.empty()) {
            std::fprintf(stderr, "quorvin-bench: %s: %s\n", f.name, problem.c_str());
            return 1;
        }
        long long need = sonar_file_size(f.opts) * (memory && f.opts.fileType == FT_TALVEN
                                                        ? 1 + kBigFactor
                                                        : 1);
        mostAtOnce = std::max(mostAtOnce, need);
    }

    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) {
        std::fprintf(stderr, "quorvin-bench: %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    long long freeBytes = (long long)fs.f_bavail * (long long)fs.f_frsize;
    const long long margin = 1LL << 30;
    if (freeBytes < mostAtOnce + margin) {
        std::fprintf(stderr, "quorvin-bench: %s has %lld MB free; the files need %lld MB\n",
                     dir.c_str(), freeBytes >> 20, (mostAtOnce + margin) >> 20);
        return 1;
    }
    if (scratch::make(dir, "quorvin-bench").empty()) {
        std::fprintf(stderr, "quorvin-bench: cannot make a folder in %s\n", dir.c_str());
        return 1;
    }

    std::string xProblem = useX ? display_problem() : "--no-x given";
    bool withX = xProblem.empty();
    if (!withX)
        std::fprintf(stderr, "quorvin-bench: the viewer under X is skipped: %s\n",
                     xProblem.c_str());

    std::vector<ScreenRow> screenRows;
    std::vector<PagingRow> pagingRows;
    std::vector<EntryRow> entryRows;
    std::vector<DepthRow> depthRows;
    std::vector<MemoryRow> memoryRows;
    int status = 0;
    for (BenchFile &f : files) {
        if (!only.empty() && only != f.name)
            continue;
        f.path = scratch::file(f.name);
        std::fprintf(stderr, "quorvin-bench: writing %s (%lld MB) ...\n", f.name,
                     sonar_file_size(f.opts) >> 20);
        std::string err;
        if (write_sonar_file(f.path.c_str(), f.opts, &err) != 0) {
            std::fprintf(stderr, "quorvin-bench: cannot write %s: %s\n", f.path.c_str(),
                         err.c_str());
            return 1;
        }
        warm_and_say(f.path, f.name);

        std::fprintf(stderr, "quorvin-bench: new screens of %s ...\n", f.name);
        ScreenRow sr;
        sr.label = f.name;
        if (!measure_new_screens(f, reps, &sr, &err)) {
            std::fprintf(stderr, "quorvin-bench: %s: %s\n", f.name, err.c_str());
            status = 1;
        }
        screenRows.push_back(sr);

        std::fprintf(stderr, "quorvin-bench: paging through %s ...\n", f.name);
        PagingRow pr;
        pr.label = f.name;
        if (!measure_paging(f, std::max(5, reps / 2), &pr, &err)) {
            std::fprintf(stderr, "quorvin-bench: %s: %s\n", f.name, err.c_str());
            status = 1;
        }
        pagingRows.push_back(pr);

        if (f.opts.fileType == FT_TALVEN) {
            EntryRow er;
            er.label = f.name;
            er.target = f.opts.samples == 1024 ? 2.0 : 0;
            if (!withX) {
                er.note = xProblem;
            } else {
                std::fprintf(stderr, "quorvin-bench: the Read entry on %s ...\n", f.name);
                if (!measure_read_entry(f, reps, &er, &err)) {
                    std::fprintf(stderr, "quorvin-bench: Read entry: %s\n", err.c_str());
                    er.note = err;
                    status = 1;
                }
            }
            entryRows.push_back(er);

            if (f.opts.samples == 1024) {
                DepthRow dr;
                dr.label = f.name;
                if (!depths) {
                    dr.note = "--no-depths given";
                } else {
                    std::fprintf(stderr, "quorvin-bench: the Read entry at depths 8 and 24 ...\n");
                    dr.note = time_at_both_depths({"--entry-child", f.path}, std::max(reps, 31),
                                                  &dr.depth8, &dr.depth24);
                    dr.ran = dr.note.empty();
                    if (!dr.ran) {
                        std::fprintf(stderr, "quorvin-bench: depths: %s\n", dr.note.c_str());
                        status = 1;
                    }
                }
                depthRows.push_back(dr);
            }

            if (memory) {
                BenchFile big = f;
                big.path = scratch::file((std::string(f.name) + "-x10").c_str());
                MemoryRow mr;
                mr.label = f.name;
                mr.how = withX ? "viewer under X" : "reader only (no X)";
                std::fprintf(stderr, "quorvin-bench: writing %s-x10 and paging it ...\n",
                             f.name);
                if (!replicate(f.path, big.path, &err)) {
                    std::fprintf(stderr, "quorvin-bench: %s\n", err.c_str());
                    mr.note = err;
                    status = 1;
                } else {
                    struct stat st;
                    mr.fileBytes = stat(big.path.c_str(), &st) == 0 ? st.st_size : 0;
                    if (!measure_memory(big, withX, &mr, &err)) {
                        std::fprintf(stderr, "quorvin-bench: %s\n", err.c_str());
                        mr.note = err;
                        status = 1;
                    }
                }
                scratch::remove(big.path);
                memoryRows.push_back(mr);
            }
        }
        scratch::remove(f.path);
    }

    std::vector<BacklogRow> backlogRows;
    if (backlogPresses > 0 && (only.empty() || only == "backlog")) {
        BacklogRow br;
        std::string err;
        if (!withX) {
            br.note = xProblem;
        } else {
            std::fprintf(stderr, "quorvin-bench: %d queued Read presses against paced ...\n",
                         backlogPresses);
            if (!measure_backlog(backlogPresses, std::max(3, reps / 3), &br, &err)) {
                std::fprintf(stderr, "quorvin-bench: backlog: %s\n", err.c_str());
                br.note = err;
                status = 1;
            }
        }
        backlogRows.push_back(br);
    }

    RealBacklogRow real;
    if (realPresses > 0 && (only.empty() || only == "real-backlog")) {
        std::fprintf(stderr, "quorvin-bench: the viewer program, %d presses queued against paced "
                     "...\n", realPresses);
        if (!measure_real_backlog(realPresses, realGib, std::max(1, reps / 9), &real)) {
            std::fprintf(stderr, "quorvin-bench: real backlog: %s\n", real.note.c_str());
            status = 1;
        }
    }

    print_tables(screenRows, pagingRows, entryRows, backlogRows, depthRows, memoryRows);
    if (real.ran) {
        std::printf("\nBacklog in the viewer program (private 8-bit Xvfb, Ctrl+N typed by xdotool), "
                    "%d presses,\n%.1f GiB TALVEN file of %lld-byte screens; ms, median of %zu "
                    "(all runs):\n", real.presses, real.fileBytes / 1073741824.0, real.screenBytes,
                    real.queued.size());
        std::printf("  queued %.0f (%s), paced %.0f (%s): queued / paced %.2f (target 1.5: %s)\n"
                    "  (typing the queued presses, the viewer stopped: %.0f ms, not in the time)\n",
                    median(real.queued), spread_text(real.queued).c_str(), median(real.paced),
                    spread_text(real.paced).c_str(), median(real.queued) / median(real.paced),
                    median(real.queued) / median(real.paced) <= 1.5 ? "PASS" : "MISS",
                    median(real.typing));
    }
    return status;
}
