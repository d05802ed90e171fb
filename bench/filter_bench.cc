// quorvin-filter-bench: what feature removal over a whole file costs, on
// a file read in from the disk and on one just written.
//
// Writes a TALVEN file of about 1 GiB (1024 samples per ping) and measures
// feature removal (W = 5, H = 5, R = 3 at the middle of the ping) on a
// copy of it in two states of the page cache, the two ways a survey meets
// the viewer:
//
//   read in   the copy synced, dropped from the page cache and read back
//             with cat: the cache holds it in the large folios of
//             read-ahead, as a survey read from the disk;
//   written   the copy just made by `cp` (then synced): the cache holds it
//             as the writer left it, as a survey just copied onto the disk
//             and opened at once.
//
// In each state, alternating in one loop after an untimed run of each:
//
//   dd        `dd if=F of=F bs=8M conv=notrunc,fsync`: reading the whole
//             file, writing it back and syncing it, the yardstick of an
//             edit of every ping made durable (target: filter + fsync
//             within 1.2 of it, the journaled run within 1.3);
//   cat       `cat F > /dev/null`, the cost of merely reading the bytes;
//   filter    filter_file without its final fsync, then that fsync timed
//             on its own (it writes the changed pages to the disk, so it
//             measures the disk more than the program);
//   journaled the filter with the undo journal on, as the viewer runs it:
//             the old run bytes read ahead of the filter by the journal's
//             thread and synced a long stretch at a time, each stretch of
//             the survey written once its old bytes are durable, the new
//             ones behind, the edit committed after the survey is synced;
//             each starts a fresh journal.
//
// Each run works on the file the previous one left; the work is the same.
// A last, untimed run samples the process's resident memory at every
// progress call: it must not grow with the file.
//
// For timing from outside, one process a run (alternated with dd by a
// harness of one's own), two more ways to call it:
//
//   --prepare read-in|written FILE  makes FILE, the same 1 GiB survey, in
//             that state of the page cache (written: a copy made by cp
//             beside it, then renamed into place);
//   --once filter|journaled FILE    one run on FILE as the viewer makes it:
//             the filter with its fsync, or the journaled run (a fresh
//             journal FILE.undo, removed first); status 0 when it ran
//             through.
//
// for instance, a state at a time:
//   quorvin-filter-bench --prepare written /tmp/f.talven
//   then alternate  quorvin-filter-bench --once journaled /tmp/f.talven
//   with            dd if=/tmp/f.talven of=/tmp/f.talven bs=8M conv=notrunc,fsync
//
// A measurement, not a test: the exit status is 0 whatever the ratios, and
// 1 only when something could not be run.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/benchutil.h"
#include "features/filter.h"
#include "undo/journal.h"
#include "undo/journaled.h"
#include "shell/quorvin.h"
#include "tools/mkfile/sonarwriter.h"

extern char **environ;

namespace {

constexpr long long kTargetBytes = 1LL << 30;
constexpr double kTargetDurable = 1.2;    // filter + fsync / dd
constexpr double kTargetJournaled = 1.3;  // journaled / dd

struct MemoryWatch {
    long start = 0, peak = 0;
};

void watch_memory(void *context, long long, long long)
{
    auto *m = static_cast<MemoryWatch *>(context);
    m->peak = std::max(m->peak, resident_kib());
}

// Runs a command (its output to /dev/null) and returns its elapsed
// milliseconds, -1 when it could not be run or failed.
double time_command(std::vector<std::string> args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    double t0 = now_ms();
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    double t1 = now_ms();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t1 - t0 : -1;
}

bool sync_file(const std::string &path, bool drop)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    if (drop)
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    return ok;
}

// The figures of one cache state.
struct Figures {
    std::vector<double> dd, cat, filter, filterCpu, sync, durable, journaled;
    long long journalBytes = 0;
    long long changed = 0;
};

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: quorvin-filter-bench [--stretch MIB] [--dir DIR] [--reps N]\n"
                 "       quorvin-filter-bench --prepare read-in|written FILE\n"
                 "       quorvin-filter-bench [--stretch MIB] --once filter|journaled FILE\n"
                 "  --dir DIR  folder for the generated 1 GiB sonar file and its copy (default\n"
                 "             $TMPDIR or /tmp); they are deleted at exit\n"
                 "  --reps N   timed runs of each side in each state (default 5)\n"
                 "  --prepare  makes FILE (1 GiB) read in from the disk, or written by cp\n"
                 "  --once     one feature removal on FILE, with its fsync, or journaled\n"
                 "  --stretch MIB  (before the rest) the stretch the journal reads and syncs\n"
                 "             ahead of the filter, for trying other lengths (default 128)\n");
}

