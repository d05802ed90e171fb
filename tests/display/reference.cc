/*
 * Builds the expected 512 x 512 picture by reading records one at a time and mapping samples
 * singly. Each whole record adds a header, but only the first of every reducer records fills a
 * row. The first incomplete record ends the screen, leaving later rows at the background value.
 */
#include "reference.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ReferenceScreen reference_screen(const std::string &path, const ReferenceLayout &l)
{
    ReferenceScreen out;
    out.pixels.assign(512 * 512, l.black);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return out;
    struct stat st;
    fstat(fd, &st);
    out.reducer = l.datasize / 512 + (l.datasize % 512 ? 1 : 0);
    int records = 512 * out.reducer;
    int pad = (512 - l.datasize / out.reducer) / 2;
    std::vector<uint8_t> rec((size_t)l.scansize);
    int row = 0;
    for (int i = 0; i < records; i++) {
        long long off = l.start + (long long)i * l.scansize;
        // A cut-off record still adds its bytes to inbytes, though it gives no header or row;
        // beyond the end this is 0.
        long long avail = std::max(0LL, std::min<long long>(l.scansize, st.st_size - off));
        out.inbytes += avail;
        if (avail < l.scansize)
            break;
        pread(fd, rec.data(), rec.size(), off);
        std::array<uint8_t, 256> h{};
        std::copy(rec.begin(), rec.begin() + std::min(256, l.scansize), h.begin());
        out.headers.push_back(h);
        if (i % out.reducer != 0)
            continue;
        // 1022 samples with reducer 2 give pad 0, so column 511 would ask for sample 1022, one
        // past the last.
        for (int j = pad; j < 512 - pad; j++) {
            long long s = (long long)(j - pad) * out.reducer;
            if (s >= l.datasize)
                continue;  // no sample behind this column: background
            unsigned v;
            if (l.bits == 8) {
                v = rec[(size_t)(l.headsize + s)];
            } else {
                // datasize counts samples, not bytes; 16-bit ones take two bytes each, low byte
                // first.
                size_t at = (size_t)(l.headsize + 2 * s);
                unsigned raw = rec[at] | (rec[at + 1] << 8);
                v = (raw & 0x7FFF) >> (j < 256 ? l.stbdShift : l.portShift);
                if (v > 255)
                    v = 255;
            }
            out.pixels[(size_t)row * 512 + (size_t)j] = (uint8_t)(192 + v * 63 / 255);
        }
        row++;
    }
    out.dataRows = row;
    close(fd);
    return out;
}
