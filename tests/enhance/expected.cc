/*
 * Works out, with its own arithmetic, the pictures that the Equalize and Stretch tests expect. The
 * two equalizing functions read the samples from the file, count them by value, turn the counts
 * into grey levels through `expected_table` and write those over a copy of the picture shown;
 * pixels without a sample keep their value. They return an empty picture if the file cannot be
 * opened or read. Stretching needs only the picture. `picture_differences` turns a comparison into
 * text, empty when the pictures match.
 */
#include "expected.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

// Levels follow the running sum of value times count, not of count alone, so bright samples weigh
// more. Takes 256 counts.
std::vector<int> expected_table(const std::vector<long long> &count)
{
    std::vector<int> table(256, 192);
    long long total = 0;
    for (int v = 1; v < 256; v++)
        total += v * count[(size_t)v];
    // With nothing but zero samples the division below would be by zero; every entry stays at 192.
    if (total == 0)
        return table;
    long long cumulative = 0;
    for (int v = 0; v < 256; v++) {
        cumulative += v * count[(size_t)v];
        // 63 * cumulative / total, rounded to nearest in integers. One sample of 10 and one of 30
        // give a total of 40: for 10 it is (1260 + 40) / 80 = 16, level 208; for 30 it is 63,
        // level 255.
        long long level = 192 + (2 * 63 * cumulative + total) / (2 * total);
        table[(size_t)v] = (int)std::min(255LL, std::max(192LL, level));
    }
    return table;
}

std::vector<uint8_t> expected_equalized(const ScreenSource &s, const std::vector<uint8_t> &shown,
                                        int dataRows)
{
    const int reducer = (s.datasize + 511) / 512;
    const int pad = (512 - s.datasize / reducer) / 2;
    std::vector<uint8_t> out = shown;
    int fd = open(s.path.c_str(), O_RDONLY);
    if (fd < 0)
        return {};
    // The table depends on the counts of the whole screen, so the samples are kept here and turned
    // into levels in a second pass.
    std::vector<std::vector<int>> entries((size_t)dataRows);
    std::vector<long long> count(256, 0);
    std::vector<unsigned char> rec((size_t)s.scansize);
    for (int z = 0; z < dataRows; z++) {
        long long at = s.firstByte + (long long)z * reducer * s.scansize;
        if (pread(fd, rec.data(), rec.size(), at) != s.scansize) {
            close(fd);
            return {};
        }
        for (int j = pad; j < 512 - pad; j++) {
            long long sample = (long long)(j - pad) * reducer;
            // An odd number of columns leaves one spare: 301 samples give a band of 105 and 302
            // columns, the last without a sample.
            if (sample >= s.datasize)
                break;
            int e;
            if (s.bits == 8) {
                e = rec[(size_t)(s.headsize + sample)];
            } else {
                size_t b = (size_t)(s.headsize + 2 * sample);
                // Low byte first, top bit dropped. With bytes 0x34 and 0x12 and a shift of 4,
                // 0x1234 becomes 0x123 and the entry 0x23.
                unsigned raw = (rec[b] | (rec[b + 1] << 8)) & 0x7FFFu;
                e = (int)((raw >> (j < 256 ? s.stbdShift : s.portShift)) & 0xFFu);
            }
            entries[(size_t)z].push_back(e);
            // Zero samples are not counted but still get a level, 192.
            if (e != 0)
                count[(size_t)e]++;
        }
    }
    close(fd);
    std::vector<int> table = expected_table(count);
    for (int z = 0; z < dataRows; z++)
        for (size_t x = 0; x < entries[(size_t)z].size(); x++)
            out[(size_t)z * 512 + (size_t)pad + x] = (uint8_t)table[(size_t)entries[(size_t)z][x]];
    return out;
}

