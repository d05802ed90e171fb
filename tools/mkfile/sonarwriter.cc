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
#include <memory>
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
    if (o.fileType == FT_XTF && o.xtfSubbottom)
        s.subbottom[0] = make_subbottom(o, s.side, 0);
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
    std::memcpy(dst, text, std::min(std::strlen(text), static_cast<size_t>(width)));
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

// ---------------------------------------------------------------------------
// XTF: a file header with a description per channel, then packets. The
// packets between pings come at their own rates: so many a second of the
// survey's time, the ping period apart.

constexpr float XTF_LOW_KHZ = 100.0f;    // the first pair
constexpr float XTF_HIGH_KHZ = 400.0f;   // the second pair of a dual-frequency file
constexpr float XTF_SUB_KHZ = 4.0f;      // the sub-bottom profiler
constexpr uint32_t XTF_NAV_BYTES = 64;
constexpr uint32_t XTF_ATTITUDE_BYTES = 64;
constexpr uint32_t XTF_NOTE_BYTES = 256;
constexpr double XTF_LAYBACK = 22.0;     // metres from the ship back to the sonar
constexpr double METRES_PER_DEGREE = 111320.0;

int xtf_side_channels(const SonarFileOptions &o) { return 2 * o.xtfPairs; }

int xtf_ping_channels(const SonarFileOptions &o)
{
    return xtf_side_channels(o) + (o.xtfSubbottom ? 1 : 0);
}

int xtf_descriptions(const SonarFileOptions &o)
{
    return xtf_ping_channels(o) + o.xtfExtraChannels;
}

// Whole 1024-byte blocks: 6 descriptions in the first, 8 in each further.
int xtf_header_bytes(const SonarFileOptions &o)
{
    int n = xtf_descriptions(o);
    int blocks = 1;
    if (n > XTF_CHANINFOS_IN_FIRST)
        blocks += (n - XTF_CHANINFOS_IN_FIRST + XTF_CHANINFOS_PER_BLOCK - 1) /
                  XTF_CHANINFOS_PER_BLOCK;
    return blocks * XTF_HEADER_BLOCK;
}

bool xtf_changed_range(const SonarFileOptions &o, int p)
{
    return o.xtfRangeChangeAt >= 0 && p >= o.xtfRangeChangeAt;
}

int xtf_channel_samples(const SonarFileOptions &o, int p)
{
    return (xtf_changed_range(o, p) ? o.xtfSamplesAfter : o.samples) / 2;
}

long long xtf_ping_bytes(const SonarFileOptions &o, int p)
{
    return XTF_PING_HEADER_SIZE +
           static_cast<long long>(xtf_ping_channels(o)) *
               (XTF_CHANNEL_HEADER_SIZE +
                static_cast<long long>(xtf_channel_samples(o, p)) * (o.bitsPerPixel / 8)) +
           o.xtfPadding;
}

// Packets of a kind due at or before the time of ping p (one at time 0).
long long xtf_due(double rate, double period, int p)
{
    if (!(rate > 0.0))
        return 0;
    return static_cast<long long>(std::floor(p * period * rate + 1e-9)) + 1;
}

// Calls visit(headerType, length, p) for every packet up to ping `pings` - 1
// in file order: the notes, navigation and attitude packets due before
// each ping p, then ping p itself. Stops when visit returns false.
template <class Visit>
void xtf_layout(const SonarFileOptions &o, int pings, Visit visit)
{
    double period = make_track(o).pingPeriod;
    double noteRate = o.xtfNoteEvery > 0.0 ? 1.0 / o.xtfNoteEvery : 0.0;
    long long notes = 0, navs = 0, atts = 0;
    for (int p = 0; p < pings; p++) {
        for (long long n = xtf_due(noteRate, period, p); notes < n; notes++)
            if (!visit(XTF_HEADER_NOTES, XTF_NOTE_BYTES, p))
                return;
        for (long long n = xtf_due(o.xtfNavRate, period, p); navs < n; navs++)
            if (!visit(XTF_HEADER_NAVIGATION, XTF_NAV_BYTES, p))
                return;
        for (long long n = xtf_due(o.xtfAttitudeRate, period, p); atts < n; atts++)
            if (!visit(XTF_HEADER_ATTITUDE, XTF_ATTITUDE_BYTES, p))
                return;
        if (!visit(XTF_HEADER_SONAR, static_cast<uint32_t>(xtf_ping_bytes(o, p)), p))
            return;
    }
}

