// Correcting the altitude trace by hand, and writing the corrections into
// the survey file, without the toolkit.
//
// The altitude of a towed side-scan sensor is the horizontal distance from
// the track line at which the sea floor first shows on the image. In the
// zoom window the user traces, with the pointer, the line along which that
// first return really runs: the distance of the pointer from the track
// column, in metres, becomes the altitude of the ping under the pointer.
// Rows the pointer skipped between two motion reports get values on the
// straight line between the two reported pings.
//
// The corrections are kept apart from the headers shown on screen (which
// have their NaN altitudes and bearings cleaned to 0 for display) so that
// only the altitudes the user corrected reach the file: the write-back
// writes just the 4-byte altitude field of each corrected ping, never a
// whole header, and a NaN the user never touched stays NaN in the file.
#ifndef QUORVIN_ALTITUDE_CORRECTION_H
#define QUORVIN_ALTITUDE_CORRECTION_H

#include <cstddef>
#include <map>
#include <string>

#include "altitude/traces.h"

struct long_pos_buf;

// Zoom pixels per metre of swath: datasize / swath_width, times magnify when
// magnify is above 1; 0 when the swath width is not above 0 (no scale).
float zoom_alt_to_pixel(int datasize, int swath_width, int magnify);

// Zoom column of the track line: (256 - base_x) x data_reducer, times
// magnify when magnify is above 1.
int dist_to_nadir(int base_x, int data_reducer, int magnify);

// Altitude of a point `x` zoom columns across: its distance from the track
// column `nadir` (in a correction, that of the ping under the point), in
// metres at `perMetre` zoom pixels a metre (float division, as the
// altitude is stored). Either side of the track gives the same altitude:
// 25 pixels at 2.5 pixels a metre is 10 m.
float altitude_at(unsigned x, int nadir, float perMetre);

// Fills the entries of `alts` that a stroke skipped, between the previous
// recorded ping and entry i: with d = current_scan - last_scan and
// f = i - d, every entry m from f + 1 to i - 1 gets the value at m of the
// straight line through (f, alts[f]) and (i, alts[i]), worked out in double
// precision and stored as float. Entries f and i are left alone; nothing is
// done when d is below 2 or f is below 0.
void interpolate_alts(int current_scan, int last_scan, float *alts, int i);

// The state of one correction: the altitudes of the pings of the zoom area
// (new_alts), which of them a stroke has set, and the stroke under way.
// Positions are zoom-window pixels; row y belongs to ping entry y / magnify.
struct AltTracing {
    float *alts = nullptr;            // new_alts: one per ping of the zoom area
    unsigned char *touched = nullptr; // 1 where a stroke has set the entry
    int n = 0;                        // entries of alts and touched
    int firstScan = 0;                // index in scans of entry 0: base_y x reducer
    int magnify = 1;                  // zoom rows per ping, 1 or more
    int nadir = 0;                    // zoom column of the track line
    // Where the pings' tracks lie apart (pings of other sample counts): the
    // zoom column of the track of screen ping k is nadirs[k], for k below
    // nadirCount; nadir for the rest. Not owned; set after tracing_begin.
    const int *nadirs = nullptr;
    int nadirCount = 0;
    float perMetre = 0.0f;            // zoom pixels per metre
    bool stroke = false;              // a button-1 press started a stroke
    unsigned anchor_x = 0, anchor_y = 0; // where the stroke began
    unsigned lastx = 0, lasty = 0;       // end of the last recorded segment
    int first_scan = 0, current_scan = 0, last_scan = 0; // ping indices in scans
};

// The allocator of new_alts and its flags (calloc); a test may replace it
// to see a correction meet a failed allocation.
extern void *(*altitude_calloc)(size_t count, size_t size);

// Begins a correction of the zoom area from screen rows base_y to zoom_y
// (inclusive) at `reducer` pings a row: n = (zoom_y - base_y + 1) x reducer
// entries, each starting as the altitude now held in headers[firstScan + z]
// for the pings the screen has (screenPings of them), 0 beyond. False, with
// nothing allocated, when the arrays cannot be had.
bool tracing_begin(AltTracing *t, int base_y, int zoom_y, int reducer, int magnify, int nadir,
                   float perMetre, long_pos_buf *const *headers, int screenPings);

// Frees the arrays; the state may be begun again.
void tracing_end(AltTracing *t);

// Button 1 pressed at (x, y): a stroke begins there and sets that ping.
void tracing_press(AltTracing *t, unsigned x, unsigned y);

// The pointer moved to (x, y) with button 1 held. Gives the segment to draw
// (from the end of the last recorded segment) and returns true while a
// stroke is under way; false, with nothing changed, otherwise. Moving down
// records the altitude of a newly reached ping and fills the pings skipped
// since the last one; moving up (or staying on the row) records nothing.
bool tracing_motion(AltTracing *t, unsigned x, unsigned y, TraceSegment *segment);

