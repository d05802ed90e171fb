// The zoom window's data work, without the toolkit: where a rectangle of
// the screen lies in the file, its pixels at full resolution, magnifying
// them, the rasters saved from the main and zoom images, and the text of
// the pixel read-out.
//
// A screen shows every data_reducer-th ping as a row and every
// data_reducer-th sample as a column, centred between black bands. A zoom
// rectangle of the screen, corners (base_x, base_y) and (zoom_x, zoom_y)
// inclusive, covers (zoom_x - base_x + 1) x data_reducer samples of each of
// (zoom_y - base_y + 1) x data_reducer consecutive pings: the zoom image
// shows every one of them.
//
// Columns of the rectangle that fall into the black bands stand for no
// sample of the ping (the bytes there are the ping's header or its
// neighbour): they show black in the zoom image and are saved as 0, and
// are never read. Pings, or parts of pings, past the end of the file are
// treated the same way.
#ifndef QUORVIN_ZOOM_ZOOMDATA_H
#define QUORVIN_ZOOM_ZOOMDATA_H

#include <cstddef>
#include <string>

#include "display/grey.h"
#include "sonarfile/layout.h"

// A rectangle of the screen at full resolution.
struct ZoomGeometry {
    int width;           // samples across: (zoom_x - base_x + 1) x reducer
    int height;          // pings down: (zoom_y - base_y + 1) x reducer
    int x0;              // first sample within a ping; negative in the band
    long long firstPing; // file index of the first ping: top_ping + base_y x reducer
};

// The geometry of the rectangle (base_x, base_y)-(zoom_x, zoom_y) of the
// screen whose first ping is top_ping. x0 = (base_x - pad) x reducer with
// pad = (512 - datasize / reducer) / 2, the screen's band width. Width and
// height are 0 or below when the corners are the wrong way round or the
// reducer is not above 0.
ZoomGeometry zoom_geometry(int base_x, int base_y, int zoom_x, int zoom_y, int top_ping,
                           int datasize, int reducer);

// The display server refuses pixmaps and images above this many pixels a
// side (its coordinates are 16-bit signed).
constexpr int kZoomMaxSide = 32767;
// The largest zoom picture, in bytes, kept in the viewer and again on the
// server: an optional view must not exhaust the memory of either.
constexpr long long kZoomMaxBytes = 256LL << 20;

// Whether a picture of width x height pixels may be made: both sides 1 to
// kZoomMaxSide and at most kZoomMaxBytes pixels.
bool zoom_picture_fits(long long width, long long height);

// The magnification after `magnify`: doubled while it is 1 or less, else
// 2 more (1, 2, 4, 6, 8, ...).
int next_magnify(int magnify);

// Reads row `row` (0 to height - 1) of the rectangle's raw sample bytes
// into `out`: width x bytes-per-sample bytes, with one pread of the span
// of the ping's samples that the rectangle covers and that the file holds.
// Bytes of band columns and of samples past the end of the file are 0.
// `fileSize` is the file's size in bytes (64-bit). Returns false when the
// read failed (out is then all 0); the file position is not used.
bool zoom_row_bytes(int fd, long long fileSize, const SurveyLayout &src, const ZoomGeometry &g,
                    int row, unsigned char *out);

// Builds the zoom image: width x height grey cells, row by row. An 8-bit
// sample v shows as 192 + v x 63 / 255; a 16-bit sample's low 15 bits are
// shifted right by the shift of its side (`show`; the first half of a
// ping's samples is starboard for the present types), held at 255 and
// mapped the same way. Band columns and samples past the end of the file
// show show.black. The file
// position is left alone. Returns the rows whose read failed (shown black),
// 0 when all went well.
int build_zoom_image(int fd, const SurveyLayout &src, const GreySettings &show,
                     const ZoomGeometry &g, unsigned char *out);

// Magnifies by pixel replication: every pixel of the width x height `in`
// becomes a magnify x magnify block of `out` ((width x magnify) x
// (height x magnify) bytes).
void replicate_pixels(const unsigned char *in, int width, int height, int magnify,
                      unsigned char *out);

// What a saved raster holds and how it went.
struct SavedRaster {
    long long width = 0;   // bytes a row
    long long height = 0;  // rows
    bool readFailed = false;  // the sonar file could not be read
    bool writeFailed = false; // the output file took fewer bytes than given
};

// Writes the zoom rectangle's file bytes to `out` (positioned at its
// start): its rows one after the other, each width x bytes-per-sample
// bytes (zoom_row_bytes), every byte a magnify x magnify block when
// magnify is above 1. Stops at the first failed read or short write.
SavedRaster save_zoom_raster(int fd, const SurveyLayout &src, const ZoomGeometry &g, int magnify,
                             int out);

// Writes the main screen's file bytes to `out`: the samples (datasize x
// bytes-per-sample bytes from offset headsize) of each of the `pings`
// records from ping firstPing on; records past the end of the file are
// written as 0. Stops at the first failed read or short write.
SavedRaster save_main_raster(int fd, const SurveyLayout &src, long long firstPing, int pings,
                             int out);

// Size of the file behind fd in bytes, -1 when it cannot be told.
long long zoom_file_size(int fd);

// The pixel read-out of button 1 for the image pixel `pixel` at (x, y):
// "X = %.3d  Y = %.3d DN = %.3d", followed for sonar types by
// " Range = %5.1f", the metres across track from the track at column 256.
// DN = (pixel - 192) / 63 x 255, truncated toward 0 (negative over the
// black bands). `hasRange` is false for the undefined and RASTER types.
std::string pixel_readout(bool hasRange, int x, int y, int pixel, double metresPerPixel);

#endif