// The survey every run works on, and what is asked of the filter.
SonarFileOptions survey_options()
{
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 1024;
    o.pings = (int)(kTargetBytes / sonar_record_size(o));
    return o;
}
SurveyLayout survey_layout_of(const SonarFileOptions &o)
{
    return record_layout(FT_TALVEN, 0, sonar_record_size(o), TALVEN_HEADER_SIZE, o.samples, 8);
}
FilterParams survey_params(const SonarFileOptions &o)
{
    return FilterParams{5, 5, o.samples / 2, 3};
}

// Makes `path` in a state of the page cache: read in (written, synced,
// dropped from the cache and read back with cat) or written (a copy made
// with cp and synced, as a survey just copied onto the disk).
int prepare(const std::string &state, const std::string &path)
{
    const SonarFileOptions o = survey_options();
    const bool written = state == "written";
    if (!written && state != "read-in") {
        usage(stderr);
        return 2;
    }
    const std::string made = written ? path + ".master" : path;
    std::string err;
    bool ok = write_sonar_file(made.c_str(), o, &err) == 0 && sync_file(made, true);
    if (ok && written) {
        const std::string copy = path + ".copy";
        ok = time_command({"cp", made, copy}) >= 0 && sync_file(copy, false) &&
             rename(copy.c_str(), path.c_str()) == 0;
        unlink(made.c_str());
    } else if (ok) {
        ok = time_cat(path) >= 0;
    }
    if (!ok) {
        std::fprintf(stderr, "quorvin-filter-bench: cannot make %s%s%s\n", path.c_str(),
                     err.empty() ? "" : ": ", err.c_str());
        return 1;
    }
    return 0;
}

