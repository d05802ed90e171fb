// Writer of synthetic sonar files of the types the viewer reads.
//
// The content looks like a side-scan survey: each ping shows the dark water
// column out to the sensor's altitude on both sides of the track, a bright
// first return where the sound meets the sea floor, a textured floor beyond
// with a few bright targets and the acoustic shadows they cast, an altitude
// and a navigation track that change smoothly from ping to ping. Everything
// is a function of the options and the seed, so the same options always
// give the same bytes, and the per-ping quantities below let tests work out
// what a file holds without reading it back.
//
// Sample order in every ping of the older types: the first half is starboard, running from the
// outer starboard edge in to the track (its water column is at the END of
// the half); the second half is port, running from the track outward (its
// water column is at the START of the half).
#ifndef QUORVIN_TOOLS_MKFILE_SONARWRITER_H
#define QUORVIN_TOOLS_MKFILE_SONARWRITER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sonarfile/records.h"
#include "sonarfile/xtf.h"

// What to write. Only the fields of the chosen type are used.
//
// XTF files hold, in this order, the descriptions of the low-frequency
// port (0) and starboard (1) channels, the high-frequency pair (2, 3) of a
// dual-frequency file, the sub-bottom channel, then the extra bathymetry
// descriptions; every ping packet carries the side-scan channels and the
// sub-bottom channel in that order. Port samples run from the outer edge
// in to the track, starboard from the track out. Navigation, attitude and
// note packets come between the pings at their own rates (one of each
// before ping 0). Samples of 16 bits hold the echo level x 2^(bits - 8)
// plus noise in the bits below; bipolar samples take a random sign.
struct SonarFileOptions {
    int fileType = FT_TALVEN;        // FT_TALVEN, FT_QMIPS, FT_RASTER, FT_UNDEFINED, FT_XTF
    int pings = 512;                 // ping records after the file header
    int samples = 1024;              // displayed samples per ping, both sides; even
    unsigned long long seed = 1;     // picks texture, targets, track and times
    int swathWidth = 200;            // metres covered by the samples, both sides

    int bitsPerPixel = 8;            // QMIPS: 8 or 16
    int channels = 2;                // QMIPS: imagery channels, 2 to 4 (3, 4 sub-bottom)
    bool preamble = false;           // QMIPS: a 1024-byte block before the header

    int fileHeaderSize = 0;          // undefined type: bytes before ping 0
    int headsize = 0;                // undefined type: per-ping header bytes

    // XTF (fileType FT_XTF): sample width from bitsPerPixel (8 or 16); the
    // samples of a side-scan pair, both sides, from `samples`.
    int xtfPairs = 1;                // side-scan pairs: 1, or 2 (dual frequency)
    bool xtfSubbottom = false;       // a sub-bottom channel in every ping
    bool xtfBipolar = false;         // signed 16-bit samples (magnitude is the echo)
    int xtfSampleBits = 12;          // 16-bit: bits the echo levels use, 9 to 16
    double xtfNavRate = 1.0;         // navigation packets a second (0: none)
    double xtfAttitudeRate = 10.0;   // attitude packets a second (0: none)
    double xtfNoteEvery = 60.0;      // seconds between note packets (0: none)
    int xtfPadding = 0;              // bytes after the last channel block of a ping
    int xtfRangeChangeAt = -1;       // first ping of a new range (-1: no change)
    int xtfSamplesAfter = 0;         // samples per ping, both sides, from then on
    int xtfExtraChannels = 0;        // bathymetry channel descriptions besides
    bool xtfDegrees = true;          // positions in degrees, else projected metres
    int xtfFixAt = 0;                // pings before the navigation fix: positions 0

    // Replaces the altitude track (metres) of every ping; the water column in
    // the samples and the TALVEN alt field both follow it.
    std::function<double(int ping)> altitude;
    // Changes a TALVEN ping header after it is made and before it is written
    // (corrupt sizes, NaNs, odd years ...).
    std::function<void(int ping, long_pos_buf *h)> editTalvenHeader;
};

// Time and place of one ping.
struct SonarNavigation {
    double djday;     // day of the year with fraction, 1.0 = 1 Jan 00:00
    int year;         // year - 1900, 0 to 99
    double northing;  // UTM northing, metres
    double easting;   // UTM easting, metres
    double bearing;   // bearing of the track, radians in [0, 2 pi)
};

// Empty when the options describe a file that can be written, else a short
// sentence saying what is wrong.
std::string sonar_options_error(const SonarFileOptions &o);

// Bytes before ping 0 / bytes of one ping record for valid options.
// The whole file is sonar_file_header_size + pings x sonar_record_size.
int sonar_file_header_size(const SonarFileOptions &o);
int sonar_record_size(const SonarFileOptions &o);
long long sonar_file_size(const SonarFileOptions &o);

// The most pings of an XTF file (with the packets before them) that fit in
// `bytes` bytes, for valid options.
int xtf_pings_within(const SonarFileOptions &o, long long bytes);

// Sensor height above the sea floor for ping `ping`, metres: the options'
// altitude callback when set, else a smooth track of about 8 to 22 % of
// half the swath.
double sonar_altitude(const SonarFileOptions &o, int ping);

// Samples of water column on each side of the track for ping `ping`: the
// altitude at samples / swathWidth samples per metre, at most half a ping.
int sonar_water_samples(const SonarFileOptions &o, int ping);

// Time, position and bearing of ping `ping` on the survey line.
// Consecutive pings are one ping period (two-way travel time) apart.
SonarNavigation sonar_navigation(const SonarFileOptions &o, int ping);

// The TALVEN header the writer makes for ping `ping`, before the options'
// editTalvenHeader callback sees it.
void sonar_talven_header(const SonarFileOptions &o, int ping, long_pos_buf *h);

// One packet of an XTF file as the writer lays it out.
struct XtfPlannedPacket {
    long long offset;     // file offset
    uint32_t length;      // NumBytesThisRecord
    unsigned headerType;  // XTF_HEADER_ code
    int ping;             // sonar packets: the ping number, else -1
    int samples;          // sonar packets: samples per side-scan channel
};

// Every packet of the XTF file the options describe, in file order; the
// first lies at sonar_file_header_size(o).
std::vector<XtfPlannedPacket> sonar_xtf_packets(const SonarFileOptions &o);

// Samples per side-scan channel of ping `ping` of an XTF file.
int sonar_xtf_channel_samples(const SonarFileOptions &o, int ping);

// The XTF ping header and first channel headers as written for ping
// `ping`: date and time, positions, attitude, and the first pair's
// channels with their file offsets, as a reader should find them.
XtfPing sonar_xtf_ping(const SonarFileOptions &o, int ping);

// Writes the file. 0 on success; -1 with *error (when given) set when the
// options are invalid or the file cannot be written.
int write_sonar_file(const char *path, const SonarFileOptions &o,
                     std::string *error = nullptr);

// The same with the file type forced, for fixtures that read better so.
// 0 on success, -1 with *error set on failure.
int write_talven(const char *path, SonarFileOptions o, std::string *error = nullptr);
int write_qmips(const char *path, SonarFileOptions o, std::string *error = nullptr);
int write_raster(const char *path, SonarFileOptions o, std::string *error = nullptr);
int write_undefined(const char *path, SonarFileOptions o, std::string *error = nullptr);
int write_xtf(const char *path, SonarFileOptions o, std::string *error = nullptr);

#endif
