// The undo journal of a survey, without the toolkit.
#include "undo/journal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <libgen.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

void (*journal_range_hook)(long long) = nullptr;

namespace {
bool restoreThroughView = true;
}  // namespace

void undo_view_files(bool on)
{
    restoreThroughView = on;
}

bool read_exact(int fd, unsigned char *buf, size_t n, long long at)
{
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, buf + done, n - done, (off_t)(at + (long long)done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = 0;
            return false;
        }
        done += (size_t)got;
    }
    return true;
}

bool write_exact(int fd, const unsigned char *buf, size_t n, long long at)
{
    size_t done = 0;
    while (done < n) {
        ssize_t got = pwrite(fd, buf + done, n - done, (off_t)(at + (long long)done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = ENOSPC;
            return false;
        }
        done += (size_t)got;
    }
    return true;
}

namespace {

const char kMagic[8] = {'Q', 'V', 'U', 'N', 'D', 'O', '1', '\n'};
constexpr uint32_t kRecordMagic = 0x524A5651;  // "QVJR"
constexpr size_t kFrame = 12;                  // magic, type, length
constexpr size_t kBlockBytes = 1 << 20;        // OLD/NEW record payloads
constexpr uint32_t kMaxPayload = 64u << 20;    // larger is a torn frame

enum RecordType : uint32_t {
    REC_BEGIN = 1,
    REC_OLD = 2,
    REC_NEW = 3,
    REC_COMMIT = 4,
    REC_UNDO = 5,
    REC_UNDONE = 6,
    REC_KEPT = 7,
};

// --- bytes ----------------------------------------------------------------

uint32_t crc_table[256];
bool crc_ready = false;

// CRC-32 (the polynomial of zip and PNG, reflected 0xEDB88320).
uint32_t crc32_of(uint32_t crc, const unsigned char *p, size_t n)
{
    if (!crc_ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            crc_table[i] = c;
        }
        crc_ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; i++)
        crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put_u32(std::vector<unsigned char> &v, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back((unsigned char)(x >> (8 * i)));
}
void put_u64(std::vector<unsigned char> &v, uint64_t x)
{
    for (int i = 0; i < 8; i++)
        v.push_back((unsigned char)(x >> (8 * i)));
}
uint32_t get_u32(const unsigned char *p)
{
    uint32_t x = 0;
    for (int i = 3; i >= 0; i--)
        x = x << 8 | p[i];
    return x;
}
uint64_t get_u64(const unsigned char *p)
{
    uint64_t x = 0;
    for (int i = 7; i >= 0; i--)
        x = x << 8 | p[i];
    return x;
}

bool sync_folder_of(const std::string &path)
{
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    int dir = open(dirname(copy.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    bool ok = fsync(dir) == 0;
    close(dir);
    return ok;
}

// --- where ------------------------------------------------------------

std::string folder_of(const std::string &path)
{
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return dirname(copy.data());
}

// Makes every missing folder of `path` with mode 0700.
bool make_folders(const std::string &path)
{
    for (size_t at = 1; at <= path.size(); at++) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Two viewers changing one survey at once would interleave their records
// in its journal, and one could roll back as "cut short" an edit the
// other is still making. So whoever edits, undoes, rolls back or keeps
// holds an exclusive lock on the journal for as long as it works with it
// (flock: it goes with the open file and is let go when it is closed, a
// crash included), and whoever comes second is refused. The lock is also
// checked to still be on the journal's name: a journal removed by an edit
// that was abandoned, after this one opened it, is not written to.
bool lock_journal(int fd, const std::string &path)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            errno = EBUSY;
            return false;
        }
    }
    struct stat held, named;
    if (fstat(fd, &held) != 0 || held.st_nlink == 0 || lstat(path.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        errno = EBUSY;
        return false;
    }
    return true;
}

std::string busy_text(const std::string &path)
{
    return "the undo journal " + path +
           " is in use: another viewer is changing this file or undoing an edit of it";
}

// Opens an existing journal for reading and writing, or for reading only;
// never through a symbolic link, only a regular file of this user. -1 with
// *why set otherwise (errno ENOENT when there is no journal).
int open_journal(const std::string &path, bool write, std::string *why)
{
    int fd = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ELOOP)
            *why = "the undo journal " + path + " is a symbolic link; it is not used";
        else if (e != ENOENT)
            *why = "the undo journal " + path + " cannot be opened (" + std::strerror(e) + ")";
        errno = e;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        *why = "the undo journal " + path + " is not a plain file of this user; it is not used";
        errno = EPERM;
        return -1;
    }
    return fd;
}

// --- reading the records ------------------------------------------------

struct Record {
    uint32_t type = 0;
    long long at = 0;                // offset of its frame
    std::vector<unsigned char> payload;
};

// Reads the record at `at`; false when it is not a whole, sound record.
bool read_record(int fd, long long at, long long fileSize, Record *rec)
{
    unsigned char frame[kFrame];
    if (at + (long long)kFrame + 4 > fileSize || !read_exact(fd, frame, kFrame, at))
        return false;
    uint32_t length = get_u32(frame + 8);
    if (get_u32(frame) != kRecordMagic || length > kMaxPayload ||
        at + (long long)kFrame + length + 4 > fileSize)
        return false;
    rec->type = get_u32(frame + 4);
    rec->at = at;
    rec->payload.resize(length + 4);
    if (!read_exact(fd, rec->payload.data(), length + 4, at + (long long)kFrame))
        return false;
    uint32_t stored = get_u32(rec->payload.data() + length);
    rec->payload.resize(length);
    uint32_t crc = crc32_of(0, frame + 4, 8);
    crc = crc32_of(crc, rec->payload.data(), length);
    return crc == stored;
}

long long record_size(const Record &r) { return (long long)kFrame + (long long)r.payload.size() + 4; }

// The groups of an OLD or NEW payload: calls `each(offset, length, bytes)`
// for every range in order. False when the payload is malformed.
template <class Each>
bool for_each_range(const std::vector<unsigned char> &p, Each each)
{
    size_t at = 8;
    while (at < p.size()) {
        if (p.size() - at < 24)
            return false;
        uint64_t first = get_u64(&p[at]), stride = get_u64(&p[at + 8]);
        uint32_t length = get_u32(&p[at + 16]), count = get_u32(&p[at + 20]);
        at += 24;
        if (length == 0 || (uint64_t)(p.size() - at) / length < count)
            return false;
        for (uint32_t i = 0; i < count; i++) {
            if (!each((long long)(first + stride * i), length, &p[at]))
                return true;
            at += length;
        }
    }
    return true;
}

// Counts the ranges and bytes of an OLD or NEW payload of an edit begun on
// a survey of `surveySize` bytes. False when the payload is malformed or a
// range does not lie wholly inside that survey: the editors only change
// bytes a survey has, so such a range was never written by them, and undo
// must not write (or read) past the survey's end for it.
bool count_ranges(const std::vector<unsigned char> &p, long long surveySize, uint64_t *ranges,
                  long long *bytes)
{
    bool inside = surveySize >= 0;
    bool whole = inside && for_each_range(p, [&](long long offset, uint32_t length,
                                                  const unsigned char *) {
        uint64_t at = (uint64_t)offset;
        if (at > (uint64_t)surveySize || length > (uint64_t)surveySize - at) {
            inside = false;
            return false;
        }
        (*ranges)++;
        *bytes += length;
        return true;
    });
    return whole && inside;
}

EditSummary *edit_of(JournalSummary &s, uint64_t id)
{
    for (EditSummary &e : s.edits)
        if (e.id == id)
            return &e;
    return nullptr;
}

void scan_journal(int fd, JournalSummary &s)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        s.readable = false;
        s.error = std::string("the undo journal cannot be read (") + std::strerror(errno) + ")";
        return;
    }
    s.fileSize = st.st_size;
    if (s.fileSize == 0) {
        s.validEnd = 0;
        return;
    }
    unsigned char magic[8];
    if (s.fileSize < 8 || !read_exact(fd, magic, 8, 0) || std::memcmp(magic, kMagic, 8) != 0) {
        s.readable = false;
        s.error = "the file " + s.path + " is not an undo journal of this viewer";
        return;
    }
    long long at = 8;
    Record rec;
    while (read_record(fd, at, s.fileSize, &rec)) {
        const std::vector<unsigned char> &p = rec.payload;
        if (p.size() < 8)
            break;
        uint64_t id = get_u64(p.data());
        EditSummary *e = edit_of(s, id);
        bool sound = true;
        switch (rec.type) {
        case REC_BEGIN:
            if (p.size() < 48 || e != nullptr) {
                sound = false;
                break;
            }
            s.edits.emplace_back();
            e = &s.edits.back();
            e->id = id;
            e->kind = (EditKind)get_u32(&p[8]);
            e->time = (long long)get_u64(&p[16]);
            e->surveySize = (long long)get_u64(&p[24]);
            e->device = get_u64(&p[32]);
            e->inode = get_u64(&p[40]);
            break;
        case REC_OLD:
        case REC_NEW: {
            if (e == nullptr || e->committed) {
                sound = false;
                break;
            }
            uint64_t ranges = 0;
            long long bytes = 0;
            if (!count_ranges(p, e->surveySize, &ranges, &bytes)) {
                sound = false;
                break;
            }
            if (rec.type == REC_OLD) {
                e->oldRanges += ranges;
                e->oldBytes += bytes;
                e->oldRecords.push_back(at);
            } else {
                e->newRanges += ranges;
                e->newRecords.push_back(at);
            }
            break;
        }
        case REC_COMMIT:
            if (e == nullptr || p.size() < 24 || e->committed) {
                sound = false;
                break;
            }
            // A commit counts the ranges whose NEW bytes were recorded,
            // all of them before it, and those written whole among them,
            // each range's OLD bytes having been recorded first. Counts
            // that say otherwise are no commit of this edit (undo would
            // look for NEW bytes that are not there).
            if (get_u64(&p[8]) > get_u64(&p[16]) || get_u64(&p[16]) != e->newRanges ||
                e->newRanges > e->oldRanges) {
                sound = false;
                break;
            }
            e->committed = true;
            e->whole = get_u64(&p[8]);
            e->withNew = get_u64(&p[16]);
            e->state = EditState::Committed;
            break;
        case REC_UNDO:
            if (e == nullptr)
                sound = false;
            else
                e->state = EditState::UndoStarted;
            break;
        case REC_UNDONE:
            if (e == nullptr)
                sound = false;
            else
                e->state = EditState::Undone;
            break;
        case REC_KEPT:
            if (e == nullptr)
                sound = false;
            else
                e->state = EditState::Kept;
            break;
        default:
            sound = false;
        }
        if (!sound)
            break;
        at += record_size(rec);
    }
    s.validEnd = at;
    s.torn = at < s.fileSize;
}

