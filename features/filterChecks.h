// Checks of the values the user gives the feature filter, without the
// toolkit: each says in a sentence for the user what is wrong, so that the
// dialog and the filter refuse the same things in the same words.
#ifndef QUORVIN_FEATURES_FILTERCHECKS_H
#define QUORVIN_FEATURES_FILTERCHECKS_H

#include "sonarfile/layout.h"

// What the user asked the filter for.
struct FilterParams {
    int width;           // W: window columns, at least 2
    int height;          // H: window rows (pings), at least 1
    int pixelLocation;   // p: picked sample, from the first sample of a ping
    int pixReplace;      // R: samples replaced per ping, at least 1
};

// Largest window the filter takes, in slots (W x H).
constexpr long long FILTER_MAX_WINDOW = 1LL << 24;

// Refusals the viewer also makes before the user picks anything.
constexpr const char *FILTER_MSG_READ_ONLY =
    "The sonar file is open read-only: features cannot be removed from it.";
constexpr const char *FILTER_MSG_XTF =
    "Feature removal is not available for XTF files: the file was not changed.";
constexpr const char *FILTER_MSG_16_BIT =
    "Feature removal works on 8-bit samples only: this file has 16-bit samples.";

// The checks of filter_problem that do not depend on the picked position:
// sample size, layout (records of one size, with room for their samples),
// and the three sizes against their limits and the
// width of a ping. NULL when they pass.
const char *filter_size_problem(const SurveyLayout &g, int width, int height, int pixReplace);

// NULL when the filter can run with these values, else a sentence for the
// user saying why not: sizes below their limits, a window or replaced run
// reaching outside the ping's samples (a pick in the black margin gives a
// negative position), samples of more than 8 bits, a layout whose samples
// do not lie inside their records.
const char *filter_problem(const SurveyLayout &g, const FilterParams &p);

// Parses a whole decimal number typed into a dialog field (blanks around it
// allowed). False for empty text or other characters; a whole number
// outside int gives INT_MAX or INT_MIN, which the size limits refuse.
bool parse_filter_number(const char *text, int *value);

#endif
