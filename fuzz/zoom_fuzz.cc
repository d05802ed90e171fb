// The zoom's data work on arbitrary files, record sizes and rectangles:
// the geometry of the rectangle, the zoom image built from the file, the
// raw bytes of each row, the magnification steps and the replication, and
// the text of the pixel read-out. Parameters as in fuzz/zoom_case.h.
//
// Every pixel of the zoom image must be the grey cell of the sample behind
// it, read here straight from the file's bytes, or black where the column
// lies in a band or the sample is not wholly in the file; every row's raw
// bytes must be those bytes, 0 where there is no sample. The buffers given
// to the zoom are exactly the size it was told, so AddressSanitizer
// reports any access past them; the file is read only with pread, and its
// position must not move.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/zoom_case.h"
#include "harness/guarded_io.h"
#include "zoom/zoomdata.h"

namespace {

// The largest magnified picture looked at, in pixels: enough for every
// step of small rectangles, small enough to keep each input fast.
constexpr long long kMostMagnified = 1 << 20;

void check_geometry(const ZoomCase &c, const ZoomGeometry &g)
{
    const long long pad = (512 - c.src.datasize / c.reducer) / 2;
    zoom_check(g.width == (c.zoom_x - c.base_x + 1) * c.reducer, "zoom width");
    zoom_check(g.height == (c.zoom_y - c.base_y + 1) * c.reducer, "zoom height");
    zoom_check(g.x0 == (c.base_x - pad) * c.reducer, "first sample of the rectangle");
    zoom_check(g.firstPing == c.top_ping + (long long)c.base_y * c.reducer,
               "first ping of the rectangle");
    zoom_check(zoom_picture_fits(g.width, g.height) == (g.width >= 1 && g.height >= 1),
               "a rectangle of the screen is refused as too large");
}

FUZZ_CHECKS void check_image(int fd, const ZoomCase &c, const ZoomGeometry &g)
{
    const size_t pixels = (size_t)g.width * g.height;
    std::vector<unsigned char> image(pixels, 0xEE);
    zoom_check(build_zoom_image(fd, c.src, c.show, g, image.data()) == 0,
               "rows reported failed on a file that can be read");
    std::vector<unsigned char> raw((size_t)g.width * c.bps);
    for (int i = 0; i < g.height; i++) {
        std::memset(raw.data(), 0xEE, raw.size());
        zoom_check(zoom_row_bytes(fd, (long long)c.fileBytes, c.src, g, i, raw.data()),
                   "row read reported failed");
        for (int j = 0; j < g.width; j++) {
            const long long x = (long long)g.x0 + j;
            uint8_t b[2] = {0, 0};
            bool has = sample_bytes_at(c, g.firstPing + i, x, b);
            uint8_t want = has ? grey_of_sample(c, x, b) : c.show.black;
            zoom_check(image[(size_t)i * g.width + j] == want,
                       has ? "zoom pixel is not the grey of its sample"
                           : "zoom pixel without a sample is not black");
            for (int k = 0; k < c.bps; k++)
                zoom_check(raw[(size_t)j * c.bps + k] == b[k],
                           has ? "row byte differs from the file"
                               : "row byte without a sample is not 0");
        }
    }

    // The magnification steps and the picture each gives.
    int m = 1;
    for (int step = 0; step < c.magnifySteps; step++) {
        int next = next_magnify(m);
        zoom_check(next == (m == 1 ? 2 : m + 2), "magnification step");
        m = next;
        long long w = (long long)g.width * m, h = (long long)g.height * m;
        if (w * h > kMostMagnified)
            break;
        zoom_check(zoom_picture_fits(w, h), "a small magnified picture is refused");
        std::vector<unsigned char> big((size_t)(w * h));
        replicate_pixels(image.data(), g.width, g.height, m, big.data());
        for (long long r = 0; r < h; r++)
            for (long long col = 0; col < w; col++)
                zoom_check(big[(size_t)(r * w + col)] ==
                               image[(size_t)(r / m) * g.width + (size_t)(col / m)],
                           "replicated pixel differs from its source");
    }
}

void check_readout(const ZoomCase &c)
{
    // As the pointer code computes it from the swath width.
    const double metresPerPixel = (double)c.swath / c.src.datasize * c.reducer;
    for (bool hasRange : {false, true}) {
        std::string text =
            pixel_readout(hasRange, c.readoutX, c.readoutY, c.readoutPixel, metresPerPixel);
        int x = -1, y = -1, dn = 0;
        double range = NAN;
        int fields = std::sscanf(text.c_str(), "X = %d  Y = %d DN = %d Range = %lf", &x, &y, &dn,
                                 &range);
        zoom_check(fields == (hasRange ? 4 : 3), "read-out text is cut short or malformed");
        zoom_check(x == c.readoutX && y == c.readoutY, "read-out position");
        zoom_check(dn == (int)((c.readoutPixel - 192) / 63.0 * 255.0), "read-out data number");
        if (hasRange) {
            double want = std::abs(c.readoutX - 256) * metresPerPixel;
            zoom_check(std::fabs(range - want) <= 0.05 + std::fabs(want) * 1e-12,
                       "read-out range");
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
    check_geometry(c, g);
    check_readout(c);

    int fd = file_of_bytes(c.file, c.fileBytes);
    if (fd < 0)
        return 0;
    const off_t position = 5;
    lseek(fd, position, SEEK_SET);
    if (g.width <= 0 || g.height <= 0) {
        // Corners the wrong way round: nothing to build, nothing touched.
        unsigned char untouched = 0x5A;
        zoom_check(build_zoom_image(fd, c.src, c.show, g, &untouched) == 0 && untouched == 0x5A,
                   "an empty rectangle wrote pixels");
    } else {
        check_image(fd, c, g);
    }
    zoom_check(lseek(fd, 0, SEEK_CUR) == position, "the file position moved");
    close(fd);
    return 0;
}
