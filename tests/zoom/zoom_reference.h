// An independent reading of a zoom rectangle straight from the file's
// bytes, sample by sample with pread, for comparing with the zoom image
// and the saved rasters:
//   pixel (i, j) shows sample x0 + j of ping firstPing + i, where
//   x0 = (base_x - pad) x reducer, firstPing = top_ping + base_y x reducer,
//   pad = (512 - datasize / reducer) / 2; 8-bit v -> 192 + v*63/255,
//   16-bit: low 15 bits >> (stbd shift for the first datasize / 2
//   samples, else port shift), capped at 255; samples outside 0 ..
//   datasize - 1 and samples not wholly in the file are black.
#ifndef QUORVIN_TESTS_ZOOM_ZOOM_REFERENCE_H
#define QUORVIN_TESTS_ZOOM_ZOOM_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

struct ZoomFileLayout {
    long long fileHeaderSize;
    int scansize, headsize, datasize, bits;
    int portShift = 4, stbdShift = 4;
    uint8_t black = 1;
};

struct ZoomRectangle {
    int base_x, base_y, zoom_x, zoom_y;
    int top_ping;
};

struct ZoomPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // grey cells, row by row
    std::vector<uint8_t> bytes;   // the file bytes behind them, 0 where none
};

ZoomPicture reference_zoom(const std::string &path, const ZoomFileLayout &l,
                           const ZoomRectangle &r);

// Every byte of `in` (width x height, `unit` bytes a pixel) as a
// magnify x magnify block.
std::vector<uint8_t> reference_magnified(const std::vector<uint8_t> &in, int width, int height,
                                         int unit, int magnify);

// The whole content of a file.
std::string file_bytes(const std::string &path);

#endif