// One feature removal on `path`, as the viewer makes it.
int run_once(const std::string &what, const std::string &path)
{
    const SonarFileOptions o = survey_options();
    if (what != "filter" && what != "journaled") {
        usage(stderr);
        return 2;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "quorvin-filter-bench: cannot open %s\n", path.c_str());
        return 1;
    }
    FilterOutcome out;
    JournalNote note;
    note.journaled = true;
    if (what == "filter") {
        out = filter_file(fd, survey_layout_of(o), survey_params(o), nullptr, nullptr);
    } else {
        unlink((path + ".undo").c_str());
        out = journaled_filter_file(path, fd, survey_layout_of(o), survey_params(o), nullptr,
                                    nullptr, &note);
    }
    close(fd);
    if (out.status != FilterStatus::Done || !note.journaled) {
        std::fprintf(stderr, "quorvin-filter-bench: the run failed: %s\n",
                     journaled_filter_message(out, note).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dir = default_bench_dir();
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
        } else if (a == "--stretch" && i + 1 < argc) {
            journal_ahead_bytes = std::max(1LL, std::atoll(argv[++i])) << 20;
        } else if (a == "--prepare" && i + 2 < argc) {
            return prepare(argv[i + 1], argv[i + 2]);
        } else if (a == "--once" && i + 2 < argc) {
            return run_once(argv[i + 1], argv[i + 2]);
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }

    const SonarFileOptions o = survey_options();
    const long long bytes = sonar_file_size(o);

    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0 ||
        (long long)fs.f_bavail * (long long)fs.f_frsize < 2 * bytes + (256LL << 20)) {
        std::fprintf(stderr, "quorvin-filter-bench: %s lacks room for two %lld MB files\n",
                     dir.c_str(), bytes >> 20);
        return 1;
    }
    if (scratch::make(dir, "quorvin-filter-bench").empty()) {
        std::fprintf(stderr, "quorvin-filter-bench: cannot make a folder in %s\n", dir.c_str());
        return 1;
    }
    const std::string master = scratch::file("talven-1024.master");
    const std::string path = scratch::file("talven-1024");
    // The journal of the journaled runs lies beside the file and goes with it.
    const std::string journal = scratch::file("talven-1024.undo");

    std::fprintf(stderr, "quorvin-filter-bench: writing %s (%lld MB, %d pings) ...\n",
                 master.c_str(), bytes >> 20, o.pings);
    std::string err;
    if (write_sonar_file(master.c_str(), o, &err) != 0 || !sync_file(master, true)) {
        std::fprintf(stderr, "quorvin-filter-bench: %s\n",
                     err.empty() ? "cannot write the file" : err.c_str());
        return 1;
    }

    const SurveyLayout g = survey_layout_of(o);
    const FilterParams p = survey_params(o);
    const char *stateName[2] = {"read in (dropped, then cat)", "written (cp, then fsync)"};
    Figures figures[2];
    MemoryWatch mem;
    bool ok = true;
    for (int state = 0; ok && state < 2; state++) {
        Figures &f = figures[state];
        std::fprintf(stderr, "quorvin-filter-bench: %s, %d runs of each ...\n",
                     stateName[state], reps);
        // The copy, made anew for each state; whatever cp left dirty goes to
        // the disk first, so that the timed syncs cover only the runs' own
        // pages.
        unlink(path.c_str());
        ok = time_command({"cp", master, path}) >= 0 && sync_file(path, state == 0) &&
             (state == 1 || time_cat(path) >= 0);
        int fd = ok ? open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
        if (fd < 0) {
            std::fprintf(stderr, "quorvin-filter-bench: cannot make %s\n", path.c_str());
            return 1;
        }
        double cpu = 0;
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
            f.changed = out.pingsChanged;
            return t1 - t0;
        };
        auto run_sync = [&]() {
            double t0 = now_ms();
            int rc = fsync(fd);
            double t1 = now_ms();
            return rc == 0 ? t1 - t0 : -1.0;
        };
        auto run_dd = [&]() {
            return time_command({"dd", "if=" + path, "of=" + path, "bs=8M",
                                 "conv=notrunc,fsync", "status=none"});
        };
        auto run_journaled = [&]() {
            unlink(journal.c_str());
            JournalNote note;
            double t0 = now_ms();
            FilterOutcome out = journaled_filter_file(path, fd, g, p, nullptr, nullptr, &note);
            double t1 = now_ms();
            if (out.status != FilterStatus::Done || !note.journaled) {
                std::fprintf(stderr, "quorvin-filter-bench: the journaled run failed: %s\n",
                             journaled_filter_message(out, note).c_str());
                return -1.0;
            }
            struct stat st;
            f.journalBytes = stat(journal.c_str(), &st) == 0 ? (long long)st.st_size : -1;
            return t1 - t0;
        };
        // One untimed run of each, then the sides in turn, each run
        // starting one side further on.
        ok = run_dd() >= 0 && run_filter(nullptr, nullptr) >= 0 && run_sync() >= 0 &&
             run_journaled() >= 0;
        for (int run = 0; ok && run < reps; run++) {
            for (int k = 0; ok && k < 4; k++) {
                double ms;
                switch ((run + k) % 4) {
                case 0:
                    ms = run_dd();
                    f.dd.push_back(ms);
                    break;
                case 1:
                    ms = time_cat(path);
                    f.cat.push_back(ms);
                    break;
                case 2: {
                    ms = run_filter(nullptr, nullptr);
                    f.filterCpu.push_back(cpu);
                    double s = ms >= 0 ? run_sync() : -1;
                    f.filter.push_back(ms);
                    f.sync.push_back(s);
                    f.durable.push_back(ms + s);
                    ms = s >= 0 ? ms : -1;
                    break;
                }
                default:
                    ms = run_journaled();
                    f.journaled.push_back(ms);
                }
                ok = ms >= 0;
            }
        }
        if (ok && state == 1) {
            mem.start = mem.peak = resident_kib();
            ok = run_filter(watch_memory, &mem) >= 0 && run_sync() >= 0;
        }
        close(fd);
    }
    unlink(journal.c_str());
    if (!ok) {
        std::fprintf(stderr, "quorvin-filter-bench: a run failed\n");
        return 1;
    }

    std::printf("\nFeature removal over a %lld-byte TALVEN file (%d pings of 1024 samples), "
                "W = %d, H = %d, R = %d;\nms, median of %d runs, best in brackets.\n",
                bytes, o.pings, p.width, p.height, p.pixReplace, reps);
    for (int state = 0; state < 2; state++) {
        const Figures &f = figures[state];
        const double dd = median(f.dd);
        std::printf("\n Page cache: %s\n", stateName[state]);
        std::printf("  %-28s %9.1f (%6.1f)\n", "dd read, rewrite, fsync", dd, best(f.dd));
        std::printf("  %-28s %9.1f (%6.1f)\n", "cat > /dev/null", median(f.cat), best(f.cat));
        std::printf("  %-28s %9.1f (%6.1f)   processor %.1f; %lld pings changed\n",
                    "filter, without fsync", median(f.filter), best(f.filter),
                    median(f.filterCpu), f.changed);
        std::printf("  %-28s %9.1f (%6.1f)\n", "its fsync", median(f.sync), best(f.sync));
        std::printf("  %-28s %9.1f (%6.1f)\n", "filter + fsync", median(f.durable),
                    best(f.durable));
        std::printf("  %-28s %9.1f (%6.1f)   journal of %lld bytes\n", "journaled, all synced",
                    median(f.journaled), best(f.journaled), f.journalBytes);
        std::printf("  filter / cat %.2f; filter + fsync / dd %.2f (target %.1f: %s); "
                    "journaled / dd %.2f (target %.1f: %s)\n",
                    median(f.filter) / median(f.cat), median(f.durable) / dd, kTargetDurable,
                    median(f.durable) / dd <= kTargetDurable ? "PASS" : "MISS",
                    median(f.journaled) / dd, kTargetJournaled,
                    median(f.journaled) / dd <= kTargetJournaled ? "PASS" : "MISS");
    }
    std::printf("\n  resident memory: %ld KiB before a run, %ld KiB at most during it (+%ld)\n",
                mem.start, mem.peak, mem.peak - mem.start);
    return 0;
}
