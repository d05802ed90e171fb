// Contrast work on the screen and zoom pictures, without the toolkit:
// histogram equalization from the file's samples, the two-point stretch of
// displayed grey levels, and the inverted grey ramp.
//
// Pictures are the pixel buffers of the viewer's images: one byte per
// pixel, a colour cell number, rows one after the other. Grey cells are
// 192 to 255 (the 64-level ramp); anything else is background (the
// screen's black pixel).
//
// Equalization works from "entries": one byte per pixel of the picture, the
// 8-bit sample behind it, read again from the file (or, for the QMIPS zoom
// picture, its present grey level). An entry 0 means "no signal" and does
// not count in the histogram. Pixels that have no sample behind them at
// all (the black bands beside the data, pings past the end of the file)
// are neither counted nor rewritten.
#ifndef QUORVIN_ENHANCE_CONTRAST_H
#define QUORVIN_ENHANCE_CONTRAST_H

#include <vector>

#include "display/grey.h"
#include "sonarfile/codes.h"
#include "sonarfile/layout.h"

// ---------------------------------------------------------------------------
// Value-weighted histograms

struct ValueHistogram {
    long long dist[256];  // pixels per value
    double pixel_sum;     // sum of the values counted (not of the pixels)
};

void histogram_clear(ValueHistogram &h);

// Equalization: every non-zero entry v of `entries` adds `weight` to
// dist[v] and weight x v to pixel_sum; zeros are left out.
void histogram_add_entries(ValueHistogram &h, const unsigned char *entries, int count,
                           long long weight);

// The equalization table: for i from 0 to 255 in order the running
// fraction grows by i x dist[i] / pixel_sum, and table[i] = 192 + the
// integer part of (fraction x 63 + 0.5), held within 192..255. Value 0 so
// maps to 192 and the highest value present to 255. With nothing counted
// (pixel_sum 0) every value maps to 192.
void equalize_table(const ValueHistogram &h, unsigned char table[256]);

// Stretch: every pixel value v of `pixels` adds v to pixel_sum; only grey
// cells (192..255) are counted in dist, so background pixels weigh in the
// sum alone.
void histogram_add_pixels(ValueHistogram &h, const unsigned char *pixels, int count);

// The stretch's cut levels: for the grey cells i from 192 to 255 in order
// the running fraction grows by i x dist[i] / pixel_sum; among the cells
// that occur, the first whose fraction is above 0.1 is min_pixel and,
// from there on, the first above 0.9 is max_pixel (possibly the same
// cell). `found` is false when either is missing (no grey pixel, or a sum
// of 0): the picture is then to be left as it is.
struct StretchCuts {
    bool found;
    int min_pixel;
    int max_pixel;
};
StretchCuts stretch_cuts(const ValueHistogram &h);

// New grey level of one pixel, tested in this order: at or below
// min_pixel 192; at or above max_pixel 255; else the truncation of
// (pixval - min) / (max - min) x 63 + 192 in floating point, at least 192.
int two_pt_stretch(int pixval, int min_pixel, int max_pixel);

// The stretch as a table of all 256 values: two_pt_stretch of each, or
// every value unchanged when the cuts were not found.
void stretch_table(const StretchCuts &cuts, unsigned char table[256]);

// Replaces every byte b of `pixels` by table[b].
void apply_table(unsigned char *pixels, long long count, const unsigned char table[256]);

// ---------------------------------------------------------------------------
// Entries of a picture for equalization

// Entries of a picture at magnification 1, and which pixels have a sample.
struct EqualizeGrid {
    int width = 0, height = 0;            // entries a row, rows
    int colBegin = 0;                     // first column with a sample
    std::vector<int> colEnd;              // per row, one past its last such
                                          // column (colBegin: none)
    std::vector<unsigned char> entries;   // width x height, 0 = no signal
};

// --- the screen image -------------------------------------------------
//
// The main picture's data band: row z shows ping top_ping + z x reducer,
// band column x sample x x reducer (column pad + x of the screen). The
// entry of an 8-bit sample is the sample; of a 16-bit QMIPS sample, its
// low 15 bits shifted right by the shift (`show`) of the side shown in
// screen columns 0 to 255 (starboard for the present types) and of the
// other side in 256 to 511, keeping the low 8 bits of the
// result (no holding at 255). RASTER rows are read as records without a
// header. An XTF row is the ping's port then starboard samples, each side
// read where it lies; a 16-bit XTF entry is the screen's level of the
// sample (value, or magnitude of a bipolar one, shifted by its screen
// half's shift and held at 255), and columns past a ping's row have no
// sample. Samples of other sizes give no entries (the screen shows none).

