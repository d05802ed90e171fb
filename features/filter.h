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

// Sorts the n bytes of v in place (Shell sort, gaps n / 2, n / 4, ..., 1)
// and returns v[n / 2]: the median, the upper of the two middle values for
// even n. n must be at least 1.
unsigned char c_median(unsigned char *v, int n);

// Where the samples of the open file lie.
struct FilterGeometry {
    long long fileHeaderSize;  // bytes before ping 0
    int scansize;              // bytes of one ping record
    int headsize;              // per-ping header bytes before the samples
    int datasize;              // samples per ping
    int bitsPerPixel;          // bits per sample; only 8 can be filtered
};

// What the user asked for.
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
constexpr const char *FILTER_MSG_16_BIT =
    "Feature removal works on 8-bit samples only: this file has 16-bit samples.";

// The checks of filter_problem that do not depend on the picked position:
// sample size, layout, and the three sizes against their limits and the
// width of a ping. NULL when they pass.
const char *filter_size_problem(const FilterGeometry &g, int width, int height, int pixReplace);

// NULL when the filter can run with these values, else a sentence for the
// user saying why not: sizes below their limits, a window or replaced run
// reaching outside the ping's samples (a pick in the black margin gives a
// negative position), samples of more than 8 bits, a layout whose samples
// do not lie inside their records.
const char *filter_problem(const FilterGeometry &g, const FilterParams &p);

// Parses a whole decimal number typed into a dialog field (blanks around it
// allowed). False for empty text or other characters; a whole number
// outside int gives INT_MAX or INT_MIN, which the size limits refuse.
bool parse_filter_number(const char *text, int *value);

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
// last: reads through a buffer in large blocks, keeps the window's samples
// as it slides down the pings, and writes the replaced runs a block of
// pings at a time with replace_sample_runs. The file's position is not
// moved. Refuses (changing nothing) a problem of filter_problem and a file
// not open for writing.
FilterOutcome filter_file(int fd, const FilterGeometry &g, const FilterParams &p,
                          FilterProgress progress, void *context,
                          FilterSync sync = FilterSync::Durable);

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

// The sentence to show the user after a run: empty for Done with pings
// changed, else what happened and how many pings were changed.
std::string filter_outcome_message(const FilterOutcome &o);

#endif
