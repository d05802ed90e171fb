// Feature removal over the whole sonar file, without the toolkit.
#include "features/filter.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

unsigned char c_median(unsigned char *v, int n)
{
    for (int gap = n / 2; gap > 0; gap /= 2)
        for (int i = gap; i < n; i++)
            for (int j = i - gap; j >= 0 && v[j] > v[j + gap]; j -= gap)
                std::swap(v[j], v[j + gap]);
    return v[n / 2];
}

const char *filter_size_problem(const FilterGeometry &g, int width, int height, int pixReplace)
{
    if (g.bitsPerPixel == 16)
        return FILTER_MSG_16_BIT;
    if (g.bitsPerPixel != 8)
        return "Feature removal works on 8-bit samples only: read a screen of the file first.";
    if (g.scansize <= 0 || g.datasize <= 0 || g.headsize < 0 || g.fileHeaderSize < 0 ||
        (long long)g.headsize + g.datasize > g.scansize)
        return "The file's record sizes do not leave room for its samples: nothing can be "
               "filtered.";
    if (width < 2)
        return "The filter width must be at least 2 samples.";
    if (height < 1)
        return "The filter height must be at least 1 ping.";
    if (pixReplace < 1)
        return "The number of pixels to replace must be at least 1.";
    if (width > g.datasize)
        return "The filter width is wider than a ping's samples.";
    if (pixReplace > g.datasize)
        return "The number of pixels to replace is larger than a ping's samples.";
    if ((long long)width * height > FILTER_MAX_WINDOW)
        return "The filter window is too large: width times height must not exceed 16777216.";
    return nullptr;
}

const char *filter_problem(const FilterGeometry &g, const FilterParams &p)
{
    if (const char *problem = filter_size_problem(g, p.width, p.height, p.pixReplace))
        return problem;
    if (p.pixelLocation < 0 || p.pixelLocation >= g.datasize)
        return "The picked position is outside the sonar data: pick a column inside the "
               "data band.";
    // Window columns f to f + W - 1 and the run s to s + R - 1 must both lie
    // within samples 0 to datasize - 1, or the filter would read or write
    // the per-ping header or the next record.
    long long f = (long long)p.pixelLocation - (p.pixReplace - 1) / 2;
    long long s = (long long)p.pixelLocation - p.pixReplace / 2;
    if (s < 0 || s + p.pixReplace > g.datasize)
        return "The pixels to replace reach past the edge of the sonar data: pick further "
               "in or replace fewer pixels.";
    if (f < 0 || f + p.width > g.datasize)
        return "The filter window reaches past the edge of the sonar data: pick further in "
               "or make the window narrower.";
    return nullptr;
}

bool parse_filter_number(const char *text, int *value)
{
    if (text == nullptr)
        return false;
    while (*text == ' ' || *text == '\t')
        text++;
    if (*text == '\0')
        return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < -2147483647L - 1 || v > 2147483647L)
        return false;
    while (*end == ' ' || *end == '\t')
        end++;
    if (*end != '\0')
        return false;
    *value = (int)v;
    return true;
}

