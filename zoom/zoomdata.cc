// The zoom window's data work, without the toolkit.
#include "zoom/zoomdata.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "display/grey.h"
#include "io/exactIo.h"
#include "sonarfile/xtf.h"

namespace {

constexpr int kScreenSize = 512;
constexpr int kGreyBase = 192;

// The columns of a row that hold file samples, [begin, end). For a survey
// of pings found by walking the file, where each side lies and its polarity.
struct RowSpan {
    bool ok;
    int begin, end;
    PingSides sides;
};

// Where a row's samples lie: columns [begin, begin + want / bps) are
// samples of the ping, the rest lie in the bands; `at` is the file offset
// of column `begin`, `want` the bytes of those samples that the file holds.
struct RowPlan {
    int begin;
    long long at, want;
};

RowPlan plan_row(long long fileSize, const SurveyLayout &src, const ZoomGeometry &g, int row)
{
    const int bps = src.sample_bytes();
    RowPlan p{0, 0, 0};
    const long long ping = g.firstPing + row;
    if (src.fixed_records() ? src.scansize <= 0 : ping < 0 || ping >= src.index->pings())
        return p;
    // Samples of the ping that the rectangle covers: the rest lie in the
    // bands, outside the ping's samples.
    long long first = std::max<long long>(g.x0, 0);
    long long last = std::min<long long>((long long)g.x0 + g.width, src.samples_in(ping));
    if (first >= last)
        return p;
    p.begin = (int)(first - g.x0);
    p.at = src.samples_at(ping) + first * bps;
    p.want = (last - first) * bps;
    long long left = fileSize - p.at;
    if (left < p.want)
        p.want = left > 0 ? left : 0;
    return p;
}

// A row of a survey whose pings are found by walking the file (XTF): the
// row is the ping's first side's samples followed by its second side's,
// each read from its own place in the file. Pings the file does not hold
// show no sample.
RowSpan read_indexed_row(int fd, const SurveyLayout &src, const ZoomGeometry &g, int row,
                         unsigned char *out)
{
    const int bps = src.sample_bytes();
    const size_t rowBytes = (size_t)g.width * bps;
    std::memset(out, 0, rowBytes);
    RowSpan span{true, 0, 0, PingSides()};
    const long long ping = g.firstPing + row;
    if (!src.holds_ping(ping, 0))
        return span;
    span.sides = src.sides_of(ping);
    const PingSides &s = span.sides;
    long long base = 0;  // the side's first sample within the row
    long long lo = g.width, hi = 0;
    for (int k = 0; k < 2; k++) {
        long long first = std::max<long long>(base, g.x0);
        long long last = std::min<long long>(base + s.count[k], (long long)g.x0 + g.width);
        if (first < last) {
            long long got = read_up_to(fd, out + (size_t)(first - g.x0) * bps,
                                       (size_t)((last - first) * bps),
                                       s.at[k] + (first - base) * bps);
            if (got != (last - first) * bps) {
                std::memset(out, 0, rowBytes);
                return RowSpan{false, 0, 0, s};
            }
            lo = std::min(lo, first - g.x0);
            hi = std::max(hi, last - g.x0);
        }
        base += s.count[k];
    }
    if (lo < hi) {
        span.begin = (int)lo;
        span.end = (int)hi;
    }
    return span;
}

RowSpan read_row(int fd, long long fileSize, const SurveyLayout &src, const ZoomGeometry &g,
                 int row, unsigned char *out)
{
    if (!src.fixed_records())
        return read_indexed_row(fd, src, g, row, out);
    const int bps = src.sample_bytes();
    const size_t rowBytes = (size_t)g.width * bps;
    RowPlan p = plan_row(fileSize, src, g, row);
    RowSpan span{true, p.begin, p.begin, PingSides()};
    size_t head = (size_t)p.begin * bps;
    long long got = p.want > 0 ? read_up_to(fd, out + head, (size_t)p.want, p.at) : 0;
    if (got < 0) {
        std::memset(out, 0, rowBytes);
        span.ok = false;
        span.end = span.begin = 0;
        return span;
    }
    // Only whole samples count; a sample cut by the end of the file is 0.
    long long whole = got / bps;
    span.end = span.begin + (int)whole;
    std::memset(out, 0, head);
    size_t filled = head + (size_t)whole * bps;
    std::memset(out + filled, 0, rowBytes - filled);
    return span;
}

// Grey cells of one row from its samples (`samples` points at column
// begin's sample); columns outside [begin, end) black.
void grey_row(const SurveyLayout &src, const GreySettings &show, const ZoomGeometry &g,
              const RowSpan &span, const unsigned char *samples, unsigned char *pixels)
{
    const int begin = span.begin, end = span.end;
    std::memset(pixels, show.black, (size_t)begin);
    std::memset(pixels + end, show.black, (size_t)(g.width - end));
    if (end <= begin)
        return;
    if (src.bitsPerPixel == 8) {
        grey_bytes(pixels + begin, samples, end - begin, 1);
        return;
    }
    if (!src.fixed_records()) {
        // XTF: each sample's value, or magnitude on a bipolar side, with
        // the shift of the screen half it is shown in (port left of the
        // track, from sample datasize / 2 on starboard).
        const long long half = src.datasize / 2;
        const long long firstCount = span.sides.count[0];
        for (int c = begin; c < end; c++) {
            long long k = (long long)g.x0 + c;
            const unsigned char *p = samples + 2 * (size_t)(c - begin);
            int shift = k < half ? src.first_half_shift(show.portBitShift, show.stbdBitShift)
                                 : src.second_half_shift(show.portBitShift, show.stbdBitShift);
            bool bipolar = span.sides.bipolar[k < firstCount ? 0 : 1];
            pixels[c] = grey_of_byte(
                xtf_level_of_word((unsigned)(p[0] | (p[1] << 8)), !bipolar, shift));
        }
        return;
    }
    // Columns begin..split-1 hold the first half of the ping's samples
    // (starboard for the present types), split..end-1 the second half,
    // each shown with the shift of its side.
    const long long half = src.datasize / 2;
    int split = (int)std::clamp<long long>(half - g.x0, begin, end);
    grey_words(pixels + begin, samples, split - begin, 1,
               src.first_half_shift(show.portBitShift, show.stbdBitShift));
    grey_words(pixels + split, samples + 2 * (size_t)(split - begin), end - split, 1,
               src.second_half_shift(show.portBitShift, show.stbdBitShift));
}

}  // namespace

