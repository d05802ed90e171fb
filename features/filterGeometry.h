// Where the samples of the open file lie, and what the user asked the
// feature filter for: the values every part of the filter takes.
#ifndef QUORVIN_FEATURES_FILTERGEOMETRY_H
#define QUORVIN_FEATURES_FILTERGEOMETRY_H

// Where the samples of the open file lie.
struct FilterGeometry {
    long long fileHeaderSize;  // bytes before ping 0
    int scansize;              // bytes of one ping record
    int headsize;              // per-ping header bytes before the samples
    int datasize;              // samples per ping
    int bitsPerPixel;          // bits per sample; only 8 can be filtered
};

// What the user asked for.
struct FilterParams {
    int width;           // W: window columns, at least 2
    int height;          // H: window rows (pings), at least 1
    int pixelLocation;   // p: picked sample, from the first sample of a ping
    int pixReplace;      // R: samples replaced per ping, at least 1
};

#endif
