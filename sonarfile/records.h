// Record layouts of the four sonar file types, little-endian field readers,
// and the X-free cores of header probing.
//
// Every multi-byte value in every sonar file is stored least significant
// byte first (Intel order): integers as two's complement, reals as IEEE-754
// single or double precision. Records read whole (the TALVEN ping header,
// the RASTER image header) are laid out here exactly as they lie in the
// file, so that a read() straight into the record gives every field on a
// little-endian host. The QMIPS file header is never read into a record:
// its fields are packed without alignment gaps and are picked out of the
// raw bytes at the offsets below.
#ifndef QUORVIN_SONARFILE_RECORDS_H
#define QUORVIN_SONARFILE_RECORDS_H

#include <cstddef>
#include <cstdio>

#include "sonarfile/codes.h"  // FT_ codes

// ---------------------------------------------------------------------------
// TALVEN: a sequence of ping records, each this 256-byte header followed by
// sdatasize - 256 unsigned 8-bit samples (starboard half, then port half).
// Fields marked "not used" are kept so a header written back survives whole.
struct long_pos_buf {
    double djday;        //   0 day of year with fraction; 1.0 = 1 Jan 00:00
    double utm_n;        //   8 UTM northing of the sensor, metres
    double utm_e;        //  16 UTM easting, metres (false easting 500000)
    double utm_azi;      //  24 bearing of the track, radians
    float fish_azi;      //  32 not used
    float latitude;      //  36 not used
    float longitude;     //  40 not used
    float course;        //  44 not used
    float pitch;         //  48 pitch, shown as stored
    float roll;          //  52 roll, shown as stored
    float depth;         //  56 sensor depth below the surface
    float alt;           //  60 sensor height above the sea floor, metres
    float total_depth;   //  64 water depth
    float range;         //  68 slant range
    float sec;           //  72 not used
    int year;            //  76 year - 1900, valid 0 to 99
    int julian_day;      //  80 not used
    int sdatasize;       //  84 bytes of the whole record, header included
    int swath_width;     //  88 across-track width of the samples, metres
    float pulse_width;   //  92 not used
    int power;           //  96 not used
    float clon;          // 100 not used (central longitude is a setting)
    int merged;          // 104 not used
    int fileType;        // 108 TALVEN_RECORD_TYPE in every record
    int byteOrder;       // 112 not used
    float temperature;   // 116 water temperature
    float conductivity;  // 120 not used
    float waterPressure; // 124 not used
    float shipsSpeed;    // 128 not used
    int spare[31];       // 132 not used
};

constexpr int TALVEN_HEADER_SIZE = 256;  // the per-ping header above
constexpr int TALVEN_RECORD_TYPE = 100;  // fileType field of every record
constexpr int TALVEN_MAX_SWATH = 50000;  // largest usable swath_width, metres

static_assert(sizeof(long_pos_buf) == TALVEN_HEADER_SIZE, "TALVEN header is 256 bytes");
static_assert(offsetof(long_pos_buf, utm_azi) == 24, "utm_azi at byte 24");
static_assert(offsetof(long_pos_buf, alt) == 60, "alt at byte 60");
static_assert(offsetof(long_pos_buf, year) == 76, "year at byte 76");
static_assert(offsetof(long_pos_buf, sdatasize) == 84, "sdatasize at byte 84");
static_assert(offsetof(long_pos_buf, swath_width) == 88, "swath_width at byte 88");
static_assert(offsetof(long_pos_buf, fileType) == 108, "fileType at byte 108");
static_assert(offsetof(long_pos_buf, temperature) == 116, "temperature at byte 116");
static_assert(offsetof(long_pos_buf, spare) == 132, "spare ints from byte 132");

// ---------------------------------------------------------------------------
// RASTER: this 80-byte header, then rows of `width` 8-bit pixels, one row per
// ping and no per-row header.
struct ImageHeader {
    int type;           //  0 RASTER_RECORD_TYPE
    int byteOrder;      //  4 not used
    int width;          //  8 pixels per row: the record and sample count
    int height;         // 12 not used
    float pix_size;     // 16 not used
    int back_color;     // 20 not used
    int spare[4];       // 24 not used
    double east;        // 40 not used
    double west;        // 48 not used
    double north;       // 56 not used
    double south;       // 64 not used
    double centralLon;  // 72 not used
};

constexpr int RASTER_HEADER_SIZE = 80;
constexpr int RASTER_RECORD_TYPE = 103;

static_assert(sizeof(ImageHeader) == RASTER_HEADER_SIZE, "RASTER header is 80 bytes");
static_assert(offsetof(ImageHeader, width) == 8, "width at byte 8");
static_assert(offsetof(ImageHeader, east) == 40, "east at byte 40");
static_assert(offsetof(ImageHeader, centralLon) == 72, "centralLon at byte 72");

