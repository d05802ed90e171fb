// The feature filter as its rule states it, one byte per read and per
// write, straight on a file: what the tests hold the viewer's fast filter
// to. The rule, for ping k = 0, 1, ...:
//   fill window row i (ping k + i) from column j (sample f + j, f = p -
//   (R - 1) / 2), skipping the centre column c = (W - 1) / 2, whose slot
//   copies the row's column 0 (column 1 when c is 0); stop filling at a
//   missing byte. No sample f in ping k + H: stop, ping k unchanged. No
//   sample f + R - 1 in ping k + H: ping k is still written, then stop.
//   The median is element n / 2 of the sorted slots; it goes into samples
//   p - R / 2 to p - R / 2 + R - 1 of ping k, one byte at a time.
#ifndef QUORVIN_TESTS_FEATURES_REFERENCE_FILTER_H
#define QUORVIN_TESTS_FEATURES_REFERENCE_FILTER_H

#include <string>

#include "features/filter.h"

// Byte offset of sample x of ping n.
long long sample_offset(const SurveyLayout &g, long long n, long long x);

// Runs the rule over the file at `path`; returns the pings written, -1
// when the file cannot be opened.
long long reference_filter(const std::string &path, const SurveyLayout &g, const FilterParams &p);

#endif
