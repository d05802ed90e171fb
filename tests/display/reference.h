// An independent, plain reading of a sonar screen, straight from the
// file's bytes, for comparing with what the viewer shows.
//
// It reads record by record with pread and maps each sample on its own,
// the slow obvious way, so that the viewer's blocked reads and lookup
// tables are checked against the rule itself:
//   row z shows ping z x reducer of the screen, column j (inside the data
//   band) sample (j - pad) x reducer; 8-bit v -> 192 + v*63/255; 16-bit:
//   low 15 bits >> shift (starboard half: columns 0-255), capped at 255;
//   band columns without a sample and all other columns are black; rows
//   after the end of the file are black.
#ifndef QUORVIN_TESTS_DISPLAY_REFERENCE_H
#define QUORVIN_TESTS_DISPLAY_REFERENCE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ReferenceLayout {
    long long start;     // byte of the screen's first record
    int scansize, headsize, datasize, bits;
    int portShift = 4, stbdShift = 4;
    uint8_t black = 1;
};

struct ReferenceScreen {
    std::vector<uint8_t> pixels;                 // 512 x 512
    long long inbytes = 0;                       // bytes the screen read
    int dataRows = 0;
    int reducer = 0;
    std::vector<std::array<uint8_t, 256>> headers;  // first 256 bytes of each whole record
};

ReferenceScreen reference_screen(const std::string &path, const ReferenceLayout &l);

#endif
