// Equalization and stretch on arbitrary files, record sizes, screens and
// zoom rectangles, and the grey-ramp flip on arbitrary colour tables.
//
// Input: 32 bytes of parameters, then the file.
//   0      bits 0-1: file type (TALVEN, QMIPS, RASTER, undefined); bit 2:
//          16-bit samples; bits 3-4: zoom magnification - 1; bit 5: record
//          sizes as typed (else the samples fit in the record); bit 6: the
//          screen's byte count as given (else at most 40 rows' worth)
//   1-2    samples per ping - 1 (modulo 4096)
//   3-4    per-ping header bytes (modulo 1024)
//   5-6    record bytes: past header and samples (modulo 256), or as typed
//          (1 + value modulo 16384)
//   7-8    file header bytes (modulo 4096)
//   9, 10  port and starboard bit shifts (modulo 17)
//   11-12  the screen's first ping (modulo 256)
//   13-16  bytes the screen reader read (int32, from which the rows)
//   17-18  zoom: first sample within a ping (int16 / 8)
//   19-20  zoom: first ping (modulo 256)
//   21     zoom: samples across - 1 (modulo 128); 22: pings down - 1
//          (modulo 32)
//   23     weight of each entry counted on its own (1 to 256)
//   24, 25 rows read in a first part, main and zoom (the rest after)
//   26, 27 a pixel value and a cut level for two_pt_stretch; 28 the other
//   29-30  red intensity of the colour table's cell 255
//   31     unused
//
// Checked: the entries of the screen and of the zoom picture against the
// file's bytes read here one sample at a time (only samples wholly in the
// file, no entries outside the ping's samples); the histograms against
// counts made here; the equalization table against the value-weighted
// cumulative fraction worked out in whole numbers, in range 192..255 and
// never decreasing; that writing the table back changes only the pixels
// with a sample behind them; the stretch's cut levels against the same
// fractions, its table in range and never decreasing; the flip leaves the
// low cells alone and gives levels 0..255.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/screen.h"
#include "enhance/contrast.h"
#include "fuzz/fuzz_input.h"
#include "harness/guarded_io.h"
#include "shell/quorvin.h"

namespace {

constexpr size_t kParameters = 32;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "contrast fuzz: %s\n", what);
        std::abort();
    }
}

struct Case {
    SurveyLayout s{};
    GreySettings show{};
    int bps = 1;
    long long topPing = 0;
    long long inbytes = 0;
    ZoomRect zoom{};
    int magnify = 1;
    long long weight = 1;
    int mainSplit = 0, zoomSplit = 0;
    int stretchValue = 0, cutA = 0, cutB = 0;
    unsigned short topRed = 0;
    const uint8_t *file = nullptr;
    size_t fileBytes = 0;
};

Case case_of(const uint8_t *data, size_t size)
{
    static const int kTypes[] = {FT_TALVEN, FT_QMIPS, FT_RASTER, FT_UNDEFINED};
    FuzzInput in(data, size);
    Case c;
    uint8_t flags = in.u8();
    c.s.fileType = kTypes[flags & 3];
    c.bps = (flags & 4) ? 2 : 1;
    c.s.bitsPerPixel = 8 * c.bps;
    c.magnify = 1 + ((flags >> 3) & 3);
    c.s.datasize = 1 + in.u16() % 4096;
    c.s.headsize = in.u16() % 1024;
    int scan = in.u16();
    c.s.scansize = (flags & 0x20) ? 1 + scan % 16384
                                  : c.s.headsize + c.s.datasize * c.bps + scan % 256;
    c.s.fileHeaderSize = in.u16() % 4096;
    c.show.portBitShift = in.u8() % 17;
    c.show.stbdBitShift = in.u8() % 17;
    c.topPing = in.u16() % 256;
    c.inbytes = in.i32();
    if (!(flags & 0x40))
        c.inbytes %= 40LL * c.s.scansize * reducer_for(c.s.datasize) + 1;
    c.zoom.x0 = (int16_t)in.u16() / 8;
    c.zoom.firstPing = in.u16() % 256;
    c.zoom.width = 1 + in.u8() % 128;
    c.zoom.height = 1 + in.u8() % 32;
    c.weight = 1 + in.u8();
    c.mainSplit = in.u8() * 2;
    c.zoomSplit = in.u8() % 32;
    c.stretchValue = in.u8();
    c.cutA = in.u8();
    c.cutB = in.u8();
    c.topRed = in.u16();
    in.skip_to(kParameters);
    c.file = in.rest();
    c.fileBytes = in.rest_size();
    return c;
}

// RASTER and QMIPS records begin with their samples.
long long samples_at(const Case &c)
{
    return c.s.fileType == FT_RASTER || c.s.fileType == FT_QMIPS ? 0 : c.s.headsize;
}

