// quorvin-filter-bench: what feature removal over a whole file costs.
//
// Writes a TALVEN file of about 1 GiB (1024 samples per ping), reads it
// back once with cat so that it sits in the page cache as a file read from
// the disk does, then times in one loop, alternating, after an untimed run
// of each:
//
//   cat     `cat FILE > /dev/null`, the cost of merely reading the bytes;
//   filter  filter_file with W = 5, H = 5, R = 3 at the middle of the
//           ping, without its final fsync;
//   fsync   that fsync, timed on its own (it writes the changed pages to
//           the disk, so it measures the disk more than the program).
//
// The filter reads the samples and stores its runs through writable views
// of the file; one more run (untimed against cat) reads through a buffer
// and writes the runs with one pwrite a ping instead, for comparison.
//
// With the undo journal on (as the viewer runs it), the filter journals
// the old run bytes ahead of itself and the new ones behind, syncs the
// journal once per stretch and commits after syncing the survey: timed in
// runs of their own, alternating with plain runs followed by their fsync,
// which is the work the viewer did without a journal. Each journaled run
// starts a fresh journal.
//
// Each filter run works on the file the previous one left; the work is the
// same. A last, untimed run samples the process's resident memory at every
// progress call: it must not grow with the file.
//
// A measurement, not a test: the exit status is 0 whatever the ratio, and 1
// only when something could not be run.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "features/filter.h"
#include "undo/journal.h"
#include "undo/journaled.h"
#include "shell/quorvin.h"
#include "tools/mkfile/sonarwriter.h"

extern char **environ;

