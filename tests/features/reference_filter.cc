// The feature filter as its rule states it, one byte at a time.
#include "reference_filter.h"

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Byte offset of sample x of ping n.
long long sample_offset(const SurveyLayout &g, long long n, long long x)
{
    // Nothing bounds x to the ping: an x that reaches past scansize lands in the bytes of the next
    // ping.
    return g.fileHeaderSize + n * g.scansize + g.headsize + x;
}

long long reference_filter(const std::string &path, const SurveyLayout &g, const FilterParams &p)
{
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0)
        return -1;
    const int W = p.width, H = p.height, R = p.pixReplace;
    // An odd R centres both runs alike: p 208 and R 3 read from 207 and write from 207. With R 4
    // the window still starts at 207, but the replaced run starts at 206.
    const int f = p.pixelLocation - (R - 1) / 2;
    const int c = (W - 1) / 2;
    std::vector<unsigned char> slots((size_t)W * H, 0);
    auto get = [&](long long n, long long x, unsigned char *b) {
        return pread(fd, b, 1, sample_offset(g, n, x)) == 1;
    };
    long long written = 0;
    for (long long k = 0;; k++) {
        bool filling = true;
        for (int i = 0; i < H && filling; i++) {
            for (int j = 0; j < W && filling; j++)
                if (j != c)
                    filling = get(k + i, f + j, &slots[(size_t)W * i + j]);
            if (filling)
                slots[(size_t)W * i + c] = slots[(size_t)W * i + (c == 0 ? 1 : 0)];
        }
        unsigned char b;
        if (!get(k + H, f, &b))
            break;
        bool last = !get(k + H, f + R - 1, &b);
        std::sort(slots.begin(), slots.end());
        // An even count takes the upper of the two middle values: for 4 x 3 slots that is sorted
        // element 6 of 0 to 11.
        unsigned char m = slots[slots.size() / 2];
        // Ping k is written only after its window was read, and the next window starts at ping k +
        // 1.
        for (int t = 0; t < R; t++)
            pwrite(fd, &m, 1, sample_offset(g, k, p.pixelLocation - R / 2 + t));
        written++;
        if (last)
            break;
    }
    close(fd);
    return written;
}

