// Undo and roll-back of an edit recorded in the undo journal: the checks
// that the survey holds what the edit left, and the old bytes written
// back; without the toolkit.
#include "undo/journal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <libgen.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/exactIo.h"
#include "io/fileView.h"
#include "undo/journalParts.h"

using namespace journal_parts;

namespace {
bool restoreThroughView = true;
}  // namespace

void undo_view_files(bool on)
{
    restoreThroughView = on;
}

// --- undo -------------------------------------------------------------------

namespace {

// The ranges of an edit's OLD or NEW records, one after the other.
struct RangeStream {
    int fd;
    long long fileSize;
    const std::vector<long long> *records;
    size_t next = 0;
    Record rec;
    std::vector<long long> offsets;
    std::vector<uint32_t> lengths;
    std::vector<const unsigned char *> bytes;
    size_t at = 0;
    bool broken = false;

    RangeStream(int journal, long long size, const std::vector<long long> *recordsOf)
        : fd(journal), fileSize(size), records(recordsOf)
    {
    }

    // The next range; false at the end (or when a record cannot be read:
    // `broken` then).
    bool get(long long *offset, uint32_t *length, const unsigned char **data)
    {
        while (at == offsets.size()) {
            if (next == records->size())
                return false;
            if (!read_record(fd, (*records)[next++], fileSize, &rec)) {
                broken = true;
                return false;
            }
            offsets.clear();
            lengths.clear();
            bytes.clear();
            at = 0;
            for_each_range(rec.payload, [&](long long o, uint32_t l, const unsigned char *b) {
                offsets.push_back(o);
                lengths.push_back(l);
                bytes.push_back(b);
                return true;
            });
        }
        *offset = offsets[at];
        *length = lengths[at];
        *data = bytes[at];
        at++;
        return true;
    }
};

// The survey's bytes read through a window of a few MiB, so that ranges
// that lie close together (a few bytes of every ping) take one read.
struct SurveyWindow {
    int fd;
    long long size;
    long long start = 0;
    std::vector<unsigned char> buf;
    static constexpr long long kBytes = 4 << 20;

    SurveyWindow(int survey, long long surveySize) : fd(survey), size(surveySize) {}

    // The survey's `length` bytes at `offset`; nullptr when they cannot be
    // read (errno set, 0 past the end of the file).
    const unsigned char *at(long long offset, uint32_t length)
    {
        if (!buf.empty() && offset >= start && offset + length <= start + (long long)buf.size())
            return buf.data() + (offset - start);
        if (offset + (long long)length > size) {
            errno = 0;
            return nullptr;
        }
        long long n = std::min<long long>(std::max<long long>(kBytes, length), size - offset);
        buf.resize((size_t)n);
        start = offset;
        if (!read_exact(fd, buf.data(), (size_t)n, offset)) {
            buf.clear();
            return nullptr;
        }
        return buf.data();
    }
};

enum class Expect { Strict, OldOrNew, Nothing };

// Tells the caller's progress routine how many of the ranges' checks and
// writes are done, every few thousand ranges (each is a few bytes).
struct Progress {
    UndoProgress report = nullptr;
    void *context = nullptr;
    long long total = 0;
    long long done = 0;

