// quorvin-mkfile: writes a synthetic side-scan sonar file of any of the
// types the viewer reads, for demos, tests and benchmarks.
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/mkfile/sonarwriter.h"

namespace {

// Printed as it stands for --help. The defaults are written out by hand, so a changed default in
// the options struct must be changed here too.
const char USAGE[] =
    "usage: quorvin-mkfile [options] -o FILE\n"
    "Writes a synthetic side-scan sonar survey file.\n"
    "\n"
    "  -t, --type TYPE        talven (default), qmips, raster, undefined or xtf\n"
    "  -n, --pings N          ping records to write (default 512)\n"
    "  -s, --samples N        displayed samples per ping, both sides, even\n"
    "                         (default 1024)\n"
    "  -S, --size BYTES       write as many pings as fit in BYTES instead of -n;\n"
    "                         suffixes K, M, G (powers of 1024)\n"
    "  -r, --seed N           seed of texture, targets, track and times (default 1)\n"
    "  -w, --swath METRES     swath width, both sides (default 200)\n"
    "  -o, --output FILE      file to write\n"
    "QMIPS and XTF:\n"
    "  -b, --bits 8|16        bits per sample (default 8)\n"
    "QMIPS:\n"
    "  -c, --channels 2..4    imagery channels; 3 and 4 are sub-bottom (default 2)\n"
    "  -p, --preamble         put a 1024-byte block before the QMIPS header\n"
    "Undefined type:\n"
    "  -F, --file-header N    bytes of file header (default 0)\n"
    "  -H, --ping-header N    bytes of header in each ping record (default 0)\n"
    "XTF (-s counts the samples of one side-scan pair, both sides):\n"
    "  -P, --pairs 1|2        side-scan pairs; 2 is dual frequency (default 1)\n"
    "  -u, --subbottom        a sub-bottom channel in every ping\n"
    "  -B, --bipolar          signed 16-bit samples\n"
    "  -U, --used-bits N      bits the 16-bit echoes use, 9 to 16 (default 12)\n"
    "  -N, --nav-rate HZ      navigation packets a second (default 1; 0 none)\n"
    "  -A, --attitude-rate HZ attitude packets a second (default 10; 0 none)\n"
    "  -T, --note-every SEC   seconds between note packets (default 60; 0 none)\n"
    "  -x, --padding BYTES    bytes after the last channel of every ping (default 0)\n"
    "  -R, --range-change PING:SAMPLES\n"
    "                         from ping PING on, SAMPLES samples a ping\n"
    "  -e, --extra-channels N bathymetry channel descriptions besides (default 0)\n"
    "  -m, --metres           positions in projected metres, not degrees\n"
    "  -f, --fix-at PING      positions are 0 before this ping (default 0)\n"
    "\n"
    "  -h, --help             show this text\n";

// Reads a whole decimal number into *value; false for anything else.
bool parse_int(const char *text, long long low, long long high, int *value)
{
    // The bounds must lie within int, since the cast relies on the range test before it. On
    // failure *value keeps what it held.
    char *end;
    // strtoll sets errno on overflow but doesn't clear it on success, so a value left by an
    // earlier call would look like an error.
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    // In turn: out of range for long long, no digits at all, something after the digits as in 12x,
    // and outside the caller's bounds.
    if (errno || end == text || *end || v < low || v > high)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// A decimal number (not NaN or infinite) into *value; false for anything else.
bool parse_double(const char *text, double *value)
{
    char *end;
    errno = 0;
    double v = std::strtod(text, &end);
    // strtod accepts the words inf and nan without an error, so they need a test of their own.
    // Negative numbers pass.
    if (errno || end == text || *end || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// A byte count with an optional K, M or G suffix.
bool parse_size(const char *text, long long *value)
{
    char *end;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno || end == text || v < 0)
        return false;
    // Stays 1 for a plain number and also for an unknown letter, which the test on *end below then
    // turns away.
    long long scale = 1;
    if (*end == 'K' || *end == 'k')
        scale = 1LL << 10;
    else if (*end == 'M' || *end == 'm')
        scale = 1LL << 20;
    else if (*end == 'G' || *end == 'g')
        scale = 1LL << 30;
    // Steps over a suffix that was recognised, so that nothing may follow it: 10K passes and 10KB
    // fails on the B.
    if (scale != 1)
        end++;
    // Dividing the limit avoids the overflow that multiplying first would cause. With G the
    // largest number accepted is 8589934591.
    if (*end || v > LLONG_MAX / scale)
        return false;
    *value = v * scale;
    return true;
}

// Returns the exit status for a wrong command line, so main can report and leave in one statement.
// Status 1 is used for a file that could not be written. A null arg leaves out the colon and the
// value.
int fail(const char *what, const char *arg)
{
    std::fprintf(stderr, "quorvin-mkfile: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
    std::fprintf(stderr, "Try 'quorvin-mkfile --help'.\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    // The last field makes getopt_long return the short letter, so one switch serves both
    // spellings. A new option needs a row here, its letter in the short string, a case in the
    // switch and a line in the usage text. The row of zeros ends the table and must stay last.
    static const struct option longOptions[] = {
        {"type", required_argument, nullptr, 't'},
        {"pings", required_argument, nullptr, 'n'},
        {"samples", required_argument, nullptr, 's'},
        {"size", required_argument, nullptr, 'S'},
        {"seed", required_argument, nullptr, 'r'},
        {"swath", required_argument, nullptr, 'w'},
        {"output", required_argument, nullptr, 'o'},
        {"bits", required_argument, nullptr, 'b'},
        {"channels", required_argument, nullptr, 'c'},
        {"preamble", no_argument, nullptr, 'p'},
        {"file-header", required_argument, nullptr, 'F'},
        {"ping-header", required_argument, nullptr, 'H'},
        {"pairs", required_argument, nullptr, 'P'},
        {"subbottom", no_argument, nullptr, 'u'},
        {"bipolar", no_argument, nullptr, 'B'},
        {"used-bits", required_argument, nullptr, 'U'},
        {"nav-rate", required_argument, nullptr, 'N'},
        {"attitude-rate", required_argument, nullptr, 'A'},
        {"note-every", required_argument, nullptr, 'T'},
        {"padding", required_argument, nullptr, 'x'},
        {"range-change", required_argument, nullptr, 'R'},
        {"extra-channels", required_argument, nullptr, 'e'},
        {"metres", no_argument, nullptr, 'm'},
        {"fix-at", required_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    SonarFileOptions o;
    const char *path = nullptr;
    // Negative means that -S was not given; 0 is a size a user may ask for.
    long long size = -1;
    int opt;
    // A colon after a letter says that it takes an argument, and must agree with required_argument
    // in the table.
    while ((opt = getopt_long(argc, argv, "t:n:s:S:r:w:o:b:c:pF:H:P:uBU:N:A:T:x:R:e:mf:h", longOptions, nullptr)) != -1) {
        bool ok = true;
        switch (opt) {
        case 't':
            if (!std::strcmp(optarg, "talven"))
                o.fileType = FT_TALVEN;
            else if (!std::strcmp(optarg, "qmips"))
                o.fileType = FT_QMIPS;
            else if (!std::strcmp(optarg, "raster"))
                o.fileType = FT_RASTER;
            else if (!std::strcmp(optarg, "undefined"))
                o.fileType = FT_UNDEFINED;
            else if (!std::strcmp(optarg, "xtf"))
                o.fileType = FT_XTF;
            else
                ok = false;
            break;
        case 'n': ok = parse_int(optarg, 0, INT_MAX, &o.pings); break;
        case 's': ok = parse_int(optarg, 2, INT_MAX, &o.samples); break;
        case 'S': ok = parse_size(optarg, &size); break;
        // Parsed apart from the other numbers because a seed may use the full unsigned range.
        // strtoull takes -1 and wraps it to the largest value without an error, hence the test for
        // a leading minus.
        case 'r': {
            char *end;
            errno = 0;
            o.seed = std::strtoull(optarg, &end, 10);
            ok = !errno && end != optarg && !*end && optarg[0] != '-';
            break;
        }
        case 'w': ok = parse_int(optarg, 1, INT_MAX, &o.swathWidth); break;
        case 'o': path = optarg; break;
        // Checks no more than that it is a non-negative number. Whether it suits the file type
        // can't be decided yet, as -t may still follow.
        case 'b': ok = parse_int(optarg, 0, INT_MAX, &o.bitsPerPixel); break;
        case 'c': ok = parse_int(optarg, 0, INT_MAX, &o.channels); break;
        case 'p': o.preamble = true; break;
        case 'F': ok = parse_int(optarg, 0, INT_MAX, &o.fileHeaderSize); break;
        case 'H': ok = parse_int(optarg, 0, INT_MAX, &o.headsize); break;
        case 'P': ok = parse_int(optarg, 0, INT_MAX, &o.xtfPairs); break;
        case 'u': o.xtfSubbottom = true; break;
        case 'B': o.xtfBipolar = true; break;
        case 'U': ok = parse_int(optarg, 0, INT_MAX, &o.xtfSampleBits); break;
        case 'N': ok = parse_double(optarg, &o.xtfNavRate); break;
        case 'A': ok = parse_double(optarg, &o.xtfAttitudeRate); break;
        case 'T': ok = parse_double(optarg, &o.xtfNoteEvery); break;
        case 'x': ok = parse_int(optarg, 0, INT_MAX, &o.xtfPadding); break;
        // Takes PING:SAMPLES apart at the first colon: 500:2048 sets the change at ping 500 and
        // 2048 samples from there on. A missing colon stops the chain before substr is used, and
        // an empty half fails in parse_int for want of digits.
        case 'R': {
            std::string v = optarg;
            size_t colon = v.find(':');
            ok = colon != std::string::npos &&
                 parse_int(v.substr(0, colon).c_str(), 0, INT_MAX, &o.xtfRangeChangeAt) &&
                 parse_int(v.substr(colon + 1).c_str(), 2, INT_MAX, &o.xtfSamplesAfter);
            break;
        }
        case 'e': ok = parse_int(optarg, 0, INT_MAX, &o.xtfExtraChannels); break;
        case 'm': o.xtfDegrees = false; break;
        case 'f': ok = parse_int(optarg, 0, INT_MAX, &o.xtfFixAt); break;
        case 'h': std::fputs(USAGE, stdout); return 0;
        // Also reached when an option lacks its argument; getopt_long has already printed its own
        // message by then.
        default: return fail("unknown option", nullptr);
        }
        // The flags without an argument leave ok true, so optarg is set whenever this fails.
        if (!ok)
            return fail("bad value", optarg);
    }
    if (optind < argc)
        return fail("unexpected argument", argv[optind]);
    if (!path)
        return fail("no output file given (-o FILE)", nullptr);
    // The options are judged together after the loop, since they may come in any order, and before
    // the size arithmetic below uses them.
    std::string why = sonar_options_error(o);
    if (!why.empty())
        return fail(why.c_str(), nullptr);
    // A size replaces the ping count whatever the order of -S and -n. XTF needs its own count
    // because other packets lie between the pings, so dividing by the record size would give too
    // many.
    if (size >= 0 && o.fileType == FT_XTF) {
        o.pings = xtf_pings_within(o, size);
    } else if (size >= 0) {
        // The division drops a part record: with no file header and records of 1280 bytes, 1M
        // gives 1048576 / 1280 = 819 pings. A size smaller than the file header ends up as 0
        // pings, and a huge one is held to what the int field can store.
        long long pings = (size - sonar_file_header_size(o)) / sonar_record_size(o);
        o.pings = pings < 0 ? 0 : pings > INT_MAX ? INT_MAX : static_cast<int>(pings);
    }
    std::string error;
    if (write_sonar_file(path, o, &error) != 0) {
        std::fprintf(stderr, "quorvin-mkfile: %s\n", error.c_str());
        return 1;
    }
    // The figures are worked out from the options, not read back from the file, so they rely on
    // the size functions agreeing with the writer.
    if (o.fileType == FT_XTF)
        std::printf("%s: %d pings of %d bytes among other packets after a %d-byte file header, "
                    "%lld bytes\n", path, o.pings, sonar_record_size(o),
                    sonar_file_header_size(o), sonar_file_size(o));
    else
        std::printf("%s: %d pings of %d bytes after a %d-byte file header, %lld bytes\n", path,
                    o.pings, sonar_record_size(o), sonar_file_header_size(o), sonar_file_size(o));
    return 0;
}