std::vector<uint8_t> expected_zoom_equalized(const ScreenSource &s, const ZoomSpan &z,
                                             bool fromPicture, const std::vector<uint8_t> &picture,
                                             int magnify)
{
    const int m = magnify;
    const size_t W = (size_t)z.width * m;
    int fd = open(s.path.c_str(), O_RDONLY);
    if (fd < 0)
        return {};
    // Moving to the end does no harm, as pread is given its own offset.
    const long long fileSize = lseek(fd, 0, SEEK_END);
    const int bps = s.bits / 8;
    std::vector<int> entry((size_t)z.width * z.height, -1);  // -1: no sample
    std::vector<long long> count(256, 0);
    for (int y = 0; y < z.height; y++) {
        long long record = s.firstByte + (z.firstPing + y) * s.scansize;
        for (int x = 0; x < z.width; x++) {
            long long sample = (long long)z.x0 + x;
            long long at = record + s.headsize + sample * bps;
            // Columns in the black band and pings past the end of the file keep the entry -1 and
            // so their present pixel.
            if (sample < 0 || sample >= s.datasize || at + bps > fileSize)
                continue;
            int e;
            if (fromPicture) {
                // The top left pixel of the sample's m by m block; the others are copies of it.
                e = picture[(size_t)y * m * W + (size_t)x * m];
            } else {
                unsigned char b = 0;
                if (pread(fd, &b, 1, at) != 1) {
                    close(fd);
                    return {};
                }
                e = b;
            }
            entry[(size_t)y * z.width + x] = e;
            // Counts magnified pixels. The factor scales the running sum and the total alike, so
            // the table is the same at any magnification.
            if (e != 0)
                count[(size_t)e] += (long long)m * m;
        }
    }
    close(fd);
    std::vector<int> table = expected_table(count);
    std::vector<uint8_t> out = picture;
    for (int y = 0; y < z.height; y++)
        for (int x = 0; x < z.width; x++) {
            int e = entry[(size_t)y * z.width + x];
            if (e < 0)
                continue;
            for (int h = 0; h < m; h++)
                for (int i = 0; i < m; i++)
                    out[((size_t)y * m + h) * W + (size_t)x * m + i] = (uint8_t)table[(size_t)e];
        }
    return out;
}

std::vector<uint8_t> expected_stretched(const std::vector<uint8_t> &picture, int width, int rows)
{
    std::vector<long long> count(256, 0);
    long long total = 0;
    for (size_t k = 0; k < (size_t)width * rows; k++) {
        count[picture[k]]++;
        // Pixels below 192 add to the total although no cut can fall on them. Two of 100 and one
        // of 200 give 400, of which the ramp holds only half, so no upper cut is found.
        total += picture[k];
    }
    // A fraction C / S is above 1/10 when 10 C > S, above 9/10 when 10 C > 9 S.
    int low = -1, high = -1;
    long long cumulative = 0;
    for (int v = 192; v < 256 && total > 0; v++) {
        cumulative += v * count[(size_t)v];
        if (count[(size_t)v] == 0)
            continue;
        if (low < 0 && 10 * cumulative > total)
            low = v;
        if (low >= 0 && high < 0 && 10 * cumulative > 9 * total)
            high = v;
    }
    std::vector<uint8_t> out = picture;
    // Without both cuts the picture is returned unchanged.
    if (low < 0 || high < 0)
        return out;
    // With cuts at 200 and 240, 220 becomes 20 / 40 * 63 + 192 = 223.5, cut to 223. Rows from
    // `rows` on keep their pixels.
    for (size_t k = 0; k < (size_t)width * rows; k++) {
        int v = picture[k];
        int level;
        if (v <= low)
            level = 192;
        else if (v >= high)
            level = 255;
        else
            level = std::max(192, (int)((double)(v - low) / (double)(high - low) * 63.0 + 192.0));
        out[k] = (uint8_t)level;
    }
    return out;
}

std::string picture_differences(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want,
                                int width)
{
    if (got.size() != want.size())
        return "sizes differ: " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    std::string out;
    int wrong = 0;
    for (size_t k = 0; k < want.size(); k++) {
        if (got[k] == want[k])
            continue;
        // Only the first four differences are spelled out, but all are counted, so a wholly wrong
        // picture still gives a short message.
        if (++wrong <= 4)
            out += "row " + std::to_string(k / width) + " column " + std::to_string(k % width) +
                   ": " + std::to_string(got[k]) + ", expected " + std::to_string(want[k]) + "; ";
    }
    if (wrong)
        out += std::to_string(wrong) + " pixels differ";
    return out;
}