ZoomGeometry zoom_geometry(int base_x, int base_y, int zoom_x, int zoom_y, int top_ping,
                           int datasize, int reducer)
{
    ZoomGeometry g{};
    if (reducer <= 0)
        return g;
    int pad = (kScreenSize - datasize / reducer) / 2;
    g.width = (zoom_x - base_x + 1) * reducer;
    g.height = (zoom_y - base_y + 1) * reducer;
    g.x0 = (base_x - pad) * reducer;
    g.firstPing = (long long)top_ping + (long long)base_y * reducer;
    return g;
}

bool zoom_picture_fits(long long width, long long height)
{
    return width >= 1 && height >= 1 && width <= kZoomMaxSide && height <= kZoomMaxSide &&
           width * height <= kZoomMaxBytes;
}

int next_magnify(int magnify)
{
    return magnify <= 1 ? 2 * std::max(magnify, 1) : magnify + 2;
}

long long zoom_file_size(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    return (long long)st.st_size;
}

bool zoom_row_bytes(int fd, long long fileSize, const SurveyLayout &src, const ZoomGeometry &g,
                    int row, unsigned char *out)
{
    return read_row(fd, fileSize, src, g, row, out).ok;
}

int build_zoom_image(int fd, const SurveyLayout &src, const GreySettings &show,
                     const ZoomGeometry &g, unsigned char *out)
{
    if (g.width <= 0 || g.height <= 0)
        return 0;
    // One pread() per row of exactly the rectangle's samples, into a buffer
    // that stays in the processor's cache, then grey cells in vector lanes.
    // A view of the file in memory would spare the copy but costs a page
    // fault per 4 KiB touched for the first time (about twice the copy),
    // and its pages would stay with the program until it is let go of.
    const int bps = src.sample_bytes();
    const long long fileSize = zoom_file_size(fd);
    // The row buffer lives for the run: a fresh one per zoom would cost a
    // page fault per 4 KB of every row.
    static std::vector<unsigned char> buffer;
    if (buffer.size() < (size_t)g.width * bps)
        buffer.resize((size_t)g.width * bps);
    unsigned char *raw = buffer.data();
    int failed = 0;
    for (int i = 0; i < g.height; i++) {
        RowSpan s = read_row(fd, fileSize, src, g, i, raw);
        failed += !s.ok;
        grey_row(src, show, g, s, raw + (size_t)s.begin * bps,
                 out + (size_t)i * g.width);
    }
    return failed;
}

