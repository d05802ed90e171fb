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

struct long_pos_buf;

// Samples per displayed column and pings per displayed row: datasize / 512
// rounded up; 0 when datasize is 0 or below (nothing can be shown).
int reducer_for(int datasize);

// Black columns each side of the data band: (512 - datasize / reducer) / 2.
int data_pad(int datasize, int reducer);

// Grey cell of an 8-bit sample v: 192 + v x 63 / 255.
inline unsigned char grey_of_byte(unsigned v)
{
    return (unsigned char)(192 + v * 63 / 255);
}

// The same for a run of bytes, as the reader computes it: `count` cells
// from bytes `stride` apart. Reads no byte after the last sample.
void grey_bytes(unsigned char *out, const unsigned char *samples, int count, int stride);

// The forms grey_bytes can take: one sample at a time, or (strides 1 and
// 2) many at a time in the vector registers of the processor's AVX2 or
// AVX-512 (byte and word) instructions. grey_bytes uses the fastest
// available; grey_bytes_on runs a given one, for comparing them, and does
// nothing when the processor lacks it.
enum class GreyPath { Plain, Avx2, Avx512 };
bool grey_path_available(GreyPath path);
void grey_bytes_on(GreyPath path, unsigned char *out, const unsigned char *samples, int count,
                   int stride);

// Grey cell of a 16-bit sample: its low 15 bits shifted right by `shift`
// (0 to 16), held at 255, then mapped as a byte.
inline unsigned char grey_of_word(unsigned raw, int shift)
{
    unsigned u = (raw & 0x7FFFu) >> shift;
    return grey_of_byte(u > 255 ? 255 : u);
}

// The same for a run of little-endian 16-bit samples, as the reader
// computes it: `count` cells from samples `step` samples apart, each with
// the same `shift`. Reads no byte after the last sample.
void grey_words(unsigned char *out, const unsigned char *samples, int count, int step, int shift);

// grey_words in a given form (see GreyPath; the vector forms take any
// step), for comparing them; does nothing when the processor lacks it.
void grey_words_on(GreyPath path, unsigned char *out, const unsigned char *samples, int count,
                   int step, int shift);

// What a screen is read with: the file's geometry and the display settings.
struct ScreenLayout {
    int fileType;            // FT_ code: decides the record layout
    int scansize;            // bytes of one ping record
    int headsize;            // bytes of per-ping header before the samples
    int datasize;            // displayed samples per ping
    int bitsPerPixel;        // 8 or 16 (other sizes leave data columns 0)
    int numImageryChannels;  // QMIPS: channels per ping
    int pixelsPerChannel;    // QMIPS: samples per channel
    int portBitShift;        // 16-bit right shifts, port and starboard halves
    int stbdBitShift;
    unsigned char black;     // pixel value of the bands and missing rows
};

// What one screen read found.
struct ScreenResult {
    int reducer;             // data_reducer of the screen
    int records;             // ping records the screen covers: 512 x reducer
    long long inbytes;       // bytes read: whole records plus a short last one
    int dataRows;            // rows showing data; the rest are black
};

// Called as the reading goes: `done` of `total` records.
using ScreenProgress = void (*)(void *context, int done, int total);

// Checks that a screen can be read with `layout`: sizes above 0, records
// that hold the header and samples, a screen's bytes within an int, and
// (TALVEN) a header table big enough. Returns NULL or the reason.
const char *screen_layout_problem(const ScreenLayout &layout, int headerCapacity);

// Reads one screen from the current position of `fd` into `display`
// (512 x 512 pixel values). For TALVEN files the header of ping i of the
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
ScreenResult read_screen(int fd, const ScreenLayout &layout, unsigned char *display,
                         long_pos_buf **headers, unsigned char *subbottom,
                         unsigned char *trailer, ScreenProgress progress, void *context);

// Called when the sonar file is closed. The reader keeps nothing of a file
// from screen to screen, so there is nothing to let go of; kept for the
// callers that close files.
void screen_forget_file();

// Whether read_screen reads only the bytes a screen uses of regular files
// (the default) or every record through a buffer, as it does other files;
// for comparing the two.
void screen_view_files(bool on);

// A piece of one ping record: `length` bytes from `offset` bytes into the
// record, of which the first `available` lie within the file (0 when the
// record starts past its end). `bytes` is valid during the call only.
using RecordPieceFn = void (*)(void *context, int k, const unsigned char *bytes,
                               int available);

// Hands over the same piece of `count` ping records, records first,
// first + step, first + 2 x step, ... (records of `scansize` bytes from
// byte `start` of the file), as take(context, k, ...) for k = 0 to
// count - 1 in that order. Only those records are touched, with one pread
// each, so nothing of the file stays in the program afterwards. `take`
// must do data work only (no toolkit calls).
// The file position of fd is not used or moved.
void read_record_pieces(int fd, long long start, int scansize, long long first, int step,
                        int count, int offset, int length, RecordPieceFn take, void *context);

#endif
