// quorvin-bench: what reading one screen of pings costs.
//
// For three synthetic files (TALVEN with 1024 and with 16384 samples per
// ping, QMIPS with four 16-bit channels of 4096 samples) it times, with the
// whole file in the page cache:
//
//   data work  read_screen over one screen of 512 x data_reducer records;
//   raw read   plain read() calls of 1 MiB into one reused buffer over
//              exactly the same bytes.
//
// When DISPLAY names an X server with an 8-bit visual it also starts the
// viewer in this process and times the whole Read entry (show_image:
// progress dialog, reading, image into the window and the backing pixmap,
// XSync) on the 16384-sample TALVEN file, against the raw read of the same
// screen.
//
// Both sides of a comparison run in the same loop, alternating, after one
// untimed run of each; the table gives medians and bests. The timed screen
// is always the file's second one, so the header probe that the Read entry
// makes at byte 0 stays out of the timing.
//
// It is a measurement, not a test: the exit status is 0 whatever the
// ratios, and 1 only when something could not be run (no room for the
// files, a write or read that failed, a screen that did not come out
// whole).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "tools/mkfile/sonarwriter.h"
#include "display/screen.h"
#include "sonarfile/records.h"
#include "shell/quorvin.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Intrinsic.h>

#include "display/display.h"
#include "files/files.h"
#include "shell/shell.h"

