// Feature removal with its undo journal, without the toolkit.
#include "undo/journaled.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "undo/journal.h"

long long journal_ahead_bytes = 128LL << 20;
void (*journal_durable_hook)(long long pings) = nullptr;

namespace {

// Bytes of the survey read at a time for the journal: small, so that the
// buffer stays in the processor's cache while the runs are picked out.
constexpr long long kSpanBytes = 256 << 10;
// The filter's own stretch while the journal runs ahead of it.
constexpr long long kFilterStretch = 8 << 20;

// The edit being recorded, shared by the filter's thread (which asks for
// old bytes ahead, waits until they are durable, and records the new
// bytes) and the journal's thread (which reads the old run bytes ahead of
// the filter, writes them and syncs the journal). The fields above `lock`
// are set before the journal's thread starts (`span` is its own, `run`
// the filter's); `lock` guards the recorder and every field below it.
struct FilterJournal {
    std::string survey;
    int fd = -1;
    SurveyLayout g;
    int firstSample = 0, length = 0;
    long long toChange = 0;     // pings the filter sets out to change
    long long first = 0;        // first ping journaled
    std::vector<unsigned char> span, run;
    std::thread reader;

    std::mutex lock;
    std::condition_variable changed;
    EditRecorder rec;
    long long journaledTo = 0;  // pings before it have old bytes in the journal
    bool begun = false;
    bool failed = false;
    bool stop = false;          // the journal's thread is to end
    long long wantTo = 0;       // pings before it are asked for
    long long durableTo = 0;    // pings before it have durable old bytes
    long long whole = 0;        // pings from `first` stored whole
    bool cut = false;           // a run after them was stored in part
};

long long run_offset(const SurveyLayout &g, long long ping, int firstSample)
{
    return g.fileHeaderSize + ping * (long long)g.scansize + g.headsize + firstSample;
}

// Fails the edit (called with the lock held) and wakes the filter.
void fail_edit(FilterJournal &j, int error, const std::string &why)
{
    j.failed = true;
    j.rec.errorNumber = error;
    j.rec.error = why;
    j.changed.notify_all();
}

// Reads the old run bytes of pings j.journaledTo to `to` (where pings are
// small, a span of pings in one read, its runs picked out of it) and adds
// them to the journal, not yet synced. False, the edit failed, when the
// survey could not be read or the journal written.
bool journal_old_runs(FilterJournal &j, long long to)
{
    const SurveyLayout &g = j.g;
    const long long scan = g.scansize;
    const long long perRead = scan <= (64 << 10) ? std::max<long long>(1, kSpanBytes / scan) : 1;
    for (long long n = j.journaledTo; n < to;) {
        const long long count = std::min(perRead, to - n);
        const long long from = run_offset(g, n, j.firstSample);
        const long long bytes = (count - 1) * scan + j.length;
        j.span.resize((size_t)bytes);
        if (!read_exact(j.fd, j.span.data(), (size_t)bytes, from)) {
            const int error = errno != 0 ? errno : EIO;  // 0: the survey ended early
            std::lock_guard<std::mutex> hold(j.lock);
            fail_edit(j, error,
                      std::string("the survey's bytes could not be read for the undo journal (") +
                          std::strerror(error) + ")");
            return false;
        }
        std::lock_guard<std::mutex> hold(j.lock);
        for (long long i = 0; i < count; i++) {
            if (!edit_old(&j.rec, from + i * scan, j.span.data() + i * scan, (size_t)j.length)) {
                fail_edit(j, j.rec.errorNumber, j.rec.error);
                return false;
            }
        }
        n += count;
        j.journaledTo = n;
    }
    return true;
}

// The journal's thread: journals what the filter asks for, a long stretch
// at a time, each made durable with one sync, while the filter works on
// the pings already durable.
void journal_ahead(FilterJournal *jp)
{
    FilterJournal &j = *jp;
    std::unique_lock<std::mutex> hold(j.lock);
    for (;;) {
        j.changed.wait(hold, [&] { return j.stop || (!j.failed && j.journaledTo < j.wantTo); });
        if (j.stop)
            return;
        const long long to = j.wantTo;
        hold.unlock();
        bool ok = journal_old_runs(j, to);
        hold.lock();
        if (!ok)
            continue;  // failed: the filter hears of it
        if (!edit_write_old(&j.rec)) {
            fail_edit(j, j.rec.errorNumber, j.rec.error);
            continue;
        }
        // The sync runs without the lock: the filter meanwhile writes the
        // pings already durable and records their new bytes.
        const int journal = j.rec.journal;
        const std::string path = j.rec.path;
        hold.unlock();
        const int error = fsync(journal) == 0 ? 0 : errno;
        if (error == 0 && journal_durable_hook)
            journal_durable_hook(to);
        hold.lock();
        if (error != 0) {
            fail_edit(j, error, "could not save the undo journal " + path + " (" +
                                    std::strerror(error) + ")");
            continue;
        }
        j.durableTo = to;
        j.changed.notify_all();
    }
}

bool before_runs(void *context, const SurveyLayout &g, long long firstPing, long long pings,
                 int firstSample, int length, const unsigned char *, const unsigned char *,
                 int *error)
{
    auto &j = *static_cast<FilterJournal *>(context);
    std::unique_lock<std::mutex> hold(j.lock);
    if (j.failed) {
        *error = j.rec.errorNumber ? j.rec.errorNumber : EIO;
        return false;
    }
    if (!j.begun) {
        if (!edit_begin(&j.rec, j.survey, j.fd, EditKind::FeatureRemoval)) {
            j.failed = true;
            *error = j.rec.errorNumber ? j.rec.errorNumber : EIO;
            return false;
        }
        j.begun = true;
        j.g = g;
        j.firstSample = firstSample;
        j.length = length;
        j.first = j.journaledTo = j.wantTo = j.durableTo = firstPing;
        try {
            j.reader = std::thread(journal_ahead, &j);
        } catch (const std::system_error &e) {
            fail_edit(j, e.code().value(),
                      std::string("the undo journal could not be written ahead (") + e.what() + ")");
            *error = j.rec.errorNumber ? j.rec.errorNumber : EIO;
            return false;
        }
    }
    // Ranges are numbered in the order they are written: the filter goes
    // down the pings without a gap, and stops at a run it could not store.
    if (firstPing != j.first + j.whole || j.cut || firstSample != j.firstSample ||
        length != j.length) {
        fail_edit(j, EINVAL, "the filter's runs came out of order for the undo journal");
        *error = EINVAL;
        return false;
    }
    // Asks for the next long stretch once the filter has gone half way
    // into the one asked for last, so that the journal's thread syncs
    // seldom and is ahead again by the time the filter gets there; never
    // for pings the filter will not change.
    const long long need = firstPing + pings;
    const long long ahead = std::max<long long>(1, journal_ahead_bytes / g.scansize);
    if (need + ahead / 2 > j.wantTo) {
        j.wantTo = std::max({j.wantTo, need, std::min(need + ahead, j.toChange)});
        j.changed.notify_all();
    }
    j.changed.wait(hold, [&] { return j.failed || j.durableTo >= need; });
    if (j.failed) {
        *error = j.rec.errorNumber ? j.rec.errorNumber : EIO;
        return false;
    }
    return true;
}

void after_runs(void *context, const SurveyLayout &g, long long firstPing, long long done,
                bool cut, int firstSample, int length, const unsigned char *values)
{
    auto &j = *static_cast<FilterJournal *>(context);
    std::lock_guard<std::mutex> hold(j.lock);
    j.run.resize((size_t)length);
    long long written = done + (cut ? 1 : 0);
    for (long long i = 0; i < written; i++) {
        std::memset(j.run.data(), values[i], j.run.size());
        if (!edit_new(&j.rec, run_offset(g, firstPing + i, firstSample), j.run.data(), j.run.size()))
            j.failed = true;
    }
    j.whole += done;
    j.cut = cut;
}

// Ends the journal's thread, once it has finished what it was doing.
void stop_reader(FilterJournal &j)
{
    if (!j.reader.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(j.lock);
        j.stop = true;
        j.changed.notify_all();
    }
    j.reader.join();
}

}  // namespace

