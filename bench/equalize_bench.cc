// quorvin-equalize-bench: what equalizing the main image costs.
//
// On a synthetic TALVEN file of 16384 samples per ping (data_reducer 32: a
// screen covers 16384 pings of 16640 bytes, 260 MiB) it times, with the
// whole file in the page cache:
//
//   data work    the main-image equalization of the first screen: the
//                samples of its 512 row pings read again from the file
//                (through the screen reader's view of the file), the
//                value-weighted histogram, the table and the new pixels;
//   same bytes   plain pread() of exactly the bytes it takes samples from:
//                the 16384 sample bytes of each of the 512 row pings;
//   whole screen plain read() of the screen's records in 1 MiB calls, all
//                16384 of them: what reading every ping again would cost.
//
// When DISPLAY names an X server with an 8-bit visual it also starts the
// viewer in this process and times the whole Equalize entry (progress
// dialog, the data work, the image into the window and the backing pixmap,
// XSync) against the same plain read.
//
// Both sides of a comparison run in the same loop, alternating, after one
// untimed run of each; the table gives medians and bests. A measurement,
// not a test: the exit status is 0 whatever the ratios, 1 only when
// something could not be run.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Intrinsic.h>

#include "bench/benchutil.h"
#include "bench/benchx.h"
#include "display/display.h"
#include "display/screen.h"
#include "enhance/contrast.h"
#include "enhance/enhance.h"
#include "files/files.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "tools/mkfile/sonarwriter.h"

