// quorvin-xtf-bench: what reading XTF surveys costs, measured as a user
// meets it, against the plainest reading of the same bytes.
//
// It writes XTF files with navigation and attitude packets between the
// pings (16-bit samples), reads each once so that it sits in the page
// cache, and measures:
//
//   paging       the data work of Read pressed screen after screen from
//                the first ping to the end of a 1 GiB file (the probe, the
//                first screen choosing its shifts, the index built as the
//                screens go), with 1024 and with 16384 samples a side,
//                against `cat FILE >/dev/null` of the same file. Target:
//                within 1.1 of cat.
//   go to ping   Go to Ping to the last ping of a 10 GiB file (1024
//                samples a side) with the index not yet built: a fresh
//                probe and the walk to the ping, against a bare loop that
//                preads each packet's 14-byte header and hops by its
//                length to the end. Target: within 1.5 of the loop.
//   memory       the peak resident size (VmHWM) of a child process that
//                pages through the whole 10 GiB file as above. Target:
//                below 64 MB.
//   first screen the probe and the first screen (shifts chosen) of the
//                10 GiB file against the same of a 10 MB file written
//                with the same options. Target: within 1.2.
//
// Every figure is the minimum, median and maximum of its runs; both sides
// of a comparison run in one loop, alternating which goes first. The
// files go to a scratch folder under $TMPDIR (else /tmp) and are removed
// at the end, or when the program is interrupted. `--no-big` leaves out
// the 10 GiB rows; `--runs N` sets the runs (default 5).
//
// For timing from outside (hyperfine, perf), `--make FILE PERSIDE` writes
// the 1 GiB paging file of PERSIDE samples a side and `--page FILE` pages
// through a file once, as the paging row does, e.g.
//
//   quorvin-xtf-bench --make /tmp/p.xtf 1024
//   hyperfine -N -w 2 -r 21 'quorvin-xtf-bench --page /tmp/p.xtf' 'cat /tmp/p.xtf'
//
// (hyperfine sends cat's output to /dev/null).
//
// A measurement, not a test: the exit status is 0 whatever the ratios,
// and 1 only when something could not be run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/benchutil.h"
#include "display/xtfScreen.h"
#include "sonarfile/records.h"
#include "sonarfile/xtfSurvey.h"
#include "tools/mkfile/sonarwriter.h"

extern char **environ;

namespace {

constexpr double kTargetPaging = 1.1;
constexpr double kTargetGoto = 1.5;
constexpr double kTargetFirst = 1.2;
constexpr long kTargetPeakKib = 64 * 1024;

SonarFileOptions xtf_options(int samplesPerSide, long long bytes)
{
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.bitsPerPixel = 16;
    o.samples = 2 * samplesPerSide;
    o.xtfNavRate = 1;
    o.xtfAttitudeRate = 10;
    o.seed = 9;
    o.pings = xtf_pings_within(o, bytes);
    return o;
}

bool make_file(const std::string &path, const SonarFileOptions &o)
{
    std::string error;
    if (write_xtf(path.c_str(), o, &error) != 0) {
        std::fprintf(stderr, "quorvin-xtf-bench: cannot write %s: %s\n", path.c_str(),
                     error.c_str());
        return false;
    }
    return true;
}

// The data work of paging through the whole file with Read: probe, then
// screen after screen to the end. The pings read, -1 on a failure.
long long page_through(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    SurveyProbe p = probe_xtf_survey(fd, XtfPair{});
    if (p.status != PROBE_OK) {
        close(fd);
        return -1;
    }
    static std::vector<unsigned char> display(512 * 512);
    std::vector<XtfPing> rows;
    GreySettings show;
    long long first = 0;
    bool choose = true;
    for (;;) {
        XtfScreenResult r =
            read_xtf_screen(p.layout, first, show, choose, display.data(), &rows, nullptr, nullptr);
        if (choose) {
            show.portBitShift = r.portShift;
            show.stbdBitShift = r.stbdShift;
            choose = false;
        }
        first += r.pingsRead;
        if (r.ended.status != XTF_OK)
            break;
    }
    close(fd);
    return first;
}

// The probe and the first screen, shifts chosen: the picture's data work.
bool first_screen(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    SurveyProbe p = probe_xtf_survey(fd, XtfPair{});
    bool ok = p.status == PROBE_OK;
    if (ok) {
        static std::vector<unsigned char> display(512 * 512);
        std::vector<XtfPing> rows;
        XtfScreenResult r = read_xtf_screen(p.layout, 0, GreySettings(), true, display.data(),
                                            &rows, nullptr, nullptr);
        ok = r.dataRows > 0;
    }
    close(fd);
    return ok;
}

// Go to Ping to ping `last` with a fresh index: the probe and the walk.
bool goto_ping(const std::string &path, long long last)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    SurveyProbe p = probe_xtf_survey(fd, XtfPair{});
    bool ok = p.status == PROBE_OK && xtf_index_of(p.layout)->reach(last, nullptr, nullptr);
    close(fd);
    return ok;
}

// The bare loop: each packet's 14-byte header read with pread, then a hop
// by its length, from the first packet to the end. The packets, -1 on a
// failure.
long long hop_headers(const std::string &path, long long firstPacket)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    long long size = file_size(fd), at = firstPacket, packets = 0;
    unsigned char h[14];
    while (at + 14 <= size) {
        if (pread(fd, h, 14, at) != 14 || (h[0] | h[1] << 8) != 0xFACE)
            break;
        unsigned long len = h[10] | h[11] << 8 | h[12] << 16 | (unsigned long)h[13] << 24;
        if (len < 14)
            break;
        at += (long long)len;
        packets++;
    }
    close(fd);
    return at == size ? packets : -1;
}

