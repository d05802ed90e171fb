// XTF side-scan files: the file header, the walk over packets, the ping
// packets a viewer shows, an index of where the pings lie, and the grey
// levels of 16-bit samples. Nothing here touches the X server.
//
// An XTF file is a file header (1024 bytes, or a multiple of 1024 when it
// describes more than 6 channels) followed by packets back to back, each
// starting with the magic 0xFACE and stating its own length. Packets of
// many kinds are mixed: side-scan pings (HeaderType 0), navigation,
// attitude, notes, bathymetry and kinds nobody here knows, which are all
// passed over by their length.
//
// A ping of the displayed pair is a HeaderType 0 packet holding a channel
// block of both the pair's port and its starboard channel; ping n is the
// n-th such packet in file order, counted from 0. Other sonar packets (a
// sub-bottom-only ping, the other frequency's pair recorded on its own)
// are not pings of the pair and are passed over like any other packet.
//
// Damage ends the readable part of a file: the first packet with a wrong
// magic, a length below 14 or past the end of the file, a ping whose
// channel blocks or samples run past its packet or name a channel the file
// header does not describe. Every ping before that stays usable, and no
// byte past the end of a packet is ever read as part of it.
#ifndef QUORVIN_SONARFILE_XTF_H
#define QUORVIN_SONARFILE_XTF_H

#include <cstdint>
#include <string>
#include <vector>

// File-type code of XTF: the value of its first byte.
constexpr int FT_XTF = 123;

constexpr int XTF_FILE_FORMAT = 123;        // byte 0 of every XTF file
constexpr unsigned XTF_MAGIC = 0xFACE;      // first two bytes of every packet
constexpr int XTF_HEADER_BLOCK = 1024;      // the file header is whole blocks
constexpr int XTF_CHANINFO_SIZE = 128;      // one channel description
constexpr int XTF_CHANINFO_FIRST = 256;     // where the first block's 6 begin
constexpr int XTF_CHANINFOS_IN_FIRST = 6;
constexpr int XTF_CHANINFOS_PER_BLOCK = 8;  // in each further 1024-byte block
constexpr int XTF_PACKET_HEADER_SIZE = 14;
constexpr int XTF_PING_HEADER_SIZE = 256;
constexpr int XTF_CHANNEL_HEADER_SIZE = 64;

// Kinds of packet (HeaderType) the viewer names.
constexpr unsigned XTF_HEADER_SONAR = 0;
constexpr unsigned XTF_HEADER_NOTES = 1;
constexpr unsigned XTF_HEADER_BATHY = 2;
constexpr unsigned XTF_HEADER_ATTITUDE = 3;
constexpr unsigned XTF_HEADER_NAVIGATION = 42;

// TypeOfChannel of a channel description.
constexpr int XTF_CHANNEL_SUBBOTTOM = 0;
constexpr int XTF_CHANNEL_PORT = 1;
constexpr int XTF_CHANNEL_STBD = 2;
constexpr int XTF_CHANNEL_BATHY = 3;

// NavUnits of the file header.
constexpr int XTF_NAV_METRES = 0;   // projected easting and northing
constexpr int XTF_NAV_DEGREES = 3;  // longitude and latitude

// Offsets in the ping header of the fields written back.
constexpr int XTF_OFF_ALTITUDE = 196;  // SensorPrimaryAltitude, f32

// ---------------------------------------------------------------------------
// What went wrong, and where.

