// Contrast work on the screen and zoom pictures, without the toolkit.
#include "enhance/contrast.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "display/screen.h"
#include "sonarfile/codes.h"
#include "sonarfile/records.h"
#include "sonarfile/xtf.h"
#include "zoom/zoomdata.h"

// ---------------------------------------------------------------------------
// Histograms and tables

void histogram_clear(ValueHistogram &h)
{
    std::memset(h.dist, 0, sizeof h.dist);
    h.pixel_sum = 0;
}

namespace {

// How many entries hold each value. Four tables are counted in turn, so
// that a run of one value (a flat stretch of seabed) does not make every
// count wait for the one before; their sum is the count.
struct ValueCounts {
    uint64_t lanes[4][256] = {};

    void add(const unsigned char *v, int count)
    {
        int k = 0;
        for (; k + 4 <= count; k += 4) {
            lanes[0][v[k]]++;
            lanes[1][v[k + 1]]++;
            lanes[2][v[k + 2]]++;
            lanes[3][v[k + 3]]++;
        }
        for (; k < count; k++)
            lanes[0][v[k]]++;
    }
    long long of(int value) const
    {
        return (long long)(lanes[0][value] + lanes[1][value] + lanes[2][value] +
                           lanes[3][value]);
    }
};

// Adds what was counted, each entry standing for `weight`, leaving zeros
// out. Counted per value first, the weighted sum is exact whatever the
// order of the entries and however they were split into calls.
void add_counts(ValueHistogram &h, const ValueCounts &c, long long weight)
{
    for (int v = 1; v < 256; v++) {
        const long long n = c.of(v);
        if (n == 0)
            continue;
        h.dist[v] += n * weight;
        h.pixel_sum += (double)v * (double)(n * weight);
    }
}

}  // namespace

void histogram_add_entries(ValueHistogram &h, const unsigned char *entries, int count,
                           long long weight)
{
    ValueCounts c;
    c.add(entries, count);
    add_counts(h, c, weight);
}

void equalize_table(const ValueHistogram &h, unsigned char table[256])
{
    if (!(h.pixel_sum > 0)) {
        std::memset(table, GREY_BASE, 256);
        return;
    }
    double fraction = 0;
    for (int i = 0; i < 256; i++) {
        fraction += (double)i * (double)h.dist[i] / h.pixel_sum;
        int level = GREY_BASE + (int)(fraction * 63 + 0.5);
        table[i] = (unsigned char)std::min(255, std::max(GREY_BASE, level));
    }
}

void histogram_add_pixels(ValueHistogram &h, const unsigned char *pixels, int count)
{
    long long local[256] = {};
    for (int k = 0; k < count; k++)
        local[pixels[k]]++;
    for (int v = 0; v < 256; v++) {
        if (local[v] == 0)
            continue;
        if (v >= GREY_BASE)
            h.dist[v] += local[v];
        h.pixel_sum += (double)v * (double)local[v];
    }
}

StretchCuts stretch_cuts(const ValueHistogram &h)
{
    StretchCuts c{false, 0, 0};
    if (!(h.pixel_sum > 0))
        return c;
    bool gotMin = false, gotMax = false;
    double fraction = 0;
    for (int i = GREY_BASE; i <= 255; i++) {
        fraction += (double)i * (double)h.dist[i] / h.pixel_sum;
        if (h.dist[i] == 0)
            continue;
        if (!gotMin && fraction > 0.1) {
            c.min_pixel = i;
            gotMin = true;
        }
        if (gotMin && !gotMax && fraction > 0.9) {
            c.max_pixel = i;
            gotMax = true;
        }
    }
    c.found = gotMin && gotMax;
    return c;
}

int two_pt_stretch(int pixval, int min_pixel, int max_pixel)
{
    if (pixval <= min_pixel)
        return GREY_BASE;
    if (pixval >= max_pixel)
        return 255;
    double scaled = (double)(pixval - min_pixel) / (double)(max_pixel - min_pixel) * 63.0 + 192.0;
    int level = (int)scaled;
    return level < GREY_BASE ? GREY_BASE : level;
}

void stretch_table(const StretchCuts &cuts, unsigned char table[256])
{
    for (int v = 0; v < 256; v++)
        table[v] = cuts.found ? (unsigned char)two_pt_stretch(v, cuts.min_pixel, cuts.max_pixel)
                              : (unsigned char)v;
}

void apply_table(unsigned char *pixels, long long count, const unsigned char table[256])
{
    for (long long k = 0; k < count; k++)
        pixels[k] = table[pixels[k]];
}

