// The undo journal of a survey, without the toolkit.
//
// Both editors (the altitude write-back and feature removal) write into the
// user's only copy of a survey. Before an edit changes the first byte of
// the survey, the bytes it is about to overwrite are recorded in an
// append-only journal kept beside the survey ("<survey>.undo") and made
// durable; after the edit's writes are durable, a commit record closes the
// edit. With it an edit can be taken back (undo), and an edit cut short by
// a crash can be rolled back the next time the survey is opened.
//
// Where the journal lives: beside the survey when its folder can be
// written, else in ${XDG_STATE_HOME:-$HOME/.local/state}/quorvin/ under a
// name made from the survey's absolute path, every byte other than a
// letter, digit, '.', '_' or '-' escaped as %XX (so '/' is %2F). Folders
// made there are 0700, journals 0600; a journal is opened without following
// a symbolic link, and one owned by another user is not used.
//
// The journal, all numbers little-endian:
//   8 bytes "QVUNDO1\n", then records, each
//   u32 0x524A5651 ("QVJR"), u32 type, u32 payload length, payload,
//   u32 CRC-32 of type, length and payload.
// A record whose frame or checksum is wrong ends the journal: it and
// everything after it are a torn tail, ignored, and cut off before the
// next edit is appended. So does a record no edit could have written,
// such as one of an edit not begun (or begun twice), OLD or NEW after the
// commit, a range not wholly inside the survey as it was when the edit
// began, or a commit whose counts are not whole <= withNew = the NEW
// ranges recorded <= the OLD ranges recorded.
// Records of an edit (id numbers edits from 1 in the order they began):
//   BEGIN   id, kind, time (s since 1970), survey size, device, inode
//   OLD     id, groups of ranges: u64 first offset, u64 stride, u32 length,
//           u32 count, then count x length bytes: what the survey held
//   NEW     id, groups as OLD: what the edit wrote, range for range
//   COMMIT  id, u64 ranges written whole, u64 ranges that have NEW bytes
//   UNDO    id: an undo (or roll-back) of the edit has begun
//   UNDONE  id: the survey holds the edit's old bytes again
//   KEPT    id: an edit cut short was kept as it is
// Ranges are numbered in the order they were recorded; OLD and NEW ranges
// of the same number are the same bytes of the survey. An edit writes its
// ranges in that order, so after a commit (whole = N, withNew = K) range i
// holds its NEW bytes for i < N, its OLD bytes for i >= K, and, for N <= i
// < K (a range whose write was cut part way), each byte its old or its new
// value.
#ifndef QUORVIN_UNDO_JOURNAL_H
#define QUORVIN_UNDO_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/exactIo.h"  // read_exact and write_exact, which the journal uses

enum class EditKind : uint32_t {
    AltitudeWriteBack = 1,
    FeatureRemoval = 2,
};

// Lower-case words for an edit kind ("feature removal").
const char *edit_kind_name(EditKind kind);

// --- where the journal lives -----------------------------------------

// The absolute path of `survey` (symbolic links resolved when it exists),
// the identity the journal in the state folder is named after.
std::string survey_absolute_path(const std::string &survey);
// `absolute` escaped into one file name: every byte other than a letter,
// digit, '.', '_' or '-' as %XX (upper-case hex). A name longer than
// suits a file system is cut and ends in a hash of the whole path, so two
// surveys never share a name in practice.
std::string escape_survey_path(const std::string &absolute);
// ${XDG_STATE_HOME:-$HOME/.local/state}/quorvin (an XDG_STATE_HOME that is
// not absolute is ignored, as the XDG rules say); "" when neither is set.
std::string undo_state_folder();
// "<survey>.undo" beside the file itself: a survey named through symbolic
// links has its journal beside the file they lead to.
std::string journal_beside(const std::string &survey);
// The journal's path in the state folder; "" when there is no state folder.
std::string journal_in_state_folder(const std::string &survey);
// The journal of `survey` that exists (beside it first, then in the state
// folder), or "" when there is none.
std::string existing_journal(const std::string &survey);

// --- reading ---------------------------------------------------------

