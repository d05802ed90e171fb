// What the altitude write-back leaves in a file, as the altitude tests
// read it back: the whole file, the bytes of a stored altitude, and the
// values the correction fills skipped pings with.
#ifndef QUORVIN_TESTS_ALTITUDE_WRITTEN_BYTES_H
#define QUORVIN_TESTS_ALTITUDE_WRITTEN_BYTES_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

// The whole file; empty when it cannot be read.
inline std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The four little-endian bytes of a float as the file holds it.
inline std::string le_bytes(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    std::string out;
    for (int k = 0; k < 4; k++)
        out.push_back((char)((bits >> (8 * k)) & 0xFF));
    return out;
}

// The straight line through (f, a) and (i, b) at m, as the correction
// fills skipped pings: slope and intercept in double, stored as float.
inline float on_line(int f, float a, int i, float b, int m)
{
    double slope = ((double)b - (double)a) / (i - f);
    double intercept = (double)b - slope * i;
    return (float)(slope * m + intercept);
}

#endif
