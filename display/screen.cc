// Building a screen of sonar from the file, without the toolkit.
#include "display/screen.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "shell/quorvin.h"
#include "sonarfile/records.h"

namespace {

// Records are read in blocks of about this many bytes: large enough that
// the per-call cost of read() vanishes, small enough to stay in cache.
constexpr size_t kBlockBytes = 1 << 20;

// The block buffer lives for the whole run: a fresh one for every screen
// would cost a page fault per 4 KB on every Read.
std::vector<unsigned char> &block_buffer(size_t bytes)
{
    static std::vector<unsigned char> block;
    if (block.size() < bytes)
        block.resize(bytes);
    return block;
}

// Reads up to `count` bytes, going on after short reads; stops at the end
// of the file or on an error. Returns the bytes read.
size_t read_up_to(int fd, unsigned char *buf, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, buf + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    return done;
}

// grey_of_byte without the division, in 16-bit steps the compiler can
// run many pixels at a time: (x + 1 + x / 256) / 256 equals x / 255 for
// every x = v * 63 with v a byte (checked by the tests for all 256).
inline unsigned char fast_grey(unsigned char v)
{
    uint16_t x = (uint16_t)(v * 63u);
    return (unsigned char)(192u + (uint16_t)((uint16_t)(x + 1u + (x >> 8)) >> 8));
}

// Grey cells of `count` bytes taken `stride` apart. Strides 1 and 2 (pings
// of up to 1024 samples) get loops of their own, which vectorize.
void grey_bytes_impl(unsigned char *out, const unsigned char *s, int count, int stride)
{
    if (stride == 1) {
        for (int k = 0; k < count; k++)
            out[k] = fast_grey(s[k]);
    } else if (stride == 2) {
        for (int k = 0; k < count; k++)
            out[k] = fast_grey(s[2 * k]);
    } else {
        for (int k = 0; k < count; k++)
            out[k] = fast_grey(s[(size_t)k * stride]);
    }
}

// Fills one display row from the samples of a ping.
void fill_row(unsigned char *out, const unsigned char *samples, const ScreenLayout &l,
              int reducer, int pad)
{
    std::memset(out, l.black, (size_t)pad);
    std::memset(out + SCREEN_SIZE - pad, l.black, (size_t)pad);
    int last = SCREEN_SIZE - pad;
    // A band of odd width has one column more than there are samples to
    // show; such a column has no sample behind it and shows the background.
    int band = std::min(last, pad + (l.datasize + reducer - 1) / reducer);
    if (band < last)
        std::memset(out + band, l.black, (size_t)(last - band));
    if (l.bitsPerPixel == 8) {
        grey_bytes_impl(out + pad, samples, band - pad, reducer);
    } else if (l.bitsPerPixel == 16) {
        const unsigned char *s = samples;
        size_t step = 2 * (size_t)reducer;
        for (int j = pad; j < band; j++, s += step) {
            int shift = j < SCREEN_SIZE / 2 ? l.stbdBitShift : l.portBitShift;
            out[j] = grey_of_word(get_short(s, 0), shift);
        }
    } else {
        // Samples of any other size are not shown: the data columns keep
        // the value 0 of a cleared buffer.
        std::memset(out + pad, 0, (size_t)(band - pad));
    }
}

int sample_bytes(const ScreenLayout &l)
{
    return l.bitsPerPixel == 16 ? 2 : 1;
}

// Bytes of QMIPS sub-bottom samples in a record.
long long subbottom_bytes(const ScreenLayout &l)
{
    if (l.fileType != FT_QMIPS || l.numImageryChannels <= 2)
        return 0;
    return (long long)(l.numImageryChannels - 2) * l.pixelsPerChannel * sample_bytes(l);
}

}  // namespace

void grey_bytes(unsigned char *out, const unsigned char *samples, int count, int stride)
{
    grey_bytes_impl(out, samples, count, stride);
}

int reducer_for(int datasize)
{
    if (datasize <= 0)
        return 0;
    return datasize / SCREEN_SIZE + (datasize % SCREEN_SIZE != 0 ? 1 : 0);
}

