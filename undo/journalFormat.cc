// The undo journal's records on disk, and reading a journal into a
// summary of its edits, without the toolkit.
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

namespace journal_parts {

const char kMagic[8] = {'Q', 'V', 'U', 'N', 'D', 'O', '1', '\n'};

namespace {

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

long long record_size(const Record &r) { return (long long)kFrame + (long long)r.payload.size() + 4; }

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

}  // namespace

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

}  // namespace journal_parts

using namespace journal_parts;

const char *edit_kind_name(EditKind kind)
{
    switch (kind) {
    case EditKind::AltitudeWriteBack: return "altitude write-back";
    case EditKind::FeatureRemoval: return "feature removal";
    }
    return "edit";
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