// Appends one record; false with errno set when it could not be written.
bool append_record(int fd, long long *end, uint32_t type, const std::vector<unsigned char> &payload)
{
    std::vector<unsigned char> rec;
    rec.reserve(kFrame + payload.size() + 4);
    put_u32(rec, kRecordMagic);
    put_u32(rec, type);
    put_u32(rec, (uint32_t)payload.size());
    rec.insert(rec.end(), payload.begin(), payload.end());
    uint32_t crc = crc32_of(0, rec.data() + 4, 8);
    crc = crc32_of(crc, payload.data(), payload.size());
    put_u32(rec, crc);
    if (!write_exact(fd, rec.data(), rec.size(), *end))
        return false;
    *end += (long long)rec.size();
    return true;
}

std::vector<unsigned char> id_payload(uint64_t id)
{
    std::vector<unsigned char> p;
    put_u64(p, id);
    return p;
}

// Adds a range to an OLD or NEW block: it extends the block's last group
// when it has the group's length and lies one stride on.
void add_range(std::vector<unsigned char> &block, uint64_t id, long long offset,
               const unsigned char *bytes, size_t length, size_t *groupAt)
{
    if (block.empty()) {
        put_u64(block, id);
        *groupAt = 0;
    }
    if (*groupAt != 0) {
        unsigned char *g = &block[*groupAt];
        uint64_t first = get_u64(g), stride = get_u64(g + 8);
        uint32_t len = get_u32(g + 16), count = get_u32(g + 20);
        bool fits = len == length && count < UINT32_MAX &&
                    (count == 1 ? (uint64_t)offset > first
                                : (uint64_t)offset == first + stride * count);
        if (fits) {
            if (count == 1) {
                stride = (uint64_t)offset - first;
                for (int i = 0; i < 8; i++)
                    g[8 + i] = (unsigned char)(stride >> (8 * i));
            }
            count++;
            for (int i = 0; i < 4; i++)
                g[20 + i] = (unsigned char)(count >> (8 * i));
            block.insert(block.end(), bytes, bytes + length);
            return;
        }
    }
    *groupAt = block.size();
    put_u64(block, (uint64_t)offset);
    put_u64(block, 0);
    put_u32(block, (uint32_t)length);
    put_u32(block, 1);
    block.insert(block.end(), bytes, bytes + length);
}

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