    void step()
    {
        if (report != nullptr && (++done & 4095) == 0)
            report(context, done, total);
    }
    void to(long long at)
    {
        done = at;
        if (report != nullptr)
            report(context, done, total);
    }
};

// Checks every range of edit `e` against what it must hold now. With
// Strict (a committed edit) range i must hold its NEW bytes for i < whole,
// each byte its old or new value for whole <= i < withNew, its OLD bytes
// beyond; with OldOrNew (an undo cut short) each byte its old or new
// value; with Nothing, no check.
UndoStatus check_ranges(int journal, long long journalSize, const EditSummary &e, int survey,
                        long long surveySize, Expect expect, UndoResult *r, Progress &progress)
{
    if (expect == Expect::Nothing)
        return UndoStatus::Done;
    RangeStream olds{journal, journalSize, &e.oldRecords};
    RangeStream news{journal, journalSize, &e.newRecords};
    SurveyWindow window{survey, surveySize};
    long long offset, newOffset;
    uint32_t length, newLength;
    const unsigned char *old, *now;
    for (uint64_t i = 0; olds.get(&offset, &length, &old); i++, progress.step()) {
        const unsigned char *wrote = nullptr;
        if (i < e.withNew) {
            if (!news.get(&newOffset, &newLength, &now) || newOffset != offset ||
                newLength != length)
                return UndoStatus::JournalUnreadable;
            wrote = now;
        }
        const unsigned char *cur = window.at(offset, length);
        if (cur == nullptr) {
            r->error = errno;
            return errno == 0 ? UndoStatus::SizeChanged : UndoStatus::ReadFailed;
        }
        bool strictNew = expect == Expect::Strict && i < e.whole;
        bool strictOld = expect == Expect::Strict && i >= e.withNew;
        for (uint32_t k = 0; k < length; k++) {
            bool ok = strictNew   ? cur[k] == wrote[k]
                      : strictOld ? cur[k] == old[k]
                                  : cur[k] == old[k] || (wrote != nullptr && cur[k] == wrote[k]);
            if (!ok) {
                r->offset = offset + k;
                return UndoStatus::SurveyChanged;
            }
        }
    }
    if (olds.broken || news.broken)
        return UndoStatus::JournalUnreadable;
    return UndoStatus::Done;
}

// Writes bytes back into the survey. The ranges of an edit are a few
// bytes in every ping: one pwrite each took 17 s to undo a feature
// removal over 1 GiB, so they are stored through a writable view of the
// survey (io/fileView.h), a few MiB at a time, and only their own bytes
// are touched. A page of the view that cannot be had (the file cut short
// by another program, a failing disk) fails the store. Where no view can
// be had, pwrite.
struct SurveyStore {
    int fd;
    long long surveySize;  // the size the edit was made on
    bool viewOk;
    FileView view;
    ViewGuardHold guard;  // one handler for all the stores

    SurveyStore(int survey, long long size)
        : fd(survey), surveySize(size), viewOk(restoreThroughView)
    {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            viewOk = false;
    }

