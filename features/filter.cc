// Feature removal over the whole sonar file, without the toolkit.
#include "features/filter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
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

const char *filter_problem(const FilterGeometry &g, const FilterParams &p)
{
    if (g.bitsPerPixel == 16)
        return "Feature removal works on 8-bit samples only: this file has 16-bit samples.";
    if (g.bitsPerPixel != 8)
        return "Feature removal works on 8-bit samples only: read a screen of the file first.";
    if (g.scansize <= 0 || g.datasize <= 0 || g.headsize < 0 || g.fileHeaderSize < 0 ||
        (long long)g.headsize + g.datasize > g.scansize)
        return "The file's record sizes do not leave room for its samples: nothing can be "
               "filtered.";
    if (p.width < 2)
        return "The filter width must be at least 2 samples.";
    if (p.height < 1)
        return "The filter height must be at least 1 ping.";
    if (p.pixReplace < 1)
        return "The number of pixels to replace must be at least 1.";
    if (p.pixelLocation < 0 || p.pixelLocation >= g.datasize)
        return "The picked position is outside the sonar data: pick a column inside the "
               "data band.";
    if ((long long)p.width * p.height > FILTER_MAX_WINDOW)
        return "The filter window is too large: width times height must not exceed 16777216.";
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

long long replace_sample_runs(int fd, const FilterGeometry &g, long long firstPing,
                              long long pings, int firstSample, int length,
                              const unsigned char *values, int *error)
{
    *error = 0;
    if (length <= 0)
        return 0;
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

namespace {

// Bytes read per block: large enough that the cost of a call vanishes,
// small enough to stay in the processor's cache.
constexpr long long kBlockBytes = 1 << 20;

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

    void add(const unsigned char *row, int w)
    {
        for (int j = 0; j < w; j++) {
            counts[row[j]]++;
            below += row[j] < m;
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
        out.refusal = "The sonar file is open read-only: features cannot be removed from it.";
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
    const int centre = (W - 1) / 2;
    const int copied = centre == 0 ? 1 : 0;       // what the centre slot copies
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

    // Rows of the window: pings 0 to pings + H - 2 are read.
    const long long rows = pings + H - 1;
    const long long perBlock = std::max<long long>(1, kBlockBytes / scan);
    std::vector<unsigned char> block((size_t)((perBlock - 1) * scan + W));
    std::vector<unsigned char> ring((size_t)W * H);  // row n in slot n % H
    std::vector<unsigned char> medians((size_t)std::min(pings, perBlock + H));
    SlidingMedian window((long long)W * H);

    long long nextRow = 0;        // next ping whose row is to be read
    long long nextPing = 0;       // next ping whose median is to be found
    long long written = 0;        // pings written
    long long pending = 0;        // medians found and not yet written
    auto flush = [&]() {
        int err = 0;
        long long done = replace_sample_runs(fd, g, written, pending, s, R, medians.data(), &err);
        written += done;
        pending = 0;
        out.pingsChanged = written;
        if (err) {
            out.status = FilterStatus::WriteFailed;
            out.error = err;
            return false;
        }
        if (progress)
            progress(context, written * scan, size);
        return true;
    };

    while (nextRow < rows) {
        long long count = std::min(perBlock, rows - nextRow);
        long long want = (count - 1) * scan + W;
        long long got = read_at(fd, block.data(), want, offset(nextRow));
        if (got != want) {
            // The file cannot be read where it could be at the start: it
            // failed, or another program has cut it short since. Every
            // median found so far has been written.
            out.status = FilterStatus::ReadFailed;
            out.error = got < 0 ? errno : EIO;
            out.pingsChanged = written;
            return out;
        }
        for (long long r = 0; r < count; r++, nextRow++) {
            unsigned char *row = ring.data() + (size_t)(nextRow % H) * W;
            const unsigned char *src = block.data() + r * scan;
            std::memcpy(row, src, (size_t)W);
            row[centre] = src[copied];
            window.add(row, W);
            if (nextRow - nextPing == H - 1) {
                // The window of ping nextPing is whole.
                medians[(size_t)pending++] = window.median();
                window.remove(ring.data() + (size_t)(nextPing % H) * W, W);
                nextPing++;
            }
        }
        if (pending > 0 && !flush())
            return out;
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
