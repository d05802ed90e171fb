// Feature removal with its undo journal, without the toolkit.
//
// The filter changes the run bytes of every ping of the survey, reading a
// stretch of the file, setting the runs in it and writing it back. Ahead
// of it, a thread of the journal's own reads the runs' old values of a
// long stretch of pings, writes them to the journal and syncs it once for
// the whole stretch; the filter writes a stretch of the survey only once
// the old bytes of its pings are durable, and works on those while the
// journal's thread reads and syncs the next. The bytes the filter wrote
// follow as it goes, and a commit closes the edit once the survey is
// synced. The journal holds the R run bytes of each changed ping twice
// (old and new), never a copy of the file.
//
// Every sync of the journal waits for the disk to take everything written
// to it so far, which on a busy machine costs milliseconds whatever the
// bytes: the journal syncs once per journal_ahead_bytes of the survey,
// and the survey's old bytes are read a second time for it (on the other
// processor, where there is one) rather than synced in short stretches.
#ifndef QUORVIN_UNDO_JOURNALED_H
#define QUORVIN_UNDO_JOURNALED_H

#include <string>

#include "features/filter.h"

// What the journal made of an edit.
struct JournalNote {
    bool journaled = false;   // the edit is in the journal, committed
    bool failed = false;      // the journal could not be written
    std::string error;        // why, when it failed
};

// Bytes of the survey whose pings' old run bytes the journal's thread
// reads and syncs in one go, ahead of the filter (the filter itself goes
// in stretches of at most a quarter of it, 8 MiB): 128 MiB, 8 syncs a GiB.
// Tests make it small to see many stretches in a small file.
extern long long journal_ahead_bytes;

// Called on the journal's thread each time the old bytes of every ping
// before `pings` are durable, before the filter is told it may write
// them. For tests only (to stop a run there); the program never sets it.
extern void (*journal_durable_hook)(long long pings);

// Runs filter_file on the survey at `survey`, open for reading and writing
// on `fd`, recording the edit in the survey's undo journal. The edit
// begins (and is durable) before the first byte changes, only when the
// filter has something to change; a journal that cannot be had stops the
// run before that byte (the outcome then says WriteFailed, 0 pings
// changed, and `note` why). The survey is synced before the commit, with
// `sync` Caller too.
FilterOutcome journaled_filter_file(const std::string &survey, int fd, const SurveyLayout &g,
                                    const FilterParams &p, FilterProgress progress,
                                    void *context, JournalNote *note,
                                    FilterSync sync = FilterSync::Durable);

// The sentence for the user after a journaled feature removal: the
// filter's own (filter_outcome_message) unless the journal failed, which
// is said instead (nothing changed) or besides (a run stopped part way).
std::string journaled_filter_message(const FilterOutcome &o, const JournalNote &note);

#endif