    // Writes `length` bytes at `offset`; false with errno set.
    bool put(long long offset, const unsigned char *bytes, uint32_t length)
    {
        if (viewOk) {
            const long long page = sysconf(_SC_PAGESIZE);
            unsigned char *at = offset + (long long)length <= (surveySize + page - 1) / page * page
                                    ? view.cover(fd, offset, offset + length, surveySize)
                                    : nullptr;
            if (at != nullptr) {
                if (view_guarded([&] { std::memcpy(at, bytes, length); }))
                    return true;
                errno = EIO;
                return false;
            }
            viewOk = false;  // no view to be had: pwrite from here on
        }
        return write_exact(fd, bytes, length, offset);
    }
};

// Writes the OLD bytes of ranges 0 to upTo - 1 back (the ranges after
// them hold their old bytes already), then syncs the survey.
UndoStatus restore_ranges(int journal, long long journalSize, const EditSummary &e, int survey,
                          uint64_t upTo, UndoResult *r, Progress &progress)
{
    RangeStream olds{journal, journalSize, &e.oldRecords};
    long long offset;
    uint32_t length;
    const unsigned char *old;
    SurveyStore store{survey, e.surveySize};
    for (uint64_t i = 0; i < upTo && olds.get(&offset, &length, &old); i++) {
        if (!store.put(offset, old, length)) {
            r->error = errno;
            r->offset = offset;
            fsync(survey);
            return UndoStatus::WriteFailed;
        }
        if (journal_range_hook)
            journal_range_hook((long long)i);
        progress.step();
    }
    if (olds.broken)
        return UndoStatus::JournalUnreadable;
    progress.to(progress.total);
    // Another program may have cut the survey short while the bytes went
    // back: stores past its new end on the page that holds that end raise
    // no fault, but never reach the file.
    struct stat st;
    if (fstat(survey, &st) == 0 && st.st_size < e.surveySize) {
        fsync(survey);
        r->error = EIO;
        r->offset = st.st_size;
        return UndoStatus::WriteFailed;
    }
    if (fsync(survey) != 0) {
        r->error = errno;
        return UndoStatus::SyncFailed;
    }
    return UndoStatus::Done;
}

// Appends the one-id record `type` for edit `id` and syncs the journal.
bool mark(int journal, long long *end, uint32_t type, uint64_t id, int *error)
{
    if (!append_record(journal, end, type, id_payload(id)) || fsync(journal) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// Undo and roll-back: checks, UNDO, old bytes back, UNDONE.
UndoResult take_back(const std::string &survey, int fd, bool interrupted, UndoProgress report,
                     void *context)
{
    UndoResult r;
    int mode = fcntl(fd, F_GETFL);
    if (mode == -1 || (mode & O_ACCMODE) == O_RDONLY) {
        r.status = UndoStatus::ReadOnly;
        return r;
    }
    std::string path = existing_journal(survey);
    if (path.empty()) {
        r.status = UndoStatus::NothingToUndo;
        return r;
    }
    std::string why;
    int journal = open_journal(path, true, &why);
    if (journal < 0) {
        r.status = UndoStatus::JournalUnreadable;
        r.error = errno;
        r.detail = why;
        return r;
    }
    if (!lock_journal(journal, path)) {
        close(journal);
        r.status = UndoStatus::JournalBusy;
        return r;
    }
    JournalSummary s;
    s.path = path;
    scan_journal(journal, s);
    const EditSummary *e = nullptr;
    if (!s.readable) {
        r.status = UndoStatus::JournalUnreadable;
        r.detail = s.error;
    } else if (interrupted) {
        e = interrupted_edit(s);
        if (e == nullptr)
            r.status = UndoStatus::NothingToUndo;
    } else {
        // The last edit not undone: a committed one, or one whose undo was
        // cut short (undoing it again finishes that undo). An edit cut
        // short and not settled since stands in the way.
        const EditSummary *cut = interrupted_edit(s);
        e = last_undoable(s);
        if (cut != nullptr && (e == nullptr || cut->id > e->id)) {
            if (cut->committed) {
                e = cut;
            } else {
                r.status = UndoStatus::Interrupted;
                e = cut;
            }
        } else if (e == nullptr) {
            r.status = UndoStatus::NothingToUndo;
        }
    }
    if (e != nullptr) {
        r.kind = e->kind;
        r.time = e->time;
        r.id = e->id;
    }
    if (r.status != UndoStatus::Done) {
        close(journal);
        return r;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        r.status = UndoStatus::ReadFailed;
        r.error = errno;
    } else if (st.st_size != e->surveySize) {
        r.status = UndoStatus::SizeChanged;
    } else if (interrupted && ((uint64_t)st.st_dev != e->device || (uint64_t)st.st_ino != e->inode)) {
        // Without a commit there is nothing to check the bytes against:
        // the survey must at least be the very file the edit was made on.
        r.status = UndoStatus::OtherFile;
    }
    // Past here an edit was found. A committed edit left the ranges from
    // withNew on untouched.
    const uint64_t upTo = e->committed ? e->withNew : e->oldRanges;
    Expect expect = Expect::Strict;
    if (e->state == EditState::UndoStarted)
        expect = e->committed ? Expect::OldOrNew : Expect::Nothing;
    else if (e->state == EditState::Incomplete)
        expect = Expect::Nothing;
    Progress progress{report, context,
                      (expect == Expect::Nothing ? 0 : (long long)e->oldRanges) + (long long)upTo};
    if (r.status == UndoStatus::Done) {
        progress.to(0);
        r.status = check_ranges(journal, s.fileSize, *e, fd, st.st_size, expect, &r, progress);
    }
    if (r.status == UndoStatus::Done) {
        // The torn tail goes before anything is appended.
        long long end = s.validEnd;
        if ((s.torn && ftruncate(journal, (off_t)end) != 0) ||
            !mark(journal, &end, REC_UNDO, e->id, &r.error)) {
            r.status = UndoStatus::JournalWriteFailed;
            r.error = r.error ? r.error : errno;
        } else {
            r.status = restore_ranges(journal, s.fileSize, *e, fd, upTo, &r, progress);
            if (r.status == UndoStatus::Done && !mark(journal, &end, REC_UNDONE, e->id, &r.error))
                r.status = UndoStatus::JournalWriteFailed;
        }
    }
    close(journal);
    return r;
}

}  // namespace

UndoResult undo_last_edit(const std::string &survey, int fd, UndoProgress progress,
                          void *context)
{
    return take_back(survey, fd, false, progress, context);
}

UndoResult roll_back_interrupted(const std::string &survey, int fd, UndoProgress progress,
                                 void *context)
{
    return take_back(survey, fd, true, progress, context);
}

bool keep_interrupted(const std::string &survey, std::string *error)
{
    std::string path = existing_journal(survey);
    int journal = path.empty() ? -1 : open_journal(path, true, error);
    if (journal < 0) {
        if (error->empty())
            *error = "the survey has no undo journal";
        return false;
    }
    if (!lock_journal(journal, path)) {
        close(journal);
        *error = busy_text(path);
        return false;
    }
    JournalSummary s;
    s.path = path;
    scan_journal(journal, s);
    const EditSummary *e = s.readable ? interrupted_edit(s) : nullptr;
    bool ok = e != nullptr;
    int err = 0;
    long long end = s.validEnd;
    if (!ok)
        *error = s.readable ? "no edit was cut short" : s.error;
    else if ((s.torn && ftruncate(journal, (off_t)end) != 0) ||
             !mark(journal, &end, REC_KEPT, e->id, &err)) {
        *error = "could not write to the undo journal " + path + " (" +
                 std::strerror(err ? err : errno) + ")";
        ok = false;
    }
    close(journal);
    return ok;
}

std::string edit_description(EditKind kind, long long time)
{
    char when[64] = "";
    time_t t = (time_t)time;
    struct tm local;
    if (localtime_r(&t, &local) != nullptr)
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(edit_kind_name(kind)) + " of " + when;
}


std::string undo_result_text(const UndoResult &r, bool rollBack)
{
    const std::string what = edit_description(r.kind, r.time);
    const std::string why = r.error ? std::string(" (") + std::strerror(r.error) + ")" : "";
    const std::string verb = rollBack ? "rolled back" : "undone";
    char at[64] = "";
    if (r.offset >= 0)
        std::snprintf(at, sizeof at, " (byte %lld differs)", r.offset);
    switch (r.status) {
    case UndoStatus::Done:
        return "The " + what + " was " + verb + ":\nthe file holds its earlier bytes again.";
    case UndoStatus::NothingToUndo:
        return "There is no edit of this file left to undo.";
    case UndoStatus::ReadOnly:
        return "The file is open for reading only:\nnothing was " + verb + ".";
    case UndoStatus::Interrupted:
        return "The " + what + " was cut short and has not been rolled back or kept.\n"
               "Open the file again to settle it first; nothing was undone.";
    case UndoStatus::SizeChanged:
        return "The file's size has changed since the " + what +
               ":\nanother program has changed it. Nothing was " + verb + ".";
    case UndoStatus::OtherFile:
        return "The file is not the one the " + what +
               " was made on (it was replaced or copied):\nnothing was " + verb + ".";
    case UndoStatus::SurveyChanged:
        return "The file no longer holds what the " + what + " wrote" + at +
               ":\nanother program has changed it since. Nothing was " + verb + ".";
    case UndoStatus::JournalUnreadable:
        return "The undo journal cannot be used" +
               (r.detail.empty() ? why : ": " + r.detail) + ".\nNothing was " + verb + ".";
    case UndoStatus::JournalWriteFailed:
        return "The undo journal could not be written" + why + ":\nnothing was " + verb + ".";
    case UndoStatus::ReadFailed:
        return "The file could not be read" + why + ":\nnothing was " + verb + ".";
    case UndoStatus::WriteFailed:
        return "Writing the file failed" + why + " while the " + what + " was being " + verb +
               ":\nthe file holds part of it. Try again once the fault is mended.";
    case UndoStatus::SyncFailed:
        return "The " + what + " was " + verb + ", but the file could not be saved to disk" +
               why + ":\nthe change may be lost.";
    case UndoStatus::JournalBusy:
        return "Another viewer is changing this file or undoing an edit of it at the moment:\n"
               "nothing was " + verb + ". Try again when it has finished.";
    }
    return "Nothing was " + verb + ".";
}