enum XtfStatus {
    XTF_OK = 0,
    XTF_END,                 // the walk reached the end of the file cleanly
    XTF_READ_FAILED,         // the system refused a read
    XTF_NOT_XTF,             // byte 0 is not 123
    XTF_SHORT_FILE,          // shorter than the 1024-byte header
    XTF_NO_FIRST_PACKET,     // no block boundary after the header has a packet
    XTF_TOO_MANY_CHANNELS,   // more channel descriptions than the header holds
    XTF_NO_PAIR,             // no port or no starboard channel description
    XTF_BAD_SAMPLE_SIZE,     // a channel's BytesPerSample is not 1, 2 or 4
    XTF_FOUR_BYTE_SAMPLES,   // the pair's samples are 4 bytes: not shown
    XTF_MIXED_SAMPLE_SIZES,  // port and starboard samples differ in size
    XTF_BAD_MAGIC,           // a packet does not start with 0xFACE
    XTF_SHORT_PACKET,        // a packet length below 14
    XTF_PACKET_PAST_END,     // a packet runs past the end of the file
    XTF_CUT_IN_HEADER,       // the file ends inside a packet header
    XTF_SHORT_PING,          // a sonar packet shorter than its 256-byte header
    XTF_CHANNELS_OVERRUN,    // NumChansToFollow blocks do not fit the packet
    XTF_SAMPLES_OVERRUN,     // NumSamples run past the end of the packet
    XTF_UNKNOWN_CHANNEL,     // a ChannelNumber with no description
    XTF_NO_PINGS,            // the file holds no ping of the chosen pair
};

// A refusal or the fault that ends the readable part of a file.
struct XtfProblem {
    int status = XTF_OK;
    long long offset = 0;       // byte of the file where it was found
    long long pingsBefore = 0;  // pings of the pair before it (walk faults)
    long long value = 0;        // the offending number (length, channel, ...)
    long long limit = 0;        // what it had to stay within, where there is one
};

// A sentence for the user saying what is wrong, where, and (for faults met
// while walking) how many pings before it can still be shown. Empty for
// XTF_OK and XTF_END.
std::string xtf_message(const XtfProblem &p);

// True for the statuses that end the walk over a file part way: the pings
// before them stay usable.
bool xtf_is_walk_fault(int status);

// ---------------------------------------------------------------------------
// Reading bytes: one buffer over either a whole file in memory or an open
// file read with pread in large blocks, so that walking many small packets
// costs few system calls and walking large ones copies little.

// What the walk learned of the last sonar packet it read: its length, its
// channel count and the channels it looked at (where their headers lie in
// the packet, their numbers and sample counts), with the file header and
// pair it was read for. A sonar packet of the same length and channel
// count whose looked-at channels carry the same numbers and sample counts
// passes every check as that one did and is a ping of the pair or not as
// that one was, so only those fields need comparing: most surveys lay out
// every ping alike.
struct XtfPacketShape {
    static constexpr int kChannels = 4;  // looked-at channels kept
    const void *header = nullptr;        // the XtfFileHeader read with
    int port = -1, stbd = -1;            // the pair read for
    uint32_t length = 0;                 // NumBytesThisRecord
    unsigned numChans = 0;               // NumChansToFollow
    int looked = 0;                      // channels looked at; 0: nothing known
    uint16_t channel[kChannels] = {};
    uint32_t numSamples[kChannels] = {};
    uint32_t headerAt[kChannels] = {};   // channel header's offset in the packet
    bool isPing = false;
    int portAt = -1, stbdAt = -1;        // which looked-at channels are the pair's
};

struct XtfBytes {
    const unsigned char *memory = nullptr;  // the whole file, when held in memory
    int fd = -1;                            // else the open file
    long long size = 0;                     // bytes of the file
    std::vector<unsigned char> window;      // bytes read from the file
    long long windowStart = 0;              // file offset of window[0]
    long long windowLength = 0;             // bytes of window that hold the file
    long long lastFetch = 0;                // offset of the last fetch
    XtfPacketShape shape;                   // of the last sonar packet read
    long long reads = 0;                    // system calls made to read
    int error = 0;                          // errno of the read that failed
};

// Bytes of a file held in memory (size bytes at data); the data must
// outlive the value.
XtfBytes xtf_bytes_of_memory(const unsigned char *data, long long size);

// Bytes of the open file fd, whose size is taken now (fstat); size -1 and
// error set when it cannot be.
XtfBytes xtf_bytes_of_file(int fd);

// The `len` bytes from file offset `at` (len at most 1 MiB); null when
// they do not all lie inside the file, or a read fails (error set). The
// pointer is good until the next call. When it has to read, it reads on
// past them (never past the file's end): a large block when they lie just
// after the bytes fetched before, a small one otherwise, and at least
// `ahead` bytes.
inline const unsigned char *xtf_fetch(XtfBytes *b, long long at, int len, int ahead = 0);