// ---------------------------------------------------------------------------
// QMIPS: an optional 1024-byte preamble, the 1024-byte file header, then ping
// records of numImageryChannels x pixelsPerChannel samples of bitsPerPixel/8
// bytes (channel 1 starboard, channel 2 port, the rest sub-bottom) followed
// by a 256-byte trailer that nothing interprets.
// Offsets of the header fields the viewer reads, in the packed header.
constexpr int QMIPS_HEADER_SIZE = 1024;
constexpr int QMIPS_TRAILER_SIZE = 256;
constexpr int QMIPS_FILE_FORMAT = 0x32;      // first header byte, the character '2'
constexpr int QMIPS_OFF_FILE_FORMAT = 0;     // unsigned 8-bit
constexpr int QMIPS_OFF_SYSTEM_TYPE = 1;     // unsigned 8-bit
constexpr int QMIPS_OFF_SOFTWARE_REV = 2;    // 6 characters
constexpr int QMIPS_OFF_SAMPLE_RATE = 26;    // 32-bit float; reported as 16 bits
constexpr int QMIPS_OFF_IMAGERY_CHANNELS = 30;  // unsigned 16-bit
constexpr int QMIPS_OFF_BITS_PER_PIXEL = 32;    // unsigned 16-bit
constexpr int QMIPS_OFF_PIXELS_PER_CHANNEL = 34;  // unsigned 16-bit, per ping
constexpr int QMIPS_OFF_SONAR_CHANNELS = 46;    // 16-bit, reported signed
constexpr int QMIPS_OFF_SONAR_RANGE = 92;       // 32-bit float, reported only

// ---------------------------------------------------------------------------
// Field readers and writers. They assemble values from single bytes, so they
// work at any offset and on any host byte order.

// Unsigned 16-bit value of the bytes at inbuf + location (low byte first).
// No alignment needed; 0xFF 0xFF gives 65535, never a negative value.
unsigned short get_short(const unsigned char *inbuf, int location);

// IEEE-754 single-precision value of the 4 bytes at inbuf + location, least
// significant byte first. No alignment needed.
float get_float(const unsigned char *inbuf, int location);

// Signed 32-bit integer and IEEE-754 double at inbuf + location, least
// significant byte first.
int get_int(const unsigned char *inbuf, int location);
double get_double(const unsigned char *inbuf, int location);

// Store a value at outbuf + location in file byte order (least significant
// byte first); the counterparts of the readers above.
void put_short(unsigned char *outbuf, int location, unsigned short value);
void put_int(unsigned char *outbuf, int location, int value);
void put_float(unsigned char *outbuf, int location, float value);
void put_double(unsigned char *outbuf, int location, double value);

// Convert a TALVEN ping header between file bytes and the record, on any
// host. bytes holds TALVEN_HEADER_SIZE bytes.
void talven_from_bytes(const unsigned char *bytes, long_pos_buf *h);
void talven_to_bytes(const long_pos_buf *h, unsigned char *bytes);

// Convert a RASTER image header between file bytes (RASTER_HEADER_SIZE of
// them) and the record, on any host.
void raster_from_bytes(const unsigned char *bytes, ImageHeader *h);
void raster_to_bytes(const ImageHeader *h, unsigned char *bytes);

// Reads little-endian fields out of a block of `len` bytes. A read that does
// not fit inside the block gives 0 and clears `ok` for good, so a run of reads
// is checked once at its end instead of read by read.
struct FieldReader {
    const unsigned char *buf;
    int len;
    bool ok;
};

// A reader over the first `len` bytes of buf; a negative len (a failed read)
// counts as an empty block.
FieldReader field_reader(const unsigned char *buf, int len);

// Fields of `width` bytes at byte `at` of the reader's block; 0 and ok = false
// when they do not lie wholly inside it.
unsigned read_u8(FieldReader *r, int at);
unsigned short read_u16(FieldReader *r, int at);
int read_i32(FieldReader *r, int at);
float read_f32(FieldReader *r, int at);

// ---------------------------------------------------------------------------
// Cleaning of a TALVEN header held in memory.

// Replaces a NaN altitude and a NaN bearing (utm_azi) of *h by 0.0; no other
// field is looked at. A null h is ignored.
void clean_talven_header(long_pos_buf *h);

// ---------------------------------------------------------------------------
// File sizes.

// Size in bytes of the open file fileID from fstat; -1 when the status cannot
// be read. Not limited to 2 GiB.
long long file_size_bytes(int fileID);

// ---------------------------------------------------------------------------
// Header probing cores. They take the bytes the viewer has read and say what
// the file's geometry is; the toolkit side (getHeaderInfo) only reads, seeks,
// shows messages and runs the dialogs.

