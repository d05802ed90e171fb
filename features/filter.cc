// Feature removal over the whole sonar file, without the toolkit.
#include "features/filter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "features/filterView.h"

unsigned char c_median(unsigned char *v, int n)
{
    for (int gap = n / 2; gap > 0; gap /= 2)
        for (int i = gap; i < n; i++)
            for (int j = i - gap; j >= 0 && v[j] > v[j + gap]; j -= gap)
                std::swap(v[j], v[j + gap]);
    return v[n / 2];
}

namespace {

using namespace filter_view;

#ifdef MADV_POPULATE_WRITE
// Has the kernel make bytes from to to - 1 of the mapping at base writable
// in one pass (it would otherwise fault on each page as it is first read
// and again as it is first written); their bytes do not change. Only a
// hint: a kernel without it, or a page it cannot have, leaves the faults
// to the first touch, where a page that cannot be had raises the guarded
// SIGBUS.
void make_writable(unsigned char *base, long long from, long long to)
{
    if (to > from)
        madvise(base + from, (size_t)(to - from), MADV_POPULATE_WRITE);
}
#else
void make_writable(unsigned char *, long long, long long) {}
#endif

// Keeps the pages of a run's whole-file view that the filter works on
// writable, and only those. Making a stretch of pages writable, and
// letting them go dirty again, costs the kernel about as much as the
// filter's own work over it (the file system walks the bookkeeping of
// every 4 KiB block each time), so a helper thread makes the stretch ahead
// of the filter writable while the filter works, and lets go of the
// stretch behind it: the pages the run holds stay few whatever the file's
// size, and their bytes stay in the page cache. The helper makes only
// system calls and never touches the file's bytes: a page that cannot be
// had still faults in the filter's own thread, under its guard. Without a
// thread, the filter does the same itself.
class PageKeeper {
public:
    // The view of `size` bytes at base; `populate`: make pages writable
    // ahead (worth it when every page will be written).
    PageKeeper(unsigned char *base, long long size, bool populate)
        : base(base), size(size), populate(populate)
    {
        try {
            helper = std::thread(&PageKeeper::work, this);
        } catch (...) {
            // no thread to be had: the work is done in place
        }
    }
    PageKeeper(const PageKeeper &) = delete;
    PageKeeper &operator=(const PageKeeper &) = delete;
    // Waits for the helper to end; what it has not done is not needed.
    ~PageKeeper()
    {
        if (!helper.joinable())
            return;
        {
            std::lock_guard<std::mutex> hold(lock);
            quit = true;
        }
        wake.notify_all();
        helper.join();
    }

    // The filter is about to work on bytes below `need`, then on those
    // below `next`: waits until the first are writable and has the helper
    // go on with the others.
    void ahead(long long need, long long next)
    {
        if (!populate)
            return;
        need = round_up(need);
        next = std::max(need, round_up(next));
        if (!helper.joinable()) {
            if (made < need)
                make_writable(base, made, need);
            made = std::max(made, need);
            return;
        }
        std::unique_lock<std::mutex> hold(lock);
        wanted = std::max(wanted, next);
        wake.notify_all();
        done.wait(hold, [&] { return made >= need; });
    }

    // Whether a helper thread does the work (ahead may then be called
    // from more than one thread).
    bool threaded() const { return helper.joinable(); }

    // The filter is done with the bytes below `behind`.
    void behind(long long below)
    {
        below = below / kViewAlign * kViewAlign;
        if (!helper.joinable()) {
            if (dropped < below)
                let_go(dropped, below);
            dropped = std::max(dropped, below);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            drop = std::max(drop, below);
        }
        wake.notify_all();
    }

private:
    long long round_up(long long at) const
    {
        return std::min(size, (at + kViewAlign - 1) / kViewAlign * kViewAlign);
    }

    // Unmaps the pages of bytes from to to - 1 and keeps the range mapped:
    // a later touch maps them again. Their bytes, dirty or not, stay in the
    // page cache, as when a view is unmapped.
    void let_go(long long from, long long to)
    {
        madvise(base + from, (size_t)(to - from), MADV_DONTNEED);
    }

