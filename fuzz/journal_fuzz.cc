// The undo journal read from arbitrary bytes, and undo, roll-back, keeping
// an edit cut short and recording a new edit run on it against a small
// survey made from the input.
//
// Input: 9 bytes of parameters, then the survey, then the journal.
//   0      bit 0: write a good checksum into every whole frame of the
//          journal (a mutated record is otherwise a torn tail, and the
//          code behind the checksum is never reached); bit 1: every BEGIN
//          record names the survey's size; bit 2: every BEGIN record names
//          the survey's device and inode; bit 3: undo writes the old bytes
//          back with positioned writes (else through a view of the file);
//          bit 4: the survey is open for reading only; bit 5: the journal
//          starts with its own 8-byte mark
//   1-2    up to five operations, three bits each from bit 0: 0 undo, 1
//          roll back, 2 keep the edit cut short, 3 record an edit of a few
//          bytes; 4 to 7 end the list
//   3-4    the recorded edit's first byte (modulo the survey's size)
//   5      its length - 1 (modulo 16); 6 what its new bytes are XORed with
//   7-8    survey bytes (at most what is left of the input)
//
// Checked, with the journal parsed again here from its bytes: the summary
// agrees with the file (its good records tile the journal up to where it
// ends, each edit's OLD and NEW records are whole, checksummed records of
// that edit, its counts are theirs, every range lies in the survey the
// edit began on, a commit's counts agree with the records); a refused undo,
// roll-back or keep leaves the survey and the journal byte-identical; a
// done undo or roll-back took back an edit that held what the journal
// says, gives exactly the survey before with the edit's old bytes put back
// range by range, and leaves the journal's good records followed by its
// two marks; a new edit is appended after the good records with an id of
// its own and is undoable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "harness/guarded_io.h"
#include "undo/journal.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kParameters = 9;
constexpr uint32_t kRecordMagic = 0x524A5651;  // "QVJR"
const unsigned char kJournalMark[8] = {'Q', 'V', 'U', 'N', 'D', 'O', '1', '\n'};
enum : uint32_t { BEGIN = 1, OLD = 2, NEW = 3, COMMIT = 4, UNDO = 5, UNDONE = 6, KEPT = 7 };

enum Flag {
    FIX_CHECKSUMS = 1,
    FIX_SIZE = 2,
    FIX_IDENTITY = 4,
    POSITIONED_WRITES = 8,
    READ_ONLY = 16,
    FIX_MARK = 32,
};

std::string folder, survey, journal;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "journal fuzz: %s\n", what);
        std::abort();
    }
}

void remove_files()
{
    unlink(journal.c_str());
    unlink(survey.c_str());
    rmdir(folder.c_str());
}

Bytes read_all(const std::string &path)
{
    Bytes out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    read_whole_file(fd, out);
    close(fd);
    return out;
}

bool write_file(const std::string &path, const unsigned char *bytes, size_t n)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = n == 0 || write_exact(fd, bytes, n, 0);
    close(fd);
    return ok;
}

uint32_t u32_at(const Bytes &b, size_t at)
{
    uint32_t x = 0;
    for (int i = 3; i >= 0; i--)
        x = x << 8 | b[at + (size_t)i];
    return x;
}
uint64_t u64_at(const Bytes &b, size_t at)
{
    uint64_t x = 0;
    for (int i = 7; i >= 0; i--)
        x = x << 8 | b[at + (size_t)i];
    return x;
}
void put_u32_at(Bytes &b, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        b[at + (size_t)i] = (unsigned char)(x >> (8 * i));
}
void put_u64_at(Bytes &b, size_t at, uint64_t x)
{
    for (int i = 0; i < 8; i++)
        b[at + (size_t)i] = (unsigned char)(x >> (8 * i));
}

