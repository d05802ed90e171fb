// quorvin-zoom-bench: what building a zoom image costs.
//
// A 128 x 128 pixel rectangle of a screen with reducer 32 (16384 samples
// per ping) covers 4096 pings of 4096 samples. For a TALVEN file (8-bit
// samples) and a QMIPS file with 16-bit samples of the same width it
// times, with the file in the page cache:
//
//   data work  build_zoom_image over the rectangle (reads and grey cells);
//   raw read   one pread per ping of exactly the same byte span, into one
//              reused buffer.
//
// When DISPLAY names an X server with an 8-bit visual it also starts the
// viewer in this process and times the whole zoom, from the stored
// selection to the picture in the zoom window and its backing pixmap
// (do_zoom and XSync), against the same raw reads.
//
// Then, on private Xvfb servers of its own, the whole zoom of the TALVEN
// file at depth 24 (TrueColor) against depth 8: two children, one viewer
// on each server, taking turns.
//
// Both sides run in the same loop, alternating, after one untimed run of
// each; the table gives medians and bests. It is a measurement, not a
// test: the exit status is 0 whatever the ratios, 1 when something could
// not be run.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Intrinsic.h>

#include "bench/benchutil.h"
#include "bench/benchx.h"
#include "display/display.h"
#include "files/files.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"
#include "zoom/zoom.h"
#include "zoom/zoomdata.h"

namespace {

constexpr int kSamples = 16384;     // reducer 32
constexpr int kReducer = 32;
constexpr int kSide = 128;          // display pixels of the rectangle
constexpr int kPings = kSide * kReducer;
// The rectangle: columns 192 to 319 (across the track), rows 0 to 127.
constexpr int kBaseX = 192, kBaseY = 0;

struct Row {
    std::string label;
    long long bytes = 0;
    std::vector<double> work, raw;
    double target = 1.5;
    bool ran = false;
    std::string note;
};

struct BenchFile {
    const char *name;
    SonarFileOptions opts;
    std::string path;
    SurveyLayout src{};
    GreySettings show{4, 4, 0};  // the viewer's start-up shifts
};

ZoomGeometry rectangle()
{
    return zoom_geometry(kBaseX, kBaseY, kBaseX + kSide - 1, kBaseY + kSide - 1, 0, kSamples,
                         kReducer);
}

// One pread per ping of the rectangle's byte span: what reading exactly
// those bytes costs.
bool raw_reads(int fd, const SurveyLayout &s, const ZoomGeometry &g, unsigned char *buf)
{
    int bps = s.bitsPerPixel == 16 ? 2 : 1;
    size_t span = (size_t)g.width * bps;
    for (int i = 0; i < g.height; i++) {
        off_t at = (off_t)(s.fileHeaderSize + (g.firstPing + i) * (long long)s.scansize +
                           s.headsize + (long long)g.x0 * bps);
        if (pread(fd, buf, span, at) != (ssize_t)span)
            return false;
    }
    return true;
}

bool measure_data_work(const BenchFile &f, int reps, Row *row)
{
    int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        row->note = std::strerror(errno);
        return false;
    }
    warm_page_cache(f.path);
    ZoomGeometry g = rectangle();
    int bps = f.src.bitsPerPixel == 16 ? 2 : 1;
    std::vector<unsigned char> image((size_t)g.width * g.height);
    std::vector<unsigned char> buf((size_t)g.width * bps);
    row->bytes = (long long)g.width * g.height * bps;
    auto work = [&] { return build_zoom_image(fd, f.src, f.show, g, image.data()) == 0; };
    auto raw = [&] { return raw_reads(fd, f.src, g, buf.data()); };
    bool ok = work() && raw();
    for (int run = 0; ok && run < reps; run++) {
        for (int side = 0; ok && side < 2; side++) {
            bool doWork = (side == 0) == (run % 2 == 0);
            double t0 = now_ms();
            ok = doWork ? work() : raw();
            double t1 = now_ms();
            (doWork ? row->work : row->raw).push_back(t1 - t0);
        }
    }
    // The picture shows samples, not black.
    size_t grey = std::count_if(image.begin(), image.end(),
                                [](unsigned char p) { return p >= GREY_BASE; });
    if (ok && grey != image.size()) {
        row->note = "the zoom image has pixels without data";
        ok = false;
    }
    close(fd);
    row->ran = ok;
    if (!ok && row->note.empty())
        row->note = "a read failed";
    return ok;
}

// The viewer started in this process, with its zoom window open.
draw &zoom_viewer()
{
    static draw d;
    static bool started = false;
    if (!started) {
        setenv("XAPPLRESDIR", QUORVIN_RESOURCE_DIR "/", 1);
        static char name[] = "quorvin";
        static char *args[] = {name, nullptr};
        int n = 1;
        quorvin_start(&d, &n, args);
        pump(d);
        zoom_area(find_widget(&d, "ZoomButton"), &d, nullptr);
        pump(d);
        started = true;
    }
    return d;
}