void replicate_pixels(const unsigned char *in, int width, int height, int magnify,
                      unsigned char *out)
{
    const size_t outWidth = (size_t)width * magnify;
    for (int r = 0; r < height; r++) {
        unsigned char *first = out + (size_t)r * magnify * outWidth;
        const unsigned char *src = in + (size_t)r * width;
        for (int c = 0; c < width; c++)
            std::memset(first + (size_t)c * magnify, src[c], (size_t)magnify);
        for (int k = 1; k < magnify; k++)
            std::memcpy(first + k * outWidth, first, outWidth);
    }
}

SavedRaster save_zoom_raster(int fd, const SurveyLayout &src, const ZoomGeometry &g, int magnify,
                             int out)
{
    SavedRaster r;
    const int bps = src.sample_bytes();
    const int m = std::max(magnify, 1);
    r.width = (long long)g.width * bps * m;
    r.height = (long long)g.height * m;
    if (g.width <= 0 || g.height <= 0) {
        r.width = r.height = 0;
        return r;
    }
    const long long fileSize = zoom_file_size(fd);
    std::vector<unsigned char> raw((size_t)g.width * bps);
    std::vector<unsigned char> wide(m > 1 ? (size_t)r.width : 0);
    for (int i = 0; i < g.height; i++) {
        if (!read_row(fd, fileSize, src, g, i, raw.data()).ok) {
            r.readFailed = true;
            return r;
        }
        const unsigned char *row = raw.data();
        if (m > 1) {
            // Each sample (all its bytes) becomes m samples across.
            for (int c = 0; c < g.width; c++)
                for (int k = 0; k < m; k++)
                    std::memcpy(&wide[((size_t)c * m + k) * bps], &raw[(size_t)c * bps],
                                (size_t)bps);
            row = wide.data();
        }
        for (int k = 0; k < m; k++) {
            if (!write_all(out, row, (size_t)r.width)) {
                r.writeFailed = true;
                return r;
            }
        }
    }
    return r;
}

SavedRaster save_main_raster(int fd, const SurveyLayout &src, long long firstPing, int pings,
                             int out)
{
    SavedRaster r;
    const int bps = src.sample_bytes();
    r.width = (long long)src.datasize * bps;
    r.height = pings;
    if (r.width <= 0 || pings <= 0)
        return r;
    std::vector<unsigned char> row((size_t)r.width);
    if (!src.fixed_records()) {
        // Each ping's row as the screen shows it, port then starboard,
        // cut or filled with 0 to datasize samples.
        ZoomGeometry g{src.datasize, pings, 0, firstPing};
        for (int i = 0; i < pings; i++) {
            if (!read_indexed_row(fd, src, g, i, row.data()).ok) {
                r.readFailed = true;
                return r;
            }
            if (!write_all(out, row.data(), row.size())) {
                r.writeFailed = true;
                return r;
            }
        }
        return r;
    }
    for (int i = 0; i < pings; i++) {
        long long ping = firstPing + i;
        bool held = src.fixed_records() || (ping >= 0 && ping < src.index->pings());
        long long got = held ? read_up_to(fd, row.data(), (size_t)r.width, src.samples_at(ping)) : 0;
        if (got < 0) {
            r.readFailed = true;
            return r;
        }
        // Pings past the end of the file are written as 0, so that the
        // raster keeps the dimensions it is reported with.
        std::memset(row.data() + got, 0, (size_t)(r.width - got));
        if (!write_all(out, row.data(), row.size())) {
            r.writeFailed = true;
            return r;
        }
    }
    return r;
}

std::string pixel_readout(bool hasRange, int x, int y, int pixel, double metresPerPixel)
{
    int pixelValue = pixel - kGreyBase;
    int dn = (int)((double)pixelValue / 63.0 * 255.0);
    char text[128];
    if (hasRange)
        std::snprintf(text, sizeof text, "X = %.3d  Y = %.3d DN = %.3d Range = %5.1f", x, y, dn,
                      std::abs(x - kScreenSize / 2) * metresPerPixel);
    else
        std::snprintf(text, sizeof text, "X = %.3d  Y = %.3d DN = %.3d", x, y, dn);
    return text;
}