namespace {

// Whether runs are stored through a writable view of the file's pages
// (the default) or written with one pwrite per ping.
bool storeThroughView = true;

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

// Views of the file start and end on 2 MiB boundaries (the largest folios
// the page cache keeps on x86-64), so that the kernel can map the cache's
// large folios whole rather than fault on every 4 KiB page, and cover at
// least kViewBytes.
constexpr long long kViewAlign = 2LL << 20;
constexpr long long kViewBytes = 8LL << 20;

// The writable shared view of the file the filter works through. A run of
// filter_file keeps it from block to block (its reads and the stores of
// replace_sample_runs then share one view) and lets it go at its end.
struct View {
    int fd = -1;
    long long start = 0, end = 0;  // file bytes covered
    unsigned char *base = nullptr; // byte `start`
};
View view;
bool runHoldsView = false;

// Maps file bytes start to end - 1 of fd writable and shared; NULL when it
// cannot. With `populate`, the kernel makes every page of the view
// writable in one pass (it would otherwise fault on each one as it is
// first read and again as it is first written); their bytes do not change.
unsigned char *map_view(int fd, long long start, long long end, bool populate)
{
    void *p = mmap(nullptr, (size_t)(end - start), PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                   (off_t)start);
    if (p == MAP_FAILED)
        return nullptr;
#ifdef MADV_POPULATE_WRITE
    // Only a hint: a kernel without it, or a page it cannot have, leaves
    // the faults to the first touch, where a page that cannot be had
    // raises the guarded SIGBUS.
    if (populate)
        madvise(p, (size_t)(end - start), MADV_POPULATE_WRITE);
#else
    (void)populate;
#endif
    return static_cast<unsigned char *>(p);
}

// Making a view writable and letting it go again costs the kernel about as
// much as the filter's own work over it: the file system walks the
// bookkeeping of every 4 KiB block of it when its pages are made writable,
// and again when they are let go dirty. So while the filter works through
// one view, a helper thread makes the next (maps it, has its pages made
// writable) and lets go of the ones the filter is done with. The helper
// makes only system calls and never touches the file's bytes: a page that
// cannot be had still faults in the filter's own thread, under its guard.
class ViewMaker {
public:
    ViewMaker() = default;
    ViewMaker(const ViewMaker &) = delete;
    ViewMaker &operator=(const ViewMaker &) = delete;
    ~ViewMaker() { stop(); }

    // False when no thread can be had; the views are then made in place.
    bool start()
    {
        try {
            helper = std::thread(&ViewMaker::work, this);
        } catch (...) {
            return false;
        }
        return true;
    }

    // Lets go of the view asked for and not taken, then of the views handed
    // to let_go, and waits for the helper to end.
    void stop()
    {
        if (!helper.joinable())
            return;
        {
            std::unique_lock<std::mutex> hold(lock);
            withdraw(hold);
            quit = true;
        }
        wake.notify_all();
        helper.join();
    }

    // Has the helper make the view of bytes start to end - 1 of fd, in
    // place of one asked for earlier and not taken.
    void ask(int fd, long long start, long long end, bool populate)
    {
        {
            std::unique_lock<std::mutex> hold(lock);
            withdraw(hold);
            next = Ask{fd, start, end, populate, true, false, nullptr};
        }
        wake.notify_all();
    }

    // The view asked for when it is of bytes start to end - 1 of fd, once
    // it has been made (waiting for it); NULL when another was asked for,
    // none, or it could not be made.
    unsigned char *take(int fd, long long start, long long end)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!next.asked || next.fd != fd || next.start != start || next.end != end) {
            withdraw(hold);
            return nullptr;
        }
        made.wait(hold, [&] { return next.ready; });
        unsigned char *base = next.base;
        next = Ask{};
        return base;
    }

    // Has the helper unmap a view the filter is done with.
    void let_go(unsigned char *base, size_t length)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            unmaps.emplace_back(base, length);
        }
        wake.notify_all();
    }

private:
    struct Ask {
        int fd = -1;
        long long start = 0, end = 0;
        bool populate = false;
        bool asked = false;  // a view is wanted
        bool ready = false;  // and made (base NULL when it could not be)
        unsigned char *base = nullptr;
    };

    // Forgets the view asked for: made, it is let go; being made, the
    // helper lets it go when it sees that it is no longer wanted.
    void withdraw(std::unique_lock<std::mutex> &)
    {
        if (next.asked && next.ready && next.base != nullptr)
            unmaps.emplace_back(next.base, (size_t)(next.end - next.start));
        next = Ask{};
    }

    void work()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [&] { return quit || (next.asked && !next.ready) || !unmaps.empty(); });
            if (next.asked && !next.ready) {
                const Ask a = next;
                hold.unlock();
                unsigned char *base = map_view(a.fd, a.start, a.end, a.populate);
                hold.lock();
                if (next.asked && !next.ready && next.fd == a.fd && next.start == a.start &&
                    next.end == a.end) {
                    next.base = base;
                    next.ready = true;
                    made.notify_all();
                } else if (base != nullptr) {
                    unmaps.emplace_back(base, (size_t)(a.end - a.start));
                }
            } else if (!unmaps.empty()) {
                const std::pair<unsigned char *, size_t> u = unmaps.back();
                unmaps.pop_back();
                hold.unlock();
                munmap(u.first, u.second);
                hold.lock();
            } else if (quit) {
                return;
            }
        }
    }

    std::thread helper;
    std::mutex lock;
    std::condition_variable wake, made;
    bool quit = false;
    Ask next;
    std::vector<std::pair<unsigned char *, size_t>> unmaps;
};