// The file's first screen in the viewer and the rectangle stored as a
// button-2 drag would; false (with `note`) when the viewer did not take it.
bool prepare_zoom(draw &d, const BenchFile &f, std::string *note)
{
    d.fileType = f.opts.fileType;
    if (!open_sonar_file(&d, f.path.c_str())) {
        *note = "the viewer cannot open the file";
        return false;
    }
    clearWindow(d.shell, &d);
    d.bitsPerPixel = 0;
    d.top_ping = 0;
    show_image(find_widget(&d, "readSonarButton"), &d, nullptr);
    pump(d);
    if (image == nullptr || data_reducer != kReducer) {
        *note = "the viewer did not show the file's first screen";
        return false;
    }
    d.base_x = kBaseX;
    d.base_y = kBaseY;
    d.zoom_x = kBaseX + kSide - 1;
    d.zoom_y = kBaseY + kSide - 1;
    d.magnify = 1;
    warm_page_cache(f.path);
    return true;
}

// One whole zoom: do_zoom to XSync, in ms; -1 when the picture did not
// come out whole.
double zoom_once(draw &d)
{
    ZoomGeometry g = rectangle();
    double t0 = now_ms();
    do_zoom(&d);
    XSync(XtDisplay(d.shell), False);
    double t1 = now_ms();
    bool whole = subimage != nullptr && subimage->width == g.width && subimage->height == g.height;
    pump(d);
    return whole ? t1 - t0 : -1.0;
}

// The child of the depth rows: the viewer on $DISPLAY, one whole zoom of
// the TALVEN file `path` for every line it is sent.
int run_zoom_child(const std::string &path)
{
    BenchFile f;
    f.name = "talven";
    f.opts.fileType = FT_TALVEN;
    f.path = path;
    draw &d = zoom_viewer();
    std::string note;
    if (!prepare_zoom(d, f, &note))
        return 1;
    return serve_times([&](double *ms) { return (*ms = zoom_once(d)) >= 0; });
}

// The whole zoom in the viewer: do_zoom of the stored rectangle, picture
// into the window and the pixmap, XSync.
bool measure_whole_zoom(draw &d, const BenchFile &f, int reps, Row *row)
{
    if (!prepare_zoom(d, f, &row->note))
        return false;
    int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    ZoomGeometry g = rectangle();
    int bps = f.src.bitsPerPixel == 16 ? 2 : 1;
    std::vector<unsigned char> buf((size_t)g.width * bps);
    row->bytes = (long long)g.width * g.height * bps;
    auto zoom = [&] { return zoom_once(d); };
    auto raw = [&] {
        double t0 = now_ms();
        bool whole = raw_reads(fd, f.src, g, buf.data());
        return whole ? now_ms() - t0 : -1.0;
    };
    bool ok = zoom() >= 0 && raw() >= 0;
    for (int run = 0; ok && run < reps; run++) {
        for (int side = 0; ok && side < 2; side++) {
            bool doZoom = (side == 0) == (run % 2 == 0);
            double ms = doZoom ? zoom() : raw();
            ok = ms >= 0;
            (doZoom ? row->work : row->raw).push_back(ms);
        }
    }
    close(fd);
    if (!ok)
        row->note = "a zoom did not come out whole";
    row->ran = ok;
    return ok;
}

void print_table(const std::vector<Row> &rows, int reps)
{
    std::printf("\nZoom of a %d x %d pixel rectangle at reducer %d (%d pings of %d samples), "
                "page cache warm;\ntimes in ms, median of %d runs, best in brackets.\n",
                kSide, kSide, kReducer, kPings, kSide * kReducer, reps);
    std::printf("%-30s %10s %20s %20s %6s %6s  %s\n", "case", "bytes", "zoom ms", "raw-read ms",
                "ratio", "target", "result");
    for (const Row &r : rows) {
        if (!r.ran) {
            std::printf("%-30s %10s %20s %20s %6s %6.2f  skipped: %s\n", r.label.c_str(), "-", "-",
                        "-", "-", r.target, r.note.c_str());
            continue;
        }
        double w = median(r.work), raw = median(r.raw);
        char work[32], rawText[32];
        std::snprintf(work, sizeof work, "%.2f (%.2f)", w, best(r.work));
        std::snprintf(rawText, sizeof rawText, "%.2f (%.2f)", raw, best(r.raw));
        if (r.target <= 0)
            std::printf("%-30s %10lld %20s %20s %6.2f %6s  measured\n", r.label.c_str(), r.bytes,
                        work, rawText, w / raw, "-");
        else
            std::printf("%-30s %10lld %20s %20s %6.2f %6.2f  %s\n", r.label.c_str(), r.bytes,
                        work, rawText, w / raw, r.target, w / raw <= r.target ? "PASS" : "MISS");
    }
    std::printf("Rows \"whole zoom\": do_zoom in the running viewer (picture into the window and "
                "its pixmap, XSync);\nthe raw read is the same pings' byte spans, one pread each.\n");
    std::fflush(stdout);
}