// The bytes of sample x of ping n when they lie wholly in the file.
bool sample(const Case &c, long long n, long long x, uint8_t b[2])
{
    long long at = c.s.fileHeaderSize + n * c.s.scansize + samples_at(c) + x * c.bps;
    if (x < 0 || x >= c.s.datasize || at < 0 || at + c.bps > (long long)c.fileBytes)
        return false;
    b[0] = c.file[at];
    b[1] = c.bps == 2 ? c.file[at + 1] : 0;
    return true;
}

// Counts per value of the entries of a grid's sample columns, and the
// value-weighted sum, in whole numbers.
struct Counts {
    long long n[256] = {};
    long long sum = 0;  // of value x count, zeros left out
};

FUZZ_CHECKS Counts counts_of(const EqualizeGrid &g, long long weight)
{
    Counts k;
    for (int y = 0; y < g.height; y++)
        for (int x = g.colBegin; x < g.colEnd[(size_t)y]; x++) {
            uint8_t v = g.entries[(size_t)y * g.width + x];
            if (v == 0)
                continue;
            k.n[v] += weight;
            k.sum += v * weight;
        }
    return k;
}

FUZZ_CHECKS void check_histogram(const ValueHistogram &h, const Counts &k)
{
    check(h.dist[0] == 0, "entries 0 counted");
    for (int v = 1; v < 256; v++)
        check(h.dist[v] == k.n[v], "histogram count differs from the entries");
    check(h.pixel_sum == (double)k.sum, "value-weighted sum differs from the entries");
}

// The equalization table against the cumulative fraction of value x count,
// rounded half up, worked out in whole numbers.
FUZZ_CHECKS void check_equalize_table(const Counts &k, const unsigned char table[256])
{
    check(table[0] == 192, "value 0 is not the darkest grey");
    long long cumulative = 0;
    for (int v = 0; v < 256; v++) {
        check(table[v] >= 192, "equalized level below the ramp");
        if (v > 0)
            check(table[v] >= table[v - 1], "equalization table decreases");
        if (k.sum == 0) {
            check(table[v] == 192, "nothing counted, yet a level above the darkest");
            continue;
        }
        cumulative += v * k.n[v];
        // 192 + floor(cumulative / sum x 63 + 1/2), exactly.
        long long twice = 2 * 63 * cumulative + k.sum;
        long long level = 192 + twice / (2 * k.sum);
        bool onTheEdge = twice % (2 * k.sum) == 0;
        int got = table[v];
        check(got == std::min(255LL, level) || (onTheEdge && got == level - 1),
              "equalized level differs from the cumulative fraction");
    }
}

// Stretch cut levels against the value-weighted fractions of the grey
// cells, worked out in whole numbers (an input with a level exactly on a
// threshold is not judged).
FUZZ_CHECKS void check_stretch(const unsigned char *pixels, long long count, const ValueHistogram &h)
{
    long long n[256] = {};
    long long sum = 0;
    for (long long k = 0; k < count; k++) {
        n[pixels[k]]++;
        sum += pixels[k];
    }
    for (int v = 0; v < 256; v++)
        check(h.dist[v] == (v >= 192 ? n[v] : 0), "stretch histogram count");
    check(h.pixel_sum == (double)sum, "stretch sum of pixel values");

    StretchCuts cuts = stretch_cuts(h);
    int wantMin = -1, wantMax = -1;
    bool edge = false;
    long long cumulative = 0;
    for (int i = 192; i < 256 && sum > 0; i++) {
        cumulative += i * n[i];
        if (n[i] == 0)
            continue;
        edge |= cumulative * 10 == sum || cumulative * 10 == 9 * sum;
        if (wantMin < 0 && cumulative * 10 > sum)
            wantMin = i;
        if (wantMin >= 0 && wantMax < 0 && cumulative * 10 > 9 * sum)
            wantMax = i;
    }
    if (!edge) {
        check(cuts.found == (wantMin >= 0 && wantMax >= 0), "stretch cuts found or not");
        if (cuts.found)
            check(cuts.min_pixel == wantMin && cuts.max_pixel == wantMax, "stretch cut levels");
    }
    unsigned char table[256];
    stretch_table(cuts, table);
    for (int v = 0; v < 256; v++) {
        if (!cuts.found) {
            check(table[v] == v, "no cuts, yet the stretch changes a value");
            continue;
        }
        check(cuts.min_pixel >= 192 && cuts.min_pixel <= cuts.max_pixel && cuts.max_pixel <= 255,
              "stretch cut levels out of order");
        check(table[v] >= 192, "stretched level below the ramp");
        if (v > 0)
            check(table[v] >= table[v - 1], "stretch table decreases");
        if (v <= cuts.min_pixel)
            check(table[v] == 192, "at or below the lower cut, not the darkest grey");
        else if (v >= cuts.max_pixel)
            check(table[v] == 255, "at or above the upper cut, not the brightest grey");
    }
    std::vector<unsigned char> stretched(pixels, pixels + count);
    apply_table(stretched.data(), count, table);
    for (long long k = 0; k < count; k++)
        check(stretched[(size_t)k] == table[pixels[k]], "table applied wrongly");
}