    void work()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [&] { return quit || made < wanted || dropped < drop; });
            if (quit)
                return;
            if (dropped < drop) {
                // Letting go comes first: were it left until nothing is
                // wanted ahead, a helper slower than the filter would never
                // get to it, and the pages held would grow with the file.
                const long long from = dropped, to = drop;
                hold.unlock();
                let_go(from, to);
                hold.lock();
                dropped = to;
            } else {
                // A step at a time, so that a filter waiting for the first
                // bytes gets them soon.
                const long long from = made, to = std::min(wanted, made + kViewAlign);
                hold.unlock();
                make_writable(base, from, to);
                hold.lock();
                made = to;
                done.notify_all();
            }
        }
    }

    unsigned char *const base;
    const long long size;
    const bool populate;
    std::thread helper;
    std::mutex lock;
    std::condition_variable wake, done;
    bool quit = false;
    long long wanted = 0;   // bytes below this to be made writable
    long long made = 0;     // bytes below this made writable
    long long drop = 0;     // bytes below this to be let go
    long long dropped = 0;  // bytes below this let go
};

}  // namespace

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
    std::vector<unsigned char> ring;     // H rows, taken in turn from slot 0 on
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

    // Starts afresh at `ping`: its row is the next to be taken, its median
    // the next to be found, and nothing is pending.
    void restart(long long ping)
    {
        window = SlidingMedian((long long)W * H);
        nextRow = nextPing = ping;
        pending = 0;
        rowIn = rowOut = 0;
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
    volatile bool whole = false;
    if (sigsetjmp(viewFault, 1) == 0) {
        viewGuarded = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slider.take(src, count);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        whole = true;
    }
    viewGuarded = 0;
    return whole;
}

// A run's view of the whole file, held for the run and let go at its end,
// however it ends; `keeper` looks after its pages. No view (base NULL)
// when the file cannot be mapped.
struct RunView {
    std::unique_ptr<PageKeeper> keeper;
    // `fileSize`: the size the run was planned for. The view covers it
    // even when the file has been cut short since: pages past the new end
    // then raise the guarded SIGBUS rather than lie outside the view.
    RunView(int fd, bool on, bool populate, long long fileSize)
    {
        runHoldsView = on;
        if (!on)
            return;
        const long long page = sysconf(_SC_PAGESIZE);
        const long long size = (fileSize + page - 1) / page * page;
        if (size <= 0 || view_at(fd, 0, size) == nullptr)
            return;
        keeper.reset(new PageKeeper(view.base, size, populate));
    }
    ~RunView()
    {
        keeper.reset();  // the helper is done with the view before it goes
        runHoldsView = false;
        drop_view();
    }
};

// Where the rows of a chunk of pings lie in the file, and how many pings
// a chunk has: what the filter and its scout share.
struct ChunkLayout {
    int fd;              // the file
    long long col0;      // byte of window column 0 in ping 0
    long long scan;      // bytes of one ping record
    long long rowBytes;  // bytes from a row's first column past its run and window
    long long pings;     // pings to change
    long long perChunk;  // pings per chunk
    int H;

    long long offset(long long ping) const { return col0 + ping * scan; }
    long long first(long long chunk) const { return chunk * perChunk; }
    long long end(long long chunk) const { return std::min(pings, first(chunk) + perChunk); }
    // The rows of the pings before `ping` end below this byte.
    long long rows_end(long long ping) const { return offset(ping + H - 2) + rowBytes; }
};

// Finds the medians of the pings of chunk c, from its first ping's row
// (the slider starts there afresh unless it has just found those of the
// chunk before), with the keeper making the stretch writable first. The
// medians are left in slider.medians. False when a page of the view could
// not be read.
bool find_chunk(Slider &slider, const ChunkLayout &at, const unsigned char *base,
                PageKeeper &keeper, long long c)
{
    const long long first = at.first(c), end = at.end(c);
    if (slider.nextPing != first)
        slider.restart(first);
    // Two chunks ahead: the filter's next and the scout's.
    keeper.ahead(at.rows_end(end), at.rows_end(std::min(at.pings, end + 2 * at.perChunk)));
    slider.pending = 0;
    if (!take_from_view(slider, base + at.offset(slider.nextRow), end + at.H - 1 - slider.nextRow))
        return false;
    // Rows past a new end on the page that holds it read as zeros without
    // a fault: when another program has cut the file short, the medians
    // are not the file's.
    struct stat st;
    return fstat(at.fd, &st) == 0 && (long long)st.st_size >= at.rows_end(end);
}

// Finding a ping's median costs more than storing its run: reading the
// window's rows is the first touch of each page of the view, and that is
// most of the filter's time. A second thread, the scout, finds the medians
// of every odd-numbered chunk while the filter finds those of the even
// ones; the filter stores every run itself, chunk after chunk, so the runs
// still reach the file (and whoever hears of changes) in order, and a
// failure stops the run at the same place. The scout only reads: every
// row it takes lies at or after the first ping of its chunk, and the
// filter stores no run there until the scout is done with the chunk, so
// every median still sees the file's samples as they were. It starts a
// chunk only once the filter has stored the one it found before, so its
// medians need one buffer, and the pages made writable ahead stay few.
class Scout {
public:
    Scout(const ChunkLayout &at, const unsigned char *base, PageKeeper &keeper, int W, int H)
        : at(at), base(base), keeper(keeper), slider(W, H, at.scan, (size_t)at.perChunk)
    {
        try {
            helper = std::thread(&Scout::work, this);
        } catch (...) {
            // no thread to be had: the filter finds every median itself
        }
    }
    Scout(const Scout &) = delete;
    Scout &operator=(const Scout &) = delete;
    ~Scout()
    {
        if (!helper.joinable())
            return;
        {
            std::lock_guard<std::mutex> hold(lock);
            quit = true;
        }
        changed.notify_all();
        helper.join();
    }