void print_depths(const std::vector<double> &d8, const std::vector<double> &d24,
                  const std::string &note)
{
    std::printf("\nWhole zoom of the TALVEN file at depth 24 (TrueColor) against depth 8, one "
                "child on a private Xvfb of each, taking turns;\ntimes in ms, median, best to "
                "worst in brackets.\n");
    if (!note.empty()) {
        std::printf("skipped: %s\n", note.c_str());
        return;
    }
    double a = median(d8), b = median(d24);
    std::printf("%-10s %5s %26s %26s %6s %6s  %s\n", "case", "runs", "depth 8", "depth 24",
                "ratio", "target", "result");
    auto worst = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
    char eight[48], deep[48];
    std::snprintf(eight, sizeof eight, "%.2f (%.2f-%.2f)", a, best(d8), worst(d8));
    std::snprintf(deep, sizeof deep, "%.2f (%.2f-%.2f)", b, best(d24), worst(d24));
    std::printf("%-10s %5zu %26s %26s %6.2f %6.2f  %s\n", "zoom", d8.size(), eight, deep, b / a,
                1.2, b / a <= 1.2 ? "PASS" : "MISS");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--zoom-child")
        return run_zoom_child(argv[2]);
    std::string dir = default_bench_dir();
    int reps = 21;
    bool useX = true, depths = true;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-x") {
            useX = false;
        } else if (a == "--no-depths") {
            depths = false;
        } else {
            std::fprintf(stderr, "usage: quorvin-zoom-bench [--dir DIR] [--reps N] [--no-x] "
                                 "[--no-depths]\n"
                                 "  about 820 MB of files are written to DIR and deleted at exit\n");
            return a == "-h" || a == "--help" ? 0 : 2;
        }
    }
    if (scratch::make(dir, "quorvin-zoom-bench").empty()) {
        std::fprintf(stderr, "quorvin-zoom-bench: cannot make a folder in %s\n", dir.c_str());
        return 1;
    }

    BenchFile files[2];
    files[0].name = "talven-16384 8-bit";
    files[0].opts.fileType = FT_TALVEN;
    files[1].name = "qmips-16384 16-bit";
    files[1].opts.fileType = FT_QMIPS;
    files[1].opts.bitsPerPixel = 16;
    for (BenchFile &f : files) {
        f.opts.samples = kSamples;
        // A whole screen, so that the viewer reads it without reaching the
        // end of the file.
        f.opts.pings = 512 * kReducer;
        f.path = scratch::file(f.opts.fileType == FT_TALVEN ? "talven" : "qmips16");
        std::fprintf(stderr, "quorvin-zoom-bench: writing %s (%lld MB) ...\n", f.name,
                     sonar_file_size(f.opts) >> 20);
        std::string err;
        if (write_sonar_file(f.path.c_str(), f.opts, &err) != 0) {
            std::fprintf(stderr, "quorvin-zoom-bench: %s\n", err.c_str());
            return 1;
        }
        f.src.fileHeaderSize = sonar_file_header_size(f.opts);
        f.src.scansize = sonar_record_size(f.opts);
        f.src.headsize = f.opts.fileType == FT_TALVEN ? TALVEN_HEADER_SIZE : 0;
        f.src.datasize = kSamples;
        f.src.bitsPerPixel = f.opts.fileType == FT_QMIPS ? 16 : 8;
    }

    std::vector<Row> rows;
    int status = 0;
    for (BenchFile &f : files) {
        Row row;
        row.label = std::string("data work, ") + f.name;
        std::fprintf(stderr, "quorvin-zoom-bench: timing %s ...\n", row.label.c_str());
        if (!measure_data_work(f, reps, &row))
            status = 1;
        rows.push_back(row);
    }

    std::string problem = useX ? display_problem() : "--no-x given";
    if (!problem.empty()) {
        std::fprintf(stderr, "quorvin-zoom-bench: whole zoom under X skipped: %s\n",
                     problem.c_str());
    } else {
        draw &d = zoom_viewer();
        for (BenchFile &f : files) {
            Row row;
            row.label = std::string("whole zoom, ") + f.name;
            row.target = 0;  // measured, no target
            std::fprintf(stderr, "quorvin-zoom-bench: timing %s ...\n", row.label.c_str());
            if (!measure_whole_zoom(d, f, reps, &row))
                status = 1;
            rows.push_back(row);
        }
    }
    std::vector<double> depth8, depth24;
    std::string depthNote = "--no-depths given";
    if (depths) {
        std::fprintf(stderr, "quorvin-zoom-bench: the whole zoom at depths 8 and 24 ...\n");
        depthNote = time_at_both_depths({"--zoom-child", files[0].path}, reps, &depth8, &depth24);
        if (!depthNote.empty())
            status = 1;
    }
    scratch::remove_all();
    print_table(rows, reps);
    print_depths(depth8, depth24, depthNote);
    return status;
}
