// Image saving on arbitrary files, record sizes and rectangles: the raster
// of the zoom rectangle (plain or magnified) and of the main screen's pings,
// written to a second file. Parameters as in fuzz/zoom_case.h; the main
// raster takes the pings of the rectangle's rows from top_ping on.
//
// A saved raster must be exactly the dimensions it reports, and hold the
// sonar file's own bytes: those of each sample wholly in the file, 0 for
// band columns, samples past the end and pings past the end; a magnified
// zoom repeats each sample's bytes magnify times across and each row
// magnify times down. With the sonar file unreadable the save stops at the
// first row that needs its bytes, having written only the rows before it;
// with the output unwritable it stops at once. The sonar file's position
// never moves.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/zoom_case.h"
#include "harness/guarded_io.h"
#include "zoom/zoomdata.h"

namespace {

// The largest raster written, in bytes: many steps of small rectangles,
// and each input stays fast.
constexpr long long kMostSaved = 1 << 19;

// All the bytes of the file open on fd, in a buffer kept from input to
// input (a fresh one of a few hundred kilobytes would cost more than the
// save looked at).
const std::vector<unsigned char> &bytes_of(int fd)
{
    static std::vector<unsigned char> out;
    read_whole_file(fd, out);
    return out;
}

// An empty output file, open for writing (or, to make every write fail,
// for reading only); *reader is a descriptor that reads it back.
int output_file(bool writable, int *reader)
{
    *reader = file_of_bytes(nullptr, 0);
    if (*reader < 0)
        return -1;
    return reopened(*reader, writable ? O_WRONLY : O_RDONLY);
}

FUZZ_CHECKS void check_zoom_raster(int sonar, const ZoomCase &c, const ZoomGeometry &g, int m)
{
    int reader;
    int out = output_file(!c.failWrites, &reader);
    if (out < 0)
        return;
    SavedRaster r = save_zoom_raster(sonar, c.src, g, m, out);
    const std::vector<unsigned char> &saved = bytes_of(reader);
    close(out);
    close(reader);

    const long long rowBytes = (long long)g.width * c.bps * m;
    zoom_check(r.width == rowBytes && r.height == (long long)g.height * m,
               "zoom raster dimensions");
    // The rows the reads reach: a row whose samples lie in the file needs a
    // read; the save of an unreadable file stops there.
    int rows = g.height;
    if (c.failReads) {
        for (int i = 0; i < g.height; i++) {
            long long first = std::max<long long>(g.x0, 0);
            long long last = std::min<long long>((long long)g.x0 + g.width, c.src.datasize);
            long long at = c.src.fileHeaderSize + (g.firstPing + i) * c.src.scansize +
                           c.src.headsize + first * c.bps;
            if (first < last && at < (long long)c.fileBytes) {
                rows = i;
                break;
            }
        }
    }
    // Each row is read, then written: with both failing, whichever comes
    // first ends the save.
    const bool writeFails = c.failWrites && rows > 0;
    zoom_check(r.readFailed == (rows < g.height && !writeFails),
               "a failed read of the sonar file");
    zoom_check(r.writeFailed == writeFails, "a failed write of the output");
    if (c.failWrites) {
        zoom_check(saved.empty(), "bytes in an output that could not be written");
        return;
    }
    zoom_check((long long)saved.size() == rowBytes * rows * m, "zoom raster size");
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < g.width; j++) {
            uint8_t b[2] = {0, 0};
            sample_bytes_at(c, g.firstPing + i, (long long)g.x0 + j, b);
            for (int dy = 0; dy < m; dy++)
                for (int dx = 0; dx < m; dx++)
                    for (int k = 0; k < c.bps; k++)
                        zoom_check(saved[(size_t)(((long long)i * m + dy) * rowBytes +
                                                  ((long long)j * m + dx) * c.bps + k)] == b[k],
                                   "zoom raster byte differs from the sonar file");
        }
    }
}

FUZZ_CHECKS void check_main_raster(int sonar, const ZoomCase &c, int pings)
{
    int reader;
    int out = output_file(!c.failWrites, &reader);
    if (out < 0)
        return;
    const long long firstPing = c.top_ping;
    SavedRaster r = save_main_raster(sonar, c.src, firstPing, pings, out);
    const std::vector<unsigned char> &saved = bytes_of(reader);
    close(out);
    close(reader);

    const long long rowBytes = (long long)c.src.datasize * c.bps;
    zoom_check(r.width == rowBytes && r.height == pings, "main raster dimensions");
    const bool any = pings > 0;
    zoom_check(r.readFailed == (c.failReads && any), "a failed read of the sonar file");
    zoom_check(r.writeFailed == (c.failWrites && !c.failReads && any),
               "a failed write of the output");
    if (c.failReads || c.failWrites) {
        zoom_check(saved.empty(), "bytes written after a failure");
        return;
    }
    zoom_check((long long)saved.size() == rowBytes * pings, "main raster size");
    for (int i = 0; i < pings; i++) {
        const long long at =
            c.src.fileHeaderSize + (firstPing + i) * c.src.scansize + c.src.headsize;
        for (long long k = 0; k < rowBytes; k++) {
            uint8_t want = at + k < (long long)c.fileBytes ? c.file[at + k] : 0;
            zoom_check(saved[(size_t)(i * rowBytes + k)] == want,
                       "main raster byte differs from the sonar file");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    guard_views(ViewGuard::ExactEnd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ZoomCase c = zoom_case_of(data, size);
    ZoomGeometry g = geometry_of(c);

    int file = file_of_bytes(c.file, c.fileBytes);
    if (file < 0)
        return 0;
    // The sonar file as the save sees it: unreadable when the case says so.
    int sonar = c.failReads ? reopened(file, O_WRONLY) : file;
    if (sonar < 0) {
        close(file);
        return 0;
    }
    const off_t position = 7;
    lseek(sonar, position, SEEK_SET);

    // The zoom magnified as many steps as the case asks, within bounds.
    int m = 1;
    for (int step = 0; step < c.magnifySteps; step++)
        if ((long long)g.width * g.height * c.bps * next_magnify(m) * next_magnify(m) <= kMostSaved)
            m = next_magnify(m);
    if (g.width <= 0 || g.height <= 0) {
        int reader;
        int out = output_file(true, &reader);
        if (out >= 0) {
            SavedRaster r = save_zoom_raster(sonar, c.src, g, m, out);
            zoom_check(r.width == 0 && r.height == 0 && !r.readFailed && !r.writeFailed &&
                           bytes_of(reader).empty(),
                       "an empty rectangle saved something");
            close(out);
            close(reader);
        }
    } else {
        check_zoom_raster(sonar, c, g, m);
    }

    // The main raster: the rectangle's rows of pings, bounded in bytes.
    long long rowBytes = (long long)c.src.datasize * c.bps;
    int pings =
        (int)std::min<long long>((long long)std::max(g.height, 0) * 4, kMostSaved / rowBytes);
    check_main_raster(sonar, c, pings);

    zoom_check(lseek(sonar, 0, SEEK_CUR) == position, "the sonar file's position moved");
    if (sonar != file)
        close(sonar);
    close(file);
    return 0;
}