// Outcome of a probe. Every refusal has its own status and message.
enum ProbeStatus {
    PROBE_OK = 0,             // geometry usable as it stands
    PROBE_WRONG_TYPE,         // not the chosen type: messages 21, 22, 23
    PROBE_NEEDS_SCANSIZE,     // TALVEN record size unusable: scan-size dialog
    PROBE_NEEDS_SWATH,        // TALVEN swath width out of range: swath dialog
    PROBE_SHORT_HEADER,       // the file ends inside the header it must hold
    PROBE_NEGATIVE_SIZE,      // a record, header or file header size below 0
    PROBE_NO_SAMPLES,         // datasize 0 or below: records hold no samples
    PROBE_BAD_SAMPLE_BITS,    // QMIPS bitsPerPixel other than 8 or 16
    PROBE_TOO_FEW_CHANNELS,   // QMIPS with fewer than the two side-scan channels
    PROBE_RECORD_TOO_LARGE,   // a screen of records would not fit in an int
    PROBE_NO_COMPLETE_RECORD, // the file ends before its first whole record
    PROBE_REFUSED,            // refused with a sentence of the probe's own
};

// Texts shown for the refusals that the numbered messages do not cover.
constexpr const char *MSG_SHORT_HEADER =
    "File header is incomplete: the file is shorter than its header.";
constexpr const char *MSG_NEGATIVE_SIZE =
    "Record sizes are negative: the sizes are damaged or mistyped.";
constexpr const char *MSG_NO_SAMPLES =
    "Records hold no samples: the scan width is not above the header size.";
constexpr const char *MSG_BAD_SAMPLE_BITS =
    "QMIPS samples must be 8 or 16 bits to be displayed.";
constexpr const char *MSG_TOO_FEW_CHANNELS =
    "QMIPS file has fewer than two imagery channels.";
constexpr const char *MSG_RECORD_TOO_LARGE =
    "Records are too large: one screen of them would exceed 2 GB.";
constexpr const char *MSG_NO_COMPLETE_RECORD =
    "File is shorter than one record after its header.";

// Text to show for a refusal status; NULL for PROBE_OK, the two dialog
// requests and PROBE_WRONG_TYPE (which has a numbered message instead).
const char *probe_message(int status);

// Numbered message for PROBE_WRONG_TYPE on a file of fileType: 21 TALVEN,
// 22 QMIPS, 23 RASTER; 0 for any other type.
int wrong_type_message(int fileType);

// What probing found. The sizes are those of the globals with the same names
// and hold for the status PROBE_OK or a dialog request; for other statuses
// only the fields read from the header are meaningful.
struct FileGeometry {
    int fileHeaderSize;     // bytes before ping 0
    int scansize;           // bytes of one ping record
    int headsize;           // bytes of per-ping header before the samples
    int datasize;           // displayed samples per ping, both sides
    int swath_width;        // TALVEN: the first header's swath width, metres
    int bitsPerPixel;       // 8 or 16 (QMIPS: as the header states it)
    int numImageryChannels; // QMIPS: channels per ping, as stated
    int pixelsPerChannel;   // QMIPS: samples per channel per ping, as stated
};

// Largest byte count of one screen (512 x data_reducer records): the screen
// reader adds its reads up in the int `inbytes`.
constexpr long long MAX_SCREEN_BYTES = 2147483647LL;

// Checks record sizes from a header or typed into the scan-size dialog, with
// datasize = scansize - headsize; fileSize < 0 skips the end-of-file check.
int check_record_sizes(int fileHeaderSize, int scansize, int headsize,
                       long long fileSize, FileGeometry *g);

// True when a TALVEN swath width can be used without asking: 1 to 50000.
// The test is unsigned, so a negative width counts as too large.
bool talven_swath_usable(int swath_width);

// Probes the first TALVEN header: `got` bytes (the read's result) read from
// byte 0 of a file of fileSize bytes (< 0: unknown). See ProbeStatus.
int probe_talven(const unsigned char *buf, int got, long long fileSize,
                 FileGeometry *g);

// True when the 1024-byte block at `block` (got bytes of it read) starts a
// QMIPS header; the caller reads the second block only when the first fails.
bool is_qmips_header(const unsigned char *block, int got);

// Probes a QMIPS file from `got` bytes read from its start into buf: one block
// when it starts the header, else both blocks back to back (up to 2048 bytes).
int probe_qmips(const unsigned char *buf, int got, long long fileSize,
                FileGeometry *g);

// Writes the twelve QMIPS diagnostic lines for the header found in buf (as
// given to probe_qmips) to out; false, printing nothing, when no header with
// the reported fields (bytes 0 to 95) was read.
bool format_qmips_report(FILE *out, const unsigned char *buf, int got);

// Probes a RASTER file from `got` bytes of its 80-byte header read into buf,
// for a file of fileSize bytes (< 0: unknown).
int probe_raster(const unsigned char *buf, int got, long long fileSize,
                 FileGeometry *g);

#endif
