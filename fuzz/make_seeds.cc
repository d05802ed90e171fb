// quorvin-fuzz-seeds: writes the seed corpus of every fuzz target, made of
// real files from the sonar file writer, into OUTDIR/<target>/.
//
// usage: quorvin-fuzz-seeds OUTDIR
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mkfile/sonarwriter.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string outdir;
bool failed = false;

Bytes file_of(const SonarFileOptions &o)
{
    std::string path = outdir + "/.writing";
    std::string error;
    if (write_sonar_file(path.c_str(), o, &error) != 0) {
        std::fprintf(stderr, "quorvin-fuzz-seeds: %s\n", error.c_str());
        failed = true;
        return {};
    }
    Bytes bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        unsigned char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    return bytes;
}

void put(const std::string &target, const std::string &name, const Bytes &bytes)
{
    std::string dir = outdir + "/" + target;
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "quorvin-fuzz-seeds: cannot write %s\n", path.c_str());
        failed = true;
    }
    if (f)
        std::fclose(f);
}

void le(Bytes &b, uint32_t v, int width)
{
    for (int k = 0; k < width; k++)
        b.push_back((unsigned char)(v >> (8 * k)));
}

void le64(Bytes &b, double d)
{
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    for (int k = 0; k < 8; k++)
        b.push_back((unsigned char)(v >> (8 * k)));
}

Bytes joined(Bytes params, size_t size, const Bytes &file)
{
    params.resize(size, 0);
    params.insert(params.end(), file.begin(), file.end());
    return params;
}

// The sample files.
SonarFileOptions talven(int samples, int pings)
{
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = samples;
    o.pings = pings;
    o.seed = 3;
    return o;
}

SonarFileOptions bad_record_size(SonarFileOptions o)
{
    o.editTalvenHeader = [](int ping, long_pos_buf *h) {
        if (ping == 0)
            h->sdatasize = 1000;
    };
    return o;
}

SonarFileOptions qmips(int samples, int pings, int bits, int channels, bool preamble)
{
    SonarFileOptions o;
    o.fileType = FT_QMIPS;
    o.samples = samples;
    o.pings = pings;
    o.bitsPerPixel = bits;
    o.channels = channels;
    o.preamble = preamble;
    return o;
}

SonarFileOptions raster(int width, int rows)
{
    SonarFileOptions o;
    o.fileType = FT_RASTER;
    o.samples = width;
    o.pings = rows;
    return o;
}

SonarFileOptions undefined(int fileHeader, int headsize, int samples, int pings)
{
    SonarFileOptions o;
    o.fileType = FT_UNDEFINED;
    o.fileHeaderSize = fileHeader;
    o.headsize = headsize;
    o.samples = samples;
    o.pings = pings;
    return o;
}

// A RASTER file of 80 rows of 1023 pixels: 81920 bytes, ending on a page.
Bytes odd_raster()
{
    Bytes b = file_of(raster(1024, 80));
    if (b.size() < 80)
        return b;
    uint32_t width = 1023;
    std::memcpy(&b[8], &width, 4);
    b.resize(80 + 80 * 1023);
    return b;
}

// A file of one 4096-byte record, read with typed sizes 4096 / 3073 / 0.
Bytes one_page()
{
    Bytes b = file_of(undefined(0, 0, 4096, 1));
    return b;
}

// Parameters of the screen target.
Bytes screen_params(int type, int screens, int ping, int scan, int head, int file)
{
    Bytes p;
    p.push_back((unsigned char)type);
    p.push_back((unsigned char)(screens - 1));
    le(p, (uint32_t)ping, 2);
    p.push_back(4);
    p.push_back(4);
    p.push_back(1);
    p.push_back(0);
    le(p, (uint32_t)scan, 4);
    le(p, (uint32_t)head, 4);
    le(p, (uint32_t)file, 4);
    return p;
}

// Parameters of the flow target: the first type, scan-size answers,
// swath answers and actions.
struct ScanTyped {
    bool cancel;
    int scan, head, file;
};
struct Act {
    int op;
    int arg;
};
enum { READ, GOTO_START, GOTO_PING, FILE_TYPE, TRACE_ON, TRACE_OFF, BIT_SHIFT, TELEMETRY };