enum class EditState {
    Incomplete,   // begun, never committed: cut short
    Committed,    // done: can be undone
    UndoStarted,  // an undo or roll-back began and did not finish
    Undone,       // the survey holds the old bytes again
    Kept,         // cut short and kept as it is
};

struct EditSummary {
    uint64_t id = 0;
    EditKind kind = EditKind::AltitudeWriteBack;
    long long time = 0;         // seconds since 1970 when it began
    long long surveySize = 0;   // the survey's size when it began
    uint64_t device = 0, inode = 0;
    EditState state = EditState::Incomplete;
    bool committed = false;     // a COMMIT was recorded (also once undone)
    uint64_t whole = 0;         // from COMMIT: ranges written whole
    uint64_t withNew = 0;       // from COMMIT: ranges with NEW bytes
    uint64_t oldRanges = 0, newRanges = 0;
    long long oldBytes = 0;     // bytes of the survey the ranges cover
    std::vector<long long> oldRecords, newRecords;  // their records' offsets
};

struct JournalSummary {
    std::string path;           // "" when the survey has no journal
    bool readable = true;       // false: it exists but cannot be used (error)
    std::string error;
    long long validEnd = 0;     // end of the last good record
    long long fileSize = 0;
    bool torn = false;          // bytes after the last good record
    std::vector<EditSummary> edits;  // in the order they began
};

// Reads the journal of `survey` (wherever it lives). No journal gives an
// empty summary with an empty path.
JournalSummary read_journal(const std::string &survey);
// Reads the journal at `path` itself.
JournalSummary read_journal_file(const std::string &path);

// The edit Undo Last Edit would take back: the last committed edit not yet
// undone; nullptr when there is none.
const EditSummary *last_undoable(const JournalSummary &s);
// True when Undo Last Edit has an edit to take back: the last edit not
// undone was committed (or its undo was cut short, which undoing again
// finishes).
bool undo_available(const JournalSummary &s);
// The last edit that was cut short (begun and not committed, or an undo
// begun and not finished) and has not been settled since; nullptr when
// there is none.
const EditSummary *interrupted_edit(const JournalSummary &s);

// --- recording an edit ------------------------------------------------

// Called after each range's NEW bytes are recorded, that is after the
// survey's bytes of the range were written, and after an undo or roll-back
// wrote a range's old bytes back, with the range's number.
// For tests only (to stop a run at a chosen ping); the program never sets
// it.
extern void (*journal_range_hook)(long long range);

// Undo and roll-back write the old bytes back through a writable view of
// the survey (a store per range) where one can be had, else with one
// pwrite per range. Tests turn the view off to make those writes fail on
// cue; the program never does.
void undo_view_files(bool on);

// An edit being recorded.
struct EditRecorder {
    int journal = -1;           // the journal's descriptor, -1 when closed
    std::string path;           // the journal's path
    long long end = 0;          // where the next record goes
    long long editStart = 0;    // where this edit's records begin
    uint64_t id = 0;
    bool createdFile = false;   // the journal was made for this edit
    std::vector<unsigned char> oldBlock, newBlock;  // records being filled
    size_t oldGroup = 0, newGroup = 0;              // their last groups
    uint64_t oldRanges = 0, newRanges = 0;
    std::string error;          // what failed, for the user
    int errorNumber = 0;
};

// Opens (or makes) the journal of `survey` and records the beginning of an
// edit of `kind` on the survey open on `surveyFd`; the record is durable
// (journal and, when the journal was just made, its folder synced) when
// this returns true. False with r->error set when the journal cannot be
// had or written: nothing of the edit is left in it, and the survey must
// not be touched.
bool edit_begin(EditRecorder *r, const std::string &survey, int surveyFd, EditKind kind);
// Adds the `length` bytes the survey holds at `offset`, which the edit is
// about to change. Buffered: edit_make_durable must follow before the
// survey's bytes there change. False (r->error set) when writing failed.
bool edit_old(EditRecorder *r, long long offset, const unsigned char *bytes, size_t length);
// Writes what edit_old buffered and syncs the journal.
bool edit_make_durable(EditRecorder *r);
// Writes what edit_old buffered without syncing: for a caller that syncs
// r->journal itself (on a thread of its own, apart from the recorder).
// False (r->error set) when writing failed.
bool edit_write_old(EditRecorder *r);
// Adds what the edit wrote into range number r->newRanges (the next one),
// after the survey's bytes were written; calls journal_range_hook.
bool edit_new(EditRecorder *r, long long offset, const unsigned char *bytes, size_t length);
// Closes the edit after the survey's writes were synced: writes the NEW
// bytes still buffered and a COMMIT saying that the first `whole` ranges
// were written whole (the ranges from `whole` to r->newRanges - 1 in
// part), syncs the journal and closes it. False when that failed.
bool edit_commit(EditRecorder *r, uint64_t whole);
// Gives up an edit before any byte of the survey changed: cuts the
// journal back to where it was (removing it when it was made for this
// edit) and closes it.
void edit_abandon(EditRecorder *r);
// Closes the journal without a commit (the edit stays incomplete).
void edit_close(EditRecorder *r);