// ---------------------------------------------------------------------------
// Entries

namespace {

int bytes_per_sample(const SurveyLayout &s)
{
    return s.sample_bytes();
}

// Whether the file's samples can be turned into entries at all.
bool readable_samples(const SurveyLayout &s)
{
    return s.bitsPerPixel == 8 ||
           (s.bitsPerPixel == 16 && (s.fileType == FT_QMIPS || s.fileType == FT_XTF));
}

// RASTER rows have no per-ping header, whatever headsize says.
int sample_offset(const SurveyLayout &s)
{
    return s.fileType == FT_RASTER || s.fileType == FT_QMIPS ? 0 : s.headsize;
}

// Entry of a 16-bit QMIPS sample: low 15 bits, shifted, low 8 bits kept.
inline unsigned char word_entry(const unsigned char *at, int shift)
{
    unsigned v = (unsigned)(at[0] | (at[1] << 8)) & 0x7FFFu;
    return (unsigned char)((v >> shift) & 0xFFu);
}

struct MainRows {
    const SurveyLayout &s;
    const GreySettings &show;
    EqualizeGrid &g;
    int y0;
    int reducer;
    int pad;
    int columns;  // sample columns of a whole row
};

void take_main_row(void *context, int k, const unsigned char *bytes, int available)
{
    MainRows &m = *static_cast<MainRows *>(context);
    const int y = m.y0 + k;
    unsigned char *row = m.g.entries.data() + (size_t)y * m.g.width;
    const int bps = bytes_per_sample(m.s);
    // Samples wholly within what the file still holds.
    long long whole = available / bps;
    int end = (int)std::min<long long>(m.columns, (whole + m.reducer - 1) / m.reducer);
    if (bytes == nullptr || end < 0)
        end = 0;
    m.g.colEnd[(size_t)y] = end;
    if (bps == 1) {
        for (int x = 0; x < end; x++)
            row[x] = bytes[(size_t)x * m.reducer];
    } else {
        const size_t step = 2 * (size_t)m.reducer;
        for (int x = 0; x < end; x++) {
            int shift = m.pad + x < SCREEN_SIZE / 2
                            ? m.s.first_half_shift(m.show.portBitShift, m.show.stbdBitShift)
                            : m.s.second_half_shift(m.show.portBitShift, m.show.stbdBitShift);
            row[x] = word_entry(bytes + x * step, shift);
        }
    }
    std::memset(row + end, 0, (size_t)(m.g.width - end));
}

}  // namespace

namespace {

// The entries of rows y0 to y1 - 1 of a survey whose pings are found by
// walking the file (XTF): each shown ping's row as the screen shows it,
// port then starboard, read as the zoom reads a rectangle (its columns'
// samples, reducer apart, in one span); an 8-bit sample is its entry, a
// 16-bit one its level (value or magnitude shifted by its screen half's
// shift, held at 255). Columns past a ping's row have no sample.
void read_indexed_main_entries(int fd, const SurveyLayout &s, const GreySettings &show,
                               long long topPing, EqualizeGrid &g, int y0, int y1, int reducer,
                               int columns)
{
    const int pad = data_pad(s.datasize, reducer);
    const int bps = bytes_per_sample(s);
    std::vector<unsigned char> raw((size_t)columns * reducer * bps);
    for (int y = y0; y < y1; y++) {
        unsigned char *row = g.entries.data() + (size_t)y * g.width;
        std::memset(row, 0, (size_t)g.width);
        long long ping = topPing + (long long)y * reducer;
        g.colEnd[(size_t)y] = 0;
        if (!s.holds_ping(ping, 0))
            continue;
        ZoomGeometry z{columns * reducer, 1, 0, ping};
        if (!zoom_row_bytes(fd, 0, s, z, 0, raw.data()))
            continue;
        PingSides sides = s.sides_of(ping);
        long long length = sides.count[0] + sides.count[1];
        int end = (int)std::min<long long>(columns, (length + reducer - 1) / reducer);
        g.colEnd[(size_t)y] = std::max(0, end);
        for (int x = 0; x < end; x++) {
            const unsigned char *at = raw.data() + (size_t)x * reducer * bps;
            if (bps == 1) {
                row[x] = at[0];
                continue;
            }
            long long k = (long long)x * reducer;
            int shift = pad + x < SCREEN_SIZE / 2 ? show.portBitShift : show.stbdBitShift;
            row[x] = (unsigned char)xtf_level_of_word((unsigned)(at[0] | (at[1] << 8)),
                                                      !sides.bipolar[k < sides.count[0] ? 0 : 1],
                                                      shift);
        }
    }
}

}  // namespace

