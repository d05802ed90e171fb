// Building a screen of sonar from the file, without the toolkit.
//
// A screen is 512 display rows of 512 pixels. It covers 512 x data_reducer
// consecutive ping records: every data_reducer-th ping becomes a row and
// every data_reducer-th sample of it a column. The samples of a ping are
// centred in the 512 columns with black bands either side; the starboard
// half lands in columns 0 to 255 and the port half in 256 to 511, with the
// track at column 256. Samples are shown as cells 192 to 255 of the grey
// ramp.
#ifndef QUORVIN_DISPLAY_SCREEN_H
#define QUORVIN_DISPLAY_SCREEN_H

#include <cstdint>

#include "display/grey.h"  // the grey rule, also used by the zoom

#include "sonarfile/layout.h"

struct long_pos_buf;

// Samples per displayed column and pings per displayed row: datasize / 512
// rounded up; 0 when datasize is 0 or below (nothing can be shown).
int reducer_for(int datasize);

// Black columns each side of the data band: (512 - datasize / reducer) / 2.
int data_pad(int datasize, int reducer);

// What one screen read found.
struct ScreenResult {
    int reducer;             // data_reducer of the screen
    int records;             // ping records the screen covers: 512 x reducer
    long long inbytes;       // bytes read: whole records plus a short last one
    int dataRows;            // rows showing data; the rest are black
};

// Called as the reading goes: `done` of `total` records.
using ScreenProgress = void (*)(void *context, int done, int total);

// Checks that a screen can be read with `layout`: pings in records of one
// size, sizes above 0, records that hold the header and samples, a
// screen's bytes within an int, and (TALVEN) a header table big enough.
// Returns NULL or the reason.
const char *screen_layout_problem(const SurveyLayout &layout, int headerCapacity);

// Reads one screen from the current position of `fd` into `display`
// (512 x 512 pixel values), the samples shown as `show` says (16-bit
// samples with the shift of their side, places without a sample black). For TALVEN files the header of ping i of the
// screen goes to headers[i] (NaN altitude and bearing cleaned), which must
// exist for every ping of the screen. QMIPS sub-bottom samples and the
// trailer of the last record read go to `subbottom` and `trailer` when
// given. Leaves `fd` just after the bytes read, as reading them would. The
// layout must have passed screen_layout_problem. Of a regular file only
// the bytes the screen uses are fetched (kept headers, samples of the shown
// pings, the QMIPS extras; short gaps between them are read along, as a
// call costs more than copying them), and nothing of the file is kept in
// memory between screens; the screen comes out the same as from reading
// every record. A file that another program shortened while the screen
// was built is read again as it is now.
ScreenResult read_screen(int fd, const SurveyLayout &layout, const GreySettings &show,
                         unsigned char *display,
                         long_pos_buf **headers, unsigned char *subbottom,
                         unsigned char *trailer, ScreenProgress progress, void *context);

// Whether read_screen reads only the bytes a screen uses of regular files
// (the default) or every record through a buffer, as it does other files;
// for comparing the two.
void screen_view_files(bool on);

// A piece of one ping record: `length` bytes from `offset` bytes into the
// record, of which the first `available` lie within the file (0 when the
// record starts past its end). `bytes` is valid during the call only.
using RecordPieceFn = void (*)(void *context, int k, const unsigned char *bytes,
                               int available);

// Hands over the same piece of `count` pings, pings first, first + step,
// first + 2 x step, ... of the survey laid out as `layout` (the piece
// starting `offset` bytes after the ping's first byte), as
// take(context, k, ...) for k = 0 to count - 1 in that order. Only those
// pings are touched, with one pread each, so nothing of the file stays in
// the program afterwards. `take` must do data work only (no toolkit
// calls). The file position of fd is not used or moved.
void read_record_pieces(int fd, const SurveyLayout &layout, long long first, int step,
                        int count, int offset, int length, RecordPieceFn take, void *context);

#endif