void row(const char *what, const std::vector<double> &ours, const char *against,
         const std::vector<double> &theirs, double target)
{
    double ratio = median(theirs) > 0 ? median(ours) / median(theirs) : 0;
    std::printf("%-34s %22s ms   %-10s %22s ms   %5.2fx (target %.1fx)\n", what,
                spread_text(ours).c_str(), against, spread_text(theirs).c_str(), ratio, target);
    std::fflush(stdout);
}

// Paging a 1 GiB file of `perSide` samples a side against cat.
bool paging_row(int perSide, int runs)
{
    std::string path = scratch::file(perSide == 1024 ? "page-1024.xtf" : "page-16384.xtf");
    SonarFileOptions o = xtf_options(perSide, 1LL << 30);
    if (!make_file(path, o))
        return false;
    warm_and_say(path, "the 1 GiB file");
    std::vector<double> ours, cat;
    for (int i = 0; i < runs + 1; i++) {
        for (int side = 0; side < 2; side++) {
            bool oursNow = (i + side) % 2 == 0;
            double t0 = now_ms();
            if (oursNow) {
                if (page_through(path) != o.pings)
                    return false;
            } else if (time_cat(path) < 0) {
                return false;
            }
            double t = now_ms() - t0;
            if (i > 0)  // the first round warms up
                (oursNow ? ours : cat).push_back(t);
        }
    }
    char what[64];
    std::snprintf(what, sizeof what, "paging 1 GiB, %d a side", perSide);
    row(what, ours, "cat", cat, kTargetPaging);
    scratch::remove(path);
    return true;
}

// The child of the memory row: pages through the file and prints VmHWM.
int page_child(const char *path)
{
    if (page_through(path) < 0)
        return 1;
    FILE *f = std::fopen("/proc/self/status", "r");
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            std::printf("%ld\n", std::atol(line + 6));
    if (f)
        std::fclose(f);
    return 0;
}

long child_peak_kib(const std::string &path)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = "/proc/self/exe";
    char *argv[] = {const_cast<char *>("quorvin-xtf-bench"), const_cast<char *>("--page-child"),
                    const_cast<char *>(path.c_str()), nullptr};
    pid_t pid;
    int err = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (err != 0) {
        close(out[0]);
        return -1;
    }
    char text[64] = {};
    ssize_t n = read(out[0], text, sizeof text - 1);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atol(text) : -1;
}

bool big_rows(int runs)
{
    struct statvfs fs;
    std::string big = scratch::file("big.xtf");
    if (statvfs(big.substr(0, big.rfind('/')).c_str(), &fs) == 0 &&
        (long long)fs.f_bavail * fs.f_frsize < (12LL << 30)) {
        std::printf("%-34s skipped: less than 12 GiB free for the 10 GiB file\n", "10 GiB rows");
        return true;
    }
    SonarFileOptions o = xtf_options(1024, 10LL << 30);
    SonarFileOptions small = xtf_options(1024, 10LL << 20);
    std::string smallPath = scratch::file("small.xtf");
    if (!make_file(big, o) || !make_file(smallPath, small))
        return false;
    warm_and_say(big, "the 10 GiB file");
    warm_and_say(smallPath, "the 10 MB file");
    long long firstPacket = sonar_file_header_size(o);

    std::vector<double> go, hop;
    for (int i = 0; i < runs + 1; i++) {
        for (int side = 0; side < 2; side++) {
            bool oursNow = (i + side) % 2 == 0;
            double t0 = now_ms();
            bool ok = oursNow ? goto_ping(big, o.pings - 1) : hop_headers(big, firstPacket) > 0;
            if (!ok)
                return false;
            if (i > 0)
                (oursNow ? go : hop).push_back(now_ms() - t0);
        }
    }
    row("go to the last ping of 10 GiB", go, "hop loop", hop, kTargetGoto);

    std::vector<double> bigFirst, smallFirst;
    for (int i = 0; i < runs + 1; i++) {
        for (int side = 0; side < 2; side++) {
            bool bigNow = (i + side) % 2 == 0;
            double t0 = now_ms();
            if (!first_screen(bigNow ? big : smallPath))
                return false;
            if (i > 0)
                (bigNow ? bigFirst : smallFirst).push_back(now_ms() - t0);
        }
    }
    row("first screen of 10 GiB", bigFirst, "of 10 MB", smallFirst, kTargetFirst);

    long peak = child_peak_kib(big);
    std::printf("%-34s %ld KiB peak resident (VmHWM), target below %ld KiB\n",
                "paging 10 GiB end to end", peak, kTargetPeakKib);
    scratch::remove(big);
    scratch::remove(smallPath);
    return peak > 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--page-child") == 0)
        return page_child(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--page") == 0)
        return page_through(argv[2]) > 0 ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {
        int perSide = std::atoi(argv[3]);
        return perSide > 0 && make_file(argv[2], xtf_options(perSide, 1LL << 30)) ? 0 : 1;
    }
    int runs = 5;
    bool bigToo = true;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-big") == 0)
            bigToo = false;
        else {
            std::fprintf(stderr, "usage: quorvin-xtf-bench [--runs N] [--no-big]\n"
                                 "       quorvin-xtf-bench --make FILE PERSIDE\n"
                                 "       quorvin-xtf-bench --page FILE\n");
            return 1;
        }
    }
    if (scratch::make(default_bench_dir(), "quorvin-xtf-bench").empty()) {
        std::perror("quorvin-xtf-bench: scratch folder");
        return 1;
    }
    bool ok = paging_row(1024, runs) && paging_row(16384, runs) && (!bigToo || big_rows(runs));
    scratch::remove_all();
    if (!ok)
        std::fprintf(stderr, "quorvin-xtf-bench: a measurement could not be run\n");
    return ok ? 0 : 1;
}