int main_data_rows(long long inbytes, int scansize, int reducer)
{
    if (scansize <= 0 || reducer <= 0 || inbytes <= 0)
        return 0;
    long long records = inbytes / scansize;
    return (int)std::min<long long>(SCREEN_SIZE, (records + reducer - 1) / reducer);
}

EqualizeGrid main_equalize_grid(const SurveyLayout &s, int rows)
{
    EqualizeGrid g;
    int reducer = reducer_for(s.datasize);
    if (reducer <= 0)
        return g;
    int pad = data_pad(s.datasize, reducer);
    g.width = std::max(0, SCREEN_SIZE - 2 * pad);
    g.height = std::max(0, std::min(rows, SCREEN_SIZE));
    g.colBegin = 0;
    int columns = readable_samples(s) ? std::min(g.width, (s.datasize + reducer - 1) / reducer) : 0;
    g.colEnd.assign((size_t)g.height, columns);
    g.entries.assign((size_t)g.width * g.height, 0);
    return g;
}

void read_main_entries(int fd, const SurveyLayout &s, const GreySettings &show,
                       long long topPing, EqualizeGrid &g, int y0, int y1)
{
    int reducer = reducer_for(s.datasize);
    y0 = std::max(0, y0);
    y1 = std::min(y1, g.height);
    if (reducer <= 0 || y0 >= y1)
        return;
    int columns = readable_samples(s) ? std::min(g.width, (s.datasize + reducer - 1) / reducer) : 0;
    if (columns <= 0) {
        for (int y = y0; y < y1; y++)
            g.colEnd[(size_t)y] = 0;
        return;
    }
    if (!s.fixed_records()) {
        read_indexed_main_entries(fd, s, show, topPing, g, y0, y1, reducer, columns);
        return;
    }
    MainRows m{s, show, g, y0, reducer, data_pad(s.datasize, reducer), columns};
    read_record_pieces(fd, s, topPing + (long long)y0 * reducer, reducer, y1 - y0,
                       sample_offset(s), s.datasize * bytes_per_sample(s), take_main_row, &m);
}

namespace {

struct ZoomRows {
    const SurveyLayout &s;
    const ZoomRect &r;
    EqualizeGrid &g;
    int y0;
    const unsigned char *picture;  // QMIPS: the zoom image
    int magnify;
    int span;                      // sample columns asked of every row
};

void take_zoom_row(void *context, int k, const unsigned char *bytes, int available)
{
    ZoomRows &z = *static_cast<ZoomRows *>(context);
    EqualizeGrid &g = z.g;
    const int y = z.y0 + k;
    unsigned char *row = g.entries.data() + (size_t)y * g.width;
    std::memset(row, 0, (size_t)g.width);
    const int bps = bytes_per_sample(z.s);
    int have = bytes ? std::min(z.span, available / bps) : 0;
    if (have < 0)
        have = 0;
    g.colEnd[(size_t)y] = g.colBegin + have;
    if (z.s.fileType == FT_QMIPS || (z.s.fileType == FT_XTF && z.s.bitsPerPixel == 16)) {
        const int m = z.magnify;
        const size_t pictureWidth = (size_t)g.width * m;
        const unsigned char *line = z.picture + (size_t)y * m * pictureWidth;
        for (int x = g.colBegin; x < g.colBegin + have; x++)
            row[x] = line[(size_t)x * m];
    } else if (have > 0) {
        // A row past the end of the file has no bytes at all.
        std::memcpy(row + g.colBegin, bytes, (size_t)have);
    }
}

}  // namespace

namespace {

// Columns of a zoom rectangle whose samples lie within the ping.
void zoom_columns(const SurveyLayout &s, const ZoomRect &r, int *begin, int *end)
{
    long long first = std::max(0LL, -(long long)r.x0);
    long long last = std::min<long long>(r.width, (long long)s.datasize - r.x0);
    *begin = (int)std::min<long long>(first, std::max(0, r.width));
    *end = (int)std::max<long long>(*begin, last);
    // Files of 8-bit samples are read again; QMIPS and 16-bit XTF pictures
    // give their levels.
    if (!(s.fileType == FT_QMIPS || s.fileType == FT_XTF || s.bitsPerPixel == 8))
        *end = *begin;
}

}  // namespace