// xtf_fetch for bytes not yet in the window: reads them (and the block
// around them) into it.
const unsigned char *xtf_fetch_anew(XtfBytes *b, long long at, int len, int ahead);

inline const unsigned char *xtf_fetch(XtfBytes *b, long long at, int len, int ahead)
{
    // The common case, bytes already in the window, where the caller can
    // inline it: the window lies inside the file, so they do too.
    if (b->memory == nullptr && len >= 0 && at >= b->windowStart &&
        at - b->windowStart <= b->windowLength - len) {
        b->lastFetch = at;
        return b->window.data() + (at - b->windowStart);
    }
    return xtf_fetch_anew(b, at, len, ahead);
}

// Forgets the bytes read so far, so that the next fetch reads the file as
// it is now: for after the program itself has written into the file.
void xtf_bytes_forget(XtfBytes *b);

// ---------------------------------------------------------------------------
// The file header.

struct XtfChannelInfo {
    int typeOfChannel = 0;       // XTF_CHANNEL_ code
    int subChannelNumber = 0;
    int correctionFlags = 0;     // 1 slant range, 2 ground range
    bool unipolar = true;        // false: signed (bipolar) samples
    int bytesPerSample = 0;      // 1, 2 or 4 in a sound file
    uint32_t samplesPerChannel = 0;  // informative only
    std::string name;            // ChannelName
    float voltScale = 0, frequency = 0, horizBeamAngle = 0, tiltAngle = 0, beamWidth = 0;
};

struct XtfFileHeader {
    int fileFormat = 0;
    int systemType = 0;
    std::string recordingProgramName, recordingProgramVersion, sonarName;
    int sonarType = 0;
    std::string noteString, thisFileName;
    int navUnits = 0;            // XTF_NAV_METRES or XTF_NAV_DEGREES
    int sonarChannels = 0;       // NumberOfSonarChannels
    int bathymetryChannels = 0;  // NumberOfBathymetryChannels
    std::vector<XtfChannelInfo> channels;  // sonar + bathymetry descriptions
    long long firstPacket = 0;   // bytes of the header: where packets start
};

// Largest file header looked through for the first packet: enough for the
// most channel descriptions the two counts can ask for.
constexpr long long XTF_MAX_HEADER_BYTES = 16LL << 20;

// Reads the file header: byte 0 must be 123; the first packet is at the
// first multiple of 1024 from 1024 on whose two bytes are the packet magic
// (looked for up to XTF_MAX_HEADER_BYTES); that header must hold the
// NumberOfSonarChannels + NumberOfBathymetryChannels descriptions. XTF_OK,
// or a refusal with *problem filled.
int xtf_read_header(XtfBytes *b, XtfFileHeader *h, XtfProblem *problem);

// True when the file's first byte is 123 and its first packet (found as
// above) carries the magic: the test for opening a file as XTF unasked.
bool xtf_looks_like(XtfBytes *b);

// ---------------------------------------------------------------------------
// Side-scan pairs.

// A port and a starboard channel shown side by side: indices of their
// descriptions.
struct XtfPair {
    int port = -1;
    int stbd = -1;
};

// The pairs of the file, the default first: the first port and the first
// starboard description (lowest indices). The other port descriptions, in
// order, each take the first starboard description left over with the same
// frequency, or else the first one left over. Empty when the file has no
// port or no starboard description.
std::vector<XtfPair> xtf_side_scan_pairs(const XtfFileHeader &h);

// How a pair is named for the user: "PORT / STBD, 100 kHz", or with each
// side's frequency when they differ.
std::string xtf_pair_label(const XtfFileHeader &h, XtfPair pair);

// Whether the pair can be shown: both indices described, of port and
// starboard type, samples of 1 or 2 bytes and the same size on both sides.
// XTF_OK or a refusal with *problem filled.
int xtf_check_pair(const XtfFileHeader &h, XtfPair pair, XtfProblem *problem);