// Rows of the screen that hold data: the complete records read for the
// screen (inbytes / scansize), one row for each reducer-th, at most 512.
int main_data_rows(long long inbytes, int scansize, int reducer);

// The grid of the screen now shown: width 512 - 2 x pad, `rows` rows,
// entries still to be read. Band columns with no sample behind them (the
// extra column of an odd-width band) are outside [colBegin, colEnd).
EqualizeGrid main_equalize_grid(const SurveyLayout &s, int rows);

// Reads the entries of rows y0 to y1 - 1 from fd; only the pings of those
// rows are touched, and only their samples. A ping that the file no
// longer holds whole gives entries for the samples still wholly in it only
// (none when the ping is gone). The file position is unused.
void read_main_entries(int fd, const SurveyLayout &s, const GreySettings &show,
                       long long topPing, EqualizeGrid &g, int y0, int y1);

// --- the zoom picture -------------------------------------------------

// A rectangle of the screen at full resolution (see zoom/zoomdata.h).
struct ZoomRect {
    int x0;               // first sample within a ping; negative in the band
    long long firstPing;  // file index of its first ping
    int width, height;    // samples across, pings down
};

// The grid of the zoom picture at magnification 1: columns whose sample
// index x0 + x lies outside the ping (0 to datasize - 1) are outside
// [colBegin, colEnd).
EqualizeGrid zoom_equalize_grid(const SurveyLayout &s, const ZoomRect &r);

// Fills rows y0 to y1 - 1 of a zoom grid. TALVEN, undefined and RASTER
// files: the 8-bit samples of the rectangle, read again from the file.
// QMIPS and 16-bit XTF: the picture's present grey levels, `picture` being the zoom image
// at magnification `magnify` (the top-left pixel of each magnify x magnify
// block). Samples not (wholly) in the file count as having no sample.
void read_zoom_entries(int fd, const SurveyLayout &s, const ZoomRect &r,
                       const unsigned char *picture, int magnify, EqualizeGrid &g, int y0,
                       int y1);

// --- counting and writing back ----------------------------------------

// Adds the entries of the sample columns of rows y0 to y1 - 1, each
// standing for `weight` pixels (magnify x magnify for a magnified zoom).
void histogram_add_grid(ValueHistogram &h, const EqualizeGrid &g, int y0, int y1,
                        long long weight);

// Writes table[entry] into the picture for the sample columns of rows y0
// to y1 - 1: grid pixel (x, y) becomes the magnify x magnify block at
// column column0 + x x magnify, row y x magnify of `picture`, whose rows
// are `stride` bytes apart. Pixels outside the sample columns stay.
void apply_grid(const EqualizeGrid &g, const unsigned char table[256], unsigned char *picture,
                int stride, int column0, int magnify, int y0, int y1);

// ---------------------------------------------------------------------------
// The grey ramp

// The grey levels (0 to 255) of cells 192 to 255 after one press of Flip
// Grey Scale, given cell 255's present red intensity: its orientation is
// read from red / 255 (at most 255). From white, cells 192 to 254 become
// 255, 251, ..., 7 and cell 255 black; from black, they become 0, 4, ...,
// 248 and cell 255 white.
void flipped_grey_levels(unsigned topRed, unsigned char levels[GREY_LEVELS]);

// The colour-flag bits of a cell whose red, green and blue are all set
// (DoRed | DoGreen | DoBlue in the X protocol).
constexpr char kAllColourFlags = 1 | 2 | 4;

// Inverts the ramp of cells 192 to 255 of a colour table in place, as one
// press of Flip Grey Scale does (see flipped_grey_levels). Each cell gets
// pixel = cell, red = green = blue = level x 257 and all three flags.
// Cells 0 to 191 are not touched. `Cell` is the X library's XColor (or any
// record with its fields), so this header needs no X headers.
template <class Cell>
void flip_grey_ramp(Cell gray[256])
{
    unsigned char levels[GREY_LEVELS];
    flipped_grey_levels(gray[255].red, levels);
    for (int cell = GREY_BASE; cell <= 255; cell++) {
        unsigned short v = (unsigned short)(levels[cell - GREY_BASE] * 257);
        gray[cell].pixel = (unsigned long)cell;
        gray[cell].red = gray[cell].green = gray[cell].blue = v;
        gray[cell].flags = kAllColourFlags;
    }
}

#endif
