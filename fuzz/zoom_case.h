// What the zoom and image-saving targets share: a zoom rectangle on a file
// of arbitrary record sizes, read from the fuzz input, and a plain reading
// of the rectangle's samples straight from the file's bytes in memory,
// sample by sample, to hold the zoom's blocked reads and vector lanes to.
//
// Input: 32 bytes of parameters, then the file.
//   0      bit 0: 16-bit samples; bit 1: corners the wrong way round;
//          bit 2: record sizes as typed (else samples fit in the record);
//          bits 3-4: magnification steps (0 to 3); bit 5: fail the reads;
//          bit 6: fail the writes
//   1-2    samples per ping - 1 (modulo 4096)
//   3-4    per-ping header bytes (modulo 1024)
//   5-6    record bytes: past header and samples (modulo 256), or as typed
//          (1 + value modulo 16384)
//   7-8    file header bytes (modulo 4096)
//   9-10   base_x (modulo 512); 11: columns - 1 (modulo 48)
//   12-13  base_y (modulo 512); 14: rows - 1 (modulo 24)
//   15-16  top_ping (modulo 256)
//   17     pixel value of the black bands; 18, 19: port and starboard
//          bit shifts (modulo 17)
//   20-23  swath width in metres (int32), for the read-out
//   24-25  read-out column, 26-27 read-out row (int16, held to the screen
//          as the pointer code holds them); 28: read-out pixel
//   29-31  unused
#ifndef QUORVIN_FUZZ_ZOOM_CASE_H
#define QUORVIN_FUZZ_ZOOM_CASE_H

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "display/screen.h"
#include "fuzz/fuzz_input.h"
#include "zoom/zoomdata.h"

constexpr size_t kZoomParameters = 32;

struct ZoomCase {
    SurveyLayout src{};
    GreySettings show{};
    int bps = 1;
    int base_x = 0, base_y = 0, zoom_x = 0, zoom_y = 0, top_ping = 0;
    int reducer = 0;
    int magnifySteps = 0;
    bool failReads = false, failWrites = false;
    int swath = 0;
    int readoutX = 0, readoutY = 0, readoutPixel = 0;
    const uint8_t *file = nullptr;
    size_t fileBytes = 0;
};

inline void zoom_check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "zoom fuzz: %s\n", what);
        std::abort();
    }
}

inline ZoomCase zoom_case_of(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    ZoomCase c;
    uint8_t flags = in.u8();
    c.bps = (flags & 1) ? 2 : 1;
    c.src.bitsPerPixel = 8 * c.bps;
    c.src.datasize = 1 + in.u16() % 4096;
    c.src.headsize = in.u16() % 1024;
    int scan = in.u16();
    c.src.scansize = (flags & 4) ? 1 + scan % 16384
                                 : c.src.headsize + c.src.datasize * c.bps + scan % 256;
    c.src.fileHeaderSize = in.u16() % 4096;
    c.base_x = in.u16() % 512;
    c.zoom_x = std::min(511, c.base_x + in.u8() % 48);
    c.base_y = in.u16() % 512;
    c.zoom_y = std::min(511, c.base_y + in.u8() % 24);
    if (flags & 2) {
        std::swap(c.base_x, c.zoom_x);
        std::swap(c.base_y, c.zoom_y);
    }
    c.top_ping = in.u16() % 256;
    c.show.black = in.u8();
    c.show.portBitShift = in.u8() % 17;
    c.show.stbdBitShift = in.u8() % 17;
    c.magnifySteps = (flags >> 3) & 3;
    c.failReads = (flags & 0x20) != 0;
    c.failWrites = (flags & 0x40) != 0;
    c.swath = in.i32();
    // The pointer code holds the pointer to the screen before asking.
    c.readoutX = std::clamp<int>((int16_t)in.u16(), 0, 511);
    c.readoutY = std::clamp<int>((int16_t)in.u16(), 0, 511);
    c.readoutPixel = in.u8();
    in.skip_to(kZoomParameters);
    c.file = in.rest();
    c.fileBytes = in.rest_size();
    c.reducer = reducer_for(c.src.datasize);
    return c;
}

inline ZoomGeometry geometry_of(const ZoomCase &c)
{
    return zoom_geometry(c.base_x, c.base_y, c.zoom_x, c.zoom_y, c.top_ping, c.src.datasize,
                         c.reducer);
}

// The bytes of sample x of ping `ping`, when the sample lies within the
// ping's samples and wholly within the file: false otherwise.
inline bool sample_bytes_at(const ZoomCase &c, long long ping, long long x, uint8_t out[2])
{
    const SurveyLayout &s = c.src;
    if (x < 0 || x >= s.datasize || ping < 0)
        return false;
    long long at = s.fileHeaderSize + ping * s.scansize + s.headsize + x * c.bps;
    if (at < 0 || at + c.bps > (long long)c.fileBytes)
        return false;
    for (int k = 0; k < c.bps; k++)
        out[k] = c.file[at + k];
    return true;
}

// The grey cell the rule gives sample x with bytes b.
inline uint8_t grey_of_sample(const ZoomCase &c, long long x, const uint8_t b[2])
{
    unsigned v = b[0];
    if (c.bps == 2) {
        v = (b[0] | (unsigned)b[1] << 8) & 0x7FFFu;
        v >>= x < c.src.datasize / 2 ? c.show.stbdBitShift : c.show.portBitShift;
        if (v > 255)
            v = 255;
    }
    return (uint8_t)(192 + v * 63 / 255);
}

// A second descriptor of the file open on `fd`, with other access: a file
// open for writing only cannot be read, one open for reading only cannot
// be written.
inline int reopened(int fd, int flags)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return open(path, flags | O_CLOEXEC);
}

#endif
