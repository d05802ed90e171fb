// Where the altitude traces lie, worked out without the toolkit.
//
// A towed sensor at height `alt` above the sea floor sees the floor first
// at about that distance either side of its track, so the altitude of each
// ping is drawn as a line that far from the track column: right of it on
// the port side, mirrored left on the starboard side.
#ifndef QUORVIN_ALTITUDE_TRACES_H
#define QUORVIN_ALTITUDE_TRACES_H

#include <vector>

// One line of a trace, from (x1, y1) to (x2, y2).
struct TraceSegment {
    int x1, y1, x2, y2;
};

// Columns from the track for an altitude at `pixelsPerMetre`, truncated
// toward zero; held within +-32767 so that any altitude stays drawable.
int trace_offset(float pixelsPerMetre, float alt);

// Main-display pixels per metre of swath: the data band's width over the
// swath width; 0 when the swath width, datasize or the reducer is 0 or
// below (no usable scale). Any int sizes are taken without overflow.
float main_pixels_per_metre(int datasize, int reducer, int swath_width);

// Segments of a main-display trace for the altitudes of the screen's pings
// (alts[k] for ping k, `pings` of them): row i joins ping i x reducer to the
// ping of row i + 1; the last row with data gets none. Port lies right of
// the track column, starboard left. The track column is 256, or, when
// `tracks` is given, tracks[k] for ping k: the pings of a survey whose
// sample counts change each have their port/starboard split in a column of
// their own.
std::vector<TraceSegment> main_trace(const float *alts, int pings, int reducer,
                                     float pixelsPerMetre, bool port,
                                     const int *tracks = nullptr);

// Surveys whose pings change their sample count (an XTF range change)
// show each ping by the screen rule of the first ping's count, so a ping
// whose port side holds `portSamples` samples, where the first ping's held
// `firstPortSamples` (its track at column 256), has its own track column:
// 256 moved by the difference between the columns that show the first
// starboard sample of each, at `reducer` samples a column. 256 when the
// counts are the same or the reducer is not above 0.
int row_track_column(long long portSamples, long long firstPortSamples, int reducer);

// The same in the zoom window, which shows every sample: the track column
// `nadir` of the first ping's count moved by the difference of the counts,
// `magnify` columns a sample (1 below 2). Held within the int range.
int row_zoom_nadir(int nadir, long long portSamples, long long firstPortSamples, int magnify);

// Zoom pixels per metre: datasize / swath_width, times magnify when above 1;
// 0 when the swath width or datasize is 0 or below.
float zoom_pixels_per_metre(int datasize, int swath_width, int magnify);

// Segments of a zoom trace: one per ping from ping `firstPing`, `magnify`
// pixels high, starting one pixel below the top, while it fits in
// `zoomHeight` and a next ping exists (pings in all); the track is at zoom
// column `nadir`, or nadirs[k] for ping k when `nadirs` is given.
std::vector<TraceSegment> zoom_trace(const float *alts, int pings, int firstPing, int nadir,
                                     int zoomHeight, int magnify, float pixelsPerMetre,
                                     bool port, const int *nadirs = nullptr);

#endif
