// Recording an edit of a survey in its undo journal, without the toolkit.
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
#include "undo/journalParts.h"

using namespace journal_parts;

void (*journal_range_hook)(long long) = nullptr;

namespace {

bool fail(EditRecorder *r, const char *what)
{
    r->errorNumber = errno;
    r->error = std::string(what) + " the undo journal " + r->path + " (" +
               std::strerror(r->errorNumber ? r->errorNumber : EIO) + ")";
    return false;
}

bool flush_block(EditRecorder *r, std::vector<unsigned char> &block, uint32_t type)
{
    if (block.empty())
        return true;
    if (!append_record(r->journal, &r->end, type, block))
        return fail(r, "could not write to");
    block.clear();
    (type == REC_OLD ? r->oldGroup : r->newGroup) = 0;
    return true;
}

// Opens the journal to append an edit to, making it where it belongs when
// the survey has none. The torn tail of an existing one is cut off.
bool open_for_edit(EditRecorder *r, const std::string &survey)
{
    std::string why;
    const std::string beside = journal_beside(survey);
    const std::string state = journal_in_state_folder(survey);
    int fd = -1;
    for (const std::string &path : {beside, state}) {
        if (path.empty())
            continue;
        fd = open_journal(path, true, &why);
        if (fd >= 0) {
            r->path = path;
            if (!lock_journal(fd, path)) {
                close(fd);
                r->errorNumber = EBUSY;
                r->error = busy_text(path);
                return false;
            }
            break;
        }
        if (errno != ENOENT) {
            r->errorNumber = errno;
            r->path = path;
            r->error = why;
            return false;
        }
    }
    if (fd < 0) {
        // None yet: beside the survey, or in the state folder when the
        // survey's folder cannot be written.
        r->path = beside;
        fd = open(beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS) && !state.empty()) {
            r->path = state;
            if (!make_folders(folder_of(state)))
                return fail(r, "could not make the folder of");
            fd = open(state.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        if (fd < 0)
            return fail(r, "could not make");
        // Another viewer may have opened the new journal and locked it
        // first: it is then its journal, not ours to remove.
        if (!lock_journal(fd, r->path)) {
            close(fd);
            r->errorNumber = EBUSY;
            r->error = busy_text(r->path);
            return false;
        }
        r->createdFile = true;
        r->journal = fd;
        r->end = 0;
        std::vector<unsigned char> magic(kMagic, kMagic + 8);
        if (!write_exact(fd, magic.data(), magic.size(), 0))
            return fail(r, "could not write to");
        r->end = 8;
        r->id = 1;
        return true;
    }
    r->journal = fd;
    JournalSummary s;
    s.path = r->path;
    scan_journal(fd, s);
    if (!s.readable) {
        r->error = s.error;
        r->errorNumber = EINVAL;
        return false;
    }
    // The new edit's id is one above every id there: when the largest id
    // is already there (a journal written by something else), it would
    // wrap to an id in use, the new BEGIN would read as a torn tail and
    // the edit could not be undone.
    for (const EditSummary &e : s.edits) {
        if (e.id == UINT64_MAX) {
            r->errorNumber = EOVERFLOW;
            r->error = "the undo journal " + r->path + " has no edit number left; it is not used";
            return false;
        }
    }
    if (s.fileSize == 0) {
        std::vector<unsigned char> magic(kMagic, kMagic + 8);
        if (!write_exact(fd, magic.data(), magic.size(), 0))
            return fail(r, "could not write to");
        s.validEnd = 8;
    } else if (s.torn && ftruncate(fd, (off_t)s.validEnd) != 0) {
        return fail(r, "could not cut the torn end of");
    }
    r->end = s.validEnd;
    r->id = 1;
    for (const EditSummary &e : s.edits)
        r->id = std::max<uint64_t>(r->id, e.id + 1);
    return true;
}

}  // namespace

// --- recording ------------------------------------------------------------

bool edit_begin(EditRecorder *r, const std::string &survey, int surveyFd, EditKind kind)
{
    *r = EditRecorder{};
    if (survey.empty()) {
        r->errorNumber = EINVAL;
        r->error = "the survey's name is not known, so it has no undo journal";
        return false;
    }
    struct stat st;
    if (fstat(surveyFd, &st) != 0) {
        r->errorNumber = errno;
        r->error = std::string("the survey's size cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    if (!open_for_edit(r, survey)) {
        // Nothing of this edit is in a journal that was there before.
        if (r->createdFile)
            unlink(r->path.c_str());
        edit_close(r);
        return false;
    }
    r->editStart = r->end;
    std::vector<unsigned char> p;
    put_u64(p, r->id);
    put_u32(p, (uint32_t)kind);
    put_u32(p, 0);
    put_u64(p, (uint64_t)std::time(nullptr));
    put_u64(p, (uint64_t)st.st_size);
    put_u64(p, (uint64_t)st.st_dev);
    put_u64(p, (uint64_t)st.st_ino);
    if (!append_record(r->journal, &r->end, REC_BEGIN, p)) {
        fail(r, "could not write to");
        edit_abandon(r);
        return false;
    }
    if (fsync(r->journal) != 0 || (r->createdFile && !sync_folder_of(r->path))) {
        fail(r, "could not save");
        edit_abandon(r);
        return false;
    }
    return true;
}

bool edit_old(EditRecorder *r, long long offset, const unsigned char *bytes, size_t length)
{
    add_range(r->oldBlock, r->id, offset, bytes, length, &r->oldGroup);
    r->oldRanges++;
    if (r->oldBlock.size() >= kBlockBytes)
        return flush_block(r, r->oldBlock, REC_OLD);
    return true;
}

bool edit_write_old(EditRecorder *r)
{
    return flush_block(r, r->oldBlock, REC_OLD);
}

bool edit_make_durable(EditRecorder *r)
{
    if (!edit_write_old(r))
        return false;
    if (fsync(r->journal) != 0)
        return fail(r, "could not save");
    return true;
}

bool edit_new(EditRecorder *r, long long offset, const unsigned char *bytes, size_t length)
{
    add_range(r->newBlock, r->id, offset, bytes, length, &r->newGroup);
    long long range = (long long)r->newRanges++;
    bool ok = r->newBlock.size() < kBlockBytes || flush_block(r, r->newBlock, REC_NEW);
    if (journal_range_hook)
        journal_range_hook(range);
    return ok;
}

bool edit_commit(EditRecorder *r, uint64_t whole)
{
    bool ok = flush_block(r, r->oldBlock, REC_OLD) && flush_block(r, r->newBlock, REC_NEW);
    if (ok) {
        std::vector<unsigned char> p;
        put_u64(p, r->id);
        put_u64(p, whole);
        put_u64(p, r->newRanges);
        ok = append_record(r->journal, &r->end, REC_COMMIT, p) || fail(r, "could not write to");
    }
    if (ok && fsync(r->journal) != 0)
        ok = fail(r, "could not save");
    edit_close(r);
    return ok;
}

void edit_abandon(EditRecorder *r)
{
    if (r->journal >= 0) {
        if (r->createdFile) {
            unlink(r->path.c_str());
        } else if (r->editStart >= (long long)sizeof kMagic &&
                   ftruncate(r->journal, (off_t)r->editStart) == 0) {
            fsync(r->journal);
        }
    }
    edit_close(r);
}

void edit_close(EditRecorder *r)
{
    if (r->journal >= 0)
        close(r->journal);
    r->journal = -1;
}