// Button 1 released at (x, y): gives the last segment, sets the altitude of
// the ping of that row (also when it lies above the last point) without
// filling any gap, and ends the stroke. False, with nothing changed, when
// no stroke was under way.
bool tracing_release(AltTracing *t, unsigned x, unsigned y, TraceSegment *segment);

// A corrected altitude not yet in the file, and what the screen showed for
// that ping before its first correction (put back if the user discards it).
struct PendingAltitude {
    float alt;
    float shown;
    // File offset of the ping's 4-byte altitude field where the pings are
    // not records of one size (XTF: SensorPrimaryAltitude of its packet);
    // -1 where the field lies at the ping's place in fixed records.
    long long field = -1;
};

// Corrected altitudes not yet in the file, by file ping number, with the
// record geometry that places them.
struct PendingAltitudes {
    int scansize = 0;                         // bytes of one ping record
    long long fileHeaderSize = 0;             // bytes before ping 0 (0 in TALVEN files)
    std::map<long long, PendingAltitude> alt; // file ping -> correction
};

// Ends a correction with the right button: every entry of the zoom area goes
// back into its screen header (for the pings the screen has), and the
// entries a stroke set become pending for the file, ping `screenFirstPing`
// being the file's number of headers[0]. Returns how many became pending.
int tracing_commit(const AltTracing *t, long_pos_buf **headers, int screenPings,
                   long long screenFirstPing, PendingAltitudes *pending);

// Drops every pending correction and puts back, into the headers of the
// screen whose first header is file ping `screenFirstPing`, the altitudes
// it showed before they were corrected, so that the screen agrees with the
// file again.
void discard_pending_altitudes(PendingAltitudes *pending, long_pos_buf **headers,
                               int screenPings, long long screenFirstPing);

// Surveys whose altitudes are not held in TALVEN headers (XTF) give the
// screen's altitudes as a plain array, alts[k] for screen ping k, and the
// file offset of each ping's altitude field, fields[k]. These do for them
// what tracing_begin, tracing_commit and discard_pending_altitudes do for
// headers.
bool tracing_begin_alts(AltTracing *t, int base_y, int zoom_y, int reducer, int magnify,
                        int nadir, float perMetre, const float *alts, int screenPings);
int tracing_commit_alts(const AltTracing *t, float *alts, const long long *fields,
                        int screenPings, long long screenFirstPing, PendingAltitudes *pending);
void discard_pending_alts(PendingAltitudes *pending, float *alts, int screenPings,
                          long long screenFirstPing);

// Byte offset of ping `ping`'s altitude field in a file of fixed records.
long long altitude_field_offset(const PendingAltitudes &p, long long ping);

// Byte offset in the file of the field of a pending correction.
long long pending_field_offset(const PendingAltitudes &p, long long ping,
                               const PendingAltitude &a);

// How a write-back went.
enum AltWriteStatus {
    ALTW_OK = 0,        // every pending altitude is in the file and synced
    ALTW_NOTHING,       // nothing was pending; nothing written
    ALTW_READ_ONLY,     // the file is open for reading only; nothing written
    ALTW_FILE_SHORT,    // a corrected ping lies past the end of the file now
    ALTW_READ_FAILED,   // an altitude field could not be read before writing
    ALTW_WRITE_FAILED,  // a write failed or stopped short
    ALTW_SYNC_FAILED,   // all written, but the file could not be synced
    ALTW_JOURNAL_FAILED,// the undo journal could not be written: nothing written
};

struct AltWriteResult {
    int status = ALTW_OK;
    int written = 0;  // altitudes now in the file (including ones that
                      // already held the corrected value)
    int total = 0;    // altitudes that were pending
    int error = 0;    // errno of the failing call, 0 when there is none
    std::string journalError;  // what went wrong with the undo journal
};

// Writes the pending altitudes into the open file `fd` with positioned
// writes of the 4-byte little-endian field of each ping (the file position
// does not move), then syncs the file. Every field is read first, before
// the first byte changes, and must lie wholly inside the file; a field
// that already holds its value is not written again. The altitudes that
// reached the file, synced, leave `pending`; the others stay in it (all of
// them when the sync fails), so the user can try again. This is the one
// place that writes altitudes into a survey.
//
// With `survey` (the survey's path) the write-back is an edit of its undo
// journal: the old fields that will change are journaled and synced
// before the first byte changes (a journal that cannot be written stops
// the write-back then, ALTW_JOURNAL_FAILED), the new ones follow, and a
// commit closes the edit once the survey is synced.
AltWriteResult write_pending_altitudes(int fd, PendingAltitudes *pending,
                                       const char *survey = nullptr);

// What to tell the user about a write-back; empty for ALTW_OK, which is
// not announced.
std::string write_result_text(const AltWriteResult &r);

#endif