const char *edit_kind_name(EditKind kind)
{
    switch (kind) {
    case EditKind::AltitudeWriteBack: return "altitude write-back";
    case EditKind::FeatureRemoval: return "feature removal";
    }
    return "edit";
}

std::string survey_absolute_path(const std::string &survey)
{
    char resolved[PATH_MAX];
    if (realpath(survey.c_str(), resolved) != nullptr)
        return resolved;
    if (!survey.empty() && survey[0] == '/')
        return survey;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return survey;
    return std::string(cwd) + "/" + survey;
}

std::string escape_survey_path(const std::string &absolute)
{
    std::string out;
    for (unsigned char c : absolute) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-') {
            out += (char)c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    // File names stop at 255 bytes: a long path keeps its end (the survey's
    // own name) and a hash of the whole (64-bit FNV-1a).
    constexpr size_t kLongest = 200;
    if (out.size() > kLongest) {
        uint64_t h = 1469598103934665603ULL;
        for (unsigned char c : absolute)
            h = (h ^ c) * 1099511628211ULL;
        char hash[20];
        std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)h);
        out = std::string(hash) + "~" + out.substr(out.size() - (kLongest - 17));
    }
    return out;
}

std::string undo_state_folder()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/quorvin";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/quorvin";
    return "";
}

