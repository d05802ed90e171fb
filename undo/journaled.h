// Feature removal with its undo journal, without the toolkit.
//
// The filter changes the run bytes of every ping of the survey, reading a
// stretch of the file, setting the runs in it and writing it back. The
// runs' old values are taken from the stretch it has read (the survey's
// bytes are read once, for both) and synced to the journal before the
// stretch is written, so that the journal is durable for every byte
// before the filter changes it; the bytes the filter wrote follow as it
// goes, and a commit closes the edit once the survey is synced. The
// journal holds the R run bytes of each changed ping twice (old and new),
// never a copy of the file.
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

// Bytes of the survey the journaled filter reads and writes back in one
// stretch, whose pings' old run bytes are journaled at a time (one sync of
// the journal each): 8 MiB. Longer stretches sync less often but no
// longer stay in the processor's cache while they are copied in and out
// (with quorvin-filter-bench, 16 and 32 MiB came out slower than 8). Tests
// make it small to see many stretches in a small file.
extern long long journal_ahead_bytes;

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
