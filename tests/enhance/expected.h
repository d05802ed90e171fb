// What the contrast tools must make of a picture, worked out the plain way
// from the file's bytes and the picture's pixels, one sample at a time and
// in whole numbers wherever the rule allows.
#ifndef QUORVIN_TESTS_ENHANCE_EXPECTED_H
#define QUORVIN_TESTS_ENHANCE_EXPECTED_H

#include <cstdint>
#include <string>
#include <vector>

// The equalization table from value counts: with C(i) the sum of
// k x count[k] for k up to i and S the sum over all values, value i maps
// to 192 + floor(63 C(i) / S + 1/2), held within 192..255; all 192 when S
// is 0.
std::vector<int> expected_table(const std::vector<long long> &count);

// A screen of a file, as it was read.
struct ScreenSource {
    std::string path;
    long long firstByte;     // of the screen's first record
    int scansize, headsize, datasize, bits;
    int stbdShift = 4, portShift = 4;
};

// The screen `shown` (512 x 512, `dataRows` rows of data) after Equalize:
// row z's band columns with a sample take table[entry] of the sample of
// ping z x reducer (8-bit: the byte; 16-bit: low 15 bits shifted by the
// shift of the screen half, low 8 bits kept).
std::vector<uint8_t> expected_equalized(const ScreenSource &s, const std::vector<uint8_t> &shown,
                                        int dataRows);

// A zoom rectangle at full resolution: `width` samples from sample x0
// (negative in the black band) of `height` pings from ping firstPing.
struct ZoomSpan {
    int x0;
    long long firstPing;
    int width, height;
};

// The zoom `picture` (magnified `magnify` times) after Equalize. Entries:
// the 8-bit samples read from the file, or for QMIPS (`fromPicture`) the
// picture's own grey levels; each unmagnified pixel counts magnify^2
// times. Pixels whose sample lies outside the ping or not wholly in the
// file keep their value.
std::vector<uint8_t> expected_zoom_equalized(const ScreenSource &s, const ZoomSpan &z,
                                             bool fromPicture, const std::vector<uint8_t> &picture,
                                             int magnify);

// `picture` (rows of `width` pixels) after Stretch of its top `rows` rows:
// cut levels from the value-weighted fractions of the grey cells in whole
// numbers, each pixel then mapped by the rule's floating-point line.
std::vector<uint8_t> expected_stretched(const std::vector<uint8_t> &picture, int width, int rows);

// The first differing pixels of two pictures of rows `width` wide, or "".
std::string picture_differences(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want,
                                int width = 512);

#endif
