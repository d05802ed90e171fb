// What the parts of the undo journal share among themselves: the on-disk
// records (journalFormat.cc) and the journal's file (journalPlace.cc), for
// the edit recorder (editRecorder.cc) and undo (undoEdit.cc). The journal
// itself, and its format in words, is undo/journal.h.
#ifndef QUORVIN_UNDO_JOURNALPARTS_H
#define QUORVIN_UNDO_JOURNALPARTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "undo/journal.h"

namespace journal_parts {

extern const char kMagic[8];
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

// --- bytes ---------------------------------------------------------------

void put_u32(std::vector<unsigned char> &v, uint32_t x);
void put_u64(std::vector<unsigned char> &v, uint64_t x);
uint32_t get_u32(const unsigned char *p);
uint64_t get_u64(const unsigned char *p);

// --- the journal's file ----------------------------------------------------

// Syncs the folder that holds `path` (after a file was made in it).
bool sync_folder_of(const std::string &path);
std::string folder_of(const std::string &path);
// Makes every missing folder of `path` with mode 0700.
bool make_folders(const std::string &path);
// Takes the journal's exclusive lock (see journal_in_use); false with
// errno EBUSY when another holds it or the journal's name no longer leads
// to this file.
bool lock_journal(int fd, const std::string &path);
// The words for a journal another viewer holds.
std::string busy_text(const std::string &path);
// Opens an existing journal for reading and writing, or for reading only;
// never through a symbolic link, only a regular file of this user. -1 with
// *why set otherwise (errno ENOENT when there is no journal).
int open_journal(const std::string &path, bool write, std::string *why);

// --- records ---------------------------------------------------------------

struct Record {
    uint32_t type = 0;
    long long at = 0;                // offset of its frame
    std::vector<unsigned char> payload;
};

// Reads the record at `at`; false when it is not a whole, sound record.
bool read_record(int fd, long long at, long long fileSize, Record *rec);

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

// Reads the journal open on fd into s (s.path set by the caller).
void scan_journal(int fd, JournalSummary &s);
// Appends one record; false with errno set when it could not be written.
bool append_record(int fd, long long *end, uint32_t type, const std::vector<unsigned char> &payload);
// The payload of a record that names only its edit.
std::vector<unsigned char> id_payload(uint64_t id);
// Adds a range to an OLD or NEW block: it extends the block's last group
// when it has the group's length and lies one stride on.
void add_range(std::vector<unsigned char> &block, uint64_t id, long long offset,
               const unsigned char *bytes, size_t length, size_t *groupAt);

}  // namespace journal_parts

#endif
