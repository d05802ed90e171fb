// Synthetic side-scan survey writer: see sonarwriter.h for what a file holds.
//
// Speed comes from doing the expensive work once per file: a small tile of
// sea-floor texture rows per side is made up front, and each ping is a copy
// of one row per side with the cheap per-ping parts (water column, first
// return, targets and shadows) drawn over it. Pings are assembled in a large
// buffer and written in big blocks.
#include "tools/mkfile/sonarwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double SOUND_SPEED = 1500.0;   // metres per second in sea water
constexpr double TOW_SPEED = 2.0;        // metres per second over ground
constexpr int TARGET_BLOCK = 128;        // pings per block holding one target
constexpr int NOISE_LEN = 4096;          // low-bit noise table for 16-bit data
constexpr size_t OUT_BUFFER = 8u << 20;  // bytes gathered per write()

// A well-mixed 64-bit hash (splitmix64); all randomness comes from it so
// that files are the same on every platform and library.
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Hash of the seed and two stream numbers: independent values for every
// quantity and index.
uint64_t hash3(uint64_t seed, uint64_t a, uint64_t b)
{
    return mix(seed ^ mix(a * 0x100000001B3ull + mix(b)));
}

// Uniform value in [0, 1) from a hash.
// Uses the top 53 bits, as many as a double holds.
double unit(uint64_t h)
{
    return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

// The survey line: altitude, navigation and attitude as smooth functions of
// the ping number, fixed by the seed and the swath.
struct Track {
    double halfSwath;                  // metres per side
    double pingPeriod;                 // seconds between pings
    double altPeriod1, altPeriod2, altPhase1, altPhase2;
    double bearing0, wigglePeriod, wigglePhase, north0, east0;
    double djday0;
    int year0;
    double pitchPhase, rollPhase, depthPhase, tempPhase;
};

// Stream numbers for hash3, one per quantity drawn from the seed.
enum Stream : uint64_t {
    S_TRACK = 1, S_STBD_TEX, S_PORT_TEX, S_WATER, S_BRIGHT, S_TARGET, S_LOWBITS, S_SUB,
};

// The survey line of a file, drawn from its seed and swath width.
// The same options always give the same line.
Track make_track(const SonarFileOptions &o)
{
    auto u = [&](uint64_t k) { return unit(hash3(o.seed, S_TRACK, k)); };
    Track t;
    t.halfSwath = o.swathWidth / 2.0;
    // The next ping leaves once the echo from the outer edge is back.
    t.pingPeriod = 2.0 * t.halfSwath / SOUND_SPEED + 0.01;
    t.altPeriod1 = 1200.0 + 1000.0 * u(1);
    t.altPeriod2 = 180.0 + 120.0 * u(2);
    t.altPhase1 = TWO_PI * u(3);
    t.altPhase2 = TWO_PI * u(4);
    t.bearing0 = TWO_PI * u(5);
    t.wigglePeriod = 3000.0 + 2000.0 * u(6);
    t.wigglePhase = TWO_PI * u(7);
    t.north0 = 4000000.0 + 200000.0 * u(8);
    t.east0 = 400000.0 + 200000.0 * u(9);
    t.year0 = 90 + static_cast<int>(10.0 * u(10));
    t.djday0 = 1.0 + std::floor(300.0 * u(11)) + 0.25 + 0.45 * u(12);
    t.pitchPhase = TWO_PI * u(13);
    t.rollPhase = TWO_PI * u(14);
    t.depthPhase = TWO_PI * u(15);
    t.tempPhase = TWO_PI * u(16);
    return t;
}

// Altitude of ping `ping` in metres: the options' callback when set, else
// two slow swells around 15 % of half the swath.
double track_altitude(const SonarFileOptions &o, const Track &t, int ping)
{
    if (o.altitude)
        return o.altitude(ping);
    double p = ping;
    return t.halfSwath * (0.15 + 0.05 * std::sin(TWO_PI * p / t.altPeriod1 + t.altPhase1) +
                          0.02 * std::sin(TWO_PI * p / t.altPeriod2 + t.altPhase2));
}

// Samples from the track out to the sea floor at altitude `alt`: samples /
// swathWidth samples a metre, truncated, 0 to half a ping.
int water_samples(const SonarFileOptions &o, double alt)
{
    int side = o.samples / 2;
    double n = alt * o.samples / o.swathWidth;
    if (!(n > 0.0))
        return 0;
    return n >= side ? side : static_cast<int>(n);
}

// True when the year year1900 + 1900 has 366 days.
// Gregorian rules.
bool leap_year(int year1900)
{
    int y = 1900 + year1900;
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Time, position and bearing of ping `ping`; the bearing is that of the
// track's direction of travel, so positions and bearing agree.
SonarNavigation track_navigation(const Track &t, int ping)
{
    SonarNavigation n;
    double p = ping;
    // Along the line at tow speed, with a slow sideways wiggle.
    double along = TOW_SPEED * t.pingPeriod * p;
    double wiggle = 12.0 * std::sin(TWO_PI * p / t.wigglePeriod + t.wigglePhase);
    double dAlong = TOW_SPEED * t.pingPeriod;
    double dWiggle = 12.0 * TWO_PI / t.wigglePeriod *
                     std::cos(TWO_PI * p / t.wigglePeriod + t.wigglePhase);
    double s = std::sin(t.bearing0), c = std::cos(t.bearing0);
    n.easting = t.east0 + along * s + wiggle * c;
    n.northing = t.north0 + along * c - wiggle * s;
    double b = std::atan2(dAlong * s + dWiggle * c, dAlong * c - dWiggle * s);
    n.bearing = b < 0.0 ? b + TWO_PI : b;
    n.year = t.year0;
    n.djday = t.djday0 + p * t.pingPeriod / 86400.0;
    for (;;) {
        int days = leap_year(n.year) ? 366 : 365;
        if (n.djday < days + 1.0)
            break;
        n.djday -= days;
        n.year = (n.year + 1) % 100;
    }
    return n;
}

// Fills *h with the TALVEN header of ping `ping`: time, position, attitude,
// depths and the record's sizes; fields nobody reads are left 0.
void track_talven_header(const SonarFileOptions &o, const Track &t, int ping,
                         long_pos_buf *h)
{
    std::memset(h, 0, sizeof *h);
    SonarNavigation n = track_navigation(t, ping);
    double p = ping;
    double alt = track_altitude(o, t, ping);
    double depth = 30.0 + 4.0 * std::sin(TWO_PI * p / 4100.0 + t.depthPhase);
    h->djday = n.djday;
    h->utm_n = n.northing;
    h->utm_e = n.easting;
    h->utm_azi = n.bearing;
    h->fish_azi = static_cast<float>(n.bearing * 360.0 / TWO_PI);
    h->course = h->fish_azi;
    h->pitch = static_cast<float>(1.5 * std::sin(TWO_PI * p / 347.0 + t.pitchPhase));
    h->roll = static_cast<float>(2.5 * std::sin(TWO_PI * p / 229.0 + t.rollPhase));
    h->depth = static_cast<float>(depth);
    h->alt = static_cast<float>(alt);
    h->total_depth = static_cast<float>(depth + alt);
    h->range = static_cast<float>(t.halfSwath);
    h->sec = static_cast<float>((n.djday - std::floor(n.djday)) * 86400.0);
    h->year = n.year;
    h->julian_day = static_cast<int>(n.djday);
    h->sdatasize = TALVEN_HEADER_SIZE + o.samples;
    h->swath_width = o.swathWidth;
    h->pulse_width = 0.0001f;
    h->power = 210;
    h->fileType = TALVEN_RECORD_TYPE;
    h->temperature = static_cast<float>(9.5 + 0.4 * std::sin(TWO_PI * p / 9000.0 + t.tempPhase));
    h->conductivity = 3.9f;
    h->waterPressure = static_cast<float>(depth);  // decibars, about a metre each
    h->shipsSpeed = static_cast<float>(TOW_SPEED);
}

// One bright target on the sea floor with the shadow it casts away from the
// track, at a place fixed by the seed and its block of pings.
struct Target {
    int start, length;  // first ping of the block that shows it, and how many
    bool port;          // side of the track
    int r0, width;      // first sample from the track, and extent in samples
    double height;      // metres above the floor
};

// The target of block `block` (TARGET_BLOCK pings): always inside the
// block, on alternate sides of the track from block to block.
Target block_target(const SonarFileOptions &o, int block)
{
    auto u = [&](uint64_t k) { return unit(hash3(o.seed, S_TARGET, uint64_t(block) * 8 + k)); };
    int side = o.samples / 2;
    Target g;
    g.length = 4 + static_cast<int>(10.0 * u(0));
    g.start = static_cast<int>((TARGET_BLOCK - g.length) * u(1));
    g.port = (block + (o.seed & 1)) % 2 == 1;  // the sides take turns
    g.r0 = static_cast<int>(side * (0.35 + 0.45 * u(3)));
    g.width = std::max(2, static_cast<int>(side / 128 * (1.0 + 2.0 * u(4))));
    g.height = 0.5 + 2.0 * u(5);
    return g;
}

// Everything made once per file.
struct Scene {
    const SonarFileOptions *o;
    Track track;
    int side;                         // samples per side
    int texRows;                      // rows of the floor tile, a power of two
    std::vector<unsigned char> stbdTex, portTex;  // texRows x side, file order
    std::vector<unsigned char> waterStbd, waterPort;  // dark noise, file order
    std::vector<unsigned char> bright;            // first-return levels, range order
    std::vector<unsigned char> lowBits;           // 0..15 for 16-bit samples
    std::vector<unsigned char> subbottom[2];      // sub-bottom profiles, time order
    std::vector<unsigned char> scratch;           // one ping of 8-bit levels
};

// A tile of sea floor for one side: texRows x side levels in range order
// (0 at the track), seamless along the track so rows can repeat.
std::vector<unsigned char> make_floor(const SonarFileOptions &o, int rows, int side,
                                      uint64_t stream)
{
    std::vector<float> noise(static_cast<size_t>(rows) * side);
    for (size_t i = 0; i < noise.size(); i++)
        noise[i] = static_cast<float>(2.0 * unit(hash3(o.seed, stream, i)) - 1.0);
    auto u = [&](uint64_t k) { return unit(hash3(o.seed, stream + 100, k)); };
    double patchFreq = 1.5 + 2.5 * u(0), patchPhase = TWO_PI * u(1), patchAlong = TWO_PI * u(2);
    double rippleFrom = 0.3 + 0.3 * u(3), rippleTo = rippleFrom + 0.15 + 0.2 * u(4);
    double rippleLen = std::max(3.0, side / 64.0);
    std::vector<unsigned char> tile(noise.size());
    for (int t = 0; t < rows; t++) {
        const float *prev = &noise[static_cast<size_t>((t + rows - 1) % rows) * side];
        const float *cur = &noise[static_cast<size_t>(t) * side];
        const float *next = &noise[static_cast<size_t>((t + 1) % rows) * side];
        double along = TWO_PI * 2.0 * t / rows;
        for (int r = 0; r < side; r++) {
            int rl = r > 0 ? r - 1 : r, rr = r + 1 < side ? r + 1 : r;
            double smooth = (prev[r] + cur[r] + next[r] + cur[rl] + cur[rr]) / 5.0;
            double x = static_cast<double>(r) / side;
            double level = 165.0 - 75.0 * x                     // spreading loss
                           + 18.0 * std::sin(TWO_PI * patchFreq * x + patchPhase) *
                                 std::cos(along + patchAlong)   // broad patches
                           + 55.0 * smooth + 18.0 * cur[r];     // speckle
            if (x >= rippleFrom && x < rippleTo)                // sand ripples
                level += 14.0 * std::sin(TWO_PI * (r / rippleLen + 3.0 * t / rows));
            tile[static_cast<size_t>(t) * side + r] =
                static_cast<unsigned char>(std::clamp(level, 20.0, 230.0));
        }
    }
    return tile;
}

// A sub-bottom profile below the sea floor: the floor echo, then sediment
// layers fading with depth. Time order, `length` samples.
std::vector<unsigned char> make_subbottom(const SonarFileOptions &o, int length, int channel)
{
    std::vector<unsigned char> v(length);
    double fade = channel == 0 ? 3.0 : 6.0;  // the higher frequency fades faster
    for (int i = 0; i < length; i++) {
        double x = static_cast<double>(i) / length;
        double level = 170.0 * std::exp(-fade * x);
        for (int k = 1; k <= 5; k++) {
            double depth = 0.04 * k + 0.01 * unit(hash3(o.seed, S_SUB, k));
            if (std::fabs(x - depth) < 0.004)
                level += 60.0 * std::exp(-fade * x);
        }
        level += 20.0 * (unit(hash3(o.seed, S_SUB + 10 + channel, i)) - 0.5);
        if (i < 3)
            level = 235.0;
        v[i] = static_cast<unsigned char>(std::clamp(level, 0.0, 250.0));
    }
    return v;
}

// Makes the per-file material for valid options: texture tiles, noise rows
// and sub-bottom profiles. Its size is bounded by about 16 MB of tiles.
Scene make_scene(const SonarFileOptions &o)
{
    Scene s;
    s.o = &o;
    s.track = make_track(o);
    s.side = o.samples / 2;
    s.texRows = 128;
    while (s.texRows > 2 && static_cast<long long>(s.texRows) * s.side > (8 << 20))
        s.texRows /= 2;
    std::vector<unsigned char> stbd = make_floor(o, s.texRows, s.side, S_STBD_TEX);
    s.portTex = make_floor(o, s.texRows, s.side, S_PORT_TEX);
    // Starboard runs from the outer edge in to the track in the file.
    s.stbdTex.resize(stbd.size());
    for (int t = 0; t < s.texRows; t++)
        std::reverse_copy(stbd.begin() + static_cast<long>(t) * s.side,
                          stbd.begin() + static_cast<long>(t + 1) * s.side,
                          s.stbdTex.begin() + static_cast<long>(t) * s.side);
    s.waterStbd.resize(s.side);
    s.waterPort.resize(s.side);
    s.bright.resize(s.side);
    for (int i = 0; i < s.side; i++) {
        s.waterStbd[i] = static_cast<unsigned char>(hash3(o.seed, S_WATER, i) % 7);
        s.waterPort[i] = static_cast<unsigned char>(hash3(o.seed, S_WATER + 50, i) % 7);
        s.bright[i] = static_cast<unsigned char>(205 + hash3(o.seed, S_BRIGHT, i) % 32);
    }
    s.lowBits.resize(NOISE_LEN);
    for (int i = 0; i < NOISE_LEN; i++)
        s.lowBits[i] = static_cast<unsigned char>(hash3(o.seed, S_LOWBITS, i) & 15);
    if (o.fileType == FT_QMIPS)
        for (int c = 0; c < 2 && c + 2 < o.channels; c++)
            s.subbottom[c] = make_subbottom(o, s.side, c);
    s.scratch.resize(o.samples);
    return s;
}

// Stores the level of the sample `r` samples out from the track on one side,
// in file order: starboard counts down to the track, port up from it.
inline void set_range(unsigned char *ping, int side, bool port, int r, unsigned char level)
{
    ping[port ? side + r : side - 1 - r] = level;
}

// Draws the target of a block over ping p, if it shows there and lies on
// the sea floor beyond the water column of `water` samples.
void draw_target(const Scene &s, int p, int water, double alt, unsigned char *ping)
{
    int block = p / TARGET_BLOCK;
    int q = p - block * TARGET_BLOCK;
    Target g = block_target(*s.o, block);
    if (q < g.start || q >= g.start + g.length || g.r0 < water + 4)
        return;
    // Brightest in the middle pings that pass over it.
    double mid = 1.0 - std::fabs(2.0 * (q - g.start + 0.5) / g.length - 1.0);
    unsigned char level = static_cast<unsigned char>(225 + 30 * mid);
    int end = std::min(s.side, g.r0 + g.width);
    for (int r = g.r0; r < end; r++)
        set_range(ping, s.side, g.port, r, level);
    // No sound reaches the floor behind it: a shadow h x R / (alt - h) long.
    double shadow = g.height * g.r0 / std::max(alt - g.height, 0.5);
    int shadowEnd = static_cast<int>(std::min<double>(s.side, end + shadow));
    for (int r = end; r < shadowEnd; r++)
        set_range(ping, s.side, g.port, r, s.waterPort[r]);
}

// Writes the 8-bit levels of the side-scan samples of ping p, in file
// order: floor rows, water column, first return, target.
void render_sidescan(const Scene &s, int p, unsigned char *ping)
{
    int side = s.side, rows = s.texRows;
    std::memcpy(ping, &s.stbdTex[static_cast<size_t>((p + rows / 2) & (rows - 1)) * side], side);
    std::memcpy(ping + side, &s.portTex[static_cast<size_t>(p & (rows - 1)) * side], side);
    double alt = track_altitude(*s.o, s.track, p);
    int water = water_samples(*s.o, alt);
    std::memcpy(ping + side - water, &s.waterStbd[side - water], water);
    std::memcpy(ping + side, s.waterPort.data(), water);
    int firstEnd = std::min(side, water + std::max(2, side / 200));
    for (int r = water; r < firstEnd; r++) {
        ping[side - 1 - r] = s.bright[r];
        ping[side + r] = s.bright[side - 1 - r];
    }
    draw_target(s, p, water, alt, ping);
}

// Widens 8-bit levels to 16-bit samples, level x 16 plus noise in the low
// four bits, least significant byte first. The top bit stays clear.
void widen(const Scene &s, int p, const unsigned char *levels, int n, unsigned char *out)
{
    int k = (p * 37) & (NOISE_LEN - 1);
    for (int i = 0; i < n; i++) {
        unsigned v = (unsigned(levels[i]) << 4) | s.lowBits[(i + k) & (NOISE_LEN - 1)];
        out[2 * i] = static_cast<unsigned char>(v);
        out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
}

// Sub-bottom channel c of ping p (time order): water until the floor echo,
// which comes at the same two-way time as the side-scan's first return.
void render_subbottom(const Scene &s, int p, int c, unsigned char *levels)
{
    int n = s.side;
    int water = water_samples(*s.o, track_altitude(*s.o, s.track, p));
    std::memcpy(levels, s.waterPort.data(), water);
    std::memcpy(levels + water, s.subbottom[c].data(), n - water);
}

// Buffered output to one file descriptor.
struct Output {
    int fd;
    std::vector<unsigned char> buf;
    size_t used;
    int error;  // errno of the first failed write, 0 if none
};

// Writes what the buffer holds and empties it; the first failure is kept
// in out->error and stops further writes.
void flush(Output *out)
{
    size_t done = 0;
    while (done < out->used && !out->error) {
        ssize_t n = ::write(out->fd, out->buf.data() + done, out->used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            out->error = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    out->used = 0;
}

// Room for n more bytes at the end of the buffer, zero-filled; the buffer
// is flushed first when they do not fit.
unsigned char *reserve(Output *out, size_t n)
{
    if (out->used + n > out->buf.size())
        flush(out);
    unsigned char *p = out->buf.data() + out->used;
    std::memset(p, 0, n);
    out->used += n;
    return p;
}

// Copies text into a fixed-width field, zero-padded, cut at `width`.
// The field need not end in a zero byte.
void put_text(unsigned char *dst, int width, const char *text)
{
    std::strncpy(reinterpret_cast<char *>(dst), text, width);
}

// Appends the QMIPS file header, after a preamble when asked, 1024 bytes
// each; path's last part goes into thisFileName.
void write_qmips_header(const Scene &s, const char *path, Output *out)
{
    const SonarFileOptions &o = *s.o;
    if (o.preamble) {
        unsigned char *pre = reserve(out, QMIPS_HEADER_SIZE);
        // Any content but the header's first byte; '1' marks an older block.
        put_text(pre, QMIPS_HEADER_SIZE, "1 QMIPS acquisition preamble, synthetic survey\n");
    }
    unsigned char *h = reserve(out, QMIPS_HEADER_SIZE);
    int pixels = s.side;
    h[QMIPS_OFF_FILE_FORMAT] = QMIPS_FILE_FORMAT;
    h[QMIPS_OFF_SYSTEM_TYPE] = 5;
    std::memcpy(h + QMIPS_OFF_SOFTWARE_REV, "QV1.02", 6);
    put_float(h, QMIPS_OFF_SAMPLE_RATE,
              static_cast<float>(pixels / s.track.pingPeriod));
    put_short(h, QMIPS_OFF_IMAGERY_CHANNELS, static_cast<unsigned short>(o.channels));
    put_short(h, QMIPS_OFF_BITS_PER_PIXEL, static_cast<unsigned short>(o.bitsPerPixel));
    put_short(h, QMIPS_OFF_PIXELS_PER_CHANNEL, static_cast<unsigned short>(pixels));
    put_float(h, 36, static_cast<float>(SOUND_SPEED));             // speedOfSoundInWater
    put_short(h, QMIPS_OFF_SONAR_CHANNELS, static_cast<unsigned short>(o.channels));
    for (int c = 0; c < 4; c++)
        put_short(h, 48 + 2 * c, c < o.channels ? 1 : 0);          // chN_processingAvailable
    put_text(h + 58, 33, "GPS differential, synthetic");        // navSystemName
    // The viewer reports the float at bytes 92 to 95, inside the name field,
    // as the sonar range: the name above ends before it.
    put_float(h, QMIPS_OFF_SONAR_RANGE, static_cast<float>(s.track.halfSwath));
    put_text(h + 158, 12, "UTM");                                 // projectionType
    put_text(h + 170, 12, "WGS84");                               // spheriodType
    put_short(h, 182, 10);                                        // zone
    put_short(h, 200, 1);                                         // navUnits: metres
    put_short(h, 206, 1);                                         // trackNumber
    char note[100];
    std::snprintf(note, sizeof note, "synthetic survey line, seed %llu", o.seed);
    put_text(h + 310, 100, note);                                 // operatorAnnotation
    put_text(h + 410, 40, "quorvin-mkfile");                      // sonarName
    static const unsigned short freq[4] = {100, 100, 4, 10};      // kHz
    for (int c = 0; c < 4; c++) {
        put_short(h, 460 + 2 * c, freq[c]);                       // chN_frequency
        put_float(h, 468 + 4 * c, c < 2 ? 1.0f : 20.0f);          // chN_horizBeamAngle
        put_float(h, 554 + 4 * c, c < 2 ? 50.0f : 20.0f);         // chN_beamWidth_3dB
    }
    const char *base = std::strrchr(path, '/');
    put_text(h + 484, 44, base ? base + 1 : path);                // thisFileName
}

// Appends the 80-byte RASTER header: width, height, pixel size and the
// bounds of the survey line with half a swath of margin.
void write_raster_header(const Scene &s, Output *out)
{
    const SonarFileOptions &o = *s.o;
    ImageHeader ih;
    std::memset(&ih, 0, sizeof ih);
    ih.type = RASTER_RECORD_TYPE;
    ih.width = o.samples;
    ih.height = o.pings;
    ih.pix_size = static_cast<float>(static_cast<double>(o.swathWidth) / o.samples);
    SonarNavigation a = track_navigation(s.track, 0);
    SonarNavigation b = track_navigation(s.track, std::max(0, o.pings - 1));
    double margin = s.track.halfSwath;
    ih.east = std::max(a.easting, b.easting) + margin;
    ih.west = std::min(a.easting, b.easting) - margin;
    ih.north = std::max(a.northing, b.northing) + margin;
    ih.south = std::min(a.northing, b.northing) - margin;
    ih.centralLon = -123.0;
    raster_to_bytes(&ih, reserve(out, RASTER_HEADER_SIZE));
}

// Appends the undefined type's file header: a line of text saying what the
// file holds, zero-padded (cut when the header is shorter).
void write_undefined_header(const Scene &s, Output *out)
{
    int n = s.o->fileHeaderSize;
    unsigned char *h = reserve(out, n);
    char text[160];
    std::snprintf(text, sizeof text,
                  "quorvin synthetic sonar: %d byte records, %d byte ping header, "
                  "%d samples\n",
                  sonar_record_size(*s.o), s.o->headsize, s.o->samples);
    put_text(h, n, text);
}

// Appends the record of ping p in the layout of the options' file type.
// Samples go starboard half first, then port half.
void write_ping(Scene &s, int p, Output *out)
{
    const SonarFileOptions &o = *s.o;
    unsigned char *rec = reserve(out, sonar_record_size(o));
    switch (o.fileType) {
    case FT_TALVEN: {
        long_pos_buf h;
        track_talven_header(o, s.track, p, &h);
        if (o.editTalvenHeader)
            o.editTalvenHeader(p, &h);
        talven_to_bytes(&h, rec);
        render_sidescan(s, p, rec + TALVEN_HEADER_SIZE);
        break;
    }
    case FT_RASTER:
        render_sidescan(s, p, rec);
        break;
    case FT_UNDEFINED: {
        // A small per-ping header of our own: ping number and altitude.
        unsigned char tmp[8];
        put_int(tmp, 0, p);
        put_float(tmp, 4, static_cast<float>(track_altitude(o, s.track, p)));
        std::memcpy(rec, tmp, std::min(o.headsize, 8));
        render_sidescan(s, p, rec + o.headsize);
        break;
    }
    case FT_QMIPS: {
        int bytes = o.bitsPerPixel / 8;
        unsigned char *at = rec;
        if (bytes == 1) {
            render_sidescan(s, p, at);
        } else {
            render_sidescan(s, p, s.scratch.data());
            widen(s, p, s.scratch.data(), o.samples, at);
        }
        at += static_cast<size_t>(o.samples) * bytes;
        for (int c = 0; c + 2 < o.channels; c++) {
            unsigned char *levels = bytes == 1 ? at : s.scratch.data();
            render_subbottom(s, p, c % 2, levels);
            if (bytes == 2)
                widen(s, p, levels, s.side, at);
            at += static_cast<size_t>(s.side) * bytes;
        }
        // The trailer is opaque to the viewer; keep the ping's own count in it.
        put_int(at, 0, p);
        put_float(at, 4, static_cast<float>(track_altitude(o, s.track, p)));
        break;
    }
    }
}

}  // namespace

// Empty when the options describe a file that can be written, else a short
// sentence saying what is wrong.
std::string sonar_options_error(const SonarFileOptions &o)
{
    if (o.fileType != FT_TALVEN && o.fileType != FT_QMIPS && o.fileType != FT_RASTER &&
        o.fileType != FT_UNDEFINED)
        return "Unknown file type.";
    if (o.pings < 0)
        return "The number of pings must not be negative.";
    if (o.samples < 2 || o.samples % 2 != 0)
        return "Samples per ping must be even and at least 2.";
    if (o.swathWidth < 1)
        return "The swath width must be at least 1 metre.";
    long long record = o.samples;
    if (o.fileType == FT_QMIPS) {
        if (o.bitsPerPixel != 8 && o.bitsPerPixel != 16)
            return "QMIPS samples are 8 or 16 bits.";
        if (o.channels < 2 || o.channels > 4)
            return "QMIPS files have 2 to 4 imagery channels.";
        if (o.samples / 2 > 65535)
            return "QMIPS channels hold at most 65535 samples.";
        record = static_cast<long long>(o.samples / 2) * o.channels * (o.bitsPerPixel / 8) +
                 QMIPS_TRAILER_SIZE;
    } else if (o.fileType == FT_TALVEN) {
        record += TALVEN_HEADER_SIZE;
    } else if (o.fileType == FT_UNDEFINED) {
        if (o.fileHeaderSize < 0 || o.headsize < 0)
            return "Header sizes must not be negative.";
        record += o.headsize;
    }
    if (record > INT_MAX)
        return "Records must be smaller than 2 GB.";
    return std::string();
}

// Bytes before ping 0 for valid options.
// QMIPS counts the preamble when there is one.
int sonar_file_header_size(const SonarFileOptions &o)
{
    switch (o.fileType) {
    case FT_QMIPS: return o.preamble ? 2 * QMIPS_HEADER_SIZE : QMIPS_HEADER_SIZE;
    case FT_RASTER: return RASTER_HEADER_SIZE;
    case FT_UNDEFINED: return o.fileHeaderSize;
    default: return 0;
    }
}

// Bytes of one ping record for valid options, per-ping header, sub-bottom
// channels and trailer included.
int sonar_record_size(const SonarFileOptions &o)
{
    switch (o.fileType) {
    case FT_TALVEN: return TALVEN_HEADER_SIZE + o.samples;
    case FT_QMIPS:
        return o.samples / 2 * o.channels * (o.bitsPerPixel / 8) + QMIPS_TRAILER_SIZE;
    case FT_UNDEFINED: return o.headsize + o.samples;
    default: return o.samples;
    }
}

// The whole file's size for valid options.
// Header plus pings x record size.
long long sonar_file_size(const SonarFileOptions &o)
{
    return sonar_file_header_size(o) + static_cast<long long>(o.pings) * sonar_record_size(o);
}

// Sensor height above the sea floor for ping `ping`, metres: the options'
// callback when set, else a smooth track of 8 to 22 % of half the swath.
double sonar_altitude(const SonarFileOptions &o, int ping)
{
    return track_altitude(o, make_track(o), ping);
}

// Samples of water column on each side of the track for ping `ping`: the
// altitude at samples / swathWidth samples per metre, at most half a ping.
int sonar_water_samples(const SonarFileOptions &o, int ping)
{
    return water_samples(o, sonar_altitude(o, ping));
}

// Time, position and bearing of ping `ping` on the survey line.
// Consecutive pings are one ping period (two-way travel time) apart.
SonarNavigation sonar_navigation(const SonarFileOptions &o, int ping)
{
    return track_navigation(make_track(o), ping);
}

// The TALVEN header the writer makes for ping `ping`, before the options'
// editTalvenHeader callback sees it.
void sonar_talven_header(const SonarFileOptions &o, int ping, long_pos_buf *h)
{
    track_talven_header(o, make_track(o), ping, h);
}

// Writes the file. 0 on success; -1 with *error (when given) set when the
// options are invalid or the file cannot be written.
int write_sonar_file(const char *path, const SonarFileOptions &o, std::string *error)
{
    std::string why = sonar_options_error(o);
    if (!why.empty()) {
        if (error)
            *error = why;
        return -1;
    }
    Scene s = make_scene(o);
    Output out;
    out.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out.fd < 0) {
        if (error)
            *error = std::string(path) + ": " + std::strerror(errno);
        return -1;
    }
    size_t largest = std::max<size_t>(sonar_record_size(o), 2 * QMIPS_HEADER_SIZE);
    largest = std::max<size_t>(largest, static_cast<size_t>(o.fileHeaderSize));
    out.buf.resize(std::max(OUT_BUFFER, largest));
    out.used = 0;
    out.error = 0;

    switch (o.fileType) {
    case FT_QMIPS: write_qmips_header(s, path, &out); break;
    case FT_RASTER: write_raster_header(s, &out); break;
    case FT_UNDEFINED: write_undefined_header(s, &out); break;
    default: break;
    }
    for (int p = 0; p < o.pings && !out.error; p++)
        write_ping(s, p, &out);
    flush(&out);
    int err = out.error;
    if (::close(out.fd) != 0 && !err)
        err = errno;
    if (err) {
        if (error)
            *error = std::string(path) + ": " + std::strerror(err);
        return -1;
    }
    return 0;
}

// The same with the file type forced, for fixtures that read better so.
// 0 on success, -1 with *error set on failure.
int write_talven(const char *path, SonarFileOptions o, std::string *error)
{
    o.fileType = FT_TALVEN;
    return write_sonar_file(path, o, error);
}

// QMIPS with the options' bits, channels and preamble.
// 0 on success, -1 with *error set on failure.
int write_qmips(const char *path, SonarFileOptions o, std::string *error)
{
    o.fileType = FT_QMIPS;
    return write_sonar_file(path, o, error);
}

// RASTER: an 80-byte header and one row of samples per ping.
// 0 on success, -1 with *error set on failure.
int write_raster(const char *path, SonarFileOptions o, std::string *error)
{
    o.fileType = FT_RASTER;
    return write_sonar_file(path, o, error);
}

// Undefined type with the options' file header and per-ping header sizes.
// 0 on success, -1 with *error set on failure.
int write_undefined(const char *path, SonarFileOptions o, std::string *error)
{
    o.fileType = FT_UNDEFINED;
    return write_sonar_file(path, o, error);
}
