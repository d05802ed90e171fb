// Field readers, header cleaning, file sizes and the header probing cores
// for the four sonar file types. Nothing here touches the X server.
#include "sonarfile/records.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Field readers and writers.

// Unsigned 16-bit value of the bytes at inbuf + location (low byte first).
// No alignment needed; 0xFF 0xFF gives 65535, never a negative value.
unsigned short get_short(const unsigned char *inbuf, int location)
{
    const unsigned char *p = inbuf + location;
    return static_cast<unsigned short>(p[0] | (p[1] << 8));
}

// The 32 bits at p, least significant byte first, as an unsigned value.
static uint32_t get_u32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// IEEE-754 single-precision value of the 4 bytes at inbuf + location, least
// significant byte first. No alignment needed.
float get_float(const unsigned char *inbuf, int location)
{
    uint32_t bits = get_u32(inbuf + location);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Signed 32-bit integer at inbuf + location, least significant byte first.
// Two's complement is assembled through memcpy, so no shift overflows.
int get_int(const unsigned char *inbuf, int location)
{
    uint32_t bits = get_u32(inbuf + location);
    int32_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// IEEE-754 double at inbuf + location, least significant byte first.
// No alignment needed.
double get_double(const unsigned char *inbuf, int location)
{
    uint64_t bits = get_u32(inbuf + location) |
                    (static_cast<uint64_t>(get_u32(inbuf + location + 4)) << 32);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The 32 bits of value at p, least significant byte first.
static void put_u32(unsigned char *p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

// Stores value at outbuf + location, low byte first.
// The counterpart of get_short.
void put_short(unsigned char *outbuf, int location, unsigned short value)
{
    outbuf[location] = static_cast<unsigned char>(value);
    outbuf[location + 1] = static_cast<unsigned char>(value >> 8);
}

// Stores a signed 32-bit value at outbuf + location in file order.
// The counterpart of get_int.
void put_int(unsigned char *outbuf, int location, int value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(outbuf + location, bits);
}

// Stores an IEEE-754 single at outbuf + location in file order.
// The counterpart of get_float.
void put_float(unsigned char *outbuf, int location, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(outbuf + location, bits);
}

// Stores an IEEE-754 double at outbuf + location in file order.
// The counterpart of get_double.
void put_double(unsigned char *outbuf, int location, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(outbuf + location, static_cast<uint32_t>(bits));
    put_u32(outbuf + location + 4, static_cast<uint32_t>(bits >> 32));
}

// True on a host that keeps the least significant byte first, as the files do.
static bool host_is_little_endian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Reverses the byte order of every `width`-byte field in [from, to) of block.
static void swap_fields(unsigned char *block, int from, int to, int width)
{
    for (int at = from; at < to; at += width)
        for (int i = 0; i < width / 2; i++) {
            unsigned char t = block[at + i];
            block[at + i] = block[at + width - 1 - i];
            block[at + width - 1 - i] = t;
        }
}

// Turns a record of `size` bytes between file and host byte order: its
// 8-byte fields lie in [from8, to8), every other field is 4 bytes wide.
static void record_byte_order(unsigned char *bytes, int size, int from8, int to8)
{
    if (host_is_little_endian())
        return;
    swap_fields(bytes, 0, from8, 4);
    swap_fields(bytes, from8, to8, 8);
    swap_fields(bytes, to8, size, 4);
}

// The TALVEN header: four doubles (bytes 0 to 31), then 4-byte ints and
// floats only. The RASTER header: ten 4-byte fields, then five doubles.
constexpr int TALVEN_DOUBLES_FROM = 0, TALVEN_DOUBLES_TO = 32;
constexpr int RASTER_DOUBLES_FROM = 40, RASTER_DOUBLES_TO = 80;

// Converts TALVEN_HEADER_SIZE file bytes into a header record, on any host.
// The record keeps every field, used or not.
void talven_from_bytes(const unsigned char *bytes, long_pos_buf *h)
{
    unsigned char tmp[TALVEN_HEADER_SIZE];
    std::memcpy(tmp, bytes, sizeof tmp);
    record_byte_order(tmp, TALVEN_HEADER_SIZE, TALVEN_DOUBLES_FROM, TALVEN_DOUBLES_TO);
    std::memcpy(h, tmp, sizeof tmp);
}

// Converts a header record into its TALVEN_HEADER_SIZE file bytes, on any
// host.
void talven_to_bytes(const long_pos_buf *h, unsigned char *bytes)
{
    std::memcpy(bytes, h, TALVEN_HEADER_SIZE);
    record_byte_order(bytes, TALVEN_HEADER_SIZE, TALVEN_DOUBLES_FROM, TALVEN_DOUBLES_TO);
}

// Converts RASTER_HEADER_SIZE file bytes into an image header record, on any
// host.
void raster_from_bytes(const unsigned char *bytes, ImageHeader *h)
{
    unsigned char tmp[RASTER_HEADER_SIZE];
    std::memcpy(tmp, bytes, sizeof tmp);
    record_byte_order(tmp, RASTER_HEADER_SIZE, RASTER_DOUBLES_FROM, RASTER_DOUBLES_TO);
    std::memcpy(h, tmp, sizeof tmp);
}

// Converts an image header record into its RASTER_HEADER_SIZE file bytes, on
// any host.
void raster_to_bytes(const ImageHeader *h, unsigned char *bytes)
{
    std::memcpy(bytes, h, RASTER_HEADER_SIZE);
    record_byte_order(bytes, RASTER_HEADER_SIZE, RASTER_DOUBLES_FROM, RASTER_DOUBLES_TO);
}

// A reader over the first `len` bytes of buf; a negative len (a failed read)
// counts as an empty block.
FieldReader field_reader(const unsigned char *buf, int len)
{
    FieldReader r;
    r.buf = buf;
    r.len = len > 0 && buf ? len : 0;
    r.ok = true;
    return r;
}

// True when `width` bytes from `at` lie inside the block; clears ok if not.
static bool fits(FieldReader *r, int at, int width)
{
    if (at >= 0 && width <= r->len && at <= r->len - width)
        return true;
    r->ok = false;
    return false;
}

// Unsigned byte at `at`; 0 and ok cleared when outside the block.
// The block is never read past its end.
unsigned read_u8(FieldReader *r, int at)
{
    return fits(r, at, 1) ? r->buf[at] : 0;
}

// Unsigned 16-bit field at `at`; 0 and ok cleared when outside the block.
// Least significant byte first.
unsigned short read_u16(FieldReader *r, int at)
{
    return fits(r, at, 2) ? get_short(r->buf, at) : 0;
}

// Signed 32-bit field at `at`; 0 and ok cleared when outside the block.
// Least significant byte first.
int read_i32(FieldReader *r, int at)
{
    return fits(r, at, 4) ? get_int(r->buf, at) : 0;
}

// IEEE-754 single at `at`; 0 and ok cleared when outside the block.
// Least significant byte first.
float read_f32(FieldReader *r, int at)
{
    return fits(r, at, 4) ? get_float(r->buf, at) : 0.0f;
}

// ---------------------------------------------------------------------------
// Header cleaning and file sizes.

// Replaces a NaN altitude and a NaN bearing (utm_azi) of *h by 0.0; no other
// field is looked at. A null h is ignored.
void clean_talven_header(long_pos_buf *h)
{
    if (!h)
        return;
    if (std::isnan(h->alt))
        h->alt = 0.0f;
    if (std::isnan(h->utm_azi))
        h->utm_azi = 0.0;
}

// Size in bytes of the open file fileID from fstat; -1 when the status cannot
// be read. Not limited to 2 GiB.
long long file_size_bytes(int fileID)
{
    struct stat st;
    if (fstat(fileID, &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

// ---------------------------------------------------------------------------
// Probing cores.

// Text to show for a refusal status; NULL for PROBE_OK, the two dialog
// requests and PROBE_WRONG_TYPE (which has a numbered message instead).
const char *probe_message(int status)
{
    switch (status) {
    case PROBE_SHORT_HEADER: return MSG_SHORT_HEADER;
    case PROBE_NEGATIVE_SIZE: return MSG_NEGATIVE_SIZE;
    case PROBE_NO_SAMPLES: return MSG_NO_SAMPLES;
    case PROBE_BAD_SAMPLE_BITS: return MSG_BAD_SAMPLE_BITS;
    case PROBE_TOO_FEW_CHANNELS: return MSG_TOO_FEW_CHANNELS;
    case PROBE_RECORD_TOO_LARGE: return MSG_RECORD_TOO_LARGE;
    case PROBE_NO_COMPLETE_RECORD: return MSG_NO_COMPLETE_RECORD;
    default: return nullptr;
    }
}

// Numbered message for PROBE_WRONG_TYPE on a file of fileType: 21 TALVEN,
// 22 QMIPS, 23 RASTER; 0 for any other type.
int wrong_type_message(int fileType)
{
    switch (fileType) {
    case FT_TALVEN: return 21;
    case FT_QMIPS: return 22;
    case FT_RASTER: return 23;
    default: return 0;
    }
}

// Checks a record geometry held in 64 bits, so sizes computed from 16-bit
// header fields cannot wrap: sign, samples, the int limits, the file's end.
static int check_geometry(long long fileHeaderSize, long long scansize,
                          long long headsize, long long datasize,
                          long long fileSize)
{
    if (fileHeaderSize < 0 || scansize < 0 || headsize < 0)
        return PROBE_NEGATIVE_SIZE;
    if (datasize <= 0)
        return PROBE_NO_SAMPLES;
    // A screen is 512 x data_reducer records, data_reducer = ceil(datasize /
    // 512): 512 x data_reducer is datasize rounded up to a multiple of 512.
    // Operands stay below 2^32 each, so the product fits in 64 bits.
    long long screenRecords = (datasize + 511) / 512 * 512;
    if (scansize > INT_MAX || fileHeaderSize + scansize > INT_MAX ||
        screenRecords * scansize > MAX_SCREEN_BYTES)
        return PROBE_RECORD_TOO_LARGE;
    if (fileSize >= 0 && fileHeaderSize + scansize > fileSize)
        return PROBE_NO_COMPLETE_RECORD;
    return PROBE_OK;
}

// Checks record sizes from a header or typed into the scan-size dialog, with
// datasize = scansize - headsize; fileSize < 0 skips the end-of-file check.
int check_record_sizes(int fileHeaderSize, int scansize, int headsize,
                       long long fileSize, FileGeometry *g)
{
    long long datasize = static_cast<long long>(scansize) - headsize;
    g->fileHeaderSize = fileHeaderSize;
    g->scansize = scansize;
    g->headsize = headsize;
    // Clamped only so the field holds something defined when refused.
    g->datasize = datasize < INT_MIN ? INT_MIN : static_cast<int>(datasize);
    return check_geometry(fileHeaderSize, scansize, headsize, datasize, fileSize);
}

// True when a TALVEN swath width can be used without asking: 1 to 50000.
// The test is unsigned, so a negative width counts as too large.
bool talven_swath_usable(int swath_width)
{
    unsigned width = static_cast<unsigned>(swath_width);
    return width != 0 && width <= TALVEN_MAX_SWATH;
}

// Probes the first TALVEN header: `got` bytes (the read's result) read from
// byte 0 of a file of fileSize bytes (< 0: unknown). See ProbeStatus.
int probe_talven(const unsigned char *buf, int got, long long fileSize,
                 FileGeometry *g)
{
    std::memset(g, 0, sizeof *g);
    if (got < TALVEN_HEADER_SIZE)
        return PROBE_SHORT_HEADER;
    FieldReader r = field_reader(buf, got);
    int recordType = read_i32(&r, offsetof(long_pos_buf, fileType));
    int sdatasize = read_i32(&r, offsetof(long_pos_buf, sdatasize));
    int swath = read_i32(&r, offsetof(long_pos_buf, swath_width));
    if (!r.ok)
        return PROBE_SHORT_HEADER;
    if (recordType != TALVEN_RECORD_TYPE)
        return PROBE_WRONG_TYPE;

    g->fileHeaderSize = 0;
    g->scansize = sdatasize;  // also the scan-size dialog's pre-fill
    g->headsize = TALVEN_HEADER_SIZE;
    g->swath_width = swath;
    g->bitsPerPixel = 8;
    // The record must be the header plus whole blocks of 512 samples; the
    // subtraction is unsigned so that no sdatasize can overflow it.
    unsigned offset = static_cast<unsigned>(sdatasize) - TALVEN_HEADER_SIZE;
    if (sdatasize == 0 || (offset & 511u) != 0)
        return PROBE_NEEDS_SCANSIZE;
    int status = check_record_sizes(0, sdatasize, TALVEN_HEADER_SIZE, fileSize, g);
    if (status != PROBE_OK)
        return status;
    return talven_swath_usable(swath) ? PROBE_OK : PROBE_NEEDS_SWATH;
}

// True when the 1024-byte block at `block` (got bytes of it read) starts a
// QMIPS header; the caller reads the second block only when the first fails.
bool is_qmips_header(const unsigned char *block, int got)
{
    return got > 0 && block[0] == QMIPS_FILE_FORMAT;
}

// Finds the QMIPS header in the bytes of one or two blocks: sets *header,
// *headerBytes (how many of its bytes were read) and *fileHeaderSize.
static bool find_qmips_header(const unsigned char *buf, int got,
                              const unsigned char **header, int *headerBytes,
                              int *fileHeaderSize)
{
    if (is_qmips_header(buf, got)) {
        *header = buf;
        *headerBytes = got < QMIPS_HEADER_SIZE ? got : QMIPS_HEADER_SIZE;
        *fileHeaderSize = QMIPS_HEADER_SIZE;
        return true;
    }
    if (got > QMIPS_HEADER_SIZE &&
        is_qmips_header(buf + QMIPS_HEADER_SIZE, got - QMIPS_HEADER_SIZE)) {
        *header = buf + QMIPS_HEADER_SIZE;
        *headerBytes = got - QMIPS_HEADER_SIZE;
        if (*headerBytes > QMIPS_HEADER_SIZE)
            *headerBytes = QMIPS_HEADER_SIZE;
        *fileHeaderSize = 2 * QMIPS_HEADER_SIZE;
        return true;
    }
    return false;
}

// Probes a QMIPS file from `got` bytes read from its start into buf: one block
// when it starts the header, else both blocks back to back (up to 2048 bytes).
int probe_qmips(const unsigned char *buf, int got, long long fileSize,
                FileGeometry *g)
{
    std::memset(g, 0, sizeof *g);
    if (got <= 0)
        return PROBE_SHORT_HEADER;
    const unsigned char *header;
    int headerBytes, fileHeaderSize;
    if (!find_qmips_header(buf, got, &header, &headerBytes, &fileHeaderSize))
        return PROBE_WRONG_TYPE;
    g->fileHeaderSize = fileHeaderSize;
    if (headerBytes < QMIPS_HEADER_SIZE)
        return PROBE_SHORT_HEADER;

    FieldReader r = field_reader(header, headerBytes);
    unsigned channels = read_u16(&r, QMIPS_OFF_IMAGERY_CHANNELS);
    unsigned bits = read_u16(&r, QMIPS_OFF_BITS_PER_PIXEL);
    unsigned pixels = read_u16(&r, QMIPS_OFF_PIXELS_PER_CHANNEL);
    if (!r.ok)
        return PROBE_SHORT_HEADER;
    g->numImageryChannels = static_cast<int>(channels);
    g->bitsPerPixel = static_cast<int>(bits);
    g->pixelsPerChannel = static_cast<int>(pixels);
    if (bits != 8 && bits != 16)
        return PROBE_BAD_SAMPLE_BITS;
    if (channels < 2)
        return PROBE_TOO_FEW_CHANNELS;

    // Up to 65535 x 65535 x 2 + 256 bytes: computed in 64 bits.
    long long scansize = static_cast<long long>(pixels) * channels * (bits / 8) +
                         QMIPS_TRAILER_SIZE;
    long long datasize = 2LL * pixels;
    int status = check_geometry(fileHeaderSize, scansize, 0, datasize, fileSize);
    if (status != PROBE_OK)
        return status;
    g->scansize = static_cast<int>(scansize);
    g->headsize = 0;
    g->datasize = static_cast<int>(datasize);
    return PROBE_OK;
}

// Writes the twelve QMIPS diagnostic lines for the header found in buf (as
// given to probe_qmips) to out; false, printing nothing, when no header with
// the reported fields (bytes 0 to 95) was read.
bool format_qmips_report(FILE *out, const unsigned char *buf, int got)
{
    const unsigned char *header;
    int headerBytes, fileHeaderSize;
    if (got <= 0 || !find_qmips_header(buf, got, &header, &headerBytes, &fileHeaderSize))
        return false;
    FieldReader r = field_reader(header, headerBytes);
    unsigned format = read_u8(&r, QMIPS_OFF_FILE_FORMAT);
    unsigned system = read_u8(&r, QMIPS_OFF_SYSTEM_TYPE);
    read_u8(&r, QMIPS_OFF_SOFTWARE_REV + 5);  // the six revision characters
    unsigned rate = read_u16(&r, QMIPS_OFF_SAMPLE_RATE);
    unsigned channels = read_u16(&r, QMIPS_OFF_IMAGERY_CHANNELS);
    unsigned sonarChannels = read_u16(&r, QMIPS_OFF_SONAR_CHANNELS);
    unsigned bits = read_u16(&r, QMIPS_OFF_BITS_PER_PIXEL);
    unsigned pixels = read_u16(&r, QMIPS_OFF_PIXELS_PER_CHANNEL);
    float range = read_f32(&r, QMIPS_OFF_SONAR_RANGE);
    if (!r.ok)
        return false;
    // Two fields are reported as signed 16-bit values.
    int signedRate = rate >= 32768 ? static_cast<int>(rate) - 65536 : static_cast<int>(rate);
    int signedSonar = sonarChannels >= 32768 ? static_cast<int>(sonarChannels) - 65536
                                             : static_cast<int>(sonarChannels);
    unsigned bytesPerPixel = bits / 8;
    long long scansize = static_cast<long long>(pixels) * channels * bytesPerPixel +
                         QMIPS_TRAILER_SIZE;
    std::fprintf(out, "fileFormat = %d\n", static_cast<int>(format));
    std::fprintf(out, "systemType = %d\n", static_cast<int>(system));
    std::fprintf(out, "software rev = %.6s\n",
                 reinterpret_cast<const char *>(header + QMIPS_OFF_SOFTWARE_REV));
    std::fprintf(out, "sampleRate = %d\n", static_cast<int>(rate));
    std::fprintf(out, "sample rate = %d\n", signedRate);
    std::fprintf(out, "num channels = %d\n", static_cast<int>(channels));
    std::fprintf(out, "num Sonar channels = %d\n", signedSonar);
    std::fprintf(out, "bits per pixel = %d\n", static_cast<int>(bits));
    std::fprintf(out, "pixels per channel = %d\n", static_cast<int>(pixels));
    std::fprintf(out, "bytesPerPixel = %d\n", static_cast<int>(bytesPerPixel));
    std::fprintf(out, "datasize = %d, scansize = %lld\n", static_cast<int>(2 * pixels), scansize);
    std::fprintf(out, "sonar range = %f\n", static_cast<double>(range));
    return true;
}

// Probes a RASTER file from `got` bytes of its 80-byte header read into buf,
// for a file of fileSize bytes (< 0: unknown).
int probe_raster(const unsigned char *buf, int got, long long fileSize,
                 FileGeometry *g)
{
    std::memset(g, 0, sizeof *g);
    if (got < RASTER_HEADER_SIZE)
        return PROBE_SHORT_HEADER;
    FieldReader r = field_reader(buf, got);
    int type = read_i32(&r, offsetof(ImageHeader, type));
    int width = read_i32(&r, offsetof(ImageHeader, width));
    if (!r.ok)
        return PROBE_SHORT_HEADER;
    if (type != RASTER_RECORD_TYPE)
        return PROBE_WRONG_TYPE;
    g->bitsPerPixel = 8;
    // One row per ping, no row header: the row is both record and samples.
    return check_record_sizes(RASTER_HEADER_SIZE, width, 0, fileSize, g);
}