int data_pad(int datasize, int reducer)
{
    if (reducer <= 0)
        return 0;
    return (SCREEN_SIZE - datasize / reducer) / 2;
}

const char *screen_layout_problem(const ScreenLayout &l, int headerCapacity)
{
    if (l.datasize <= 0 || l.scansize <= 0)
        return MSG_NO_SAMPLES;
    if (l.headsize < 0)
        return MSG_NEGATIVE_SIZE;
    long long need = (long long)l.headsize + (long long)l.datasize * sample_bytes(l);
    if (l.fileType == FT_QMIPS)
        need += subbottom_bytes(l) + QMIPS_TRAILER_SIZE;
    if (need > l.scansize)
        return "Records are shorter than their header and samples: the sizes are wrong.";
    long long records = (long long)SCREEN_SIZE * reducer_for(l.datasize);
    if (records * l.scansize > INT_MAX)
        return MSG_RECORD_TOO_LARGE;
    if (l.fileType == FT_TALVEN && records > headerCapacity)
        return "Pings are too wide: a screen would hold more ping headers than can be kept.";
    return nullptr;
}

ScreenResult read_screen(int fd, const ScreenLayout &l, unsigned char *display,
                         long_pos_buf **headers, unsigned char *subbottom,
                         unsigned char *trailer, ScreenProgress progress, void *context)
{
    ScreenResult r{};
    r.reducer = reducer_for(l.datasize);
    r.records = SCREEN_SIZE * r.reducer;
    const int pad = data_pad(l.datasize, r.reducer);
    const size_t scan = (size_t)l.scansize;
    const size_t perBlock = std::max<size_t>(1, kBlockBytes / scan);
    unsigned char *block = block_buffer(perBlock * scan).data();
    const bool talven = l.fileType == FT_TALVEN;
    const size_t headerBytes = std::min<size_t>((size_t)l.headsize, TALVEN_HEADER_SIZE);
    const unsigned char *lastRecord = nullptr;

    int i = 0;
    int row = 0;
    bool ended = false;
    while (i < r.records && !ended) {
        size_t want = std::min(perBlock, (size_t)(r.records - i)) * scan;
        size_t got = read_up_to(fd, block, want);
        r.inbytes += (long long)got;
        size_t whole = got / scan;
        for (size_t k = 0; k < whole; k++, i++) {
            if (progress)
                progress(context, i, r.records);
            const unsigned char *rec = block + k * scan;
            if (talven) {
                std::memcpy(headers[i], rec, headerBytes);
                if (headerBytes < TALVEN_HEADER_SIZE)
                    std::memset(reinterpret_cast<unsigned char *>(headers[i]) + headerBytes, 0,
                                TALVEN_HEADER_SIZE - headerBytes);
                clean_talven_header(headers[i]);
            }
            if (i % r.reducer == 0)
                fill_row(display + (size_t)row++ * SCREEN_SIZE, rec + l.headsize, l, r.reducer,
                         pad);
            lastRecord = rec;
        }
        if (got < want) {
            // The file ends inside this block; a short last record still
            // gives what it holds of its header.
            size_t partial = got - whole * scan;
            if (partial > 0 && talven) {
                if (progress)
                    progress(context, i, r.records);
                size_t n = std::min(partial, headerBytes);
                std::memcpy(headers[i], block + whole * scan, n);
                clean_talven_header(headers[i]);
            }
            ended = true;
        }
        if (lastRecord && l.fileType == FT_QMIPS) {
            const unsigned char *after = lastRecord + (size_t)l.datasize * sample_bytes(l);
            size_t sub = (size_t)subbottom_bytes(l);
            if (subbottom && sub)
                std::memcpy(subbottom, after, sub);
            if (trailer)
                std::memcpy(trailer, after + sub, QMIPS_TRAILER_SIZE);
            lastRecord = nullptr;
        }
    }
    r.dataRows = row;
    for (; row < SCREEN_SIZE; row++)
        std::memset(display + (size_t)row * SCREEN_SIZE, l.black, SCREEN_SIZE);
    return r;
}