// ---------------------------------------------------------------------------
// Packets and pings.

// The first 14 bytes of a packet.
struct XtfPacket {
    long long offset = 0;     // file offset of the packet
    unsigned headerType = 0;
    unsigned subChannel = 0;
    unsigned numChansToFollow = 0;
    uint32_t length = 0;      // NumBytesThisRecord, these 14 bytes included
};

// Reads the packet header at `offset` and checks the magic and the length
// against the file. XTF_OK; XTF_END when offset is the end of the file; or
// a fault (XTF_BAD_MAGIC, XTF_SHORT_PACKET, XTF_PACKET_PAST_END,
// XTF_CUT_IN_HEADER, XTF_READ_FAILED) with *problem filled (pingsBefore 0).
int xtf_read_packet(XtfBytes *b, long long offset, XtfPacket *packet, XtfProblem *problem);

// One channel of the displayed pair in a ping.
struct XtfChannelData {
    int channel = -1;              // ChannelNumber: index of its description
    long long samplesOffset = 0;   // file offset of its first sample
    uint32_t numSamples = 0;
    int bytesPerSample = 0;
    bool unipolar = true;
    float slantRange = 0, groundRange = 0, timeDelay = 0, timeDuration = 0;
    float secondsPerPing = 0;
    unsigned frequency = 0;        // kHz
};

// What a viewer needs of one ping.
struct XtfPing {
    long long offset = 0;          // file offset of the packet
    uint32_t length = 0;           // NumBytesThisRecord
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, hseconds = 0;
    int julianDay = 0;
    uint32_t eventNumber = 0, pingNumber = 0;
    float soundVelocity = 0, waterTemperature = 0, shipSpeed = 0, shipGyro = 0;
    double shipY = 0, shipX = 0;        // latitude and longitude, or northing and easting
    float sensorSpeed = 0;
    double sensorY = 0, sensorX = 0;
    float layback = 0, sensorDepth = 0, altitude = 0, auxAltitude = 0;
    float pitch = 0, roll = 0, heading = 0;
    long long altitudeOffset = 0;  // file offset of SensorPrimaryAltitude
    XtfChannelData port, stbd;
};

// Looks into the sonar packet `packet` (already checked by xtf_read_packet)
// for the pair's channels. Channel blocks are walked in order until both
// are found; each block walked must fit the packet and name a described
// channel. *isPing says whether the packet holds both; when it does and
// `ping` is given, *ping is filled (else it may be filled in part). XTF_OK
// or a fault (XTF_SHORT_PING, XTF_CHANNELS_OVERRUN, XTF_SAMPLES_OVERRUN,
// XTF_UNKNOWN_CHANNEL, XTF_BAD_SAMPLE_SIZE, XTF_READ_FAILED) with *problem
// filled.
int xtf_read_ping(XtfBytes *b, const XtfFileHeader &h, XtfPair pair, const XtfPacket &packet,
                  bool *isPing, XtfPing *ping, XtfProblem *problem);

// From the packet at *offset on, walks packets up to and including the
// next ping of the pair: XTF_OK with *pingOffset its packet's offset,
// *offset just after it and *ping filled (when given); XTF_END at the clean end of the file; or a fault.
// problem->pingsBefore is left 0 for the caller to fill.
int xtf_next_ping(XtfBytes *b, const XtfFileHeader &h, XtfPair pair, long long *offset,
                  long long *pingOffset, XtfPing *ping, XtfProblem *problem);

// ---------------------------------------------------------------------------
// The ping index: where the pings lie, found as far as needed.
//
// It keeps the offset of every 256th ping (ping 0, 256, 512, ...) of the
// part of the file walked so far, nothing else, so its memory grows by 8
// bytes per 256 pings. Reaching ping n walks from the nearest kept offset
// at or before it, or, past the part walked so far, walks on from its end.

constexpr int XTF_INDEX_STRIDE = 256;

