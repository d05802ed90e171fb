// Storing the filter's replaced runs into the sonar file, without the
// toolkit: by rewriting the stretch of the file that holds them, or with a
// positioned write each.
#include "features/runStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "io/exactIo.h"

namespace {

// Whether runs are stored by rewriting their stretch of the file (the
// default, for records up to kRewriteRecord) or with one pwrite per ping.
bool storeThroughView = true;

// Runs with one positioned write per ping; see replace_sample_runs.
long long write_runs(int fd, const SurveyLayout &g, long long firstPing, long long pings,
                     int firstSample, int length, const unsigned char *values, int *error)
{
    std::vector<unsigned char> run((size_t)length);
    const long long first = g.fileHeaderSize + (long long)g.headsize + firstSample;
    for (long long i = 0; i < pings; i++) {
        std::memset(run.data(), values[i], run.size());
        const long long at = first + (firstPing + i) * (long long)g.scansize;
        // As far as the file reaches now: another program may have cut it
        // short, and a write past its end would make it long again.
        struct stat now;
        if (fstat(fd, &now) != 0) {
            *error = errno;
            return i;
        }
        const long long end = std::min(at + length, (long long)now.st_size);
        if (end > at && !write_exact(fd, run.data(), (size_t)(end - at), at)) {
            *error = errno;
            return i;
        }
        if (end < at + length) {
            *error = EIO;
            return i;
        }
    }
    return pings;
}

// Pings whose records are at most this long have their runs stored by
// rewriting the stretch of the file that holds them; longer ones, by a
// positioned write each (a write call costs about as much as copying a
// record of this size twice).
constexpr long long kRewriteRecord = 8 << 10;
// Bytes read and written back in one go when rewriting a stretch.
constexpr long long kPieceBytes = 8 << 20;

// Runs stored by rewriting the stretch of the file that holds them, a
// piece of a few MiB at a time: the piece is read, its runs set in the
// buffer, and the piece written back, so that every byte between the runs
// goes back as it was read and only the runs change. Copying the bytes
// costs the same whatever pages the page cache holds them in, where a
// writable view of them costs a fault for every page the cache holds
// apart (a file just written is held in small pages, and a store into
// each costs far more than copying it). Nothing is written past the
// file's end, as it was at the start or as it is when a piece is written:
// a run it cuts is stored in its part inside the file, and the runs after
// it are not stored (EIO). Returns the pings stored whole.
// `held`, when not NULL, holds the file's bytes from `heldFrom` on, just
// read by the caller and covering every run: the stretch is set and
// written back from there instead of being read again.
long long rewrite_runs(int fd, const SurveyLayout &g, long long firstPing, long long pings,
                       int firstSample, int length, const unsigned char *values, int *error,
                       unsigned char *held, long long heldFrom)
{
    const long long scan = g.scansize;
    const long long first = g.fileHeaderSize + (long long)g.headsize + firstSample + firstPing * scan;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = errno;
        return 0;
    }
    const long long size = st.st_size;
    // Runs wholly in the file, and one cut by its end.
    long long inFile = size >= first + length ? (size - first - length) / scan + 1 : 0;
    inFile = std::min(inFile, pings);
    const long long touched = inFile + (inFile < pings && first + inFile * scan < size ? 1 : 0);
    const long long perPiece = held != nullptr ? std::max<long long>(1, touched)
                                               : std::max<long long>(1, kPieceBytes / scan);
    std::vector<unsigned char> own;
    for (long long i0 = 0; i0 < touched; i0 += perPiece) {
        const long long i1 = std::min(touched, i0 + perPiece);
        const long long from = first + i0 * scan;
        const long long to = std::min(first + (i1 - 1) * scan + length, size);
        unsigned char *piece;
        if (held != nullptr) {
            piece = held + (from - heldFrom);
        } else {
            own.resize((size_t)(to - from));
            piece = own.data();
            if (!read_exact(fd, piece, own.size(), from)) {
                // Unreadable, or cut short since: nothing of this piece is
                // written.
                *error = errno != 0 ? errno : EIO;
                return i0;
            }
        }
        for (long long i = i0; i < i1; i++) {
            const long long at = (i - i0) * scan;
            std::memset(piece + at, values[i], (size_t)std::min<long long>(length, to - from - at));
        }
        // Another program may have cut the file short since its size was
        // seen (or since the piece was read): written whole, the piece would
        // make it long again. It is written only as far as the file reaches
        // now, and the cut is a failure. (A cut between this look and the
        // write itself cannot be seen from here.)
        struct stat now;
        if (fstat(fd, &now) != 0) {
            *error = errno;
            return i0;
        }
        const long long end = std::min(to, (long long)now.st_size);
        size_t written = 0;
        const bool wrote = end <= from || write_exact(fd, piece, (size_t)(end - from), from, &written);
        if (!wrote || end < to) {
            *error = !wrote ? errno : EIO;
            // The runs that went in whole before the write stopped.
            long long whole = i0;
            while (whole < i1 && (whole - i0) * scan + length <= (long long)written)
                whole++;
            return whole;
        }
    }
    if (inFile < pings)
        *error = EIO;
    return inFile;
}

}  // namespace

void filter_view_files(bool on)
{
    storeThroughView = on;
}

bool runs_rewritten(const SurveyLayout &g)
{
    return storeThroughView && g.scansize <= kRewriteRecord;
}

long long replace_held_runs(int fd, const SurveyLayout &g, long long firstPing, long long pings,
                            int firstSample, int length, const unsigned char *values,
                            unsigned char *held, long long heldFrom, int *error,
                            const FilterChangeHook *hook)
{
    *error = 0;
    if (length <= 0 || pings <= 0)
        return 0;
    const long long firstRun = g.fileHeaderSize + (long long)g.headsize + firstSample +
                               firstPing * (long long)g.scansize;
    if (hook && !hook->before(hook->context, g, firstPing, pings, firstSample, length, values,
                              held + (firstRun - heldFrom), error))
        return 0;
    const long long done =
        rewrite_runs(fd, g, firstPing, pings, firstSample, length, values, error, held, heldFrom);
    if (hook)
        hook->after(hook->context, g, firstPing, done, done < pings, firstSample, length, values);
    return done;
}

long long replace_sample_runs(int fd, const SurveyLayout &g, long long firstPing,
                              long long pings, int firstSample, int length,
                              const unsigned char *values, int *error,
                              const FilterChangeHook *hook)
{
    *error = 0;
    if (length <= 0 || pings <= 0)
        return 0;
    if (hook && !hook->before(hook->context, g, firstPing, pings, firstSample, length, values,
                              nullptr, error))
        return 0;
    const long long done =
        storeThroughView && g.scansize <= kRewriteRecord
            ? rewrite_runs(fd, g, firstPing, pings, firstSample, length, values, error, nullptr, 0)
            : write_runs(fd, g, firstPing, pings, firstSample, length, values, error);
    if (hook)
        hook->after(hook->context, g, firstPing, done, done < pings, firstSample, length, values);
    return done;
}
