// Header probing of every file type from arbitrary bytes.
//
// The input is the whole file. Each probing core gets exactly the bytes
// the viewer would have read from the start of such a file (256 for
// TALVEN, 1024 or 2048 for QMIPS, 80 for RASTER) in a block of that size,
// so any read past them is reported. What a probe accepts must also be a
// geometry the screen reader accepts, and probing the same bytes twice
// must give the same answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "display/screen.h"
#include "fuzz/fuzz_input.h"
#include "sonarfile/records.h"

namespace {

FILE *sink()
{
    static FILE *devnull = std::fopen("/dev/null", "w");
    return devnull;
}

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "probe fuzz: %s\n", what);
        std::abort();
    }
}

bool same_geometry(const FileGeometry &a, const FileGeometry &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A geometry a probe accepted must make a screen the reader can build.
void expect_readable(int fileType, const FileGeometry &g, long long fileSize)
{
    check(g.scansize > 0 && g.datasize > 0 && g.headsize >= 0 && g.fileHeaderSize >= 0,
          "accepted sizes are not positive");
    check((long long)g.fileHeaderSize + g.scansize <= fileSize,
          "accepted record lies past the end of the file");
    SurveyLayout l{};
    l.fileType = fileType;
    l.scansize = g.scansize;
    l.headsize = g.headsize;
    l.datasize = g.datasize;
    l.bitsPerPixel = g.bitsPerPixel;
    l.numImageryChannels = g.numImageryChannels;
    l.pixelsPerChannel = g.pixelsPerChannel;
    // The TALVEN header table is a separate limit with its own message.
    check(screen_layout_problem(l, 1 << 30) == nullptr,
          "the screen reader refuses a geometry probing accepted");
}

// The survey probe on the file itself must say what the byte-level probe
// says of the bytes the viewer reads.
void expect_survey_agrees(int fd, int fileType, int status, const FileGeometry &g)
{
    SurveyProbe p = probe_survey(fd, fileType, 0);
    check(p.status == status, "the survey probe's status differs from the header probe's");
    const SurveyLayout &l = p.layout;
    check(l.fileType == fileType && l.fixed_records(), "the survey probe's type");
    if (status == PROBE_OK)
        check(l.fileHeaderSize == g.fileHeaderSize && l.scansize == g.scansize &&
                  l.headsize == g.headsize && l.datasize == g.datasize &&
                  l.bitsPerPixel == g.bitsPerPixel,
              "the survey probe's layout differs from the header probe's");
    check(lseek(fd, 0, SEEK_CUR) == 0, "the survey probe moved the file");
}

using Probe = int (*)(const unsigned char *, int, long long, FileGeometry *);

int probe_twice(Probe probe, const std::vector<unsigned char> &bytes, long long size,
                FileGeometry *g)
{
    int got = (int)bytes.size();
    int status = probe(bytes.data(), got, size, g);
    FileGeometry again;
    check(probe(bytes.data(), got, size, &again) == status && same_geometry(*g, again),
          "probing the same bytes twice differs");
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const long long fileSize = (long long)size;
    auto first = [&](size_t n) {
        return exact_copy(data, (int)(size < n ? size : n));
    };

    const int fd = file_of_bytes(data, size);

    // TALVEN: the first 256-byte header, read from byte 0.
    {
        FileGeometry g;
        std::vector<unsigned char> bytes = first(TALVEN_HEADER_SIZE);
        int status = probe_twice(probe_talven, bytes, fileSize, &g);
        if (fd >= 0)
            expect_survey_agrees(fd, FT_TALVEN, status, g);
        if (status == PROBE_OK || status == PROBE_NEEDS_SWATH) {
            expect_readable(FT_TALVEN, g, fileSize);
            check((status == PROBE_OK) == talven_swath_usable(g.swath_width),
                  "swath request disagrees with the swath test");
        }
        if (bytes.size() == TALVEN_HEADER_SIZE) {
            long_pos_buf h;
            unsigned char back[TALVEN_HEADER_SIZE];
            talven_from_bytes(bytes.data(), &h);
            talven_to_bytes(&h, back);
            check(std::memcmp(back, bytes.data(), sizeof back) == 0,
                  "TALVEN header does not survive a round trip");
            clean_talven_header(&h);
        }
        // Sizes as the scan-size dialog would take them from this header.
        FieldReader r = field_reader(bytes.data(), (int)bytes.size());
        int typedScan = read_i32(&r, 84);
        int typedHead = read_i32(&r, 88);
        int typedFile = read_i32(&r, 92);
        FileGeometry typed;
        if (check_record_sizes(typedFile, typedScan, typedHead, fileSize, &typed) == PROBE_OK) {
            typed.bitsPerPixel = 8;
            expect_readable(FT_UNDEFINED, typed, fileSize);
        }
    }

    // QMIPS: one block, and the next when the first does not start the
    // header, read as the viewer reads them.
    {
        size_t want = QMIPS_HEADER_SIZE;
        if (size >= (size_t)QMIPS_HEADER_SIZE && data[0] != QMIPS_FILE_FORMAT)
            want = 2 * QMIPS_HEADER_SIZE;
        std::vector<unsigned char> bytes = first(want);
        check(is_qmips_header(bytes.data(), (int)bytes.size()) ==
                  (!bytes.empty() && bytes[0] == QMIPS_FILE_FORMAT),
              "QMIPS header test");
        FileGeometry g;
        int status = probe_twice(probe_qmips, bytes, fileSize, &g);
        if (fd >= 0)
            expect_survey_agrees(fd, FT_QMIPS, status, g);
        bool reported = format_qmips_report(sink(), bytes.data(), (int)bytes.size());
        if (status == PROBE_OK) {
            check(reported, "an accepted QMIPS header has no report");
            check(g.bitsPerPixel == 8 || g.bitsPerPixel == 16, "QMIPS sample size");
            expect_readable(FT_QMIPS, g, fileSize);
        }
    }

    // RASTER: the 80-byte image header.
    {
        std::vector<unsigned char> bytes = first(RASTER_HEADER_SIZE);
        FileGeometry g;
        int status = probe_twice(probe_raster, bytes, fileSize, &g);
        if (fd >= 0)
            expect_survey_agrees(fd, FT_RASTER, status, g);
        if (status == PROBE_OK)
            expect_readable(FT_RASTER, g, fileSize);
        if (bytes.size() == RASTER_HEADER_SIZE) {
            ImageHeader h;
            unsigned char back[RASTER_HEADER_SIZE];
            raster_from_bytes(bytes.data(), &h);
            raster_to_bytes(&h, back);
            check(std::memcmp(back, bytes.data(), sizeof back) == 0,
                  "RASTER header does not survive a round trip");
        }
    }

    if (fd >= 0)
        close(fd);
    return 0;
}
