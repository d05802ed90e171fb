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
// The filter reads the samples and stores its runs through a writable view
// of the file, with a second thread finding the medians of every other
// chunk of pings; one more run (untimed against cat) reads through a buffer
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
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "bench/benchutil.h"
#include "features/filter.h"
#include "undo/journal.h"
#include "undo/journaled.h"
#include "shell/quorvin.h"
#include "tools/mkfile/sonarwriter.h"

namespace {

constexpr long long kTargetBytes = 1LL << 30;
constexpr double kTarget = 1.5;  // filter time / cat time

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
    if (scratch::make(dir, "quorvin-filter-bench").empty()) {
        std::fprintf(stderr, "quorvin-filter-bench: cannot make a folder in %s\n", dir.c_str());
        return 1;
    }
    std::string path = scratch::file("talven-1024");
    // The journal of the journaled runs lies beside the file and goes with it.
    const std::string journal = scratch::file("talven-1024.undo");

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
    bool ok = time_cat(path, &cpu) >= 0 && run_filter(nullptr, nullptr) >= 0 &&
              run_sync() >= 0;
    for (int run = 0; ok && run < reps; run++) {
        for (int side = 0; ok && side < 2; side++) {
            if ((side == 0) == (run % 2 == 0)) {
                double ms = time_cat(path, &cpu);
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