// Calendar month and day of day-of-year `jd` (1 = 1 January).
void month_day(int year, int jd, int *month, int *day)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int m = 0;
    while (m < 11) {
        int d = days[m] + (m == 1 && leap ? 1 : 0);
        if (jd <= d)
            break;
        jd -= d;
        m++;
    }
    *month = m + 1;
    *day = jd;
}

// Position `back` metres behind the sonar of ping p along its track, in
// the file's units: (longitude, latitude) in degrees, or (easting,
// northing) in metres; 0 and 0 before the navigation fix.
void xtf_position(const SonarFileOptions &o, const Track &t, int p, double back, double *x,
                  double *y)
{
    if (p < o.xtfFixAt) {
        *x = *y = 0.0;
        return;
    }
    SonarNavigation n = track_navigation(t, p);
    double e = n.easting - back * std::sin(n.bearing);
    double north = n.northing - back * std::cos(n.bearing);
    if (!o.xtfDegrees) {
        *x = e;
        *y = north;
        return;
    }
    double lat = 40.0 + (north - t.north0) / METRES_PER_DEGREE;
    *y = lat;
    *x = -70.0 + (e - t.east0) / (METRES_PER_DEGREE * std::cos(lat * TWO_PI / 360.0));
}

// The ping header fields of ping p, as a reader finds them.
XtfPing xtf_ping_fields(const SonarFileOptions &o, const Track &t, int p)
{
    XtfPing g;
    SonarNavigation n = track_navigation(t, p);
    double dp = p;
    g.year = 1900 + n.year;
    int jd = static_cast<int>(n.djday);
    g.julianDay = jd;
    month_day(g.year, jd, &g.month, &g.day);
    long long cs = static_cast<long long>((n.djday - jd) * 8640000.0);  // hundredths
    g.hour = static_cast<int>(cs / 360000);
    g.minute = static_cast<int>(cs / 6000 % 60);
    g.second = static_cast<int>(cs / 100 % 60);
    g.hseconds = static_cast<int>(cs % 100);
    g.eventNumber = static_cast<uint32_t>(p / 500);
    g.pingNumber = static_cast<uint32_t>(31000 + p);
    g.soundVelocity = static_cast<float>(SOUND_SPEED / 2.0);
    g.waterTemperature =
        static_cast<float>(9.5 + 0.4 * std::sin(TWO_PI * dp / 9000.0 + t.tempPhase));
    float heading = static_cast<float>(n.bearing * 360.0 / TWO_PI);
    g.shipSpeed = static_cast<float>(TOW_SPEED * 3600.0 / 1852.0);
    g.shipGyro = heading;
    xtf_position(o, t, p, -XTF_LAYBACK, &g.shipX, &g.shipY);
    g.sensorSpeed = g.shipSpeed;
    xtf_position(o, t, p, 0.0, &g.sensorX, &g.sensorY);
    g.layback = static_cast<float>(XTF_LAYBACK);
    g.sensorDepth = static_cast<float>(30.0 + 4.0 * std::sin(TWO_PI * dp / 4100.0 + t.depthPhase));
    g.altitude = static_cast<float>(track_altitude(o, t, p));
    g.auxAltitude = g.altitude + 0.25f;
    g.pitch = static_cast<float>(1.5 * std::sin(TWO_PI * dp / 347.0 + t.pitchPhase));
    g.roll = static_cast<float>(2.5 * std::sin(TWO_PI * dp / 229.0 + t.rollPhase));
    g.heading = heading;
    return g;
}

