// Storing the feature filter's replaced runs into the sonar file, without
// the toolkit.
#ifndef QUORVIN_FEATURES_RUNSTORE_H
#define QUORVIN_FEATURES_RUNSTORE_H

#include "features/filterGeometry.h"

// The one place the filter changes the file: sets samples firstSample to
// firstSample + length - 1 of ping firstPing + i to values[i], for i from 0
// to pings - 1, in increasing order, touching no other byte. The runs are
// stored through a writable view of the pages that hold them; where no
// view can be made, each run is written with one positioned write. Returns
// the pings whose run was written whole; stops at the first write that
// fails or falls short, with *error its errno (ENOSPC for a write that
// took nothing, EIO for a page of the view that could not be written).
long long replace_sample_runs(int fd, const FilterGeometry &g, long long firstPing,
                              long long pings, int firstSample, int length,
                              const unsigned char *values, int *error);

// Someone who must hear of every change before it is made (the undo
// journal). `before` gets the runs replace_sample_runs is about to store
// (its arguments) before a byte of them changes; returning false stops
// it, nothing stored, with *error set. `after` hears that the first `done`
// of them were stored whole, and `cut` when the run after those was
// stored only in part.
struct FilterChangeHook {
    void *context;
    bool (*before)(void *context, const FilterGeometry &g, long long firstPing, long long pings,
                   int firstSample, int length, const unsigned char *values, int *error);
    void (*after)(void *context, const FilterGeometry &g, long long firstPing, long long done,
                  bool cut, int firstSample, int length, const unsigned char *values);
};
// Puts `hook` in place for every later replace_sample_runs (nullptr: none).
// It must live until it is taken away again.
void filter_set_change_hook(const FilterChangeHook *hook);

// Whether replace_sample_runs stores through a view of the file (the
// default) or always uses positioned writes; for comparing the two.
void filter_view_files(bool on);

#endif