std::string journal_beside(const std::string &survey)
{
    // Beside the file itself, so that a survey opened through a symbolic
    // link and under its own name finds the same journal.
    char resolved[PATH_MAX];
    if (realpath(survey.c_str(), resolved) != nullptr)
        return std::string(resolved) + ".undo";
    return survey + ".undo";
}

std::string journal_in_state_folder(const std::string &survey)
{
    std::string folder = undo_state_folder();
    if (folder.empty())
        return "";
    return folder + "/" + escape_survey_path(survey_absolute_path(survey)) + ".undo";
}

std::string existing_journal(const std::string &survey)
{
    for (const std::string &path : {journal_beside(survey), journal_in_state_folder(survey)}) {
        struct stat st;
        if (!path.empty() && lstat(path.c_str(), &st) == 0)
            return path;
    }
    return "";
}

JournalSummary read_journal_file(const std::string &path)
{
    JournalSummary s;
    s.path = path;
    std::string why;
    int fd = open_journal(path, false, &why);
    if (fd < 0) {
        if (errno == ENOENT) {
            s.path.clear();
        } else {
            s.readable = false;
            s.error = why;
        }
        return s;
    }
    scan_journal(fd, s);
    close(fd);
    return s;
}

JournalSummary read_journal(const std::string &survey)
{
    std::string path = existing_journal(survey);
    if (path.empty())
        return JournalSummary{};
    return read_journal_file(path);
}

const EditSummary *last_undoable(const JournalSummary &s)
{
    for (auto e = s.edits.rbegin(); e != s.edits.rend(); ++e)
        if (e->state == EditState::Committed)
            return &*e;
    return nullptr;
}

bool undo_available(const JournalSummary &s)
{
    const EditSummary *cut = interrupted_edit(s);
    const EditSummary *e = last_undoable(s);
    if (cut != nullptr && (e == nullptr || cut->id > e->id))
        return cut->committed;
    return e != nullptr;
}