void put_u32(unsigned char *p, int at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        p[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

void put_packet_header(unsigned char *p, unsigned type, unsigned chans, uint32_t length)
{
    put_short(p, 0, static_cast<unsigned short>(XTF_MAGIC));
    p[2] = static_cast<unsigned char>(type);
    p[3] = 0;
    put_short(p, 4, static_cast<unsigned short>(chans));
    put_u32(p, 10, length);
}

// Date and time of a ping at bytes 14 to 23, as ping headers and the
// navigation and attitude packets hold them.
void put_time(unsigned char *p, const XtfPing &g)
{
    put_short(p, 14, static_cast<unsigned short>(g.year));
    p[16] = static_cast<unsigned char>(g.month);
    p[17] = static_cast<unsigned char>(g.day);
    p[18] = static_cast<unsigned char>(g.hour);
    p[19] = static_cast<unsigned char>(g.minute);
    p[20] = static_cast<unsigned char>(g.second);
    p[21] = static_cast<unsigned char>(g.hseconds);
    put_short(p, 22, static_cast<unsigned short>(g.julianDay));
}

// Everything of an XTF file made once: the scenes of the picture before
// and after the range change, and noise for the low bits of 16-bit data.
struct XtfScene {
    SonarFileOptions o;       // as given
    SonarFileOptions after;   // the same after the range change
    Scene main, changed;
    std::vector<unsigned char> noise;     // low bits, NOISE_LEN bytes
    std::vector<unsigned char> levels;    // one channel pair of 8-bit levels
    std::vector<unsigned char> sub;       // sub-bottom levels
};

void make_xtf_scene(XtfScene *x)
{
    const SonarFileOptions &o = x->o;
    x->main = make_scene(o);
    if (o.xtfRangeChangeAt >= 0) {
        // A longer or shorter range at the same resolution: as many metres
        // a sample, the same sea floor and altitude.
        x->after = o;
        x->after.samples = o.xtfSamplesAfter;
        x->after.swathWidth = std::max(
            1, static_cast<int>(static_cast<long long>(o.swathWidth) * o.xtfSamplesAfter /
                                o.samples));
        Track t = x->main.track;
        SonarFileOptions base = o;
        x->after.altitude = [t, base](int p) { return track_altitude(base, t, p); };
        x->changed = make_scene(x->after);
    }
    x->noise.resize(NOISE_LEN);
    for (int i = 0; i < NOISE_LEN; i++)
        x->noise[i] = static_cast<unsigned char>(hash3(o.seed, S_LOWBITS + 7, i));
    int widest = std::max(o.samples, o.xtfRangeChangeAt >= 0 ? o.xtfSamplesAfter : 0);
    x->levels.resize(static_cast<size_t>(widest));
    x->sub.resize(static_cast<size_t>(widest / 2));
}

// Stores n 8-bit levels as samples of the file's width from `out`.
void xtf_store(const XtfScene &x, int p, const unsigned char *levels, int n, unsigned char *out)
{
    const SonarFileOptions &o = x.o;
    if (o.bitsPerPixel == 8) {
        std::memcpy(out, levels, static_cast<size_t>(n));
        return;
    }
    int low = o.xtfSampleBits - 8;
    unsigned mask = (1u << low) - 1;
    int k = (p * 53) & (NOISE_LEN - 1);
    for (int i = 0; i < n; i++) {
        unsigned char r = x.noise[(i + k) & (NOISE_LEN - 1)];
        unsigned v = (unsigned(levels[i]) << low) | (r & mask);
        if (o.xtfBipolar && (r & 0x80) && v)
            v = 0x10000u - v;  // the negative of the echo: same magnitude
        out[2 * i] = static_cast<unsigned char>(v);
        out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
}

// Writes one channel header at `h`.
void put_channel_header(unsigned char *h, int channel, double slantRange, double period,
                        float khz, int samples)
{
    put_short(h, 0, static_cast<unsigned short>(channel));
    put_float(h, 4, static_cast<float>(slantRange));
    put_float(h, 8, 0.0f);                                         // GroundRange
    put_float(h, 12, 0.0f);                                        // TimeDelay
    put_float(h, 16, static_cast<float>(2.0 * slantRange / SOUND_SPEED));  // TimeDuration
    put_float(h, 20, static_cast<float>(period));                 // SecondsPerPing
    put_short(h, 26, static_cast<unsigned short>(khz));
    put_u32(h, 42, static_cast<uint32_t>(samples));
    put_short(h, 46, 1000);                                        // MillivoltScale
}

void write_xtf_ping(XtfScene &x, int p, Output *out)
{
    const SonarFileOptions &o = x.o;
    bool changed = xtf_changed_range(o, p);
    Scene &s = changed ? x.changed : x.main;
    int n = s.side;
    int bytes = o.bitsPerPixel / 8;
    uint32_t length = static_cast<uint32_t>(xtf_ping_bytes(o, p));
    unsigned char *rec = reserve(out, length);
    put_packet_header(rec, XTF_HEADER_SONAR, static_cast<unsigned>(xtf_ping_channels(o)), length);
    XtfPing g = xtf_ping_fields(o, x.main.track, p);
    put_time(rec, g);
    put_u32(rec, 24, g.eventNumber);
    put_u32(rec, 28, g.pingNumber);
    put_float(rec, 32, g.soundVelocity);
    put_float(rec, 64, g.waterTemperature);
    put_float(rec, 120, g.shipSpeed);
    put_float(rec, 124, g.shipGyro);
    put_double(rec, 128, g.shipY);
    put_double(rec, 136, g.shipX);
    put_float(rec, 152, g.sensorSpeed);
    put_double(rec, 160, g.sensorY);
    put_double(rec, 168, g.sensorX);
    put_float(rec, 184, g.layback);
    put_float(rec, 192, g.sensorDepth);
    put_float(rec, XTF_OFF_ALTITUDE, g.altitude);
    put_float(rec, 200, g.auxAltitude);
    put_float(rec, 204, g.pitch);
    put_float(rec, 208, g.roll);
    put_float(rec, 212, g.heading);

    // The older types' row runs from the outer starboard edge to the outer
    // port edge: reversed, it is port from its outer edge, then starboard
    // from the track out, the XTF order.
    render_sidescan(s, p, x.levels.data());
    std::reverse(x.levels.begin(), x.levels.begin() + 2 * n);
    double slant = s.track.halfSwath;
    size_t at = XTF_PING_HEADER_SIZE;
    for (int pair = 0; pair < o.xtfPairs; pair++) {
        if (pair == 1) {
            // The higher frequency fades faster with range.
            for (int i = 0; i < n; i++) {
                double fade = 1.0 - 0.45 * static_cast<double>(i) / n;
                x.levels[static_cast<size_t>(n - 1 - i)] = static_cast<unsigned char>(
                    x.levels[static_cast<size_t>(n - 1 - i)] * fade);
                x.levels[static_cast<size_t>(n + i)] =
                    static_cast<unsigned char>(x.levels[static_cast<size_t>(n + i)] * fade);
            }
        }
        float khz = pair == 0 ? XTF_LOW_KHZ : XTF_HIGH_KHZ;
        for (int side = 0; side < 2; side++) {
            put_channel_header(rec + at, 2 * pair + side, slant, s.track.pingPeriod, khz, n);
            at += XTF_CHANNEL_HEADER_SIZE;
            xtf_store(x, p, x.levels.data() + side * n, n, rec + at);
            at += static_cast<size_t>(n) * bytes;
        }
    }
    if (o.xtfSubbottom) {
        put_channel_header(rec + at, xtf_side_channels(o), slant, s.track.pingPeriod,
                           XTF_SUB_KHZ, n);
        at += XTF_CHANNEL_HEADER_SIZE;
        render_subbottom(s, p, 0, x.sub.data());
        xtf_store(x, p, x.sub.data(), n, rec + at);
    }
}

// A navigation, attitude or note packet written before ping p.
void write_xtf_extra(XtfScene &x, unsigned type, uint32_t length, int p, Output *out)
{
    unsigned char *rec = reserve(out, length);
    put_packet_header(rec, type, 0, length);
    XtfPing g = xtf_ping_fields(x.o, x.main.track, p);
    put_time(rec, g);
    if (type == XTF_HEADER_NAVIGATION) {
        put_double(rec, 24, g.shipY);
        put_double(rec, 32, g.shipX);
        put_float(rec, 40, g.shipSpeed);
        put_float(rec, 44, g.shipGyro);
    } else if (type == XTF_HEADER_ATTITUDE) {
        put_float(rec, 24, g.pitch);
        put_float(rec, 28, g.roll);
        put_float(rec, 32, 0.1f * g.roll);  // heave
        put_float(rec, 36, g.heading);
    } else {
        char text[120];
        std::snprintf(text, sizeof text, "synthetic survey line, seed %llu, ping %d",
                      x.o.seed, p);
        put_text(rec + 24, static_cast<int>(length) - 24, text);
    }
}

void write_xtf_header(const XtfScene &x, const char *path, Output *out)
{
    const SonarFileOptions &o = x.o;
    unsigned char *h = reserve(out, static_cast<size_t>(xtf_header_bytes(o)));
    h[0] = XTF_FILE_FORMAT;
    h[1] = 1;
    put_text(h + 2, 8, "QVMKFILE");
    put_text(h + 10, 8, "1.0");
    put_text(h + 18, 16, o.xtfPairs == 2 ? "SYNTH DUAL SSS" : "SYNTH SSS");
    put_short(h, 34, 0);
    char note[64];
    std::snprintf(note, sizeof note, "synthetic survey line, seed %llu", o.seed);
    put_text(h + 36, 64, note);
    const char *base = std::strrchr(path, '/');
    put_text(h + 100, 64, base ? base + 1 : path);
    put_short(h, 164, static_cast<unsigned short>(o.xtfDegrees ? XTF_NAV_DEGREES : XTF_NAV_METRES));
    put_short(h, 166, static_cast<unsigned short>(xtf_ping_channels(o)));
    put_short(h, 168, static_cast<unsigned short>(o.xtfExtraChannels));
    for (int i = 0; i < xtf_descriptions(o); i++) {
        int k = i - XTF_CHANINFOS_IN_FIRST;
        unsigned char *c = h + (i < XTF_CHANINFOS_IN_FIRST
                                    ? XTF_CHANINFO_FIRST + i * XTF_CHANINFO_SIZE
                                    : XTF_HEADER_BLOCK * (1 + k / XTF_CHANINFOS_PER_BLOCK) +
                                          k % XTF_CHANINFOS_PER_BLOCK * XTF_CHANINFO_SIZE);
        int type, bytes = o.bitsPerPixel / 8;
        float khz;
        char name[17];
        if (i < xtf_side_channels(o)) {
            bool port = i % 2 == 0;
            type = port ? XTF_CHANNEL_PORT : XTF_CHANNEL_STBD;
            khz = i < 2 ? XTF_LOW_KHZ : XTF_HIGH_KHZ;
            if (o.xtfPairs == 1)
                std::snprintf(name, sizeof name, "%s", port ? "PORT" : "STARBOARD");
            else
                std::snprintf(name, sizeof name, "%s %dkHz", port ? "PORT" : "STBD",
                              static_cast<int>(khz));
        } else if (i < xtf_ping_channels(o)) {
            type = XTF_CHANNEL_SUBBOTTOM;
            khz = XTF_SUB_KHZ;
            std::snprintf(name, sizeof name, "SUBBOTTOM");
        } else {
            type = XTF_CHANNEL_BATHY;
            khz = 240.0f;
            bytes = 2;
            std::snprintf(name, sizeof name, "BATHY %d", i - xtf_ping_channels(o) + 1);
        }
        c[0] = static_cast<unsigned char>(type);
        c[1] = static_cast<unsigned char>(i);
        put_short(c, 2, 1);                                     // slant range
        put_short(c, 4, o.xtfBipolar && type != XTF_CHANNEL_BATHY ? 0 : 1);
        put_short(c, 6, static_cast<unsigned short>(bytes));
        put_u32(c, 8, static_cast<uint32_t>(o.samples / 2));
        put_text(c + 12, 16, name);
        put_float(c, 28, 5.0f);                                 // VoltScale
        put_float(c, 32, khz);
        put_float(c, 36, type == XTF_CHANNEL_SUBBOTTOM ? 20.0f : 1.0f);  // HorizBeamAngle
        put_float(c, 40, type == XTF_CHANNEL_SUBBOTTOM ? 0.0f : 20.0f);  // TiltAngle
        put_float(c, 44, type == XTF_CHANNEL_SUBBOTTOM ? 20.0f : 50.0f); // BeamWidth
    }
}

// Writes the packets of an XTF file after its header.
void write_xtf_body(XtfScene &x, Output *out)
{
    xtf_layout(x.o, x.o.pings, [&](unsigned type, uint32_t length, int ping) {
        if (type == XTF_HEADER_SONAR)
            write_xtf_ping(x, ping, out);
        else
            write_xtf_extra(x, type, length, ping, out);
        return !out->error;
    });
}

}  // namespace

namespace {

// What is wrong with the XTF options, or empty.
std::string xtf_options_error(const SonarFileOptions &o)
{
    if (o.bitsPerPixel != 8 && o.bitsPerPixel != 16)
        return "XTF samples are 8 or 16 bits.";
    if (o.xtfPairs != 1 && o.xtfPairs != 2)
        return "XTF files have 1 or 2 side-scan pairs (2 or 4 channels).";
    if (o.xtfBipolar && o.bitsPerPixel != 16)
        return "Bipolar XTF samples are written 16 bits wide.";
    if (o.xtfSampleBits < 9 || o.xtfSampleBits > (o.xtfBipolar ? 15 : 16))
        return "XTF 16-bit echoes use 9 to 16 bits (15 when bipolar).";
    if (!(o.xtfNavRate >= 0.0 && o.xtfNavRate <= 1000.0) ||
        !(o.xtfAttitudeRate >= 0.0 && o.xtfAttitudeRate <= 1000.0) ||
        !(o.xtfNoteEvery >= 0.0 && o.xtfNoteEvery <= 1e9))
        return "XTF packet rates must be between 0 and 1000 a second.";
    if (o.xtfPadding < 0 || o.xtfPadding > (1 << 20))
        return "XTF ping padding must be 0 to 1 MiB.";
    if (o.xtfRangeChangeAt >= 0 && (o.xtfSamplesAfter < 2 || o.xtfSamplesAfter % 2 != 0))
        return "Samples per ping after the range change must be even and at least 2.";
    if (o.xtfExtraChannels < 0 || o.xtfExtraChannels > 1000)
        return "XTF files take 0 to 1000 extra channel descriptions.";
    if (o.xtfFixAt < 0)
        return "The navigation fix cannot come before ping 0.";
    return std::string();
}

}  // namespace

// Empty when the options describe a file that can be written, else a short
// sentence saying what is wrong.
std::string sonar_options_error(const SonarFileOptions &o)
{
    if (o.fileType != FT_TALVEN && o.fileType != FT_QMIPS && o.fileType != FT_RASTER &&
        o.fileType != FT_UNDEFINED && o.fileType != FT_XTF)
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
    } else if (o.fileType == FT_XTF) {
        std::string why = xtf_options_error(o);
        if (!why.empty())
            return why;
        record = std::max(xtf_ping_bytes(o, 0), xtf_ping_bytes(o, std::max(0, o.xtfRangeChangeAt)));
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
    case FT_XTF: return xtf_header_bytes(o);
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
    case FT_XTF: return static_cast<int>(xtf_ping_bytes(o, 0));
    default: return o.samples;
    }
}

// The whole file's size for valid options.
// Header plus pings x record size.
long long sonar_file_size(const SonarFileOptions &o)
{
    if (o.fileType == FT_XTF) {
        long long size = xtf_header_bytes(o);
        xtf_layout(o, o.pings, [&](unsigned, uint32_t length, int) {
            size += length;
            return true;
        });
        return size;
    }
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

    if (o.fileType == FT_XTF) {
        std::unique_ptr<XtfScene> x(new XtfScene);
        x->o = o;
        make_xtf_scene(x.get());
        long long largest = std::max(xtf_ping_bytes(o, 0),
                                     xtf_ping_bytes(o, std::max(0, o.xtfRangeChangeAt)));
        largest = std::max<long long>(largest, xtf_header_bytes(o));
        out.buf.resize(std::max<size_t>(OUT_BUFFER, static_cast<size_t>(largest)));
        write_xtf_header(*x, path, &out);
        write_xtf_body(*x, &out);
    }
    switch (o.fileType) {
    case FT_QMIPS: write_qmips_header(s, path, &out); break;
    case FT_RASTER: write_raster_header(s, &out); break;
    case FT_UNDEFINED: write_undefined_header(s, &out); break;
    default: break;
    }
    for (int p = 0; p < o.pings && !out.error && o.fileType != FT_XTF; p++)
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

// XTF with the options' channels, sample width, packets and changes.
// 0 on success, -1 with *error set on failure.
int write_xtf(const char *path, SonarFileOptions o, std::string *error)
{
    o.fileType = FT_XTF;
    return write_sonar_file(path, o, error);
}

// Every packet of the XTF file the options describe, in file order.
std::vector<XtfPlannedPacket> sonar_xtf_packets(const SonarFileOptions &o)
{
    std::vector<XtfPlannedPacket> packets;
    long long at = xtf_header_bytes(o);
    xtf_layout(o, o.pings, [&](unsigned type, uint32_t length, int p) {
        bool ping = type == XTF_HEADER_SONAR;
        packets.push_back(XtfPlannedPacket{at, length, type, ping ? p : -1,
                                           ping ? xtf_channel_samples(o, p) : 0});
        at += length;
        return true;
    });
    return packets;
}

// Samples per side-scan channel of ping `ping`.
int sonar_xtf_channel_samples(const SonarFileOptions &o, int ping)
{
    return xtf_channel_samples(o, ping);
}

// The header fields and the first pair's channels of ping `ping` as
// written, with file offsets.
XtfPing sonar_xtf_ping(const SonarFileOptions &o, int ping)
{
    Track t = make_track(o);
    XtfPing g = xtf_ping_fields(o, t, ping);
    SonarFileOptions upTo = o;
    upTo.pings = ping + 1;
    std::vector<XtfPlannedPacket> packets = sonar_xtf_packets(upTo);
    const XtfPlannedPacket &k = packets.back();
    g.offset = k.offset;
    g.length = k.length;
    g.altitudeOffset = k.offset + XTF_OFF_ALTITUDE;
    int n = k.samples, bytes = o.bitsPerPixel / 8;
    double slant = o.swathWidth / 2.0;
    if (xtf_changed_range(o, ping))
        slant = std::max(1, static_cast<int>(static_cast<long long>(o.swathWidth) *
                                             o.xtfSamplesAfter / o.samples)) / 2.0;
    XtfChannelData *sides[2] = {&g.port, &g.stbd};
    for (int side = 0; side < 2; side++) {
        XtfChannelData &c = *sides[side];
        c.channel = side;
        c.samplesOffset = k.offset + XTF_PING_HEADER_SIZE +
                          static_cast<long long>(side) * (XTF_CHANNEL_HEADER_SIZE + n * bytes) +
                          XTF_CHANNEL_HEADER_SIZE;
        c.numSamples = static_cast<uint32_t>(n);
        c.bytesPerSample = bytes;
        c.unipolar = !o.xtfBipolar;
        c.slantRange = static_cast<float>(slant);
        c.timeDuration = static_cast<float>(2.0 * slant / SOUND_SPEED);
        c.secondsPerPing = static_cast<float>(t.pingPeriod);
        c.frequency = static_cast<unsigned>(XTF_LOW_KHZ);
    }
    return g;
}

// The most pings (with the packets before them) that fit in `bytes`.
int xtf_pings_within(const SonarFileOptions &o, long long bytes)
{
    long long size = xtf_header_bytes(o);
    int pings = 0;
    if (size > bytes)
        return 0;
    xtf_layout(o, INT_MAX, [&](unsigned type, uint32_t length, int p) {
        size += length;
        if (size > bytes)
            return false;
        if (type == XTF_HEADER_SONAR)
            pings = p + 1;
        return true;
    });
    return pings;
}