// --- undo and roll-back -----------------------------------------------

enum class UndoStatus {
    Done,              // the survey holds the edit's old bytes again, synced
    NothingToUndo,     // no committed edit is left to undo
    ReadOnly,          // the survey is open for reading only: nothing written
    Interrupted,       // a later edit was cut short and is not settled
    SizeChanged,       // the survey's size is not what it was: nothing written
    OtherFile,         // the survey is not the file the edit was made on
    SurveyChanged,     // the survey no longer holds what the edit wrote
    JournalUnreadable, // the journal cannot be read: nothing written
    JournalWriteFailed,// the journal could not be written: nothing written
    ReadFailed,        // the survey could not be read: nothing written
    WriteFailed,       // a write into the survey failed part way
    SyncFailed,        // all written, but the survey could not be synced
    JournalBusy,       // another viewer is editing or undoing: nothing written
};

struct UndoResult {
    UndoStatus status = UndoStatus::Done;
    EditKind kind = EditKind::AltitudeWriteBack;
    long long time = 0;
    uint64_t id = 0;
    long long offset = -1;   // first survey byte that did not match
    int error = 0;           // errno of a failure
    std::string detail;      // the journal's own complaint, when there is one
};

// Takes back the last committed edit not yet undone of the survey at
// `survey`, open for reading and writing on `fd`: checks that the survey
// has its size and holds, at every range, what the edit left there;
// records that the undo begins; writes the old bytes back, syncs the
// survey; records that the edit is undone. Nothing is written when a check
// fails. An edit cut short and not settled since stops it (Interrupted).
//
// `progress`, when given, hears now and then how far the work has come:
// `done` of `total` ranges checked and then written back (every range is
// counted twice, once for each), from the same thread.
using UndoProgress = void (*)(void *context, long long done, long long total);
UndoResult undo_last_edit(const std::string &survey, int fd, UndoProgress progress = nullptr,
                          void *context = nullptr);
// Restores the old bytes of the edit cut short (or of the undo cut short)
// that interrupted_edit names, at every range the journal recorded, syncs
// the survey and records it undone. The survey must be the same file
// (device and inode) of the same size; an undo cut short also checks that
// every byte holds its old or its new value.
// `progress` as for undo_last_edit.
UndoResult roll_back_interrupted(const std::string &survey, int fd,
                                 UndoProgress progress = nullptr, void *context = nullptr);
// Records that the edit cut short is kept as it is: it can no longer be
// undone or rolled back. False with *error set when that failed.
bool keep_interrupted(const std::string &survey, std::string *error);

// Whether another viewer (or another edit of this one) holds the survey's
// journal at this moment: an edit, undo, roll-back or keep is under way,
// so an edit that its journal shows unfinished is not cut short but still
// being made. Each of those holds the journal locked from start to end,
// and an edit or undo that finds it held is refused with nothing written
// (JournalBusy; edit_begin fails with errno EBUSY).
bool journal_in_use(const std::string &survey);

// The sentence for the user about an undo or roll-back; `rollBack` words
// it for a roll-back. Done has its own sentence too.
std::string undo_result_text(const UndoResult &r, bool rollBack);
// "feature removal of 2024-05-01 14:03:22": an edit in words, local time.
std::string edit_description(EditKind kind, long long time);

#endif