const EditSummary *interrupted_edit(const JournalSummary &s)
{
    for (auto e = s.edits.rbegin(); e != s.edits.rend(); ++e)
        if (e->state == EditState::Incomplete || e->state == EditState::UndoStarted)
            return &*e;
    return nullptr;
}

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

bool edit_make_durable(EditRecorder *r)
{
    if (!flush_block(r, r->oldBlock, REC_OLD))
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

// A page of the survey's view that cannot be had (the file cut short by
// another program, a failing disk) raises SIGBUS on the store; the store
// jumps back and reports it. The handler runs with SIGBUS unblocked
// (SA_NODEFER), so jumping out of it without restoring the signal mask
// leaves the mask as it was, and no system call is needed per store.
sigjmp_buf storeFault;
volatile sig_atomic_t storeGuarded = 0;

void on_store_fault(int sig)
{
    if (storeGuarded)
        siglongjmp(storeFault, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Copies into the view; false when a page of it could not be had.
bool guarded_copy(unsigned char *to, const unsigned char *from, uint32_t n)
{
    if (sigsetjmp(storeFault, 0) != 0) {
        storeGuarded = 0;
        return false;
    }
    storeGuarded = 1;
    std::memcpy(to, from, n);
    storeGuarded = 0;
    return true;
}

// Writes bytes back into the survey. The ranges of an edit are a few
// bytes in every ping: one pwrite each took 17 s to undo a feature
// removal over 1 GiB, so they are stored through a writable shared view of
// the survey, kViewBytes at a time, and only their own bytes are touched.
// Where no view can be had, pwrite.
struct SurveyStore {
    static constexpr long long kViewBytes = 8LL << 20;
    int fd;
    long long pageSize;
    long long mapLimit;  // the file's size rounded up to a page
    bool viewOk;
    unsigned char *base = nullptr;
    long long start = 0, end = 0;
    struct sigaction before {};

    SurveyStore(int survey, long long surveySize)
        : fd(survey), pageSize(sysconf(_SC_PAGESIZE)),
          mapLimit((surveySize + pageSize - 1) / pageSize * pageSize),
          viewOk(restoreThroughView)
    {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            viewOk = false;
        struct sigaction guard {};
        guard.sa_handler = on_store_fault;
        guard.sa_flags = SA_NODEFER;
        sigemptyset(&guard.sa_mask);
        sigaction(SIGBUS, &guard, &before);
    }
    ~SurveyStore()
    {
        if (base != nullptr)
            munmap(base, (size_t)(end - start));
        sigaction(SIGBUS, &before, nullptr);
    }

    // The view's byte `offset`, made anew when it does not hold `length`
    // bytes there; nullptr when no view can be had.
    unsigned char *view(long long offset, uint32_t length)
    {
        if (base != nullptr && offset >= start && offset + (long long)length <= end)
            return base + (offset - start);
        if (base != nullptr)
            munmap(base, (size_t)(end - start));
        base = nullptr;
        long long from = offset / pageSize * pageSize;
        long long to = std::max(from + kViewBytes, offset + (long long)length);
        to = std::min((to + pageSize - 1) / pageSize * pageSize, mapLimit);
        if (to < offset + (long long)length)
            return nullptr;
        void *p = mmap(nullptr, (size_t)(to - from), PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                       (off_t)from);
        if (p == MAP_FAILED)
            return nullptr;
        base = static_cast<unsigned char *>(p);
        start = from;
        end = to;
        return base + (offset - start);
    }

    // Writes `length` bytes at `offset`; false with errno set.
    bool put(long long offset, const unsigned char *bytes, uint32_t length)
    {
        if (viewOk) {
            unsigned char *at = view(offset, length);
            if (at != nullptr) {
                if (guarded_copy(at, bytes, length))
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

bool journal_in_use(const std::string &survey)
{
    const std::string path = existing_journal(survey);
    if (path.empty())
        return false;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do
        rc = flock(fd, LOCK_SH | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    close(fd);  // lets go of the shared lock, if it was had
    return held;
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