Bytes flow_params(int type, std::vector<ScanTyped> scans, std::vector<int> swaths,
                  std::vector<Act> acts)
{
    Bytes p;
    p.push_back((unsigned char)type);
    p.push_back((unsigned char)(int8_t)-123);
    le(p, 0, 2);
    scans.resize(3, ScanTyped{true, 0, 0, 0});
    for (const ScanTyped &s : scans) {
        p.push_back(s.cancel ? 1 : 0);
        le(p, (uint32_t)s.scan, 4);
        le(p, (uint32_t)s.head, 4);
        le(p, (uint32_t)s.file, 4);
    }
    swaths.resize(2, -1);
    for (int w : swaths) {
        p.push_back(w < 0 ? 1 : 0);
        le(p, (uint32_t)(w < 0 ? 0 : w), 4);
    }
    acts.resize(16, Act{TRACE_OFF, 0});
    for (const Act &a : acts) {
        p.push_back((unsigned char)a.op);
        le(p, (uint32_t)a.arg, 4);
    }
    return p;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvin-fuzz-seeds OUTDIR\n");
        return 2;
    }
    outdir = argv[1];
    if (mkdir(outdir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(outdir.c_str());
        return 1;
    }

    const Bytes talvenFile = file_of(talven(512, 24));
    const Bytes talvenWide = file_of(talven(1024, 12));
    const Bytes talvenBad = file_of(bad_record_size(talven(1024, 12)));
    const Bytes qmips8 = file_of(qmips(512, 10, 8, 2, false));
    const Bytes qmips16 = file_of(qmips(256, 10, 16, 4, true));
    const Bytes rasterFile = file_of(raster(300, 12));
    const Bytes undefinedFile = file_of(undefined(512, 100, 1000, 6));
    const Bytes oddRaster = odd_raster();
    const Bytes onePage = one_page();

    // Header probing: the files as they are.
    put("probe", "talven", talvenFile);
    put("probe", "talven-bad-record-size", talvenBad);
    put("probe", "qmips-8bit", qmips8);
    put("probe", "qmips-16bit-4ch-preamble", qmips16);
    put("probe", "raster", rasterFile);
    put("probe", "raster-1023", Bytes(oddRaster.begin(), oddRaster.begin() + 4096));
    put("probe", "undefined", undefinedFile);

    // The screen reader: type 0 TALVEN, 1 QMIPS, 2 RASTER, 3 undefined.
    put("screen", "talven", joined(screen_params(0, 2, 0, 0, 0, 0), 24, talvenFile));
    put("screen", "talven-1024", joined(screen_params(0, 1, 3, 0, 0, 0), 24, talvenWide));
    put("screen", "talven-typed", joined(screen_params(0, 1, 0, 1280, 256, 0), 24, talvenBad));
    put("screen", "qmips-8bit", joined(screen_params(1, 1, 0, 0, 0, 0), 24, qmips8));
    put("screen", "qmips-16bit-4ch", joined(screen_params(1, 2, 2, 0, 0, 0), 24, qmips16));
    put("screen", "raster", joined(screen_params(2, 1, 0, 0, 0, 0), 24, rasterFile));
    put("screen", "raster-1023-page-end", joined(screen_params(2, 1, 1, 0, 0, 0), 24, oddRaster));
    put("screen", "undefined", joined(screen_params(3, 1, 0, 1100, 100, 512), 24, undefinedFile));
    put("screen", "undefined-4096-3073", joined(screen_params(3, 1, 0, 4096, 3073, 0), 24, onePage));

    // The reading flow.
    put("flow", "talven-read-trace-telemetry",
        joined(flow_params(0, {}, {},
                           {{READ, 0}, {TRACE_ON, 1}, {TELEMETRY, (40 << 16) | 300},
                            {GOTO_PING, 5}, {READ, 0}, {TRACE_ON, 0}, {GOTO_START, 0},
                            {READ, 0}, {TELEMETRY, (3 << 16) | 100}}),
               136, talvenFile));
    put("flow", "talven-typed-then-refused",
        joined(flow_params(0, {{false, 1280, 256, 0}, {false, INT_MIN, 0, 0}}, {150},
                           {{READ, 0}, {GOTO_START, 0}, {READ, 0}, {TRACE_ON, 1},
                            {TELEMETRY, (2 << 16) | 20}}),
               136, talvenBad));
    put("flow", "qmips-16bit-shifts",
        joined(flow_params(1, {}, {}, {{READ, 0}, {BIT_SHIFT, (3 << 8) | 12}, {READ, 0}}), 136,
               qmips16));
    put("flow", "raster-1023-goto-ping",
        joined(flow_params(2, {}, {}, {{READ, 0}, {GOTO_PING, 1}, {READ, 0}, {FILE_TYPE, 3},
                                       {GOTO_START, 0}, {READ, 0}}),
               136, oddRaster));
    put("flow", "undefined-4096-3073",
        joined(flow_params(3, {{false, 4096, 3073, 0}}, {}, {{READ, 0}, {GOTO_START, 0}, {READ, 0}}),
               136, onePage));

    // Time and map conversions: a date, times, a UTM position and a header.
    long_pos_buf h;
    sonar_talven_header(talven(512, 1), 0, &h);
    Bytes header(sizeof h);
    talven_to_bytes(&h, header.data());
    struct TimeSeed {
        const char *name;
        int16_t date[6];
        double sd, duration, clon, east, north;
        char hemisphere;
    } const times[] = {
        {"leap-day", {1996, 2, 29, 23, 59, 59}, 2450183.25, 1.5, -123.0, 500000, 4000000, 'n'},
        {"day-zero", {1996, 1, 0, 0, 0, 0}, 2450083.9999965, -0.5, 3.0, 600000, 4000000, 's'},
        {"year-zero", {0, 3, 1, 12, 0, 0}, -1e300, 1e300, 183.0, 166000, 0, 'S'},
    };
    for (const TimeSeed &t : times) {
        Bytes b;
        for (int16_t f : t.date)
            le(b, (uint16_t)f, 2);
        le64(b, t.sd);
        le64(b, t.duration);
        le64(b, t.clon);
        le64(b, t.east);
        le64(b, t.north);
        b.push_back((unsigned char)t.hemisphere);
        le(b, 0, 4);
        le(b, 300, 2);
        b.push_back(223);
        le64(b, 0.39);
        b.insert(b.end(), header.begin(), header.end());
        put("timelib", t.name, b);
    }
    return failed ? 1 : 0;
}