namespace {

constexpr size_t kChunk = 1 << 20;  // bytes per read() of the raw read
constexpr int kScreensPerFile = 2;  // screen 0 for the probe, screen 1 timed
constexpr int kTimedScreen = 1;
// Small screens are timed more often, so that every figure covers at
// least this many bytes (within kMaxRuns runs).
constexpr long long kMinBytesPerFigure = 512LL << 20;
constexpr int kMaxRuns = 400;

// ---------------------------------------------------------------------------
// Generated files are removed at exit, also on Ctrl-C.

constexpr int kMaxFiles = 8;
char g_files[kMaxFiles][PATH_MAX];
char g_folder[PATH_MAX];

void remove_file(const std::string &path)
{
    for (auto &f : g_files)
        if (f[0] && path == f) {
            unlink(f);
            f[0] = '\0';
        }
}

void remove_everything()
{
    for (auto &f : g_files)
        if (f[0]) {
            unlink(f);
            f[0] = '\0';
        }
    if (g_folder[0]) {
        rmdir(g_folder);
        g_folder[0] = '\0';
    }
}

void on_signal(int sig)
{
    remove_everything();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

bool remember_file(const std::string &path)
{
    for (auto &f : g_files)
        if (!f[0] && path.size() < sizeof f) {
            std::memcpy(f, path.c_str(), path.size() + 1);
            return true;
        }
    return false;
}

// ---------------------------------------------------------------------------

double now_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double best(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// Reads exactly `bytes` bytes from `offset` with read() calls of at most
// kChunk bytes into `buf`. False on an error or an early end of file.
bool raw_read(int fd, off_t offset, long long bytes, unsigned char *buf)
{
    if (lseek(fd, offset, SEEK_SET) != offset)
        return false;
    while (bytes > 0) {
        size_t want = (size_t)std::min<long long>(bytes, (long long)kChunk);
        ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes -= n;
    }
    return true;
}

long long file_size(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
}

// Reads the whole file once so that every later read finds it in the page
// cache; returns the share of its pages resident afterwards (0 to 1), or
// -1 when the file cannot be read.
double warm_page_cache(int fd, unsigned char *buf)
{
    long long size = file_size(fd);
    if (size <= 0 || !raw_read(fd, 0, size, buf))
        return -1;
    void *map = mmap(nullptr, (size_t)size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return -1;
    long page = sysconf(_SC_PAGESIZE);
    size_t pages = (size_t)((size + page - 1) / page);
    std::vector<unsigned char> in(pages);
    double share = -1;
    if (mincore(map, (size_t)size, in.data()) == 0) {
        size_t resident = 0;
        for (unsigned char c : in)
            resident += c & 1;
        share = (double)resident / (double)pages;
    }
    munmap(map, (size_t)size);
    return share;
}

// ---------------------------------------------------------------------------

struct BenchFile {
    const char *name;       // row label and file name
    SonarFileOptions opts;
    std::string path;
};

struct Row {
    std::string label;
    long long bytes = 0;    // bytes of one screen
    int runs = 0;
    std::vector<double> work, raw;
    double target = 0;
    bool ran = false;
    std::string note;       // why it did not run
};

// What the screen reader needs to know of a file, found the way the
// viewer's header probe finds it.
struct FileLayout {
    ScreenLayout layout;
    int fileHeaderSize;
    int records;            // ping records of one screen
    long long screenBytes;
};

bool layout_of(int fd, int fileType, FileLayout *fl, std::string *err)
{
    unsigned char buf[2 * QMIPS_HEADER_SIZE] = {};
    long long size = file_size(fd);
    FileGeometry g{};
    int status;
    if (fileType == FT_TALVEN) {
        int got = (int)pread(fd, buf, TALVEN_HEADER_SIZE, 0);
        status = probe_talven(buf, got, size, &g);
        g.bitsPerPixel = 8;
    } else {
        int got = (int)pread(fd, buf, QMIPS_HEADER_SIZE, 0);
        if (got == QMIPS_HEADER_SIZE && !is_qmips_header(buf, got))
            got += (int)pread(fd, buf + QMIPS_HEADER_SIZE, QMIPS_HEADER_SIZE, QMIPS_HEADER_SIZE);
        status = probe_qmips(buf, got, size, &g);
    }
    if (status != PROBE_OK) {
        *err = "the header probe refused the file (status " + std::to_string(status) + ")";
        return false;
    }
    ScreenLayout &l = fl->layout;
    l = ScreenLayout{};
    l.fileType = fileType;
    l.scansize = g.scansize;
    l.headsize = g.headsize;
    l.datasize = g.datasize;
    l.bitsPerPixel = g.bitsPerPixel;
    l.numImageryChannels = g.numImageryChannels;
    l.pixelsPerChannel = g.pixelsPerChannel;
    l.portBitShift = 4;  // the viewer's start-up shifts
    l.stbdBitShift = 4;
    l.black = 0;
    if (const char *problem = screen_layout_problem(l, MAX_SCREEN_PINGS)) {
        *err = problem;
        return false;
    }
    fl->fileHeaderSize = g.fileHeaderSize;
    fl->records = SCREEN_SIZE * reducer_for(l.datasize);
    fl->screenBytes = (long long)fl->records * l.scansize;
    return true;
}

int runs_for(long long screenBytes, int reps)
{
    long long enough = (kMinBytesPerFigure + screenBytes - 1) / screenBytes;
    return (int)std::max<long long>(reps, std::min<long long>(enough, kMaxRuns));
}

// Times read_screen and the raw read over the file's second screen.
bool measure_data_work(const BenchFile &f, int reps, Row *row, std::string *err)
{
    int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot open " + f.path + ": " + std::strerror(errno);
        return false;
    }
    FileLayout fl{};
    bool ok = layout_of(fd, f.opts.fileType, &fl, err);
    const off_t start = fl.fileHeaderSize + (off_t)kTimedScreen * fl.screenBytes;
    if (ok && file_size(fd) < start + fl.screenBytes) {
        *err = "the file holds no complete second screen";
        ok = false;
    }
    std::vector<unsigned char> chunk(kChunk, 1);
    if (ok) {
        double resident = warm_page_cache(fd, chunk.data());
        if (resident < 0) {
            *err = "cannot read " + f.path;
            ok = false;
        } else if (resident < 0.999) {
            std::fprintf(stderr, "  note: only %.1f%% of %s stayed in the page cache\n",
                         100 * resident, f.name);
        }
    }
    if (!ok) {
        close(fd);
        return false;
    }

    const ScreenLayout &l = fl.layout;
    std::vector<long_pos_buf> headerStore(fl.records);
    std::vector<long_pos_buf *> headers(fl.records);
    for (int i = 0; i < fl.records; i++)
        headers[i] = &headerStore[i];
    std::vector<unsigned char> display(SCREEN_SIZE * SCREEN_SIZE);
    size_t subBytes = 0;
    if (l.fileType == FT_QMIPS && l.numImageryChannels > 2)
        subBytes = (size_t)(l.numImageryChannels - 2) * l.pixelsPerChannel * (l.bitsPerPixel / 8);
    std::vector<unsigned char> subbottom(std::max<size_t>(subBytes, 1));
    std::vector<unsigned char> trailerBuf(QMIPS_TRAILER_SIZE);

    // One screen of data work; false when it did not come out whole.
    auto work = [&]() {
        lseek(fd, start, SEEK_SET);
        ScreenResult r = read_screen(fd, l, display.data(), headers.data(),
                                     subBytes ? subbottom.data() : nullptr, trailerBuf.data(),
                                     nullptr, nullptr);
        return r.inbytes == fl.screenBytes && r.dataRows == SCREEN_SIZE &&
               r.records == fl.records && lseek(fd, 0, SEEK_CUR) == start + fl.screenBytes;
    };
    auto raw = [&]() { return raw_read(fd, start, fl.screenBytes, chunk.data()); };

    row->bytes = fl.screenBytes;
    row->runs = runs_for(fl.screenBytes, reps);
    ok = work() && raw();  // untimed first runs
    for (int run = 0; ok && run < row->runs; run++) {
        // Alternate which goes first, so that neither always follows the other.
        for (int side = 0; ok && side < 2; side++) {
            bool doWork = (side == 0) == (run % 2 == 0);
            double t0 = now_ms();
            ok = doWork ? work() : raw();
            double t1 = now_ms();
            (doWork ? row->work : row->raw).push_back(t1 - t0);
        }
    }
    if (!ok) {
        *err = "a screen of " + std::string(f.name) + " was not read whole";
    } else {
        // The screen shows samples: every data row holds grey cells.
        size_t grey = std::count_if(display.begin(), display.end(),
                                    [](unsigned char p) { return p >= GREY_BASE; });
        if (grey < display.size() / 4) {
            *err = "the screen of " + std::string(f.name) + " came out without samples";
            ok = false;
        }
    }
    close(fd);
    row->ran = ok;
    return ok;
}

// ---------------------------------------------------------------------------
// The whole Read entry in the viewer, started in this process.

void pump(draw &d)
{
    Display *dpy = XtDisplay(d.shell);
    for (int round = 0; round < 50; round++) {
        XSync(dpy, False);
        if (!XtAppPending(d.topLevelApp))
            break;
        while (XtAppPending(d.topLevelApp))
            XtAppProcessEvent(d.topLevelApp, XtIMAll);
    }
}

// Why the viewer cannot be started on $DISPLAY; empty when it can.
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
    bool eight = XMatchVisualInfo(dpy, screen, 8, DefaultVisual(dpy, screen)->c_class, &match);
    XCloseDisplay(dpy);
    if (!eight)
        return std::string("display ") + name + " has no 8-bit visual";
    return "";
}

// Times show_image on the file's second screen against the raw read.
bool measure_read_entry(const BenchFile &f, int reps, Row *row, std::string *err)
{
    setenv("XAPPLRESDIR", QUORVIN_RESOURCE_DIR "/", 1);
    static draw d;
    static char name[] = "quorvin";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    quorvin_start(&d, &argc, argv);
    pump(d);

    d.fileType = f.opts.fileType;
    if (!open_sonar_file(&d, f.path.c_str())) {
        *err = "the viewer cannot open " + f.path;
        return false;
    }
    d.bitsPerPixel = 0;
    d.top_ping = 0;
    Widget readButton = find_widget(&d, "readSonarButton");
    Display *dpy = XtDisplay(d.shell);

    // Untimed: the header probe at byte 0 and the first screen.
    lseek(fp1, 0, SEEK_SET);
    show_image(readButton, &d, nullptr);
    XSync(dpy, False);
    pump(d);
    if (d.bitsPerPixel == 0 || data_reducer <= 0 || scansize <= 0) {
        *err = "the viewer did not take the file";
        return false;
    }
    const int records = SCREEN_SIZE * data_reducer;
    const long long screenBytes = (long long)records * scansize;
    const off_t start = fileHeaderSize + (off_t)kTimedScreen * screenBytes;
    if (inbytes != screenBytes) {
        *err = "the viewer's first screen was not read whole";
        return false;
    }

    int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot open " + f.path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> chunk(kChunk, 1);
    bool ok = warm_page_cache(fd, chunk.data()) >= 0;

    auto readEntry = [&]() {
        lseek(fp1, start, SEEK_SET);
        double t0 = now_ms();
        show_image(readButton, &d, nullptr);
        XSync(dpy, False);
        double t1 = now_ms();
        bool whole = inbytes == screenBytes &&
                     d.top_ping == (int)((start - fileHeaderSize) / scansize) &&
                     lseek(fp1, 0, SEEK_CUR) == start + screenBytes;
        pump(d);  // what the event loop would do next, untimed
        return whole ? t1 - t0 : -1.0;
    };
    auto raw = [&]() {
        double t0 = now_ms();
        bool whole = raw_read(fd, start, screenBytes, chunk.data());
        double t1 = now_ms();
        return whole ? t1 - t0 : -1.0;
    };

    row->bytes = screenBytes;
    row->runs = runs_for(screenBytes, reps);
    ok = ok && readEntry() >= 0 && raw() >= 0;  // untimed first runs
    for (int run = 0; ok && run < row->runs; run++) {
        for (int side = 0; ok && side < 2; side++) {
            bool doRead = (side == 0) == (run % 2 == 0);
            double ms = doRead ? readEntry() : raw();
            ok = ms >= 0;
            (doRead ? row->work : row->raw).push_back(ms);
        }
    }
    close(fd);
    if (!ok)
        *err = "a screen was not read whole by the Read entry";
    row->ran = ok;
    return ok;
}

// ---------------------------------------------------------------------------

void print_table(const std::vector<Row> &rows, int reps)
{
    std::printf("\nScreen reading, page cache warm; times in ms, median of the runs "
                "(at least %d per figure), best in brackets.\n", reps);
    std::printf("%-26s %12s %5s %20s %20s %6s %6s  %s\n", "file", "bytes/screen", "runs",
                "data-work ms", "raw-read ms", "ratio", "target", "result");
    for (const Row &r : rows) {
        if (!r.ran) {
            std::printf("%-26s %12s %5s %20s %20s %6s %6.2f  skipped: %s\n", r.label.c_str(),
                        r.bytes ? std::to_string(r.bytes).c_str() : "-", "-", "-", "-", "-",
                        r.target, r.note.c_str());
            continue;
        }
        double w = median(r.work), raw = median(r.raw);
        double ratio = w / raw;
        char work[32], rawText[32];
        std::snprintf(work, sizeof work, "%.2f (%.2f)", w, best(r.work));
        std::snprintf(rawText, sizeof rawText, "%.2f (%.2f)", raw, best(r.raw));
        std::printf("%-26s %12lld %5d %20s %20s %6.2f %6.2f  %s\n", r.label.c_str(), r.bytes,
                    r.runs, work, rawText, ratio, r.target, ratio <= r.target ? "PASS" : "MISS");
    }
    std::printf("Rows \"Read entry\": the data-work column is the whole show_image call "
                "(progress dialog, reading, images to the X server, XSync).\n");
    std::fflush(stdout);
}

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: quorvin-bench [--dir DIR] [--reps N] [--no-x]\n"
                 "  --dir DIR  folder for the generated sonar files (default $TMPDIR or /tmp);\n"
                 "             about 1.1 GB is needed, everything is deleted at exit\n"
                 "  --reps N   timed runs per figure, at least (default 11; small screens get more)\n"
                 "  --no-x     skip the Read entry under the X server even when DISPLAY is set\n");
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dir = std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    int reps = 11;
    bool useX = true;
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
        } else if (a == "--no-x") {
            useX = false;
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
    long long totalBytes = 0;
    for (BenchFile &f : files) {
        // The displayed samples of every type here are opts.samples.
        f.opts.pings = kScreensPerFile * SCREEN_SIZE * reducer_for(f.opts.samples);
        std::string problem = sonar_options_error(f.opts);
        if (!problem.empty()) {
            std::fprintf(stderr, "quorvin-bench: %s: %s\n", f.name, problem.c_str());
            return 1;
        }
        totalBytes += sonar_file_size(f.opts);
    }

    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) {
        std::fprintf(stderr, "quorvin-bench: %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    long long freeBytes = (long long)fs.f_bavail * (long long)fs.f_frsize;
    const long long margin = 256LL << 20;
    if (freeBytes < totalBytes + margin) {
        std::fprintf(stderr, "quorvin-bench: %s has %lld MB free; the files need %lld MB\n",
                     dir.c_str(), freeBytes >> 20, (totalBytes + margin) >> 20);
        return 1;
    }
    std::string folder = dir + "/quorvin-bench-XXXXXX";
    if (folder.size() >= sizeof g_folder || mkdtemp(&folder[0]) == nullptr) {
        std::fprintf(stderr, "quorvin-bench: cannot make a folder in %s\n", dir.c_str());
        return 1;
    }
    std::memcpy(g_folder, folder.c_str(), folder.size() + 1);
    std::atexit(remove_everything);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);

    std::vector<Row> rows(files.size());
    Row entryRow;
    entryRow.label = "Read entry, talven-16384";
    entryRow.target = 2.0;
    const BenchFile &entryFile = files[1];

    int status = 0;
    for (size_t k = 0; k < files.size(); k++) {
        BenchFile &f = files[k];
        Row &row = rows[k];
        row.label = f.name;
        row.target = 1.25;
        f.path = folder + "/" + f.name;
        remember_file(f.path);
        std::fprintf(stderr, "quorvin-bench: writing %s (%lld MB) ...\n", f.name,
                     sonar_file_size(f.opts) >> 20);
        std::string err;
        if (write_sonar_file(f.path.c_str(), f.opts, &err) != 0) {
            std::fprintf(stderr, "quorvin-bench: cannot write %s: %s\n", f.path.c_str(),
                         err.c_str());
            return 1;
        }
        std::fprintf(stderr, "quorvin-bench: timing %s ...\n", f.name);
        if (!measure_data_work(f, reps, &row, &err)) {
            std::fprintf(stderr, "quorvin-bench: %s: %s\n", f.name, err.c_str());
            row.note = err;
            status = 1;
        }
        if (&f != &entryFile)
            remove_file(f.path);
    }

    std::string problem = useX ? display_problem() : "--no-x given";
    if (!problem.empty()) {
        entryRow.note = problem;
        std::fprintf(stderr, "quorvin-bench: Read entry under X skipped: %s\n", problem.c_str());
    } else if (!rows[1].ran) {
        entryRow.note = "the file's data work failed";
    } else {
        std::fprintf(stderr, "quorvin-bench: timing the Read entry on %s ...\n", entryFile.name);
        std::string err;
        if (!measure_read_entry(entryFile, reps, &entryRow, &err)) {
            std::fprintf(stderr, "quorvin-bench: Read entry: %s\n", err.c_str());
            entryRow.note = err;
            status = 1;
        }
    }
    remove_file(entryFile.path);

    rows.push_back(entryRow);
    print_table(rows, reps);
    return status;
}