// A picture of the input's bytes, repeated, in `p`.
void fill_picture(const Case &c, std::vector<unsigned char> &p, size_t bytes)
{
    p.resize(bytes);
    for (size_t k = 0; k < bytes && c.fileBytes == 0; k++)
        p[k] = (unsigned char)(k * 7);
    for (size_t k = 0; k < bytes && c.fileBytes > 0; k += c.fileBytes)
        std::memcpy(&p[k], c.file, std::min(c.fileBytes, bytes - k));
}

FUZZ_CHECKS void check_main(int fd, const Case &c)
{
    const int reducer = reducer_for(c.s.datasize);
    const int pad = data_pad(c.s.datasize, reducer);
    const int rows = main_data_rows(c.inbytes, c.s.scansize, reducer);
    check(rows >= 0 && rows <= 512, "rows with data out of the screen");
    EqualizeGrid g = main_equalize_grid(c.s, rows);
    check(g.width == 512 - 2 * pad && g.height == rows && g.colBegin == 0, "main grid size");
    check(g.entries.size() == (size_t)g.width * g.height && g.colEnd.size() == (size_t)g.height,
          "main grid buffers");
    const int split = std::min(c.mainSplit, rows);
    read_main_entries(fd, c.s, c.show, c.topPing, g, 0, split);
    read_main_entries(fd, c.s, c.show, c.topPing, g, split, rows);

    const bool readable = c.bps == 1 || c.s.fileType == FT_QMIPS;
    const int columns = readable ? std::min(g.width, (c.s.datasize + reducer - 1) / reducer) : 0;
    for (int y = 0; y < rows; y++) {
        const long long ping = c.topPing + (long long)y * reducer;
        int end = 0;
        for (int x = 0; x < g.width; x++) {
            uint8_t b[2];
            bool has = x < columns && sample(c, ping, (long long)x * reducer, b);
            uint8_t want = 0;
            if (has) {
                check(end == x, "main entries with a gap");
                end = x + 1;
                want = b[0];
                if (c.bps == 2) {
                    int shift = pad + x < 256 ? c.show.stbdBitShift : c.show.portBitShift;
                    want = (uint8_t)(((unsigned)(b[0] | b[1] << 8) & 0x7FFFu) >> shift);
                }
            }
            check(g.entries[(size_t)y * g.width + x] == want,
                  has ? "main entry differs from the file" : "main entry without a sample");
        }
        check(g.colEnd[(size_t)y] == end, "main row's sample columns");
    }

    ValueHistogram h;
    histogram_clear(h);
    histogram_add_grid(h, g, 0, rows, 1);
    Counts k = counts_of(g, 1);
    check_histogram(h, k);
    unsigned char table[256];
    equalize_table(h, table);
    check_equalize_table(k, table);

    // Written back into the screen: the band's sample pixels only.
    // Kept from input to input: a fresh quarter megabyte each time would
    // cost more than the work looked at.
    static std::vector<unsigned char> before, screen;
    fill_picture(c, before, 512 * 512);
    screen = before;
    apply_grid(g, table, screen.data(), 512, pad, 1, 0, rows);
    check(std::memcmp(screen.data() + (size_t)rows * 512, before.data() + (size_t)rows * 512,
                      (size_t)(512 - rows) * 512) == 0,
          "pixel of a row without data changed");
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < 512; x++) {
            size_t at = (size_t)y * 512 + x;
            int column = x - pad;
            bool sampled = column >= 0 && column < g.colEnd[(size_t)y];
            check(screen[at] == (sampled ? table[g.entries[(size_t)y * g.width + column]]
                                         : before[at]),
                  sampled ? "equalized pixel is not the table's level"
                          : "pixel without a sample changed");
        }

    // The stretch of the rows with data, band columns included.
    ValueHistogram s;
    histogram_clear(s);
    histogram_add_pixels(s, screen.data(), rows * 512);
    check_stretch(screen.data(), (long long)rows * 512, s);
}