    // Whether it takes the chunk: the odd ones, when its thread runs.
    bool takes(long long c) const { return helper.joinable() && c % 2 == 1; }

    // The medians of chunk c (one it takes), once found: valid until
    // stored(c). NULL when a page of its rows could not be read.
    const unsigned char *medians(long long c)
    {
        const long long j = c / 2;  // its j-th chunk
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return found > j || failed; });
        return found > j ? slider.medians.data() : nullptr;
    }

    // The filter has stored the runs of chunk c: the scout may go on.
    void stored(long long c)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            freed = c / 2 + 1;
        }
        changed.notify_all();
    }

private:
    void work()
    {
        const long long chunks = (at.pings + at.perChunk - 1) / at.perChunk;
        for (long long j = 0; 2 * j + 1 < chunks; j++) {
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return quit || freed == j; });
                if (quit)
                    return;
            }
            const bool whole = find_chunk(slider, at, base, keeper, 2 * j + 1);
            {
                std::lock_guard<std::mutex> hold(lock);
                if (whole)
                    found = j + 1;
                else
                    failed = true;
            }
            changed.notify_all();
            if (!whole)
                return;
        }
    }

    const ChunkLayout at;
    const unsigned char *const base;
    PageKeeper &keeper;
    Slider slider;  // its medians are those of its last chunk
    std::thread helper;
    std::mutex lock;
    std::condition_variable changed;
    bool quit = false;
    long long found = 0;  // its chunks below this have their medians
    long long freed = 0;  // its chunks below this have been stored
    bool failed = false;  // the rows of chunk `found` could not be read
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
    // view of the file, a block of rows is as large as a write; through a
    // buffer, blocks are small and several are written in one go.
    const long long rows = pings + H - 1;
    const bool throughView = storeThroughView && S_ISREG(st.st_mode);
    const long long perWrite = std::max<long long>(1, kWriteBytes / scan);
    const long long perBlock = std::max<long long>(1, kBlockBytes / scan);
    Slider slider(W, H, scan, (size_t)std::min(pings, perWrite + perBlock));
    FaultGuard guard;
    // Where the run of ping n starts, relative to its window's first column.
    const long long runShift = s - f;
    const long long rowBytes = std::max<long long>(W, runShift + R);
    // Where every page holds a run, every page of a view will be written:
    // the kernel may as well make them writable all at once.
    const bool populate = scan <= sysconf(_SC_PAGESIZE);
    RunView holding(fd, throughView, populate, size);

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

    if (holding.keeper != nullptr) {
        // Through the view, a chunk of pings at a time: its medians found,
        // then its runs stored.
        const ChunkLayout at{fd, col0, scan, rowBytes, pings, perWrite, H};
        const long long chunks = (pings + perWrite - 1) / perWrite;
        // A scout pays off only when a chunk is much taller than the
        // window: each chunk it or the filter starts afresh takes H - 1
        // rows more than it has pings.
        std::unique_ptr<Scout> scout;
        if (chunks >= 2 && holding.keeper->threaded() && (H - 1) * 8LL <= perWrite)
            scout.reset(new Scout(at, view.base, *holding.keeper, W, H));
        for (long long c = 0; c < chunks; c++) {
            const long long first = at.first(c), end = at.end(c);
            const bool scouted = scout && scout->takes(c);
            const unsigned char *values;
            if (scouted) {
                values = scout->medians(c);
            } else {
                values = find_chunk(slider, at, view.base, *holding.keeper, c)
                             ? slider.medians.data()
                             : nullptr;
                slider.pending = 0;
            }
            // Every run before this chunk has been stored, so a page that
            // could not be read leaves nothing found and unstored worth
            // keeping.
            if (values == nullptr)
                return fail_read(EIO);
            int err = 0;
            written += replace_sample_runs(fd, g, first, end - first, s, R, values, &err);
            out.pingsChanged = written;
            if (err) {
                out.status = FilterStatus::WriteFailed;
                out.error = err;
                return stopped();
            }
            if (scouted)
                scout->stored(c);
            holding.keeper->behind(offset(end) + runShift);
            if (progress)
                progress(context, end * scan, size);
        }
    } else {
        // Through a buffer: small blocks read, several written in one go.
        std::vector<unsigned char> block;
        while (slider.nextRow < rows) {
            const long long first = slider.nextRow;
            const long long count = std::min(perBlock, rows - first);
            const long long want = (count - 1) * scan + W;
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
            bool last = slider.nextRow == rows;
            if ((slider.pending >= perWrite || last) && slider.pending > 0 && !flush())
                return stopped();
            if (progress)
                progress(context, slider.nextPing * scan, size);
        }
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
