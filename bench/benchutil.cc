/*
 * Measures time, CPU use and memory for benchmarks, reads files to bring them into the page cache,
 * and keeps a scratch folder. warm_and_say rests on warm_page_cache, which reads the file through
 * read_exactly and then counts the pages still resident; the sample summaries all go through
 * spread. The scratch functions share one process-wide folder and a table of file paths, so make
 * has to succeed before file can give a useful path. What the table remembers is removed at exit
 * or on a handled signal.
 */
#include "bench/benchutil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

double now_ms()
{
    using namespace std::chrono;
    // The steady clock has an arbitrary start, so only the difference of two readings means
    // anything; setting the system time does not disturb it.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

namespace {
double cpu_ms(const struct rusage &r)
{
    // User and system time together: 1 s and 500000 us give 1000 + 500 = 1500 ms.
    return (double)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
           (double)(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}
}  // namespace

double own_cpu_ms()
{
    struct rusage r;
    getrusage(RUSAGE_SELF, &r);
    return cpu_ms(r);
}

Spread spread(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    s.min = v.front();
    s.max = v.back();
    // An even count averages the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return s;
}

double median(const std::vector<double> &v) { return spread(v).median; }

double best(const std::vector<double> &v) { return spread(v).min; }

std::string spread_text(const std::vector<double> &v)
{
    Spread s = spread(v);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f/%.2f/%.2f", s.min, s.median, s.max);
    return buf;
}

// Each chunk overwrites the last in buf, so this serves for the reading itself, not for the data.
// The chunk must be above 0: a read of 0 bytes counts as failure, as does a file that ends early.
bool read_exactly(int fd, off_t offset, long long bytes, unsigned char *buf, size_t chunk)
{
    while (bytes > 0) {
        size_t want = (size_t)std::min<long long>(bytes, (long long)chunk);
        ssize_t n = pread(fd, buf, want, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes -= n;
        offset += n;
    }
    return true;
}

// Unlike read_exactly this keeps the data: a short read goes on at `done`, so buf must hold all
// `bytes`.
bool pread_all(int fd, unsigned char *buf, size_t bytes, off_t offset)
{
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = pread(fd, buf + done, bytes - done, offset + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

long long file_size(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
}

// Returns the resident share from 0 to 1, or -1 when the file is empty or cannot be opened, read,
// mapped or queried.
double warm_page_cache(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    long long size = file_size(fd);
    std::vector<unsigned char> buf(1 << 20);
    double share = -1;
    if (size > 0 && read_exactly(fd, 0, size, buf.data(), buf.size())) {
        long page = sysconf(_SC_PAGESIZE);
        // Rounded up, since mincore writes one byte for a partial last page too: 4097 bytes in
        // 4096-byte pages need 2.
        size_t pages = (size_t)((size + page - 1) / page);
        std::vector<unsigned char> in(pages);
        void *map = mmap(nullptr, (size_t)size, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            if (mincore(map, (size_t)size, in.data()) == 0) {
                size_t resident = 0;
                // Only the lowest bit tells residency; the others are reserved.
                for (unsigned char c : in)
                    resident += c & 1;
                share = (double)resident / (double)pages;
            }
            munmap(map, (size_t)size);
        }
    }
    close(fd);
    return share;
}

void warm_and_say(const std::string &path, const char *name)
{
    double resident = warm_page_cache(path);
    if (resident >= 0 && resident < 0.999)
        std::fprintf(stderr, "  note: only %.1f%% of %s stayed in the page cache\n",
                     100 * resident, name);
}

double time_cat(const std::string &path, double *cpu)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char cat[] = "cat";
    std::vector<char> p(path.begin(), path.end());
    p.push_back('\0');
    char *argv[] = {cat, p.data(), nullptr};
    pid_t pid;
    // The clock starts before the spawn, so the result includes starting the process.
    double t0 = now_ms();
    int rc = posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this child alone; a signal arriving meanwhile only restarts the
    // wait.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    double t1 = now_ms();
    if (cpu != nullptr)
        *cpu = cpu_ms(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t1 - t0 : -1;
}

long resident_kib()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

std::string default_bench_dir()
{
    const char *t = std::getenv("TMPDIR");
    return t != nullptr && *t ? t : "/tmp";
}

namespace scratch {
namespace {

// Plain arrays, so that the signal handler removes them without touching
// the heap.
constexpr int kMaxFiles = 16;
// An empty string marks a free slot; static storage starts out zeroed, so all are free at first.
char files[kMaxFiles][PATH_MAX];
char folder[PATH_MAX];

void on_signal(int sig)
{
    remove_all();
    // With the default action restored, the raised signal ends the process as that signal would,
    // so the parent sees the true cause. Such a death skips atexit, hence the removal above.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

std::string make(const std::string &dir, const char *prefix)
{
    std::string path = dir + "/" + prefix + "-XXXXXX";
    // Equal length is refused too, as the terminating NUL needs a place in `folder`.
    if (path.size() >= sizeof folder) {
        errno = ENAMETOOLONG;
        return "";
    }
    if (mkdtemp(&path[0]) == nullptr)
        return "";
    std::memcpy(folder, path.c_str(), path.size() + 1);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);
    std::atexit(remove_all);
    return path;
}

// Only names and remembers the path; creating the file is left to the caller.
std::string file(const char *name)
{
    std::string path = std::string(folder) + "/" + name;
    for (auto &f : files)
        if (!f[0] && path.size() < sizeof f) {
            std::memcpy(f, path.c_str(), path.size() + 1);
            return path;
        }
    return path;  // not remembered: more files than slots
}

void remove(const std::string &path)
{
    for (auto &f : files)
        if (f[0] && path == f) {
            unlink(f);
            f[0] = '\0';
        }
}

void remove_all()
{
    for (auto &f : files)
        if (f[0]) {
            unlink(f);
            f[0] = '\0';
        }
    // The files go first because rmdir takes only an empty folder. Clearing each entry makes a
    // second call do nothing.
    if (folder[0]) {
        rmdir(folder);
        folder[0] = '\0';
    }
}

}  // namespace scratch