FilterOutcome journaled_filter_file(const std::string &survey, int fd, const SurveyLayout &g,
                                    const FilterParams &p, FilterProgress progress,
                                    void *context, JournalNote *note, FilterSync sync)
{
    *note = JournalNote{};
    FilterJournal j;
    j.survey = survey;
    j.fd = fd;
    struct stat st;
    if (fstat(fd, &st) == 0)
        j.toChange = filter_pings_to_change(g, p, st.st_size);
    // The filter reads and writes the survey in stretches of its own, a
    // quarter of the journal's at most, so that the journal's thread has
    // the next stretch durable before the filter gets there.
    FilterChangeHook hook{&j, before_runs, after_runs,
                          std::max<long long>(1, std::min(kFilterStretch, journal_ahead_bytes / 4))};
    FilterOutcome out = filter_file(fd, g, p, progress, context, sync, &hook);
    stop_reader(j);
    if (j.begun) {
        // The commit says what the survey holds: only once it is synced.
        bool synced = sync == FilterSync::Durable || fsync(fd) == 0;
        if (!j.failed && synced && out.status != FilterStatus::SyncFailed &&
            edit_commit(&j.rec, (uint64_t)j.whole)) {
            note->journaled = true;
        } else {
            if (!j.failed && !synced) {
                j.rec.errorNumber = errno;
                j.rec.error = std::string("the survey could not be synced (") +
                              std::strerror(errno) + ")";
            }
            if (out.status == FilterStatus::SyncFailed && j.rec.error.empty())
                j.rec.error = "the survey could not be synced";
            // Left without a commit: the edit counts as cut short, and the
            // next opening of the survey offers to roll it back.
            edit_close(&j.rec);
            note->failed = true;
        }
    } else if (j.failed) {
        note->failed = true;
    }
    note->error = j.rec.error;
    if (note->failed && out.status == FilterStatus::WriteFailed && out.pingsChanged == 0)
        out.error = j.rec.errorNumber;
    return out;
}

std::string journaled_filter_message(const FilterOutcome &o, const JournalNote &note)
{
    std::string filter = filter_outcome_message(o);
    if (!note.failed)
        return filter;
    std::string why = note.error.empty() ? std::string("the undo journal could not be written")
                                         : note.error;
    if (o.pingsChanged == 0 && o.status != FilterStatus::Done && o.status != FilterStatus::SyncFailed)
        return "Feature removal was not started: " + why + ".\nNothing was changed.";
    return (filter.empty() ? std::string() : filter + "\n") + "The undo journal is incomplete: " +
           why + ".\nThe next time this file is opened, the viewer offers to roll the "
           "feature removal back.";
}