// CRC-32 of zip and PNG, bit by bit: a second reckoning, apart from the
// journal's table-driven one.
uint32_t crc32_bits(const unsigned char *p, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The checksum a frame at `at` with payload length `length` must carry.
uint32_t frame_crc(const Bytes &j, size_t at, uint32_t length)
{
    return crc32_bits(&j[at + 12], length, crc32_bits(&j[at + 4], 8));
}

// Walks the whole frames from byte 8 on, making each BEGIN name this
// survey where asked and giving each frame a good checksum where asked
// (or where a BEGIN was changed). Stops at the first bad frame.
void mend_frames(Bytes &j, uint8_t flags, const struct stat &st)
{
    if ((flags & FIX_MARK) && j.size() >= 8)
        std::memcpy(j.data(), kJournalMark, 8);
    size_t at = 8;
    while (j.size() >= 16 && at <= j.size() - 16 && u32_at(j, at) == kRecordMagic) {
        uint32_t length = u32_at(j, at + 8);
        if (length > j.size() - at - 16)
            break;
        bool fix = (flags & FIX_CHECKSUMS) != 0;
        if (u32_at(j, at + 4) == BEGIN && length >= 48) {
            if (flags & FIX_SIZE) {
                put_u64_at(j, at + 12 + 24, (uint64_t)st.st_size);
                fix = true;
            }
            if (flags & FIX_IDENTITY) {
                put_u64_at(j, at + 12 + 32, (uint64_t)st.st_dev);
                put_u64_at(j, at + 12 + 40, (uint64_t)st.st_ino);
                fix = true;
            }
        }
        if (fix)
            put_u32_at(j, at + 12 + length, frame_crc(j, at, length));
        at += 16 + (size_t)length;
    }
}

// A whole frame with a good checksum at `at`, ending at or before `limit`:
// its size, or 0.
size_t good_frame(const Bytes &j, size_t at, size_t limit)
{
    if (limit > j.size() || at < 8 || limit < 16 || at > limit - 16 || u32_at(j, at) != kRecordMagic)
        return 0;
    uint32_t length = u32_at(j, at + 8);
    if (length > limit - at - 16 || u32_at(j, at + 12 + length) != frame_crc(j, at, length))
        return 0;
    return 16 + (size_t)length;
}

struct Range {
    uint64_t offset;
    uint32_t length;
    size_t bytes;  // where its bytes lie in the journal
};

// The ranges of the OLD or NEW record at `at`, which must be a good record
// of edit `id` before `limit`; false when it is not.
bool ranges_of(const Bytes &j, size_t at, size_t limit, uint32_t type, uint64_t id,
               std::vector<Range> *out)
{
    size_t size = good_frame(j, at, limit);
    if (size == 0 || u32_at(j, at + 4) != type || size < 16 + 8 || u64_at(j, at + 12) != id)
        return false;
    size_t p = at + 12 + 8, end = at + size - 4;
    while (p < end) {
        if (end - p < 24)
            return false;
        uint64_t first = u64_at(j, p), stride = u64_at(j, p + 8);
        uint32_t length = u32_at(j, p + 16), count = u32_at(j, p + 20);
        p += 24;
        if (length == 0 || (end - p) / length < count)
            return false;
        for (uint32_t i = 0; i < count; i++) {
            out->push_back(Range{first + stride * i, length, p});
            p += length;
        }
    }
    return true;
}

// All the ranges of an edit's OLD (or NEW) records, in order.
std::vector<Range> edit_ranges(const Bytes &j, const JournalSummary &s,
                               const std::vector<long long> &records, uint32_t type, uint64_t id)
{
    std::vector<Range> out;
    for (long long at : records)
        check(ranges_of(j, (size_t)at, (size_t)s.validEnd, type, id, &out),
              "an edit's record is not a good record of that edit");
    return out;
}

const EditSummary *edit_with_id(const JournalSummary &s, uint64_t id)
{
    for (const EditSummary &e : s.edits)
        if (e.id == id)
            return &e;
    return nullptr;
}

// The summary of journal bytes `j` against the bytes themselves.
FUZZ_CHECKS void check_summary(const JournalSummary &s, const Bytes &j)
{
    if (j.empty()) {
        check(s.readable && s.validEnd == 0 && !s.torn && s.edits.empty(),
              "an empty journal is not an empty summary");
        return;
    }
    const bool marked = j.size() >= 8 && std::memcmp(j.data(), kJournalMark, 8) == 0;
    check(s.readable == marked, "a journal with its mark unreadable, or one without it read");
    if (!s.readable) {
        check(s.edits.empty() && !s.error.empty(), "an unreadable journal has edits or no reason");
        return;
    }
    check(s.fileSize == (long long)j.size(), "the summary's file size");
    check(s.validEnd >= 8 && s.validEnd <= s.fileSize, "the good records end outside the file");
    check(s.torn == (s.validEnd < s.fileSize), "torn does not say what lies after the good records");
    // The good records tile the journal from its mark to their end.
    size_t at = 8;
    while (at < (size_t)s.validEnd) {
        size_t size = good_frame(j, at, (size_t)s.validEnd);
        check(size != 0, "a bad record before the end of the good ones");
        at += size;
    }
    check(at == (size_t)s.validEnd, "the good records do not end where the summary says");

    for (size_t k = 0; k < s.edits.size(); k++) {
        const EditSummary &e = s.edits[k];
        for (size_t m = 0; m < k; m++)
            check(s.edits[m].id != e.id, "two edits with one id");
        for (const auto *records : {&e.oldRecords, &e.newRecords})
            for (size_t m = 1; m < records->size(); m++)
                check((*records)[m] > (*records)[m - 1], "an edit's records out of order");
        std::vector<Range> olds = edit_ranges(j, s, e.oldRecords, OLD, e.id);
        std::vector<Range> news = edit_ranges(j, s, e.newRecords, NEW, e.id);
        long long bytes = 0;
        for (const Range &r : olds)
            bytes += r.length;
        check(olds.size() == e.oldRanges && news.size() == e.newRanges && bytes == e.oldBytes,
              "an edit's range counts are not those of its records");
        // An edit changes bytes of the survey as it was when it began.
        for (const std::vector<Range> *ranges : {&olds, &news})
            for (const Range &r : *ranges)
                check(e.surveySize >= 0 && r.offset <= (uint64_t)e.surveySize &&
                          r.length <= (uint64_t)e.surveySize - r.offset,
                      "a range outside the survey the edit began on");
        if (e.committed)
            check(e.whole <= e.withNew && e.withNew == e.newRanges && e.newRanges <= e.oldRanges,
                  "a commit's counts disagree with the edit's records");
        check(e.state != EditState::Committed || e.committed, "committed without a commit");
    }
}

// The survey `before` with the old bytes of ranges [0, upTo) put back, in
// order.
Bytes with_old_bytes(const Bytes &before, const Bytes &j, const std::vector<Range> &olds,
                     uint64_t upTo)
{
    Bytes out = before;
    for (uint64_t i = 0; i < upTo && i < olds.size(); i++)
        std::memcpy(&out[olds[i].offset], &j[olds[i].bytes], olds[i].length);
    return out;
}

// The first `n` bytes of `a` and `b` are there and the same.
bool same_start(const Bytes &a, const Bytes &b, size_t n)
{
    return a.size() >= n && b.size() >= n && std::equal(a.begin(), a.begin() + (long)n, b.begin());
}

bool range_holds(const Bytes &survey, const Range &r, const Bytes &j, size_t bytes)
{
    return std::memcmp(&survey[r.offset], &j[bytes], r.length) == 0;
}

// Each byte of the range holds its old or its new value (no new value
// beyond the NEW ranges).
bool old_or_new(const Bytes &survey, const Range &old, const Range *now, const Bytes &j)
{
    for (uint32_t k = 0; k < old.length; k++) {
        unsigned char v = survey[old.offset + k];
        if (v != j[old.bytes + k] && (now == nullptr || v != j[now->bytes + k]))
            return false;
    }
    return true;
}

// An undo or roll-back that said Done took back edit `e` of summary `s`
// (journal `j`, survey `before`): the edit held what the journal says, the
// survey is `before` with the old bytes put back, the journal its good
// records with the two marks after them.
FUZZ_CHECKS void check_done(const JournalSummary &s, const Bytes &j, const EditSummary &e,
                            const Bytes &before, const Bytes &after, const Bytes &j2,
                            const struct stat &st)
{
    check((long long)before.size() == e.surveySize, "an edit taken back from a survey of another size");
    std::vector<Range> olds = edit_ranges(j, s, e.oldRecords, OLD, e.id);
    std::vector<Range> news = edit_ranges(j, s, e.newRecords, NEW, e.id);
    if (!e.committed) {
        check(st.st_dev == (dev_t)e.device && st.st_ino == (ino_t)e.inode,
              "an edit without a commit rolled back on another file");
    } else {
        const bool strict = e.state == EditState::Committed;
        for (uint64_t i = 0; i < olds.size(); i++) {
            const Range *now = i < e.withNew ? &news[i] : nullptr;
            if (now != nullptr)
                check(now->offset == olds[i].offset && now->length == olds[i].length,
                      "an undone edit's NEW range differs from its OLD range");
            if (strict && i < e.whole)
                check(range_holds(before, olds[i], j, now->bytes),
                      "an edit undone where it no longer held what it wrote");
            else if (strict && i >= e.withNew)
                check(range_holds(before, olds[i], j, olds[i].bytes),
                      "an edit undone where a range it never wrote had changed");
            else
                check(old_or_new(before, olds[i], now, j),
                      "an edit undone where a byte was neither its old nor its new value");
        }
    }
    const uint64_t upTo = e.committed ? e.withNew : e.oldRanges;
    check(after == with_old_bytes(before, j, olds, upTo),
          "the survey is not the one before with the edit's old bytes back");

    check(j2.size() == (size_t)s.validEnd + 48 && same_start(j2, j, (size_t)s.validEnd),
          "the journal is not its good records and two marks");
    for (uint32_t type : {UNDO, UNDONE}) {
        size_t at = (size_t)s.validEnd + (type == UNDO ? 0 : 24);
        check(good_frame(j2, at, j2.size()) == 24 && u32_at(j2, at + 4) == type &&
                  u64_at(j2, at + 12) == e.id,
              "the undo's marks are not the edit's");
    }
}

struct Before {
    JournalSummary s;
    Bytes journal, survey;
    struct stat st;
};

Before look()
{
    Before b;
    b.journal = read_all(journal);
    b.survey = read_all(survey);
    b.s = read_journal_file(journal);
    stat(survey.c_str(), &b.st);
    check_summary(b.s, b.journal);
    return b;
}

int open_survey(bool readOnly)
{
    int fd = open(survey.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    check(fd >= 0, "the survey cannot be opened");
    return fd;
}

void take_back(bool rollBack, bool readOnly)
{
    Before b = look();
    int fd = open_survey(readOnly);
    UndoResult r = rollBack ? roll_back_interrupted(survey, fd) : undo_last_edit(survey, fd);
    close(fd);
    const Bytes after = read_all(survey), j2 = read_all(journal);
    check(!undo_result_text(r, rollBack).empty(), "an undo without a sentence");

    if (readOnly) {
        check(r.status == UndoStatus::ReadOnly, "an undo through a read-only survey not refused");
    } else if (b.s.readable) {
        const EditSummary *cut = interrupted_edit(b.s);
        if (rollBack)
            check((r.status == UndoStatus::NothingToUndo) == (cut == nullptr),
                  "roll-back and interrupted_edit disagree on an edit cut short");
        else if (r.status == UndoStatus::NothingToUndo || r.status == UndoStatus::Done)
            check(undo_available(b.s) == (r.status == UndoStatus::Done),
                  "undo and undo_available disagree");
    }

    switch (r.status) {
    case UndoStatus::Done: {
        const EditSummary *e = edit_with_id(b.s, r.id);
        check(e != nullptr, "an undone edit that is not in the journal");
        if (rollBack)
            check(e == interrupted_edit(b.s), "the roll-back took back another edit than the one cut short");
        else
            check(e->committed && (e->state == EditState::Committed || e->state == EditState::UndoStarted),
                  "undo took back an edit never committed");
        check_done(b.s, b.journal, *e, b.survey, after, j2, b.st);
        JournalSummary s2 = read_journal_file(journal);
        check_summary(s2, j2);
        const EditSummary *e2 = edit_with_id(s2, r.id);
        check(!s2.torn && e2 != nullptr && e2->state == EditState::Undone,
              "the journal does not show the edit undone");
        break;
    }
    case UndoStatus::WriteFailed:
    case UndoStatus::SyncFailed: {
        // Part written: only old bytes of the edit's ranges.
        const EditSummary *e = edit_with_id(b.s, r.id);
        check(e != nullptr && after.size() == b.survey.size(), "a failed undo changed the size");
        std::vector<Range> olds = edit_ranges(b.journal, b.s, e->oldRecords, OLD, e->id);
        Bytes want = with_old_bytes(b.survey, b.journal, olds, e->committed ? e->withNew : e->oldRanges);
        for (size_t k = 0; k < after.size(); k++)
            check(after[k] == b.survey[k] || after[k] == want[k], "a failed undo wrote another byte");
        break;
    }
    case UndoStatus::JournalWriteFailed:
        check(after == b.survey, "an undo refused for its journal wrote into the survey");
        break;
    default:
        check(after == b.survey, "a refused undo changed the survey");
        check(j2 == b.journal, "a refused undo changed the journal");
    }
}

void keep()
{
    Before b = look();
    std::string error;
    bool ok = keep_interrupted(survey, &error);
    const Bytes after = read_all(survey), j2 = read_all(journal);
    check(after == b.survey, "keeping an edit changed the survey");
    const EditSummary *cut = b.s.readable ? interrupted_edit(b.s) : nullptr;
    check(ok == (cut != nullptr), "keep and interrupted_edit disagree");
    if (!ok) {
        check(!error.empty() && j2 == b.journal, "a refused keep changed the journal or said nothing");
        return;
    }
    check(j2.size() == (size_t)b.s.validEnd + 24 && same_start(j2, b.journal, (size_t)b.s.validEnd),
          "keeping is not the good records and one mark");
    JournalSummary s2 = read_journal_file(journal);
    check_summary(s2, j2);
    const EditSummary *e2 = edit_with_id(s2, cut->id);
    check(!s2.torn && e2 != nullptr && e2->state == EditState::Kept, "the kept edit is not kept");
}

// A small edit recorded as the editors do: old bytes durable first, the
// survey written, the new bytes and the commit after.
void record_edit(uint16_t first, uint8_t length, uint8_t change)
{
    Before b = look();
    if (b.survey.empty())
        return;
    const size_t offset = first % b.survey.size();
    const size_t n = std::min<size_t>(1 + length % 16, b.survey.size() - offset);
    Bytes now(b.survey.begin() + (long)offset, b.survey.begin() + (long)(offset + n));
    for (unsigned char &c : now)
        c ^= (unsigned char)(change | 1);

    int fd = open_survey(false);
    EditRecorder rec;
    if (!edit_begin(&rec, survey, fd, EditKind::AltitudeWriteBack)) {
        close(fd);
        check(!rec.error.empty(), "an edit refused without a reason");
        check(read_all(journal) == b.journal && read_all(survey) == b.survey,
              "an edit refused by its journal changed a file");
        return;
    }
    bool ok = edit_old(&rec, (long long)offset, &b.survey[offset], n) && edit_make_durable(&rec) &&
              write_exact(fd, now.data(), n, (long long)offset) &&
              edit_new(&rec, (long long)offset, now.data(), n) && fsync(fd) == 0 &&
              edit_commit(&rec, 1);
    close(fd);
    check(ok, "recording an edit on a good journal failed");

    const Bytes j2 = read_all(journal);
    JournalSummary s2 = read_journal_file(journal);
    check_summary(s2, j2);
    check(same_start(j2, b.journal, (size_t)b.s.validEnd),
          "a new edit changed the journal's good records");
    check(!s2.torn && s2.edits.size() == b.s.edits.size() + 1, "the new edit is not in the journal");
    const EditSummary &e = s2.edits.back();
    for (const EditSummary &old : b.s.edits)
        check(e.id > old.id, "a new edit's id is not above those before it");
    check(e.state == EditState::Committed && e.oldRanges == 1 && e.whole == 1 && e.withNew == 1,
          "the new edit is not committed whole");
    check(last_undoable(s2) == &e, "the new edit is not the one to undo");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Undo syncs the survey and the journal several times an input: in
    // memory that costs nothing.
    const char *bases[] = {"/dev/shm", std::getenv("TMPDIR"), "/tmp"};
    for (const char *base : bases) {
        if (base == nullptr || access(base, W_OK) != 0)
            continue;
        std::string pattern = std::string(base) + "/quorvin-journal-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) {
            folder = name.data();
            break;
        }
    }
    check(!folder.empty(), "no folder for the survey");
    survey = folder + "/survey";
    journal = survey + ".undo";
    // Nothing may go to the user's own state folder.
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    std::atexit(remove_files);
    guard_views(ViewGuard::PageAfter);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t flags = in.u8();
    const uint16_t ops = in.u16();
    const uint16_t editFirst = in.u16();
    const uint8_t editLength = in.u8(), editChange = in.u8();
    const size_t surveyBytes = in.u16();
    in.skip_to(kParameters);
    const size_t n = std::min(surveyBytes, in.rest_size());
    check(write_file(survey, in.rest(), n), "the survey cannot be written");
    Bytes j(in.rest() + n, in.rest() + in.rest_size());
    struct stat st;
    check(stat(survey.c_str(), &st) == 0, "the survey cannot be looked at");
    mend_frames(j, flags, st);
    check(write_file(journal, j.data(), j.size()), "the journal cannot be written");

    const bool readOnly = (flags & READ_ONLY) != 0;
    undo_view_files((flags & POSITIONED_WRITES) == 0);
    for (int k = 0; k < 5; k++) {
        switch ((ops >> (3 * k)) & 7) {
        case 0: take_back(false, readOnly); break;
        case 1: take_back(true, readOnly); break;
        case 2: keep(); break;
        case 3:
            if (!readOnly)
                record_edit(editFirst, editLength, editChange);
            break;
        default: k = 5;
        }
    }
    undo_view_files(true);
    return 0;
}
