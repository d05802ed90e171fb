// XTF side-scan files: header, packet walk, pings, the ping index and the
// 16-bit grey rule. See xtf.h for the rules of the format kept here.
//
// No value is ever taken from bytes past the end of its packet, whatever
// the lengths in the file say. The fields of the file header are read
// through FieldReaders bounded by the header. The fixed-size headers of
// the packet walk (the 14-byte packet header, the 256-byte ping header and
// the 64-byte channel headers) are read from blocks fetched whole after
// their size was checked against the packet, so their fields are taken by
// fixed offsets inside them: the walk meets about a million of them in a
// gigabyte of small pings, and a bounds check per field would cost more
// than the walk's own work.
#include "sonarfile/xtf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "sonarfile/records.h"

namespace {

// How much a read takes beyond the bytes asked for. Walking packets needs
// a packet's first bytes and its channel headers; in between lie samples
// nobody looks at. Where the bytes needed lie close together (small pings,
// runs of navigation and attitude packets) one large read serves many of
// them and copying the samples between costs less than the system calls
// it saves; where they lie far apart (large pings), each read takes only a
// small block around what is needed, which still holds the small packets
// that follow. The bytes needed lie close together when a fetch that has
// to read starts at most DENSE_GAP bytes after the fetch before it. A
// large block of 512 KiB halves the system calls of 256 KiB ones and still
// stays in the processor's cache while the walk goes through it (measured
// on paging a GiB of small pings: 1 MiB blocks were slower, 128 KiB ones
// slower still).
constexpr int SPARSE_BLOCK = 1024;
constexpr int DENSE_BLOCK = 512 << 10;
constexpr long long DENSE_GAP = 4096;
// Bytes read in one go while looking for the first packet after the header.
constexpr int HEADER_SEARCH_BLOCK = 64 << 10;
constexpr int MAX_FETCH = 1 << 20;

// Little-endian fields of a block known to hold them.
inline unsigned le16(const unsigned char *p)
{
    return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
}

inline uint32_t le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline float le_f32(const unsigned char *p)
{
    uint32_t bits = le32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline double le_f64(const unsigned char *p)
{
    uint64_t bits = static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Unsigned 32-bit field at `at`, 0 and ok cleared when outside the block.
uint32_t read_u32(FieldReader *r, int at)
{
    unsigned lo = read_u16(r, at);
    unsigned hi = read_u16(r, at + 2);
    return static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
}

// A fixed-width text field: the bytes up to the first zero byte, with
// anything unprintable shown as '?' and trailing blanks dropped.
std::string read_text(FieldReader *r, int at, int width)
{
    std::string s;
    for (int i = 0; i < width; i++) {
        unsigned c = read_u8(r, at + i);
        if (c == 0)
            break;
        s.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '?');
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// A reader over the `want` bytes at `at`, bounded also by `end` (the end of
// the packet they belong to). An empty reader when they cannot be fetched.
FieldReader reader_at(XtfBytes *b, long long at, int want, long long end, int ahead)
{
    long long len = std::min<long long>(want, end - at);
    if (len <= 0)
        return field_reader(nullptr, 0);
    const unsigned char *p = xtf_fetch(b, at, static_cast<int>(len), ahead);
    return field_reader(p, p ? static_cast<int>(len) : 0);
}

int fail(XtfProblem *p, int status, long long offset, long long value = 0, long long limit = 0)
{
    if (p) {
        p->status = status;
        p->offset = offset;
        p->pingsBefore = 0;
        p->value = value;
        p->limit = limit;
    }
    return status;
}

// A failed read: XTF_READ_FAILED with the errno as its value.
int read_failed(XtfBytes *b, XtfProblem *p, long long offset)
{
    return fail(p, XTF_READ_FAILED, offset, b->error ? b->error : EIO);
}

std::string format(const char *fmt, long long a, long long b = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// Offset of channel description i in the file header.
long long chaninfo_offset(int i)
{
    if (i < XTF_CHANINFOS_IN_FIRST)
        return XTF_CHANINFO_FIRST + static_cast<long long>(i) * XTF_CHANINFO_SIZE;
    int k = i - XTF_CHANINFOS_IN_FIRST;
    return static_cast<long long>(XTF_HEADER_BLOCK) * (1 + k / XTF_CHANINFOS_PER_BLOCK) +
           static_cast<long long>(k % XTF_CHANINFOS_PER_BLOCK) * XTF_CHANINFO_SIZE;
}

// Descriptions a header of `bytes` bytes (whole blocks) holds.
long long chaninfo_capacity(long long bytes)
{
    return XTF_CHANINFOS_IN_FIRST + (bytes / XTF_HEADER_BLOCK - 1) * XTF_CHANINFOS_PER_BLOCK;
}

// Looks for the first packet: the first multiple of 1024 from 1024 on
// whose first two bytes are the magic. -1 when there is none before
// XTF_MAX_HEADER_BYTES or the end of the file; -2 when a read fails.
long long find_first_packet(XtfBytes *b)
{
    for (long long at = XTF_HEADER_BLOCK; at < XTF_MAX_HEADER_BYTES && at + 2 <= b->size;
         at += XTF_HEADER_BLOCK) {
        const unsigned char *m = xtf_fetch(b, at, 2, HEADER_SEARCH_BLOCK);
        if (!m)
            return -2;
        if ((m[0] | (m[1] << 8)) == XTF_MAGIC)
            return at;
    }
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages.

bool xtf_is_walk_fault(int status)
{
    switch (status) {
    case XTF_BAD_MAGIC:
    case XTF_SHORT_PACKET:
    case XTF_PACKET_PAST_END:
    case XTF_CUT_IN_HEADER:
    case XTF_SHORT_PING:
    case XTF_CHANNELS_OVERRUN:
    case XTF_SAMPLES_OVERRUN:
    case XTF_UNKNOWN_CHANNEL:
    case XTF_BAD_SAMPLE_SIZE:
    case XTF_READ_FAILED:
        return true;
    default:
        return false;
    }
}

std::string xtf_message(const XtfProblem &p)
{
    std::string what;
    switch (p.status) {
    case XTF_OK:
    case XTF_END:
        return std::string();
    case XTF_NOT_XTF:
        return format("Not an XTF file: its first byte is %lld, not 123.", p.value);
    case XTF_SHORT_FILE:
        return format("XTF file header is incomplete: the file holds %lld bytes, fewer than "
                      "the 1024 of a header.", p.value);
    case XTF_NO_FIRST_PACKET:
        return "No XTF packet follows the file header: no 1024-byte boundary after it "
               "starts with the packet mark 0xFACE.";
    case XTF_TOO_MANY_CHANNELS:
        return format("XTF file header is damaged: it counts %lld channels but holds the "
                      "descriptions of only %lld.", p.value, p.limit);
    case XTF_NO_PAIR:
        return "XTF file has no side-scan pair to show: it describes no port or no "
               "starboard channel.";
    case XTF_FOUR_BYTE_SAMPLES:
        return "XTF samples of 4 bytes are not shown: the chosen side-scan channels store "
               "4 bytes a sample.";
    case XTF_MIXED_SAMPLE_SIZES:
        return format("XTF side-scan channels differ in sample size (port %lld bytes, "
                      "starboard %lld bytes): they cannot be shown side by side.",
                      p.value, p.limit);
    case XTF_NO_PINGS:
        return "XTF file holds no ping with both channels of the chosen side-scan pair.";
    case XTF_BAD_MAGIC:
        what = "the packet there does not start with the packet mark 0xFACE.";
        break;
    case XTF_SHORT_PACKET:
        what = format("a packet claims a length of %lld bytes, less than its own 14-byte "
                      "header.", p.value);
        break;
    case XTF_PACKET_PAST_END:
        what = format("a packet of %lld bytes runs past the end of the file, %lld bytes on: "
                      "the file was cut short.", p.value, p.limit);
        break;
    case XTF_CUT_IN_HEADER:
        what = format("the file ends %lld bytes into a packet header: the file was cut "
                      "short.", p.value);
        break;
    case XTF_SHORT_PING:
        what = format("a sonar packet of %lld bytes is shorter than its 256-byte ping "
                      "header.", p.value);
        break;
    case XTF_CHANNELS_OVERRUN:
        what = format("a ping claims %lld channels but its packet holds only %lld.", p.value,
                      p.limit);
        break;
    case XTF_SAMPLES_OVERRUN:
        what = format("a ping's channel claims %lld samples but its packet holds only %lld.",
                      p.value, p.limit);
        break;
    case XTF_UNKNOWN_CHANNEL:
        what = format("a ping holds channel %lld, which the file header does not describe "
                      "(it describes %lld).", p.value, p.limit);
        break;
    case XTF_BAD_SAMPLE_SIZE:
        what = format("channel %lld stores samples of %lld bytes; only 1, 2 and 4 are known.",
                      p.limit, p.value);
        break;
    case XTF_READ_FAILED:
        what = std::string("it could not be read (") +
               std::strerror(static_cast<int>(p.value)) + ").";
        break;
    default:
        return "XTF file cannot be read.";
    }
    std::string s = format("XTF file damaged at byte %lld: ", p.offset) + what;
    if (p.pingsBefore == 0)
        s += " No ping before it can be shown.";
    else if (p.pingsBefore == 1)
        s += " The ping before it can be shown.";
    else
        s += format(" The %lld pings before it can be shown.", p.pingsBefore);
    return s;
}

// ---------------------------------------------------------------------------
// Bytes.

XtfBytes xtf_bytes_of_memory(const unsigned char *data, long long size)
{
    XtfBytes b;
    b.memory = data;
    b.size = data && size > 0 ? size : 0;
    return b;
}

XtfBytes xtf_bytes_of_file(int fd)
{
    XtfBytes b;
    b.fd = fd;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        b.size = -1;
        b.error = fd < 0 ? EBADF : errno;
    } else {
        b.size = st.st_size;
    }
    return b;
}

const unsigned char *xtf_fetch_anew(XtfBytes *b, long long at, int len, int ahead)
{
    if (at < 0 || len < 0 || len > MAX_FETCH || b->size < 0 || at > b->size ||
        len > b->size - at)
        return nullptr;
    if (b->memory)
        return b->memory + at;
    long long gap = at - b->lastFetch;
    b->lastFetch = at;
    if (at >= b->windowStart && at - b->windowStart <= b->windowLength - len)
        return b->window.data() + (at - b->windowStart);
    int block = b->windowLength > 0 && gap >= 0 && gap <= DENSE_GAP ? DENSE_BLOCK : SPARSE_BLOCK;
    block = std::max(block, std::min(ahead, MAX_FETCH));
    long long want = std::min<long long>(std::max(len, block), b->size - at);
    if (b->window.size() < static_cast<size_t>(want))
        b->window.resize(static_cast<size_t>(want));
    long long got = 0;
    while (got < want) {
        ssize_t n = pread(b->fd, b->window.data() + got, static_cast<size_t>(want - got),
                          static_cast<off_t>(at + got));
        b->reads++;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            b->error = errno;
            break;
        }
        if (n == 0)
            break;  // the file is shorter now than when it was opened
        got += n;
    }
    b->windowStart = at;
    b->windowLength = got;
    if (got < len) {
        if (!b->error)
            b->error = EIO;
        return nullptr;
    }
    return b->window.data();
}

void xtf_bytes_forget(XtfBytes *b)
{
    b->windowStart = 0;
    b->windowLength = 0;
    b->lastFetch = 0;
}

// ---------------------------------------------------------------------------
// The file header.

int xtf_read_header(XtfBytes *b, XtfFileHeader *h, XtfProblem *problem)
{
    *h = XtfFileHeader();
    if (b->size < 0)
        return read_failed(b, problem, 0);
    if (b->size >= 1) {
        const unsigned char *first = xtf_fetch(b, 0, 1, XTF_HEADER_BLOCK);
        if (!first)
            return read_failed(b, problem, 0);
        if (*first != XTF_FILE_FORMAT)
            return fail(problem, XTF_NOT_XTF, 0, *first);
    }
    if (b->size < XTF_HEADER_BLOCK)
        return b->size < 1 ? fail(problem, XTF_NOT_XTF, 0, -1)
                           : fail(problem, XTF_SHORT_FILE, 0, b->size);
    FieldReader r = reader_at(b, 0, XTF_HEADER_BLOCK, b->size, XTF_HEADER_BLOCK);
    if (!r.buf)
        return read_failed(b, problem, 0);
    h->fileFormat = static_cast<int>(read_u8(&r, 0));
    h->systemType = static_cast<int>(read_u8(&r, 1));
    h->recordingProgramName = read_text(&r, 2, 8);
    h->recordingProgramVersion = read_text(&r, 10, 8);
    h->sonarName = read_text(&r, 18, 16);
    h->sonarType = read_u16(&r, 34);
    h->noteString = read_text(&r, 36, 64);
    h->thisFileName = read_text(&r, 100, 64);
    h->navUnits = read_u16(&r, 164);
    h->sonarChannels = read_u16(&r, 166);
    h->bathymetryChannels = read_u16(&r, 168);

    long long first = find_first_packet(b);
    if (first == -2)
        return read_failed(b, problem, 0);
    if (first < 0)
        return fail(problem, XTF_NO_FIRST_PACKET, XTF_HEADER_BLOCK);
    long long count = static_cast<long long>(h->sonarChannels) + h->bathymetryChannels;
    long long capacity = chaninfo_capacity(first);
    if (count > capacity)
        return fail(problem, XTF_TOO_MANY_CHANNELS, 0, count, capacity);
    h->firstPacket = first;

    h->channels.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        long long at = chaninfo_offset(i);
        FieldReader c = reader_at(b, at, XTF_CHANINFO_SIZE, first, XTF_HEADER_BLOCK);
        if (!c.buf)
            return read_failed(b, problem, at);
        XtfChannelInfo &ci = h->channels[static_cast<size_t>(i)];
        ci.typeOfChannel = static_cast<int>(read_u8(&c, 0));
        ci.subChannelNumber = static_cast<int>(read_u8(&c, 1));
        ci.correctionFlags = read_u16(&c, 2);
        ci.unipolar = read_u16(&c, 4) != 0;
        ci.bytesPerSample = read_u16(&c, 6);
        ci.samplesPerChannel = read_u32(&c, 8);
        ci.name = read_text(&c, 12, 16);
        ci.voltScale = read_f32(&c, 28);
        ci.frequency = read_f32(&c, 32);
        ci.horizBeamAngle = read_f32(&c, 36);
        ci.tiltAngle = read_f32(&c, 40);
        ci.beamWidth = read_f32(&c, 44);
    }
    return XTF_OK;
}

bool xtf_looks_like(XtfBytes *b)
{
    if (b->size < XTF_HEADER_BLOCK + 2)
        return false;
    const unsigned char *first = xtf_fetch(b, 0, 1, XTF_HEADER_BLOCK);
    return first && *first == XTF_FILE_FORMAT && find_first_packet(b) > 0;
}

// ---------------------------------------------------------------------------
// Pairs.

std::vector<XtfPair> xtf_side_scan_pairs(const XtfFileHeader &h)
{
    std::vector<int> ports, stbds;
    for (size_t i = 0; i < h.channels.size(); i++) {
        if (h.channels[i].typeOfChannel == XTF_CHANNEL_PORT)
            ports.push_back(static_cast<int>(i));
        else if (h.channels[i].typeOfChannel == XTF_CHANNEL_STBD)
            stbds.push_back(static_cast<int>(i));
    }
    std::vector<XtfPair> pairs;
    if (ports.empty() || stbds.empty())
        return pairs;
    std::vector<bool> taken(stbds.size(), false);
    pairs.push_back(XtfPair{ports[0], stbds[0]});
    taken[0] = true;
    for (size_t p = 1; p < ports.size(); p++) {
        float f = h.channels[static_cast<size_t>(ports[p])].frequency;
        size_t pick = stbds.size();
        for (size_t s = 0; s < stbds.size() && pick == stbds.size(); s++)
            if (!taken[s] && h.channels[static_cast<size_t>(stbds[s])].frequency == f)
                pick = s;
        for (size_t s = 0; s < stbds.size() && pick == stbds.size(); s++)
            if (!taken[s])
                pick = s;
        if (pick == stbds.size())
            break;
        taken[pick] = true;
        pairs.push_back(XtfPair{ports[p], stbds[pick]});
    }
    return pairs;
}

std::string xtf_pair_label(const XtfFileHeader &h, XtfPair pair)
{
    if (pair.port < 0 || pair.stbd < 0 || static_cast<size_t>(pair.port) >= h.channels.size() ||
        static_cast<size_t>(pair.stbd) >= h.channels.size())
        return std::string();
    const XtfChannelInfo &p = h.channels[static_cast<size_t>(pair.port)];
    const XtfChannelInfo &s = h.channels[static_cast<size_t>(pair.stbd)];
    auto name = [](const XtfChannelInfo &c, int index) {
        return c.name.empty() ? format("channel %lld", index) : c.name;
    };
    auto khz = [](float f) {
        char text[64];
        std::snprintf(text, sizeof text, "%g kHz", static_cast<double>(f));
        return std::string(text);
    };
    std::string label = name(p, pair.port);
    if (p.frequency != s.frequency)
        label += " " + khz(p.frequency);
    label += " / " + name(s, pair.stbd);
    label += p.frequency != s.frequency ? " " : ", ";
    label += khz(s.frequency);
    return label;
}

int xtf_check_pair(const XtfFileHeader &h, XtfPair pair, XtfProblem *problem)
{
    long long n = static_cast<long long>(h.channels.size());
    if (pair.port < 0 || pair.stbd < 0 || pair.port >= n || pair.stbd >= n ||
        h.channels[static_cast<size_t>(pair.port)].typeOfChannel != XTF_CHANNEL_PORT ||
        h.channels[static_cast<size_t>(pair.stbd)].typeOfChannel != XTF_CHANNEL_STBD)
        return fail(problem, XTF_NO_PAIR, 0);
    int pb = h.channels[static_cast<size_t>(pair.port)].bytesPerSample;
    int sb = h.channels[static_cast<size_t>(pair.stbd)].bytesPerSample;
    for (int side = 0; side < 2; side++) {
        int bytes = side == 0 ? pb : sb;
        int index = side == 0 ? pair.port : pair.stbd;
        if (bytes != 1 && bytes != 2 && bytes != 4)
            return fail(problem, XTF_BAD_SAMPLE_SIZE, chaninfo_offset(index), bytes, index);
    }
    if (pb == 4 || sb == 4)
        return fail(problem, XTF_FOUR_BYTE_SAMPLES, 0, pb, sb);
    if (pb != sb)
        return fail(problem, XTF_MIXED_SAMPLE_SIZES, 0, pb, sb);
    return XTF_OK;
}

// ---------------------------------------------------------------------------
// Packets and pings.

namespace {

// xtf_read_packet and xtf_read_ping, here where the walk (xtf_next_ping)
// can inline them.
inline int read_packet(XtfBytes *b, long long offset, XtfPacket *packet, XtfProblem *problem)
{
    if (offset == b->size)
        return XTF_END;
    long long remaining = b->size - offset;
    if (remaining < 0)
        return read_failed(b, problem, offset);
    int have = static_cast<int>(std::min<long long>(XTF_PACKET_HEADER_SIZE, remaining));
    const unsigned char *p = xtf_fetch(b, offset, have);
    if (!p)
        return read_failed(b, problem, offset);
    if (remaining >= 2 && le16(p) != XTF_MAGIC)
        return fail(problem, XTF_BAD_MAGIC, offset, le16(p));
    if (remaining < XTF_PACKET_HEADER_SIZE)
        return fail(problem, XTF_CUT_IN_HEADER, offset, remaining);
    packet->offset = offset;
    packet->headerType = p[2];
    packet->subChannel = p[3];
    packet->numChansToFollow = le16(p + 4);
    packet->length = le32(p + 10);
    if (packet->length < XTF_PACKET_HEADER_SIZE)
        return fail(problem, XTF_SHORT_PACKET, offset, packet->length);
    if (packet->length > remaining)
        return fail(problem, XTF_PACKET_PAST_END, offset, packet->length, remaining);
    return XTF_OK;
}

// The ping header fields of its 256 bytes at h.
void fill_ping_header(const unsigned char *h, const XtfPacket &packet, XtfPing *ping)
{
    ping->offset = packet.offset;
    ping->length = packet.length;
    ping->year = static_cast<int>(le16(h + 14));
    ping->month = h[16];
    ping->day = h[17];
    ping->hour = h[18];
    ping->minute = h[19];
    ping->second = h[20];
    ping->hseconds = h[21];
    ping->julianDay = static_cast<int>(le16(h + 22));
    ping->eventNumber = le32(h + 24);
    ping->pingNumber = le32(h + 28);
    ping->soundVelocity = le_f32(h + 32);
    ping->waterTemperature = le_f32(h + 64);
    ping->shipSpeed = le_f32(h + 120);
    ping->shipGyro = le_f32(h + 124);
    ping->shipY = le_f64(h + 128);
    ping->shipX = le_f64(h + 136);
    ping->sensorSpeed = le_f32(h + 152);
    ping->sensorY = le_f64(h + 160);
    ping->sensorX = le_f64(h + 168);
    ping->layback = le_f32(h + 184);
    ping->sensorDepth = le_f32(h + 192);
    ping->altitude = le_f32(h + XTF_OFF_ALTITUDE);
    ping->auxAltitude = le_f32(h + 200);
    ping->pitch = le_f32(h + 204);
    ping->roll = le_f32(h + 208);
    ping->heading = le_f32(h + 212);
    ping->altitudeOffset = packet.offset + XTF_OFF_ALTITUDE;
}

// The fields of the 64-byte channel header at c, for a block whose
// samples start at `samples`.
void fill_channel(const unsigned char *c, const XtfChannelInfo &info, int channel,
                  long long samples, uint32_t numSamples, XtfChannelData *out)
{
    out->channel = channel;
    out->samplesOffset = samples;
    out->numSamples = numSamples;
    out->bytesPerSample = info.bytesPerSample;
    out->unipolar = info.unipolar;
    out->slantRange = le_f32(c + 4);
    out->groundRange = le_f32(c + 8);
    out->timeDelay = le_f32(c + 12);
    out->timeDuration = le_f32(c + 16);
    out->secondsPerPing = le_f32(c + 20);
    out->frequency = le16(c + 26);
}

// The bytes at..at+len when they are at hand without reading (in memory or
// in the window), else null.
inline const unsigned char *peek(const XtfBytes *b, long long at, long long len)
{
    if (b->memory)
        return at >= 0 && at <= b->size - len ? b->memory + at : nullptr;
    const long long rel = at - b->windowStart;
    return rel >= 0 && rel <= b->windowLength - len ? b->window.data() + rel : nullptr;
}

// A sonar packet laid out as the last one read (XtfPacketShape), read from
// the bytes at hand: true with *isPing and the ping's record filled, or
// false when it is laid out otherwise or not wholly at hand.
inline bool read_ping_of_known_shape(XtfBytes *b, const XtfFileHeader &h, XtfPair pair,
                                     const XtfPacket &packet, bool *isPing, XtfPing *ping)
{
    const XtfPacketShape &s = b->shape;
    if (s.looked == 0 || s.length != packet.length || s.numChans != packet.numChansToFollow ||
        s.header != &h || s.port != pair.port || s.stbd != pair.stbd)
        return false;
    const unsigned char *whole = peek(b, packet.offset, packet.length);
    if (whole == nullptr)
        return false;
    for (int k = 0; k < s.looked; k++) {
        const unsigned char *c = whole + s.headerAt[k];
        if (le16(c) != s.channel[k] || le32(c + 42) != s.numSamples[k])
            return false;
    }
    b->lastFetch = packet.offset + s.headerAt[s.looked - 1];
    *isPing = s.isPing;
    if (ping) {
        fill_ping_header(whole, packet, ping);
        const int sides[2] = {s.portAt, s.stbdAt};
        XtfChannelData *out[2] = {&ping->port, &ping->stbd};
        for (int side = 0; side < 2; side++) {
            const int k = sides[side];
            if (k < 0)
                continue;
            const long long samples = packet.offset + s.headerAt[k] + XTF_CHANNEL_HEADER_SIZE;
            fill_channel(whole + s.headerAt[k], h.channels[s.channel[k]], s.channel[k], samples,
                         s.numSamples[k], out[side]);
        }
    }
    return true;
}

// Every check made, channel by channel: for the first packet of a shape.
__attribute__((noinline)) int read_ping_anew(XtfBytes *b, const XtfFileHeader &h, XtfPair pair,
                                             const XtfPacket &packet, bool *isPing, XtfPing *ping,
                                             XtfProblem *problem)
{
    *isPing = false;
    long long at = packet.offset;
    long long end = at + packet.length;
    if (packet.length < XTF_PING_HEADER_SIZE)
        return fail(problem, XTF_SHORT_PING, at, packet.length);
    long long room = (packet.length - XTF_PING_HEADER_SIZE) / XTF_CHANNEL_HEADER_SIZE;
    if (packet.numChansToFollow > room)
        return fail(problem, XTF_CHANNELS_OVERRUN, at, packet.numChansToFollow, room);
    // The ping header's fields are taken now, as reading the channels may
    // move the window; they mean nothing when the packet is no ping.
    const unsigned char *head = xtf_fetch(b, at, XTF_PING_HEADER_SIZE);
    if (!head)
        return read_failed(b, problem, at);
    if (ping)
        fill_ping_header(head, packet, ping);

    bool havePort = false, haveStbd = false;
    XtfPacketShape shape;
    shape.header = &h;
    shape.port = pair.port;
    shape.stbd = pair.stbd;
    shape.length = packet.length;
    shape.numChans = packet.numChansToFollow;
    long long pos = at + XTF_PING_HEADER_SIZE;
    const long long described = static_cast<long long>(h.channels.size());
    for (unsigned k = 0; k < packet.numChansToFollow && !(havePort && haveStbd); k++) {
        if (end - pos < XTF_CHANNEL_HEADER_SIZE)
            return fail(problem, XTF_CHANNELS_OVERRUN, at, packet.numChansToFollow, k);
        const unsigned char *c = xtf_fetch(b, pos, XTF_CHANNEL_HEADER_SIZE);
        if (!c)
            return read_failed(b, problem, pos);
        unsigned channel = le16(c);
        uint32_t numSamples = le32(c + 42);
        if (channel >= described)
            return fail(problem, XTF_UNKNOWN_CHANNEL, pos, channel, described);
        const XtfChannelInfo &info = h.channels[channel];
        int bytes = info.bytesPerSample;
        if (bytes != 1 && bytes != 2 && bytes != 4)
            return fail(problem, XTF_BAD_SAMPLE_SIZE, pos, bytes, channel);
        long long samples = pos + XTF_CHANNEL_HEADER_SIZE;
        // numSamples x bytes stays far inside 64 bits; the division is
        // made only to say how many would fit.
        if (static_cast<long long>(numSamples) * bytes > end - samples)
            return fail(problem, XTF_SAMPLES_OVERRUN, pos, numSamples, (end - samples) / bytes);
        bool isPort = !havePort && static_cast<int>(channel) == pair.port;
        bool isStbd = !haveStbd && static_cast<int>(channel) == pair.stbd;
        if (ping && isPort)
            fill_channel(c, info, static_cast<int>(channel), samples, numSamples, &ping->port);
        if (ping && isStbd)
            fill_channel(c, info, static_cast<int>(channel), samples, numSamples, &ping->stbd);
        if (k < XtfPacketShape::kChannels) {
            shape.channel[k] = static_cast<uint16_t>(channel);
            shape.numSamples[k] = numSamples;
            shape.headerAt[k] = static_cast<uint32_t>(pos - at);
            if (isPort)
                shape.portAt = static_cast<int>(k);
            if (isStbd)
                shape.stbdAt = static_cast<int>(k);
        }
        shape.looked = static_cast<int>(k) + 1;
        havePort = havePort || isPort;
        haveStbd = haveStbd || isStbd;
        pos = samples + static_cast<long long>(numSamples) * bytes;
    }
    *isPing = havePort && haveStbd;
    shape.isPing = *isPing;
    b->shape = shape.looked <= XtfPacketShape::kChannels ? shape : XtfPacketShape();
    return XTF_OK;
}

inline int read_ping(XtfBytes *b, const XtfFileHeader &h, XtfPair pair, const XtfPacket &packet,
                     bool *isPing, XtfPing *ping, XtfProblem *problem)
{
    if (read_ping_of_known_shape(b, h, pair, packet, isPing, ping))
        return XTF_OK;
    return read_ping_anew(b, h, pair, packet, isPing, ping, problem);
}

}  // namespace

int xtf_read_packet(XtfBytes *b, long long offset, XtfPacket *packet, XtfProblem *problem)
{
    return read_packet(b, offset, packet, problem);
}

int xtf_read_ping(XtfBytes *b, const XtfFileHeader &h, XtfPair pair, const XtfPacket &packet,
                  bool *isPing, XtfPing *ping, XtfProblem *problem)
{
    return read_ping(b, h, pair, packet, isPing, ping, problem);
}

namespace {

// Passes over the packets from *offset on that are sound and no sonar
// packet (navigation, attitude, notes and the like: more than half the
// packets of a survey), while their headers are at hand, in a loop of its
// own. It stops at a sonar packet and at anything amiss, which
// xtf_read_packet then reads again and reports.
inline void skip_other_packets(XtfBytes *b, long long *offset)
{
    for (;;) {
        const long long at = *offset;
        const unsigned char *p = peek(b, at, XTF_PACKET_HEADER_SIZE);
        if (p == nullptr || le16(p) != XTF_MAGIC || p[2] == XTF_HEADER_SONAR)
            return;
        const uint32_t length = le32(p + 10);
        if (length < XTF_PACKET_HEADER_SIZE || length > b->size - at)
            return;
        b->lastFetch = at;
        *offset = at + length;
    }
}

}  // namespace

int xtf_next_ping(XtfBytes *b, const XtfFileHeader &h, XtfPair pair, long long *offset,
                  long long *pingOffset, XtfPing *ping, XtfProblem *problem)
{
    for (;;) {
        skip_other_packets(b, offset);
        XtfPacket packet;
        int status = read_packet(b, *offset, &packet, problem);
        if (status != XTF_OK)
            return status;
        if (packet.headerType == XTF_HEADER_SONAR) {
            bool isPing;
            status = read_ping(b, h, pair, packet, &isPing, ping, problem);
            if (status != XTF_OK)
                return status;
            if (isPing) {
                *pingOffset = packet.offset;
                *offset = packet.offset + packet.length;
                return XTF_OK;
            }
        }
        *offset = packet.offset + packet.length;
    }
}

// ---------------------------------------------------------------------------
// The ping index.

void xtf_index_start(XtfIndex *index, XtfBytes bytes, const XtfFileHeader &h, XtfPair pair)
{
    index->bytes = std::move(bytes);
    index->header = h;
    index->pair = pair;
    index->marks.clear();
    index->known = 0;
    index->frontier = h.firstPacket;
    index->complete = false;
    index->ended = XtfProblem();
}

namespace {

// Progress is reported after this many pings or bytes walked, whichever
// comes first, so that a walk over large pings reports as often as one
// over small pings.
constexpr long long PROGRESS_PINGS = 8192;
constexpr long long PROGRESS_BYTES = 16LL << 20;

// Walks on from the frontier to the next ping; false when the walk ends.
bool extend(XtfIndex *index)
{
    if (index->complete)
        return false;
    long long found = 0;
    XtfProblem problem;
    int status = xtf_next_ping(&index->bytes, index->header, index->pair, &index->frontier,
                               &found, nullptr, &problem);
    if (status != XTF_OK) {
        index->complete = true;
        if (status == XTF_END) {
            problem = XtfProblem();
            problem.status = index->known == 0 ? XTF_NO_PINGS : XTF_END;
            problem.offset = index->frontier;
        }
        problem.pingsBefore = index->known;
        index->ended = problem;
        return false;
    }
    if (index->known % XTF_INDEX_STRIDE == 0)
        index->marks.push_back(found);
    index->known++;
    return true;
}

}  // namespace

bool xtf_index_reach(XtfIndex *index, long long ping, XtfProgress progress, void *context)
{
    if (ping < 0)
        return false;
    long long since = 0, reported = index->frontier;
    while (index->known <= ping && extend(index)) {
        if (progress &&
            (++since == PROGRESS_PINGS || index->frontier - reported >= PROGRESS_BYTES)) {
            since = 0;
            reported = index->frontier;
            progress(context, index->frontier, index->bytes.size);
        }
    }
    return index->known > ping;
}

void xtf_index_pings(XtfIndex *index, long long first, int count, std::vector<XtfPing> *out,
                     XtfProgress progress, void *context)
{
    out->clear();
    if (first < 0 || count <= 0)
        return;
    long long last = first + count - 1;
    xtf_index_reach(index, last, progress, context);
    if (index->known <= first)
        return;
    long long end = std::min(last + 1, index->known);
    long long n = first / XTF_INDEX_STRIDE * XTF_INDEX_STRIDE;
    long long offset = index->marks[static_cast<size_t>(first / XTF_INDEX_STRIDE)];
    out->reserve(static_cast<size_t>(end - first));
    while (n < end) {
        XtfPing ping;
        long long found;
        XtfProblem problem;
        int status = xtf_next_ping(&index->bytes, index->header, index->pair, &offset, &found,
                                   n >= first ? &ping : nullptr, &problem);
        if (status != XTF_OK)
            break;  // the file changed under the index: keep what was read
        if (n >= first)
            out->push_back(ping);
        n++;
    }
}

long long xtf_index_count(XtfIndex *index, XtfProgress progress, void *context)
{
    xtf_index_reach(index, LLONG_MAX - 1, progress, context);
    return index->known;
}

// ---------------------------------------------------------------------------
// 16-bit samples.

void xtf_tally_words(XtfShiftTally *t, const unsigned char *samples, int count, int step,
                     bool unipolar)
{
    for (int i = 0; i < count; i++) {
        const unsigned char *p = samples + static_cast<size_t>(i) * step * 2;
        unsigned v = xtf_magnitude(static_cast<unsigned>(p[0] | (p[1] << 8)), unipolar);
        int bits = v == 0 ? 0 : 32 - __builtin_clz(v);
        t->bits[bits]++;
        t->total++;
    }
}

int xtf_default_shift(const XtfShiftTally &t)
{
    for (int s = 0; s <= 16; s++) {
        // Values above 255 after s shifts need more than 8 + s bits.
        unsigned long long over = 0;
        for (int k = 9 + s; k <= 16; k++)
            over += t.bits[k];
        if (over * 200 <= t.total)
            return s;
    }
    return 16;
}

// ---------------------------------------------------------------------------
// Screens.

long long xtf_column_sample(int column, int pad, int reducer, long long rowLength)
{
    if (column < pad || column >= 512 - pad || reducer <= 0)
        return -1;
    long long k = static_cast<long long>(column - pad) * reducer;
    return k < rowLength ? k : -1;
}

int xtf_screen_shifts(XtfBytes *b, const std::vector<XtfPing> &rows, int reducer, int pad,
                      int *portShift, int *stbdShift)
{
    XtfShiftTally halves[2];
    const int half = 256, last = 512 - pad;
    const long long stride = 2LL * std::max(reducer, 1);
    // Samples fetched in runs of at most 256 KiB, each within one half.
    const long long perRun = std::max<long long>(1, (256 << 10) / stride);
    for (const XtfPing &g : rows) {
        if (reducer <= 0 || g.port.bytesPerSample != 2 || g.stbd.bytesPerSample != 2)
            continue;
        const XtfChannelData *sides[2] = {&g.port, &g.stbd};
        const long long bases[2] = {0, g.port.numSamples};
        for (int s = 0; s < 2; s++) {
            const XtfChannelData &c = *sides[s];
            long long base = bases[s], count = c.numSamples;
            // The columns showing samples base to base + count - 1 of the row.
            long long j0 = std::max<long long>(pad, pad + (base + reducer - 1) / reducer);
            long long j1 = std::min<long long>(last, pad + (base + count + reducer - 1) / reducer);
            for (long long j = j0; j < j1;) {
                long long end = j < half ? std::min<long long>(j1, half) : j1;
                long long n = std::min(perRun, end - j);
                long long first = (j - pad) * reducer - base;
                const unsigned char *p = xtf_fetch(b, c.samplesOffset + 2 * first,
                                                   static_cast<int>((n - 1) * stride + 2));
                if (!p)
                    return XTF_READ_FAILED;
                xtf_tally_words(&halves[j < half ? 0 : 1], p, static_cast<int>(n), reducer,
                                c.unipolar);
                j += n;
            }
        }
    }
    *portShift = xtf_default_shift(halves[0]);
    *stbdShift = xtf_default_shift(halves[1]);
    return XTF_OK;
}
