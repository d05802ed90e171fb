// Storing the filter's replaced runs into the sonar file, without the
// toolkit: through a writable view of the file's pages where one can be
// had, else with positioned writes.
#include "features/runStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "features/filterView.h"

namespace filter_view {
bool storeThroughView = true;
}  // namespace filter_view

namespace {

// Runs with one positioned write per ping; see replace_sample_runs.
long long write_runs(int fd, const FilterGeometry &g, long long firstPing, long long pings,
                     int firstSample, int length, const unsigned char *values, int *error)
{
    std::vector<unsigned char> run((size_t)length);
    const long long first = g.fileHeaderSize + (long long)g.headsize + firstSample;
    for (long long i = 0; i < pings; i++) {
        std::memset(run.data(), values[i], run.size());
        off_t at = (off_t)(first + (firstPing + i) * (long long)g.scansize);
        size_t done = 0;
        while (done < run.size()) {
            ssize_t n = pwrite(fd, run.data() + done, run.size() - done, at + (off_t)done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *error = n < 0 ? errno : ENOSPC;
                return i;
            }
            done += (size_t)n;
        }
    }
    return pings;
}

}  // namespace

namespace filter_view {

View view;
bool runHoldsView = false;

void drop_view()
{
    if (view.base != nullptr)
        munmap(view.base, (size_t)(view.end - view.start));
    view = View{};
}

namespace {

// The file's size rounded up to whole pages: what a view of all of it
// covers. -1 when fd is not a regular file.
long long mappable_size(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const long long page = sysconf(_SC_PAGESIZE);
    return ((long long)st.st_size + page - 1) / page * page;
}

}  // namespace

unsigned char *view_at(int fd, long long from, long long to)
{
    if (view.base != nullptr && view.fd == fd && from >= view.start && to <= view.end)
        return view.base + (from - view.start);
    if (runHoldsView && view.base != nullptr)
        return nullptr;
    drop_view();
    const long long limit = mappable_size(fd);
    if (limit < 0)
        return nullptr;
    const long long start = from / kViewAlign * kViewAlign;
    const long long wanted = std::max(to, start + kViewBytes);
    const long long end =
        std::max(to, std::min((wanted + kViewAlign - 1) / kViewAlign * kViewAlign, limit));
    void *base = mmap(nullptr, (size_t)(end - start), PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                      (off_t)start);
    if (base == MAP_FAILED)
        return nullptr;
    view = View{fd, start, end, static_cast<unsigned char *>(base)};
    return view.base + (from - start);
}

thread_local sigjmp_buf viewFault;
thread_local volatile sig_atomic_t viewGuarded = 0;

namespace {

void on_view_fault(int sig)
{
    if (viewGuarded)
        siglongjmp(viewFault, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

FaultGuard::FaultGuard()
{
    struct sigaction guard {};
    guard.sa_handler = on_view_fault;
    sigemptyset(&guard.sa_mask);
    sigaction(SIGBUS, &guard, &before);
}

FaultGuard::~FaultGuard()
{
    sigaction(SIGBUS, &before, nullptr);
}

}  // namespace filter_view

namespace {

using namespace filter_view;

// Runs stored through the view: only the run bytes are stored, and the
// kernel sees a fault per folio instead of a call per ping. Returns the
// pings stored whole, or -1 when no view could be made (nothing stored).
long long store_runs(int fd, const FilterGeometry &g, long long firstPing, long long pings,
                     int firstSample, int length, const unsigned char *values, int *error)
{
    const long long scan = g.scansize;
    const long long first = g.fileHeaderSize + (long long)g.headsize + firstSample + firstPing * scan;
    const long long end = first + (pings - 1) * scan + length;
    unsigned char *base = view_at(fd, first, end);
    if (base == nullptr)
        return -1;
    FaultGuard guard;
    volatile long long done = 0;
    if (sigsetjmp(viewFault, 1) == 0) {
        viewGuarded = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        for (long long i = 0; i < pings; i++) {
            std::memset(base + i * scan, values[i], (size_t)length);
            done = i + 1;
        }
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        *error = EIO;
    }
    viewGuarded = 0;
    // Another program may have cut the file short since the view was made:
    // stores past its new end on the page that holds it raise no fault,
    // but never reach the file. Only runs that lie wholly in the file
    // count as stored.
    struct stat st;
    long long stored = done;
    if (fstat(fd, &st) == 0)
        while (stored > 0 && first + (stored - 1) * scan + length > (long long)st.st_size)
            stored--;
    if (stored < done && *error == 0)
        *error = EIO;
    done = stored;
    if (!runHoldsView)
        drop_view();
    return done;
}

}  // namespace

void filter_view_files(bool on)
{
    storeThroughView = on;
}

namespace {
const FilterChangeHook *changeHook = nullptr;
}  // namespace

void filter_set_change_hook(const FilterChangeHook *hook)
{
    changeHook = hook;
}

long long replace_sample_runs(int fd, const FilterGeometry &g, long long firstPing,
                              long long pings, int firstSample, int length,
                              const unsigned char *values, int *error)
{
    *error = 0;
    if (length <= 0 || pings <= 0)
        return 0;
    const FilterChangeHook *hook = changeHook;
    if (hook && !hook->before(hook->context, g, firstPing, pings, firstSample, length, values, error))
        return 0;
    long long done = -1;
    if (storeThroughView)
        done = store_runs(fd, g, firstPing, pings, firstSample, length, values, error);
    if (done < 0)
        done = write_runs(fd, g, firstPing, pings, firstSample, length, values, error);
    if (hook)
        hook->after(hook->context, g, firstPing, done, done < pings, firstSample, length, values);
    return done;
}