EqualizeGrid zoom_equalize_grid(const SurveyLayout &s, const ZoomRect &r)
{
    EqualizeGrid g;
    if (r.width <= 0 || r.height <= 0)
        return g;
    g.width = r.width;
    g.height = r.height;
    int end = 0;
    zoom_columns(s, r, &g.colBegin, &end);
    g.colEnd.assign((size_t)g.height, end);
    g.entries.assign((size_t)g.width * g.height, 0);
    return g;
}

void read_zoom_entries(int fd, const SurveyLayout &s, const ZoomRect &r,
                       const unsigned char *picture, int magnify, EqualizeGrid &g, int y0,
                       int y1)
{
    y0 = std::max(0, y0);
    y1 = std::min(y1, g.height);
    if (y0 >= y1)
        return;
    const bool fromPicture =
        s.fileType == FT_QMIPS || (s.fileType == FT_XTF && s.bitsPerPixel == 16);
    if (fromPicture && (picture == nullptr || magnify < 1))
        return;
    int begin = 0, end = 0;
    zoom_columns(s, r, &begin, &end);
    if (!s.fixed_records()) {
        // XTF: each row as the zoom reads it, port then starboard; a
        // 16-bit picture gives its levels instead.
        const int bps = bytes_per_sample(s);
        ZoomGeometry zg{r.width, r.height, r.x0, r.firstPing};
        std::vector<unsigned char> raw((size_t)std::max(r.width, 0) * bps);
        ZoomRows z{s, r, g, 0, picture, magnify, end - begin};
        for (int y = y0; y < y1; y++) {
            bool held = s.holds_ping(r.firstPing + y, 0);
            if (held && !fromPicture && !zoom_row_bytes(fd, 0, s, zg, y, raw.data()))
                held = false;
            int have = 0;
            if (held) {
                PingSides sides = s.sides_of(r.firstPing + y);
                long long length = sides.count[0] + sides.count[1];
                have = (int)std::clamp<long long>(length - r.x0 - begin, 0, end - begin);
            }
            take_zoom_row(&z, y, held ? raw.data() + (size_t)begin * bps : nullptr, have * bps);
        }
        return;
    }

    const int bps = bytes_per_sample(s);
    long long firstSample = (long long)r.x0 + begin;
    ZoomRows z{s, r, g, y0, picture, magnify, end - begin};
    read_record_pieces(fd, s, r.firstPing + y0, 1, y1 - y0,
                       sample_offset(s) + (int)(firstSample * bps), z.span * bps, take_zoom_row,
                       &z);
}

void histogram_add_grid(ValueHistogram &h, const EqualizeGrid &g, int y0, int y1,
                        long long weight)
{
    // The rows counted together, then added once.
    ValueCounts c;
    for (int y = std::max(0, y0); y < std::min(y1, g.height); y++) {
        int end = g.colEnd[(size_t)y];
        if (end > g.colBegin)
            c.add(g.entries.data() + (size_t)y * g.width + g.colBegin, end - g.colBegin);
    }
    add_counts(h, c, weight);
}

void apply_grid(const EqualizeGrid &g, const unsigned char table[256], unsigned char *picture,
                int stride, int column0, int magnify, int y0, int y1)
{
    const int m = std::max(1, magnify);
    for (int y = std::max(0, y0); y < std::min(y1, g.height); y++) {
        const unsigned char *row = g.entries.data() + (size_t)y * g.width;
        int end = g.colEnd[(size_t)y];
        for (int h = 0; h < m; h++) {
            unsigned char *out = picture + ((size_t)y * m + h) * stride + column0;
            if (m == 1) {
                for (int x = g.colBegin; x < end; x++)
                    out[x] = table[row[x]];
            } else {
                for (int x = g.colBegin; x < end; x++)
                    std::memset(out + (size_t)x * m, table[row[x]], (size_t)m);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The grey ramp

void flipped_grey_levels(unsigned topRed, unsigned char levels[GREY_LEVELS])
{
    unsigned starting = topRed / 255u;
    if (starting > 255)
        starting = 255;
    int level = (int)starting;
    for (int cell = GREY_BASE; cell <= 255; cell++) {
        if (cell == 255) {
            if (starting == 255)
                level = 0;
            else if (starting == 0)
                level = 255;
        }
        // Only the two ramps are reachable; any other start is kept in range.
        levels[cell - GREY_BASE] = (unsigned char)std::min(255, std::max(0, level));
        level += starting > 253 ? -4 : 4;
    }
}