struct XtfIndex {
    XtfBytes bytes;
    XtfFileHeader header;
    XtfPair pair;
    std::vector<long long> marks;  // marks[k]: offset of ping k x 256
    long long known = 0;           // pings found so far
    long long frontier = 0;        // where the walk goes on: after ping known - 1
    bool complete = false;         // the walk met the end of the file or a fault
    XtfProblem ended;              // why it stopped: XTF_END, XTF_NO_PINGS (the end,
                                   // with no ping found) or the fault
};

// Called while walking far: `done` of `total` bytes of the file walked.
using XtfProgress = void (*)(void *context, long long done, long long total);

// Starts an index over `bytes` for the pair of the header read from them.
void xtf_index_start(XtfIndex *index, XtfBytes bytes, const XtfFileHeader &h, XtfPair pair);

// Walks on until ping `ping` is known or the walk ends; true when it is
// known. `progress` (may be null) hears of the walk now and then.
bool xtf_index_reach(XtfIndex *index, long long ping, XtfProgress progress, void *context);

// The pings first to first + count - 1, in order, into *out (cleared
// first); fewer when the file ends or a fault comes first (the index then
// says why). The walk goes on as far as needed.
void xtf_index_pings(XtfIndex *index, long long first, int count, std::vector<XtfPing> *out,
                     XtfProgress progress, void *context);

// Walks the whole file: the number of pings, with the index complete.
long long xtf_index_count(XtfIndex *index, XtfProgress progress, void *context);

// ---------------------------------------------------------------------------
// 16-bit samples.

// The value of a 16-bit sample (raw, as stored, little-endian assembled)
// as the grey rule sees it: the value when the channel is unipolar, its
// magnitude as a signed value when bipolar. The 8-bit level is that value
// shifted right by `shift` (0 to 16) and held at 255.
inline unsigned xtf_magnitude(unsigned raw, bool unipolar)
{
    unsigned v = raw & 0xFFFFu;
    if (!unipolar && (v & 0x8000u))
        v = 0x10000u - v;  // |v| of the two's-complement value, 32768 at most
    return v;
}

inline unsigned xtf_level_of_word(unsigned raw, bool unipolar, int shift)
{
    unsigned v = xtf_magnitude(raw, unipolar) >> shift;
    return v > 255 ? 255 : v;
}

// How a side's shown samples spread over magnitudes, for the default
// shift: bits[k] counts the samples whose value (magnitude for bipolar
// channels) needs exactly k bits (bits[0]: the zeros).
struct XtfShiftTally {
    unsigned long long bits[17] = {};
    unsigned long long total = 0;
};

// Adds `count` 16-bit samples, `step` samples apart from `samples` (file
// byte order), to the tally.
void xtf_tally_words(XtfShiftTally *t, const unsigned char *samples, int count, int step,
                     bool unipolar);

// The smallest shift s (0 to 16) for which at most 0.5 % of the tallied
// samples exceed 255 after shifting right by s; 0 for an empty tally.
int xtf_default_shift(const XtfShiftTally &t);

// ---------------------------------------------------------------------------
// Screens.
//
// A screen row shows one ping as the row formed by its port samples (from
// the outer port edge in to the track) followed by its starboard samples
// (from the track out): port on the left, starboard on the right. The
// reducer and pad are those of datasize = 2N, N the port sample count of
// ping 0, so a ping of other sample counts is shown by the same rule with
// the columns past its row black.

// The sample of a ping's row that screen column `column` shows: (column -
// pad) x reducer when the column lies between the bands and that sample
// within the row of rowLength samples; -1 when the column is black.
long long xtf_column_sample(int column, int pad, int reducer, long long rowLength);

// The default shifts of a screen of 16-bit samples: the samples its rows
// (the pings given, one a row) show are tallied by screen half, columns 0
// to 255 for the port shift and 256 to 511 for the starboard shift (each
// sample as its own channel's polarity says), and each half's shift is
// xtf_default_shift of its tally. Pings with samples of another width are
// left out. XTF_OK, or XTF_READ_FAILED when the samples cannot be read.
int xtf_screen_shifts(XtfBytes *b, const std::vector<XtfPing> &rows, int reducer, int pad,
                      int *portShift, int *stbdShift);

#endif