// The helper of the run under way, if it has one.
ViewMaker *viewMaker = nullptr;

void drop_view()
{
    if (view.base != nullptr) {
        if (viewMaker != nullptr)
            viewMaker->let_go(view.base, (size_t)(view.end - view.start));
        else
            munmap(view.base, (size_t)(view.end - view.start));
    }
    view = View{};
}

// The file bytes *start to *end - 1 of the view to make so that it covers
// bytes from to to - 1 of fd; false when fd is not a regular file.
bool view_span(int fd, long long from, long long to, long long *start, long long *end)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const long long page = sysconf(_SC_PAGESIZE);
    const long long limit = ((long long)st.st_size + page - 1) / page * page;
    *start = from / kViewAlign * kViewAlign;
    const long long wanted = std::max(to, *start + kViewBytes);
    *end = std::max(to, std::min((wanted + kViewAlign - 1) / kViewAlign * kViewAlign, limit));
    return true;
}

// Byte `from` of fd's file in the view, made anew (or taken from the
// helper, when it made this one) when the present one does not cover
// bytes from to to - 1. NULL when fd is not a regular file or cannot be
// mapped.
unsigned char *view_at(int fd, long long from, long long to, bool populate)
{
    if (view.base != nullptr && view.fd == fd && from >= view.start && to <= view.end)
        return view.base + (from - view.start);
    long long start, end;
    if (!view_span(fd, from, to, &start, &end)) {
        drop_view();
        return nullptr;
    }
    unsigned char *base = viewMaker != nullptr ? viewMaker->take(fd, start, end) : nullptr;
    drop_view();
    if (base == nullptr)
        base = map_view(fd, start, end, populate);
    if (base == nullptr)
        return nullptr;
    view = View{fd, start, end, base};
    return view.base + (from - start);
}

// Touching a page of the view raises SIGBUS when the page cannot be had:
// the file was cut short by another program, the disk failed, or it has
// no room for a block that was a hole. The access jumps back then.
sigjmp_buf viewFault;
volatile sig_atomic_t viewGuarded = 0;

