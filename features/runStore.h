// Storing the feature filter's replaced runs into the sonar file, without
// the toolkit.
#ifndef QUORVIN_FEATURES_RUNSTORE_H
#define QUORVIN_FEATURES_RUNSTORE_H

#include "sonarfile/layout.h"

// Someone who must hear of every change before it is made (the undo
// journal). `before` gets the runs replace_sample_runs is about to store
// (its arguments) before a byte of them changes; returning false stops
// it, nothing stored, with *error set. `old`, when not NULL, holds the
// runs' bytes as the file holds them, just read by the caller: run i at
// old + i x scansize. `after` hears that the first `done` of them were
// stored whole, and `cut` when the run after those was stored only in
// part.
struct FilterChangeHook {
    void *context;
    bool (*before)(void *context, const SurveyLayout &g, long long firstPing, long long pings,
                   int firstSample, int length, const unsigned char *values,
                   const unsigned char *old, int *error);
    void (*after)(void *context, const SurveyLayout &g, long long firstPing, long long done,
                  bool cut, int firstSample, int length, const unsigned char *values);
    // Bytes of the file the filter reads and writes back in one go while
    // the hook listens (0: the filter's own choice). A hook whose `before`
    // costs a sync asks for long stretches, to pay it seldom.
    long long stretchBytes = 0;
};

// The one place the filter changes the file: sets samples firstSample to
// firstSample + length - 1 of ping firstPing + i to values[i], for i from 0
// to pings - 1, in increasing order, changing no other byte. Where pings
// are short, the stretch of the file that holds the runs is read and
// written back with the runs set, a few MiB at a time (the bytes between
// the runs go back as they were); else each run is written with one
// positioned write. Nothing is written past the file's end. Returns the
// pings whose run was written whole; stops at the first read or write
// that fails or falls short, with *error its errno (ENOSPC for a write
// that took nothing, EIO for runs past the end of a file cut short since
// the run began).
// `hook`, when given, hears of the runs before and after they are stored.
long long replace_sample_runs(int fd, const SurveyLayout &g, long long firstPing,
                              long long pings, int firstSample, int length,
                              const unsigned char *values, int *error,
                              const FilterChangeHook *hook = nullptr);

// Whether replace_sample_runs rewrites the stretch that holds the runs of
// a file of this layout (see replace_held_runs).
bool runs_rewritten(const SurveyLayout &g);

// As replace_sample_runs where runs_rewritten(g), for runs whose stretch
// the caller has just read: `held` holds the file's bytes from `heldFrom`
// on and covers every run. The runs are set in it and the stretch from the
// first run to the last is written back from it, without reading it again.
long long replace_held_runs(int fd, const SurveyLayout &g, long long firstPing, long long pings,
                            int firstSample, int length, const unsigned char *values,
                            unsigned char *held, long long heldFrom, int *error,
                            const FilterChangeHook *hook = nullptr);

// Whether replace_sample_runs rewrites the stretch that holds the runs
// (the default) or always uses a positioned write per run; for comparing
// the two, and for tests that make single writes fail.
void filter_view_files(bool on);

#endif
