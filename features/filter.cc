// Feature removal over the whole sonar file, without the toolkit: the
// median filter sliding down the pings.
#include "features/filter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/exactIo.h"

unsigned char c_median(unsigned char *v, int n)
{
    for (int gap = n / 2; gap > 0; gap /= 2)
        for (int i = gap; i < n; i++)
            for (int j = i - gap; j >= 0 && v[j] > v[j + gap]; j -= gap)
                std::swap(v[j], v[j + gap]);
    return v[n / 2];
}

namespace {

// Bytes read per block when reading through a buffer: large enough that
// the cost of a call vanishes, small enough that the buffer stays in the
// processor's cache.
constexpr long long kBlockBytes = 256 << 10;
// Pings' worth of bytes whose runs are stored in one go, unless the change
// hook asks for stretches of another length.
constexpr long long kWriteBytes = 8 << 20;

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


}  // namespace

long long filter_pings_to_change(const SurveyLayout &g, const FilterParams &p, long long fileSize)
{
    const long long col0 = g.fileHeaderSize + g.headsize + p.pixelLocation - (p.pixReplace - 1) / 2;
    const long long lastPing = fileSize > col0 ? (fileSize - 1 - col0) / g.scansize : -1;
    return lastPing >= p.height ? lastPing - p.height + 1 : 0;
}

FilterOutcome filter_file(int fd, const SurveyLayout &g, const FilterParams &p,
                          FilterProgress progress, void *context, FilterSync sync,
                          const FilterChangeHook *hook)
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

    const long long pings = filter_pings_to_change(g, p, size);
    out.pingsToChange = pings;
    if (pings == 0) {
        if (progress)
            progress(context, size, size);
        return out;  // nothing to change; nothing written, nothing to sync
    }

    // Rows of the window: pings 0 to pings + H - 2 are taken, read in small
    // blocks that stay in the processor's cache while their windows are
    // taken; the medians of several blocks are stored in one go. Reading
    // copies the bytes, as cat does, whatever pages the page cache holds
    // them in: a view of the file costs a fault per page where the cache
    // holds small ones (a file just written), many times a copy.
    const long long rows = pings + H - 1;
    const long long stretch = hook && hook->stretchBytes > 0 ? hook->stretchBytes : kWriteBytes;
    const long long perWrite = std::max<long long>(1, stretch / scan);
    const long long perBlock = std::max<long long>(1, kBlockBytes / scan);
    Slider slider(W, H, scan, (size_t)std::min(pings, perWrite + perBlock));

    long long written = 0;  // pings written
    auto flush = [&]() {
        int err = 0;
        long long done = replace_sample_runs(fd, g, written, slider.pending, s, R,
                                             slider.medians.data(), &err, hook);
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

    // Where pings are short, the stretch of a piece of pings is read once:
    // their rows are taken from it, and their runs set in it and written
    // back (replace_held_runs), so the file's bytes are copied in and out
    // once, as a read-rewrite of the file does. The piece also holds the
    // rows of the H - 1 pings after it, which the medians of its last
    // pings need (read again with the next piece).
    const long long band0 = g.fileHeaderSize + g.headsize;  // sample 0 of ping 0
    if (runs_rewritten(g) && (H - 1) * scan <= kWriteBytes) {
        std::vector<unsigned char> piece;
        for (long long a = 0; a < pings;) {
            const long long b = std::min(pings, a + perWrite);
            const long long lastRow = b + H - 2;
            const long long from = band0 + a * scan + std::min(f, s);
            const long long to = std::max(band0 + lastRow * scan + f + W,
                                          band0 + (b - 1) * scan + s + R);
            piece.resize((size_t)(to - from));
            long long got = read_up_to(fd, piece.data(), piece.size(), from);
            if (got != to - from) {
                // The file cannot be read where it could be at the start:
                // it failed, or another program has cut it short since.
                out.status = FilterStatus::ReadFailed;
                out.error = got < 0 ? errno : EIO;
                out.pingsChanged = written;
                return stopped();
            }
            slider.take(piece.data() + (offset(slider.nextRow) - from), lastRow + 1 - slider.nextRow);
            int err = 0;
            written += replace_held_runs(fd, g, a, b - a, s, R, slider.medians.data(),
                                         piece.data(), from, &err, hook);
            slider.pending = 0;
            out.pingsChanged = written;
            if (err) {
                out.status = FilterStatus::WriteFailed;
                out.error = err;
                return stopped();
            }
            a = b;
            if (progress)
                progress(context, a * scan, size);
        }
        if (sync == FilterSync::Durable && fsync(fd) != 0) {
            out.status = FilterStatus::SyncFailed;
            out.error = errno;
        }
        return out;
    }

    std::vector<unsigned char> block;
    while (slider.nextRow < rows) {
        const long long first = slider.nextRow;
        const long long count = std::min(perBlock, rows - first);
        const long long want = (count - 1) * scan + W;
        block.resize((size_t)want);
        long long got = read_up_to(fd, block.data(), (size_t)want, offset(first));
        if (got != want) {
            // The file cannot be read where it could be at the start: it
            // failed, or another program has cut it short since. The
            // medians found so far are written first.
            int readError = got < 0 ? errno : EIO;
            if (slider.pending > 0 && !flush())
                return stopped();
            out.status = FilterStatus::ReadFailed;
            out.error = readError;
            out.pingsChanged = written;
            return stopped();
        }
        slider.take(block.data(), count);
        bool last = slider.nextRow == rows;
        if ((slider.pending >= perWrite || last) && slider.pending > 0 && !flush())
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