void on_view_fault(int sig)
{
    if (viewGuarded)
        siglongjmp(viewFault, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Puts the handler in place for its lifetime; whatever handled SIGBUS
// before (the screen reader's guard) gets it back afterwards.
struct FaultGuard {
    struct sigaction before {};
    FaultGuard()
    {
        struct sigaction guard {};
        guard.sa_handler = on_view_fault;
        sigemptyset(&guard.sa_mask);
        sigaction(SIGBUS, &guard, &before);
    }
    ~FaultGuard() { sigaction(SIGBUS, &before, nullptr); }
};

// Runs stored through the view: only the run bytes are stored, and the
// kernel sees a fault per folio instead of a call per ping. Returns the
// pings stored whole, or -1 when no view could be made (nothing stored).
long long store_runs(int fd, const FilterGeometry &g, long long firstPing, long long pings,
                     int firstSample, int length, const unsigned char *values, int *error)
{
    const long long scan = g.scansize;
    const long long first = g.fileHeaderSize + (long long)g.headsize + firstSample + firstPing * scan;
    const long long end = first + (pings - 1) * scan + length;
    unsigned char *base = view_at(fd, first, end, false);
    if (base == nullptr)
        return -1;
    FaultGuard guard;
    volatile long long done = 0;
    if (sigsetjmp(viewFault, 1) == 0) {
        viewGuarded = 1;
        for (long long i = 0; i < pings; i++) {
            std::memset(base + i * scan, values[i], (size_t)length);
            done = i + 1;
        }
    } else {
        *error = EIO;
    }
    viewGuarded = 0;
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

namespace {

// Bytes read per block when reading through a buffer: large enough that
// the cost of a call vanishes, small enough that the buffer stays in the
// processor's cache.
constexpr long long kBlockBytes = 256 << 10;
// Pings' worth of bytes whose runs are written in one go, and taken per
// block through a view.
constexpr long long kWriteBytes = 8 << 20;

// Reads `count` bytes at `at`, going on after short reads. Returns the
// bytes read: fewer at the end of the file; -1 on an error (errno set).
long long read_at(int fd, unsigned char *buf, long long count, long long at)
{
    long long done = 0;
    while (done < count) {
        ssize_t n = pread(fd, buf + done, (size_t)(count - done), (off_t)(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// The window's W x H samples as counts per value. Sliding down one ping
// takes one row out and one row in; the median is tracked as the value m
// with `below` samples under it, and moves only as far as the counts say.
struct SlidingMedian {
    int counts[256] = {};
    int m = 0;
    long long below = 0;  // samples of a value under m
    long long target;     // index of the median in sorted order: n / 2

    explicit SlidingMedian(long long n) : target(n / 2) {}

    // Counts a row of w samples taken from src, keeping a copy at row. The
    // centre column is the feature and is never read: its slot holds a
    // copy of the row's first column (the second when the centre is the
    // first).
    void add(unsigned char *row, const unsigned char *src, int w, int centre, int copied)
    {
        const unsigned char feature = src[copied];
        for (int j = 0; j < w; j++) {
            const unsigned char v = j == centre ? feature : src[j];
            row[j] = v;
            counts[v]++;
            below += v < m;
        }
    }
    void remove(const unsigned char *row, int w)
    {
        for (int j = 0; j < w; j++) {
            counts[row[j]]--;
            below -= row[j] < m;
        }
    }
    unsigned char median()
    {
        while (below > target)
            below -= counts[--m];
        while (below + counts[m] <= target)
            below += counts[m++];
        return (unsigned char)m;
    }
};

// How far ahead of the ping being taken its window bytes are asked for:
// about the pings taken while one line comes from memory, with room to
// spare (a few microseconds of work at 1024-sample pings).
constexpr long long kPrefetchPings = 24;

// The window sliding down the pings: takes the rows of consecutive pings
// and finds the median of every ping whose window is whole.
struct Slider {
    int W, H, centre, copied;
    long long scan;
    std::vector<unsigned char> ring;     // row n in slot n % H
    std::vector<unsigned char> medians;  // found and not yet written
    SlidingMedian window;
    long long nextRow = 0;   // next ping whose row is to be taken
    long long nextPing = 0;  // next ping whose median is to be found
    long long pending = 0;   // medians in `medians`
    size_t rowIn = 0;        // slot of row nextRow: nextRow % H
    size_t rowOut = 0;       // slot of row nextPing: nextPing % H

    Slider(int w, int h, long long scansize, size_t capacity)
        : W(w), H(h), centre((w - 1) / 2), copied((w - 1) / 2 == 0 ? 1 : 0), scan(scansize),
          ring((size_t)w * h), medians(capacity), window((long long)w * h)
    {
    }

    // Rows of `count` pings, the window's first column of each at src,
    // src + scan, ...
    void take(const unsigned char *src, long long count)
    {
        for (long long r = 0; r < count; r++, nextRow++, src += scan) {
            // Each ping's window is a few bytes in fresh cache lines (two
            // where it straddles a line's end): ask for them some pings
            // ahead so that they have come from memory by the time they are
            // taken. A prefetch never faults, past the view's end included.
            __builtin_prefetch(src + kPrefetchPings * scan);
            __builtin_prefetch(src + kPrefetchPings * scan + W - 1);
            window.add(ring.data() + rowIn * W, src, W, centre, copied);
            if (++rowIn == (size_t)H)
                rowIn = 0;
            if (nextRow - nextPing == H - 1) {
                medians[(size_t)pending++] = window.median();
                window.remove(ring.data() + rowOut * W, W);
                if (++rowOut == (size_t)H)
                    rowOut = 0;
                nextPing++;
            }
        }
    }
};

// Takes rows straight from the view; false when a page of it could not
// be read (the slider is then left part way through the block).
bool take_from_view(Slider &slider, const unsigned char *src, long long count)
{
    bool whole = false;
    if (sigsetjmp(viewFault, 1) == 0) {
        viewGuarded = 1;
        slider.take(src, count);
        whole = true;
    }
    viewGuarded = 0;
    return whole;
}

// Lets go of the view when a run ends, however it ends.
// With `ahead`, a helper makes the views ahead of the filter (when a
// thread can be had).
struct RunView {
    ViewMaker maker;
    RunView(bool on, bool ahead)
    {
        runHoldsView = on;
        if (on && ahead && maker.start())
            viewMaker = &maker;
    }
    ~RunView()
    {
        runHoldsView = false;
        drop_view();
        viewMaker = nullptr;
        maker.stop();
    }
};

}  // namespace

FilterOutcome filter_file(int fd, const FilterGeometry &g, const FilterParams &p,
                          FilterProgress progress, void *context, FilterSync sync)
{
    FilterOutcome out;
    if (const char *problem = filter_problem(g, p)) {
        out.status = FilterStatus::Refused;
        out.refusal = problem;
        return out;
    }
    int mode = fcntl(fd, F_GETFL);
    if (mode == -1 || (mode & O_ACCMODE) == O_RDONLY) {
        out.status = FilterStatus::Refused;
        out.refusal = FILTER_MSG_READ_ONLY;
        return out;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        out.status = FilterStatus::NoFileSize;
        out.error = errno;
        return out;
    }
    const long long size = st.st_size;
    const int W = p.width, H = p.height, R = p.pixReplace;
    const long long scan = g.scansize;
    const int f = p.pixelLocation - (R - 1) / 2;  // first window column
    const int s = p.pixelLocation - R / 2;        // first replaced sample
    // Byte of window column 0 in ping n.
    const long long col0 = g.fileHeaderSize + g.headsize + f;
    auto offset = [&](long long n) { return col0 + n * scan; };

    // Ping k is changed when sample f of ping k + H lies in the file.
    long long lastPing = size > col0 ? (size - 1 - col0) / scan : -1;
    long long pings = lastPing >= H ? lastPing - H + 1 : 0;
    out.pingsToChange = pings;
    if (pings == 0) {
        if (progress)
            progress(context, size, size);
        return out;  // nothing to change; nothing written, nothing to sync
    }

    // Rows of the window: pings 0 to pings + H - 2 are taken. Through a
    // view of the file, a block is as large as a write; through a buffer,
    // blocks are small and several are written in one go.
    const long long rows = pings + H - 1;
    const bool throughView = storeThroughView && S_ISREG(st.st_mode);
    const long long perWrite = std::max<long long>(1, kWriteBytes / scan);
    long long perBlock = throughView ? perWrite : std::max<long long>(1, kBlockBytes / scan);
    Slider slider(W, H, scan, (size_t)std::min(pings, perWrite + perBlock));
    std::vector<unsigned char> block;
    // A file of more than one block gets its views made ahead.
    RunView holding(throughView, throughView && rows > perBlock);
    FaultGuard guard;
    // Where the run of ping n starts, relative to its window's first column.
    const long long runShift = s - f;
    const long long rowBytes = std::max<long long>(W, runShift + R);
    // Where every page holds a run, every page of a view will be written:
    // the kernel may as well make them writable all at once.
    const bool populate = scan <= sysconf(_SC_PAGESIZE);

    long long written = 0;  // pings written
    auto flush = [&]() {
        int err = 0;
        long long done =
            replace_sample_runs(fd, g, written, slider.pending, s, R, slider.medians.data(), &err);
        written += done;
        slider.pending = 0;
        out.pingsChanged = written;
        if (err) {
            out.status = FilterStatus::WriteFailed;
            out.error = err;
            return false;
        }
        return true;
    };
    // A run that stops part way still makes what it changed durable, down
    // to a run written in part (its own failure is what the user is told).
    auto stopped = [&]() {
        if (sync == FilterSync::Durable)
            fsync(fd);
        return out;
    };
    auto fail_read = [&](int error) {
        out.status = FilterStatus::ReadFailed;
        out.error = error;
        out.pingsChanged = written;
        return stopped();
    };

    // The file bytes a view must cover for the block of rows from `first`,
    // while the runs from ping `nextPing` on are still to be written: the
    // block's rows and, unless they lie far behind, those runs, so that
    // storing them finds the same view.
    auto view_wanted = [&](long long first, long long nextPing, long long *from, long long *to) {
        const long long count = std::min(perBlock, rows - first);
        *from = offset(first);
        const long long runFrom = offset(nextPing) + runShift;
        if (*from - runFrom <= kViewBytes)
            *from = runFrom;
        *to = offset(first + count - 1) + rowBytes;
    };

    bool viaView = throughView;
    while (slider.nextRow < rows) {
        const long long first = slider.nextRow;
        const long long count = std::min(perBlock, rows - first);
        const long long want = (count - 1) * scan + W;
        const unsigned char *src = nullptr;
        if (viaView) {
            long long from, to;
            view_wanted(first, slider.nextPing, &from, &to);
            unsigned char *p = view_at(fd, from, to, populate);
            if (p != nullptr) {
                src = p + (offset(first) - from);
            } else {
                viaView = false;  // no view to be had: read through a buffer
                perBlock = std::max<long long>(1, kBlockBytes / scan);
                continue;
            }
            // The next block's view is made while this one is worked
            // through; its first ping to change is the first whose window
            // is not yet whole.
            long long start, end;
            const long long after = first + count;
            if (viewMaker != nullptr && after < rows) {
                view_wanted(after, std::max<long long>(0, after - (H - 1)), &from, &to);
                if (view_span(fd, from, to, &start, &end))
                    viewMaker->ask(fd, start, end, populate);
            }
            // Every median found before this block has been written, so a
            // fault leaves nothing found and unwritten worth keeping.
            if (!take_from_view(slider, src, count))
                return fail_read(EIO);
        } else {
            block.resize((size_t)want);
            long long got = read_at(fd, block.data(), want, offset(first));
            if (got != want) {
                // The file cannot be read where it could be at the start:
                // it failed, or another program has cut it short since.
                // The medians found so far are written first.
                int readError = got < 0 ? errno : EIO;
                if (slider.pending > 0 && !flush())
                    return stopped();
                return fail_read(readError);
            }
            slider.take(block.data(), count);
        }
        bool last = slider.nextRow == rows;
        if ((viaView || slider.pending >= perWrite || last) && slider.pending > 0 && !flush())
            return stopped();
        if (progress)
            progress(context, slider.nextPing * scan, size);
    }

    if (sync == FilterSync::Durable && fsync(fd) != 0) {
        out.status = FilterStatus::SyncFailed;
        out.error = errno;
    }
    return out;
}

std::string filter_outcome_message(const FilterOutcome &o)
{
    char text[512];
    const char *why = o.error ? std::strerror(o.error) : "unknown error";
    switch (o.status) {
    case FilterStatus::Done:
        if (o.pingsToChange > 0)
            return "";
        return "No ping was changed: the file has too few pings for a window of this height.";
    case FilterStatus::Refused:
        return o.refusal ? o.refusal : "Feature removal was refused.";
    case FilterStatus::NoFileSize:
        std::snprintf(text, sizeof text,
                      "Cannot read the size of the sonar file (%s): nothing was changed.", why);
        return text;
    case FilterStatus::ReadFailed:
        std::snprintf(text, sizeof text,
                      "Reading the sonar file failed (%s). Feature removal stopped after "
                      "changing %lld of %lld pings.",
                      why, o.pingsChanged, o.pingsToChange);
        return text;
    case FilterStatus::WriteFailed:
        std::snprintf(text, sizeof text,
                      "Writing to the sonar file failed (%s). Feature removal stopped after "
                      "changing %lld of %lld pings.",
                      why, o.pingsChanged, o.pingsToChange);
        return text;
    case FilterStatus::SyncFailed:
        std::snprintf(text, sizeof text,
                      "All %lld pings were written, but saving them to disk failed (%s): the "
                      "changes may be lost.",
                      o.pingsChanged, why);
        return text;
    }
    return "";
}