namespace {

constexpr size_t kChunk = 1 << 20;

bool read_all(int fd, off_t at, long long bytes, unsigned char *buf)
{
    if (lseek(fd, at, SEEK_SET) != at)
        return false;
    while (bytes > 0) {
        ssize_t n = read(fd, buf, (size_t)std::min<long long>(bytes, (long long)kChunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes -= n;
    }
    return true;
}

struct Row {
    std::string label;
    std::string baseline;
    std::vector<double> work, raw;
    std::vector<double> ratios;  // work / raw of each run, the two taken side by side
    double target = 0;  // 0: no target
    bool ran = false;
    std::string note;
};

// Alternates `work` and `raw` `runs` times after one untimed run of each.
// Each returns its time in ms, or a negative value when it failed. The
// ratio of a run is taken from its two sides, run one after the other: on
// a loaded machine the speed drifts from one moment to the next, and a
// ratio of two medians taken over different moments can be far off either
// way, where the median of the runs' own ratios stays put.
bool alternate(Row &row, int runs, const std::function<double()> &work,
               const std::function<double()> &raw)
{
    if (work() < 0 || raw() < 0)
        return false;
    for (int run = 0; run < runs; run++) {
        double ms[2];
        for (int side = 0; side < 2; side++) {
            bool doWork = (side == 0) == (run % 2 == 0);
            double t = doWork ? work() : raw();
            if (t < 0)
                return false;
            (doWork ? row.work : row.raw).push_back(t);
            ms[doWork ? 0 : 1] = t;
        }
        row.ratios.push_back(ms[0] / ms[1]);
    }
    row.ran = true;
    return true;
}

void print_table(const std::vector<Row> &rows, int runs)
{
    std::printf("\nMain-image equalization, talven-16384 (reducer 32), page cache warm; times in "
                "ms, median of %d runs, best in brackets;\nratio: the median of the runs' "
                "ratios, each of two runs side by side (lowest in brackets).\n", runs);
    std::printf("%-34s %-34s %18s %18s %12s %6s  %s\n", "timed", "against", "timed ms",
                "baseline ms", "ratio", "target", "result");
    for (const Row &r : rows) {
        if (!r.ran) {
            std::printf("%-34s %-34s  skipped: %s\n", r.label.c_str(), r.baseline.c_str(),
                        r.note.c_str());
            continue;
        }
        double w = median(r.work), b = median(r.raw), ratio = median(r.ratios);
        char work[32], base[32], paired[32], target[16];
        std::snprintf(work, sizeof work, "%.2f (%.2f)", w, best(r.work));
        std::snprintf(base, sizeof base, "%.2f (%.2f)", b, best(r.raw));
        std::snprintf(paired, sizeof paired, "%.2f (%.2f)", ratio, best(r.ratios));
        std::snprintf(target, sizeof target, r.target > 0 ? "%.2f" : "-", r.target);
        std::printf("%-34s %-34s %18s %18s %12s %6s  %s\n", r.label.c_str(), r.baseline.c_str(),
                    work, base, paired, target,
                    r.target > 0 ? (ratio <= r.target ? "PASS" : "MISS") : "");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dir = default_bench_dir();
    int runs = 21;
    bool useX = true;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-x") {
            useX = false;
        } else {
            std::fprintf(a == "-h" || a == "--help" ? stdout : stderr,
                         "usage: quorvin-equalize-bench [--dir DIR] [--runs N] [--no-x]\n"
                         "  --dir DIR  folder for the generated file (default $TMPDIR or /tmp);\n"
                         "             about 300 MB is needed, deleted at exit\n"
                         "  --runs N   timed runs of each side (default 21)\n"
                         "  --no-x     skip the Equalize entry under the X server\n");
            return a == "-h" || a == "--help" ? 0 : 2;
        }
    }

    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 16384;
    o.pings = SCREEN_SIZE * reducer_for(o.samples);  // one whole screen
    o.seed = 3;
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0 ||
        (long long)fs.f_bavail * (long long)fs.f_frsize < sonar_file_size(o) + (256LL << 20)) {
        std::fprintf(stderr, "quorvin-equalize-bench: not enough room in %s\n", dir.c_str());
        return 1;
    }
    if (scratch::make(dir, "quorvin-equalize-bench").empty()) {
        std::fprintf(stderr, "quorvin-equalize-bench: cannot make a folder in %s\n", dir.c_str());
        return 1;
    }
    std::string path = scratch::file("talven-16384");

    std::fprintf(stderr, "quorvin-equalize-bench: writing %s (%lld MB) ...\n", path.c_str(),
                 sonar_file_size(o) >> 20);
    std::string err;
    if (write_sonar_file(path.c_str(), o, &err) != 0) {
        std::fprintf(stderr, "quorvin-equalize-bench: %s\n", err.c_str());
        return 1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;

    SurveyProbe probe = probe_survey(fd, FT_TALVEN, 0);
    if (probe.status != PROBE_OK) {
        std::fprintf(stderr, "quorvin-equalize-bench: the header probe refused %s\n",
                     path.c_str());
        return 1;
    }
    const SurveyLayout s = probe.layout;
    const GreySettings show{4, 4, 0};  // the viewer's start-up shifts
    const int reducer = reducer_for(s.datasize);
    const long long screenBytes = (long long)o.pings * s.scansize;
    std::vector<unsigned char> chunk(kChunk);
    if (!read_all(fd, 0, screenBytes, chunk.data())) {  // into the page cache
        std::fprintf(stderr, "quorvin-equalize-bench: cannot read %s\n", path.c_str());
        return 1;
    }

    // The screen as the reader shows it, to equalize.
    std::vector<unsigned char> shown(SCREEN_SIZE * SCREEN_SIZE);
    {
        std::vector<long_pos_buf> store((size_t)o.pings);
        std::vector<long_pos_buf *> headers((size_t)o.pings);
        for (int i = 0; i < o.pings; i++)
            headers[(size_t)i] = &store[(size_t)i];
        lseek(fd, 0, SEEK_SET);
        ScreenResult r = read_screen(fd, s, show, shown.data(), headers.data(), nullptr,
                                     nullptr, nullptr, nullptr);
        if (r.inbytes != screenBytes) {
            std::fprintf(stderr, "quorvin-equalize-bench: the screen was not read whole\n");
            return 1;
        }
    }
    std::vector<unsigned char> display(shown.size());
    std::vector<unsigned char> first;

    auto equalize = [&]() {
        display = shown;
        double t0 = now_ms();
        EqualizeGrid g = main_equalize_grid(s, main_data_rows(screenBytes, s.scansize, reducer));
        read_main_entries(fd, s, show, 0, g, 0, g.height);
        ValueHistogram h;
        histogram_clear(h);
        histogram_add_grid(h, g, 0, g.height, 1);
        unsigned char table[256];
        equalize_table(h, table);
        apply_grid(g, table, display.data(), SCREEN_SIZE, data_pad(s.datasize, reducer), 1, 0,
                   g.height);
        double t1 = now_ms();
        if (first.empty())
            first = display;
        return display == first && display != shown ? t1 - t0 : -1.0;
    };
    std::vector<unsigned char> samples((size_t)s.datasize);
    auto sameBytes = [&]() {
        double t0 = now_ms();
        for (int z = 0; z < SCREEN_SIZE; z++)
            if (!pread_all(fd, samples.data(), samples.size(),
                           (off_t)z * reducer * s.scansize + s.headsize))
                return -1.0;
        return now_ms() - t0;
    };
    auto wholeScreen = [&]() {
        double t0 = now_ms();
        bool ok = read_all(fd, 0, screenBytes, chunk.data());
        return ok ? now_ms() - t0 : -1.0;
    };

    std::vector<Row> rows(5);
    const char *labels[5][2] = {
        {"equalization data work", "pread of the same bytes (8 MiB)"},
        {"equalization data work", "read of the whole screen (260 MiB)"},
        {"equalization, every ping read", "read of the whole screen (260 MiB)"},
        {"Equalize entry (X server)", "pread of the same bytes (8 MiB)"},
        {"Equalize entry (X server)", "read of the whole screen (260 MiB)"},
    };
    for (int k = 0; k < 5; k++) {
        rows[(size_t)k].label = labels[k][0];
        rows[(size_t)k].baseline = labels[k][1];
    }
    rows[0].target = 1.5;
    int status = 0;
    std::fprintf(stderr, "quorvin-equalize-bench: timing the data work ...\n");
    if (!alternate(rows[0], runs, equalize, sameBytes) ||
        !alternate(rows[1], runs, equalize, wholeScreen)) {
        rows[0].note = rows[1].note = "an equalization did not come out the same";
        status = 1;
    }
    // For comparison: the same equalization from every ping read in full
    // with plain reads, as a screen-sized read loop would take them.
    std::vector<unsigned char> record((size_t)s.scansize);
    auto everyPing = [&]() {
        double t0 = now_ms();
        if (lseek(fd, 0, SEEK_SET) != 0)
            return -1.0;
        std::vector<unsigned char> entries((size_t)SCREEN_SIZE * SCREEN_SIZE);
        for (int i = 0; i < o.pings; i++) {
            if (read(fd, record.data(), record.size()) != (ssize_t)record.size())
                return -1.0;
            if (i % reducer == 0)
                for (int x = 0; x < SCREEN_SIZE; x++)
                    entries[(size_t)(i / reducer) * SCREEN_SIZE + x] =
                        record[(size_t)(s.headsize + x * reducer)];
        }
        ValueHistogram h;
        histogram_clear(h);
        histogram_add_entries(h, entries.data(), (int)entries.size(), 1);
        unsigned char table[256];
        equalize_table(h, table);
        display = shown;
        for (size_t k = 0; k < display.size(); k++)
            display[k] = table[entries[k]];
        double t1 = now_ms();
        return display == first ? t1 - t0 : -1.0;
    };
    if (!alternate(rows[2], std::max(3, runs / 3), everyPing, wholeScreen)) {
        rows[2].note = "the every-ping equalization did not come out the same";
        status = 1;
    }

    std::string problem = useX ? display_problem() : "--no-x given";
    if (!problem.empty()) {
        rows[3].note = rows[4].note = problem;
    } else {
        std::fprintf(stderr, "quorvin-equalize-bench: timing the Equalize entry ...\n");
        setenv("XAPPLRESDIR", QUORVIN_RESOURCE_DIR "/", 1);
        static draw d;
        static char name[] = "quorvin";
        static char *args[] = {name, nullptr};
        int count = 1;
        quorvin_start(&d, &count, args);
        pump(d);
        d.fileType = FT_TALVEN;
        if (!open_sonar_file(&d, path.c_str())) {
            rows[3].note = "the viewer cannot open the file";
            status = 1;
        } else {
            d.bitsPerPixel = 0;
            show_image(find_widget(&d, "readSonarButton"), &d, nullptr);
            pump(d);
            Widget button = find_widget(&d, "MainEqualize");
            Display *dpy = XtDisplay(d.shell);
            auto entry = [&]() {
                double t0 = now_ms();
                equalize_image(button, &d, nullptr);
                XSync(dpy, False);
                double t1 = now_ms();
                bool same = display_data != nullptr &&
                            std::equal(first.begin(), first.end(), display_data);
                pump(d);
                return same ? t1 - t0 : -1.0;
            };
            if (inbytes != screenBytes || !alternate(rows[3], runs, entry, sameBytes) ||
                !alternate(rows[4], runs, entry, wholeScreen)) {
                rows[3].note = rows[4].note = "the Equalize entry did not give the data work's image";
                status = 1;
            }
        }
    }
    close(fd);
    scratch::remove_all();
    print_table(rows, runs);
    return status;
}
