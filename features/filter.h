// Feature removal over the whole sonar file, without the toolkit.
//
// A feature (a streak along the track, the trace of a cable, a bright
// interference line) lies at one across-track position of every ping. The
// filter replaces a run of samples at that position in every ping by the
// median of a small window of samples taken from that ping and the pings
// after it, and writes the result into the file in place.
//
// The window for ping k has H rows, pings k to k + H - 1, and W columns,
// samples f to f + W - 1 with f = p - (R - 1) / 2 (p the picked sample, R
// the samples replaced per ping; integer divisions). Its centre column
// (W - 1) / 2 is the feature itself and is never read: in every row its
// slot holds a copy of that row's column-0 sample, or of its column-1
// sample when the centre is column 0 (W = 2). The median is the element
// n / 2 of the W x H slots sorted (the upper middle for even n). It
// replaces samples p - R / 2 to p - R / 2 + R - 1 of ping k.
//
// Ping k is changed only when the file holds sample f of ping k + H, so the
// last H pings are never changed, and a file of H pings or fewer not at
// all. Every median sees the file's samples as they were: a window never
// reaches back to a ping already changed.
#ifndef QUORVIN_FEATURES_FILTER_H
#define QUORVIN_FEATURES_FILTER_H

#include <string>

#include "features/filterChecks.h"
#include "features/runStore.h"
#include "sonarfile/layout.h"

// Sorts the n bytes of v in place (Shell sort, gaps n / 2, n / 4, ..., 1)
// and returns v[n / 2]: the median, the upper of the two middle values for
// even n. n must be at least 1.
unsigned char c_median(unsigned char *v, int n);

enum class FilterStatus {
    Done,         // every ping it could change was changed and synced
    Refused,      // nothing done: see `refusal`
    NoFileSize,   // the file's size could not be had: nothing done
    ReadFailed,   // a read failed part way: pingsChanged were changed
    WriteFailed,  // a write failed or fell short: pingsChanged were changed
    SyncFailed,   // every write went in but fsync failed
};

struct FilterOutcome {
    FilterStatus status = FilterStatus::Done;
    const char *refusal = nullptr;  // why, when Refused
    long long pingsChanged = 0;     // pings whose whole run was written
    long long pingsToChange = 0;    // pings the run set out to change
    int error = 0;                  // errno of a failure
};

// Called as the run goes, once per block of pings: `done` bytes of the
// `total` bytes of the file are behind the pings filtered so far.
using FilterProgress = void (*)(void *context, long long done, long long total);

// Whether filter_file ends with fsync (as the program does) or leaves it
// to the caller (the benchmark times it on its own).
enum class FilterSync { Durable, Caller };

// Runs the filter over the file open on `fd`, from its first ping to its
// last: reads through a buffer in blocks, keeps the window's samples as it
// slides down the pings, and stores the replaced runs a stretch of pings
// at a time with replace_sample_runs, which tells `hook` (when given) of
// each stretch before and after. The file's position is not moved.
// Refuses (changing nothing) a problem of filter_problem and a file not
// open for writing.
FilterOutcome filter_file(int fd, const SurveyLayout &g, const FilterParams &p,
                          FilterProgress progress, void *context,
                          FilterSync sync = FilterSync::Durable,
                          const FilterChangeHook *hook = nullptr);

// The pings filter_file changes in a file of `fileSize` bytes: ping k is
// changed when the file holds sample f of ping k + H (see above).
long long filter_pings_to_change(const SurveyLayout &g, const FilterParams &p, long long fileSize);

// The sentence to show the user after a run: empty for Done with pings
// changed, else what happened and how many pings were changed.
std::string filter_outcome_message(const FilterOutcome &o);

#endif
