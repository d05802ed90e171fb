// Feature removal with its undo journal, without the toolkit.
#include "undo/journaled.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "undo/journal.h"

long long journal_ahead_bytes = 8LL << 20;

namespace {

struct FilterJournal {
    std::string survey;
    int fd = -1;
    long long surveySize = 0;
    EditRecorder rec;
    bool begun = false;
    bool failed = false;
    long long first = 0;        // first ping journaled
    long long journaledTo = 0;  // pings before it have durable old bytes
    long long whole = 0;        // pings from `first` stored whole
    bool cut = false;           // a run after them was stored in part
    std::vector<unsigned char> span, run;
};

long long run_offset(const SurveyLayout &g, long long ping, int firstSample)
{
    return g.fileHeaderSize + ping * (long long)g.scansize + g.headsize + firstSample;
}

// Adds the old run bytes of `count` pings from j.journaledTo on, run i at
// old + i x scansize, to the journal (not yet durable).
bool record_old_runs(FilterJournal &j, const SurveyLayout &g, const unsigned char *old,
                     long long count, int firstSample, int length)
{
    const long long from = run_offset(g, j.journaledTo, firstSample);
    for (long long i = 0; i < count; i++)
        if (!edit_old(&j.rec, from + i * g.scansize, old + i * g.scansize, (size_t)length))
            return false;
    j.journaledTo += count;
    return true;
}

// Journals the old run bytes of pings from j.journaledTo up to `to`, read
// for the journal: where pings are small, a block of pings is read in one
// go and its runs picked out of it.
bool journal_old_runs(FilterJournal &j, const SurveyLayout &g, long long to, int firstSample,
                      int length)
{
    constexpr long long kSpan = 4 << 20;
    const long long scan = g.scansize;
    const long long perRead = scan <= (64 << 10) ? std::max<long long>(1, kSpan / scan) : 1;
    for (long long n = j.journaledTo; n < to;) {
        long long count = std::min(perRead, to - n);
        long long from = run_offset(g, n, firstSample);
        long long bytes = (count - 1) * scan + length;
        j.span.resize((size_t)bytes);
        if (!read_exact(j.fd, j.span.data(), (size_t)bytes, from)) {
            if (errno == 0)
                errno = EIO;  // the survey ended early: another program cut it
            j.rec.errorNumber = errno;
            j.rec.error = std::string("the survey's bytes could not be read for the undo journal (") +
                          std::strerror(errno) + ")";
            return false;
        }
        if (!record_old_runs(j, g, j.span.data(), count, firstSample, length))
            return false;
        n += count;
    }
    return edit_make_durable(&j.rec);
}

bool before_runs(void *context, const SurveyLayout &g, long long firstPing, long long pings,
                 int firstSample, int length, const unsigned char *, const unsigned char *old,
                 int *error)
{
    auto &j = *static_cast<FilterJournal *>(context);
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
        j.first = j.journaledTo = firstPing;
    }
    // Ranges are numbered in the order they are written: the filter goes
    // down the pings without a gap, and stops at a run it could not store.
    if (firstPing != j.first + j.whole || j.cut) {
        j.failed = true;
        j.rec.error = "the filter's runs came out of order for the undo journal";
        j.rec.errorNumber = EINVAL;
        *error = EINVAL;
        return false;
    }
    const long long need = firstPing + pings;
    if (need > j.journaledTo && old != nullptr && j.journaledTo >= firstPing) {
        // The filter has just read the runs' stretch to write it back: the
        // old bytes are journaled from there, read once for both, and made
        // durable before the stretch is written.
        const long long skip = j.journaledTo - firstPing;
        if (!record_old_runs(j, g, old + skip * g.scansize, need - j.journaledTo, firstSample,
                             length) ||
            !edit_make_durable(&j.rec)) {
            j.failed = true;
            *error = j.rec.errorNumber ? j.rec.errorNumber : EIO;
            return false;
        }
    } else if (need > j.journaledTo) {
        // A stretch ahead, but no ping whose run is not wholly in the file.
        const long long base = run_offset(g, 0, firstSample);
        const long long inFile =
            j.surveySize >= base + length ? (j.surveySize - base - length) / g.scansize + 1 : 0;
        long long to = j.journaledTo + std::max<long long>(1, journal_ahead_bytes / g.scansize);
        to = std::max(need, std::min(to, inFile));
        if (!journal_old_runs(j, g, to, firstSample, length)) {
            j.failed = true;
            *error = j.rec.errorNumber ? j.rec.errorNumber : EIO;
            return false;
        }
    }
    return true;
}

void after_runs(void *context, const SurveyLayout &g, long long firstPing, long long done,
                bool cut, int firstSample, int length, const unsigned char *values)
{
    auto &j = *static_cast<FilterJournal *>(context);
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
        j.surveySize = st.st_size;
    // The filter reads and writes the survey in stretches of the journal's
    // length: each stretch's old bytes are synced to the journal once.
    FilterChangeHook hook{&j, before_runs, after_runs, journal_ahead_bytes};
    FilterOutcome out = filter_file(fd, g, p, progress, context, sync, &hook);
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