FUZZ_CHECKS void check_zoom(int fd, const Case &c)
{
    const ZoomRect &r = c.zoom;
    const int m = c.magnify;
    EqualizeGrid g = zoom_equalize_grid(c.s, r);
    check(g.width == r.width && g.height == r.height, "zoom grid size");
    check(g.entries.size() == (size_t)g.width * g.height && g.colEnd.size() == (size_t)g.height,
          "zoom grid buffers");
    const size_t pictureWidth = (size_t)g.width * m;
    std::vector<unsigned char> before;
    fill_picture(c, before, pictureWidth * g.height * m);
    const bool qmips = c.s.fileType == FT_QMIPS;
    const int split = std::min(c.zoomSplit, g.height);
    read_zoom_entries(fd, c.s, r, before.data(), m, g, 0, split);
    read_zoom_entries(fd, c.s, r, before.data(), m, g, split, g.height);

    const bool readable = qmips || c.bps == 1;
    for (int y = 0; y < g.height; y++) {
        int begin = -1, end = -1;
        for (int x = 0; x < g.width; x++) {
            uint8_t b[2];
            bool has = readable && sample(c, r.firstPing + y, (long long)r.x0 + x, b);
            uint8_t want = 0;
            if (has) {
                check(end < 0 || end == x, "zoom entries with a gap");
                if (begin < 0)
                    begin = x;
                end = x + 1;
                want = qmips ? before[(size_t)y * m * pictureWidth + (size_t)x * m] : b[0];
            }
            check(g.entries[(size_t)y * g.width + x] == want,
                  has ? "zoom entry differs from its source" : "zoom entry without a sample");
        }
        if (begin >= 0)
            check(g.colBegin == begin && g.colEnd[(size_t)y] == end, "zoom row's sample columns");
        else
            check(g.colEnd[(size_t)y] <= g.colBegin, "zoom row without samples has columns");
    }

    const long long weight = (long long)m * m;
    ValueHistogram h;
    histogram_clear(h);
    histogram_add_grid(h, g, 0, g.height, weight);
    Counts k = counts_of(g, weight);
    check_histogram(h, k);
    unsigned char table[256];
    equalize_table(h, table);
    check_equalize_table(k, table);

    std::vector<unsigned char> picture = before;
    apply_grid(g, table, picture.data(), (int)pictureWidth, 0, m, 0, g.height);
    for (size_t row = 0; row < (size_t)g.height * m; row++)
        for (size_t col = 0; col < pictureWidth; col++) {
            size_t y = row / m, x = col / m;
            bool sampled = (int)x >= g.colBegin && (int)x < g.colEnd[y];
            size_t at = row * pictureWidth + col;
            check(picture[at] == (sampled ? table[g.entries[y * g.width + x]] : before[at]),
                  sampled ? "equalized zoom pixel is not the table's level"
                          : "zoom pixel without a sample changed");
        }
}

// Entries taken as they come, each standing for `weight` pixels.
void check_entries(const Case &c)
{
    ValueHistogram h;
    histogram_clear(h);
    int count = (int)c.fileBytes;
    histogram_add_entries(h, c.file, count, c.weight);
    EqualizeGrid g;
    g.width = count;
    g.height = count > 0 ? 1 : 0;
    g.colEnd.assign((size_t)g.height, count);
    g.entries.assign(c.file, c.file + count);
    Counts k = counts_of(g, c.weight);
    check_histogram(h, k);
    unsigned char table[256];
    equalize_table(h, table);
    check_equalize_table(k, table);
}

FUZZ_CHECKS void check_flip(const Case &c)
{
    XColor gray[256];
    for (int cell = 0; cell < 256; cell++) {
        size_t at = c.fileBytes ? (size_t)cell % c.fileBytes : 0;
        unsigned short v = c.fileBytes ? (unsigned short)(c.file[at] * 257) : (unsigned short)cell;
        gray[cell] = XColor{};
        gray[cell].pixel = (unsigned long)cell;
        gray[cell].red = gray[cell].green = gray[cell].blue = v;
        gray[cell].flags = (char)(cell & 7);
    }
    gray[255].red = c.topRed;
    XColor before[256];
    std::memcpy(before, gray, sizeof gray);
    flip_grey_ramp(gray);
    check(std::memcmp(before, gray, 192 * sizeof(XColor)) == 0, "flip changed a low cell");
    for (int cell = 192; cell < 256; cell++) {
        const XColor &x = gray[cell];
        check(x.pixel == (unsigned long)cell && x.red == x.green && x.green == x.blue &&
                  x.red % 257 == 0 && x.flags == (DoRed | DoGreen | DoBlue),
              "flipped cell is not a grey level");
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
    Case c = case_of(data, size);

    int level = two_pt_stretch(c.stretchValue, std::min(c.cutA, c.cutB), std::max(c.cutA, c.cutB));
    check(level >= 192 && level <= 255, "stretched level out of the ramp");
    check_entries(c);
    check_flip(c);

    int fd = file_of_bytes(c.file, c.fileBytes);
    if (fd < 0)
        return 0;
    const off_t position = 3;
    lseek(fd, position, SEEK_SET);
    check_main(fd, c);
    check_zoom(fd, c);
    check(lseek(fd, 0, SEEK_CUR) == position, "the file position moved");
    close(fd);
    return 0;
}