namespace {

constexpr long long kTargetBytes = 1LL << 30;
constexpr double kTarget = 1.5;  // filter time / cat time

char g_path[PATH_MAX];
char g_journal[PATH_MAX];
char g_folder[PATH_MAX];

void remove_everything()
{
    if (g_journal[0])
        unlink(g_journal);
    if (g_path[0])
        unlink(g_path);
    if (g_folder[0])
        rmdir(g_folder);
    g_path[0] = g_journal[0] = g_folder[0] = '\0';
}

void on_signal(int sig)
{
    remove_everything();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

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

double cpu_ms(const struct rusage &r)
{
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// Processor time of this process so far, user and system, in ms.
double own_cpu_ms()
{
    struct rusage r;
    getrusage(RUSAGE_SELF, &r);
    return cpu_ms(r);
}

// Runs `cat path` with its output to /dev/null; wall time in ms, or -1,
// and its processor time in *cpu.
double time_cat(const char *path, double *cpu)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char cat[] = "cat";
    char *argv[] = {cat, const_cast<char *>(path), nullptr};
    double t0 = now_ms();
    pid_t pid;
    int rc = posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    double ms = now_ms() - t0;
    *cpu = cpu_ms(usage);
    return ms;
}

// Resident memory of this process, KiB (VmRSS of /proc/self/status).
long resident_kib()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

struct MemoryWatch {
    long start = 0, peak = 0;
};

void watch_memory(void *context, long long, long long)
{
    auto *m = static_cast<MemoryWatch *>(context);
    m->peak = std::max(m->peak, resident_kib());
}

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: quorvin-filter-bench [--dir DIR] [--reps N]\n"
                 "  --dir DIR  folder for the generated 1 GiB sonar file (default $TMPDIR or\n"
                 "             /tmp); it is deleted at exit\n"
                 "  --reps N   timed runs of each side (default 5)\n");
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dir = std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    int reps = 5;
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
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }

    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 1024;
    o.pings = (int)(kTargetBytes / sonar_record_size(o));
    const long long bytes = sonar_file_size(o);

    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0 ||
        (long long)fs.f_bavail * (long long)fs.f_frsize < bytes + (256LL << 20)) {
        std::fprintf(stderr, "quorvin-filter-bench: %s lacks room for a %lld MB file\n",
                     dir.c_str(), bytes >> 20);
        return 1;
    }
    std::string folder = dir + "/quorvin-filter-bench-XXXXXX";
    if (folder.size() + 16 >= sizeof g_folder || mkdtemp(&folder[0]) == nullptr) {
        std::fprintf(stderr, "quorvin-filter-bench: cannot make a folder in %s\n", dir.c_str());
        return 1;
    }
    std::memcpy(g_folder, folder.c_str(), folder.size() + 1);
    std::string path = folder + "/talven-1024";
    std::memcpy(g_path, path.c_str(), path.size() + 1);
    const std::string journal = journal_beside(path);
    std::memcpy(g_journal, journal.c_str(), journal.size() + 1);
    std::atexit(remove_everything);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);

    std::fprintf(stderr, "quorvin-filter-bench: writing %s (%lld MB, %d pings) ...\n",
                 path.c_str(), bytes >> 20, o.pings);
    std::string err;
    if (write_sonar_file(path.c_str(), o, &err) != 0) {
        std::fprintf(stderr, "quorvin-filter-bench: %s\n", err.c_str());
        return 1;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "quorvin-filter-bench: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    // Whatever the writer left dirty goes to the disk first, so that the
    // timed fsync covers only the filter's pages. The file is then dropped
    // from the page cache and read back in by the first cat, so that the
    // cache holds it as it holds a survey file read from the disk (in the
    // large folios of read-ahead) rather than as the writer left it.
    fsync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);

    FilterGeometry g{0, sonar_record_size(o), TALVEN_HEADER_SIZE, o.samples, 8};
    FilterParams p{5, 5, o.samples / 2, 3};
    std::vector<double> cat, filter, sync, catCpu, filterCpu;
    double cpu = 0;
    long long changed = 0;
    auto run_filter = [&](FilterProgress progress, void *context) {
        double c0 = own_cpu_ms();
        double t0 = now_ms();
        FilterOutcome out = filter_file(fd, g, p, progress, context, FilterSync::Caller);
        double t1 = now_ms();
        cpu = own_cpu_ms() - c0;
        if (out.status != FilterStatus::Done || out.pingsChanged != o.pings - p.height) {
            std::fprintf(stderr, "quorvin-filter-bench: the filter did not run through: %s\n",
                         filter_outcome_message(out).c_str());
            return -1.0;
        }
        changed = out.pingsChanged;
        return t1 - t0;
    };
    auto run_sync = [&]() {
        double t0 = now_ms();
        int rc = fsync(fd);
        double t1 = now_ms();
        return rc == 0 ? t1 - t0 : -1.0;
    };

    std::fprintf(stderr, "quorvin-filter-bench: timing, %d runs of each ...\n", reps);
    bool ok = time_cat(path.c_str(), &cpu) >= 0 && run_filter(nullptr, nullptr) >= 0 &&
              run_sync() >= 0;
    for (int run = 0; ok && run < reps; run++) {
        for (int side = 0; ok && side < 2; side++) {
            if ((side == 0) == (run % 2 == 0)) {
                double ms = time_cat(path.c_str(), &cpu);
                ok = ms >= 0;
                cat.push_back(ms);
                catCpu.push_back(cpu);
            } else {
                double ms = run_filter(nullptr, nullptr);
                filterCpu.push_back(cpu);
                double s = ms >= 0 ? run_sync() : -1;
                ok = ms >= 0 && s >= 0;
                filter.push_back(ms);
                sync.push_back(s);
            }
        }
    }
    double positioned = -1;
    if (ok) {
        filter_view_files(false);
        positioned = run_filter(nullptr, nullptr);
        filter_view_files(true);
        ok = positioned >= 0 && run_sync() >= 0;
    }
    // Journaled runs against plain runs with their fsync.
    std::vector<double> durable, journaled;
    long long journalBytes = 0;
    for (int run = 0; ok && run < reps; run++) {
        for (int side = 0; ok && side < 2; side++) {
            if ((side == 0) == (run % 2 == 0)) {
                double ms = run_filter(nullptr, nullptr);
                double s = ms >= 0 ? run_sync() : -1;
                ok = ms >= 0 && s >= 0;
                durable.push_back(ms + s);
            } else {
                unlink(journal.c_str());
                JournalNote note;
                double t0 = now_ms();
                FilterOutcome out = journaled_filter_file(path, fd, g, p, nullptr, nullptr, &note);
                double t1 = now_ms();
                ok = out.status == FilterStatus::Done && note.journaled;
                if (!ok)
                    std::fprintf(stderr, "quorvin-filter-bench: the journaled run failed: %s\n",
                                 journaled_filter_message(out, note).c_str());
                struct stat st;
                journalBytes = stat(journal.c_str(), &st) == 0 ? (long long)st.st_size : -1;
                journaled.push_back(t1 - t0);
            }
        }
    }
    unlink(journal.c_str());
    MemoryWatch mem;
    if (ok) {
        mem.start = mem.peak = resident_kib();
        ok = run_filter(watch_memory, &mem) >= 0 && run_sync() >= 0;
    }
    close(fd);
    if (!ok) {
        std::fprintf(stderr, "quorvin-filter-bench: a run failed\n");
        return 1;
    }

    double c = median(cat), f = median(filter);
    std::printf("\nFeature removal over a %lld-byte TALVEN file (%d pings of 1024 samples), "
                "W = %d, H = %d, R = %d;\npage cache warm; ms, median of %d runs, best in "
                "brackets; processor time is user + system.\n",
                bytes, o.pings, p.width, p.height, p.pixReplace, reps);
    std::printf("  %-24s %18s %18s\n", "", "elapsed", "processor");
    std::printf("  %-24s %9.1f (%6.1f) %9.1f (%6.1f)\n", "cat > /dev/null", c, best(cat),
                median(catCpu), best(catCpu));
    std::printf("  %-24s %9.1f (%6.1f) %9.1f (%6.1f)   %lld pings changed\n",
                "filter, without fsync", f, best(filter), median(filterCpu), best(filterCpu),
                changed);
    std::printf("  %-24s %9.1f (%6.1f)\n", "final fsync", median(sync), best(sync));
    std::printf("  %-24s %9.1f (1 run)\n", "filter, a pwrite a ping", positioned);
    std::printf("  ratio filter / cat, elapsed %.2f, processor %.2f; target %.2f elapsed: %s\n",
                f / c, median(filterCpu) / median(catCpu), kTarget,
                f / c <= kTarget ? "PASS" : "MISS");
    std::printf("  %-24s %9.1f (%6.1f)\n", "filter + fsync", median(durable), best(durable));
    std::printf("  %-24s %9.1f (%6.1f)   journal of %lld bytes, %.2f per changed byte\n",
                "journaled, all synced", median(journaled), best(journaled), journalBytes,
                (double)journalBytes / (double)(changed * p.pixReplace));
    std::printf("  journaling costs %.0f ms over filter + fsync (x %.2f); journaled / cat %.2f\n",
                median(journaled) - median(durable), median(journaled) / median(durable),
                median(journaled) / c);
    std::printf("  resident memory: %ld KiB before a run, %ld KiB at most during it (+%ld)\n",
                mem.start, mem.peak, mem.peak - mem.start);
    return 0;
}
