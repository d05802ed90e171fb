/*
 * Computes what a zoom should show by the plainest route, so tests can hold other results against
 * it. The picture begins black with zero bytes, and a sample overwrites its cell once it has been
 * read whole, so bands, rows past the end and a file that won't open keep the starting values. The
 * bytes gathered beside the grey cells can go on to the magnifier, which gives the expected
 * content of a saved raster.
 */
#include "zoom_reference.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

ZoomPicture reference_zoom(const std::string &path, const ZoomFileLayout &l,
                           const ZoomRectangle &r)
{
    ZoomPicture z;
    int reducer = l.datasize / 512 + (l.datasize % 512 ? 1 : 0);
    int pad = (512 - l.datasize / reducer) / 2;
    z.width = (r.zoom_x - r.base_x + 1) * reducer;
    z.height = (r.zoom_y - r.base_y + 1) * reducer;
    int unit = l.bits == 16 ? 2 : 1;
    z.pixels.assign((size_t)z.width * z.height, l.black);
    z.bytes.assign((size_t)z.width * z.height * unit, 0);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return z;
    for (int i = 0; i < z.height; i++) {
        long long ping = r.top_ping + (long long)r.base_y * reducer + i;
        for (int j = 0; j < z.width; j++) {
            // Negative inside the left band: 800 samples at reducer 2 give pad 56, so base_x 40
            // starts at (40 - 56) x 2 = -32 and 32 columns stay black.
            long long s = (long long)(r.base_x - pad) * reducer + j;
            if (s < 0 || s >= l.datasize)
                continue;
            long long at = l.fileHeaderSize + ping * l.scansize + l.headsize + s * unit;
            uint8_t b[2] = {0, 0};
            if (pread(fd, b, (size_t)unit, at) != unit)
                continue;
            unsigned v = b[0];
            if (unit == 2) {
                v = ((unsigned)b[0] | (unsigned)b[1] << 8) & 0x7FFF;
                v >>= s < l.datasize / 2 ? l.stbdShift : l.portShift;
                if (v > 255)
                    v = 255;
            }
            // Integer division cuts the fraction: 128 x 63 / 255 is 31, giving 223.
            z.pixels[(size_t)i * z.width + j] = (uint8_t)(192 + v * 63 / 255);
            for (int k = 0; k < unit; k++)
                z.bytes[((size_t)i * z.width + j) * unit + k] = b[k];
        }
    }
    close(fd);
    return z;
}

std::vector<uint8_t> reference_magnified(const std::vector<uint8_t> &in, int width, int height,
                                         int unit, int magnify)
{
    std::vector<uint8_t> out;
    for (int r = 0; r < height * magnify; r++)
        for (int c = 0; c < width * magnify; c++)
            for (int k = 0; k < unit; k++)
                out.push_back(in[((size_t)(r / magnify) * width + c / magnify) * unit + k]);
    return out;
}

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
