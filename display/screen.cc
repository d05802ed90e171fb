// Building a screen of sonar from the file, without the toolkit.
#include "display/screen.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "shell/quorvin.h"
#include "sonarfile/records.h"

namespace {

// Records are read in blocks of about this many bytes: large enough that
// the per-call cost of read() vanishes, small enough that a block stays in
// the processor's second-level cache along with the display and the header
// table while its rows are built (with quorvin-bench, a 1024-sample TALVEN
// screen came in quickest in blocks of 512 KB: 256 KB costs two calls more,
// 1 MB no longer fits beside the rest).
constexpr size_t kBlockBytes = 512 << 10;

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

// Grey cells of `count` bytes taken `stride` apart, in plain code the
// compiler vectorizes where it can: strides 1 and 2 (pings of up to 1024
// samples) get loops of their own.
void grey_run_plain(unsigned char *out, const unsigned char *s, int count, int stride)
{
    if (stride == 1) {
        for (int k = 0; k < count; k++)
            out[k] = fast_grey(s[k]);
    } else if (stride == 2) {
        // Every other byte: the low halves of little-endian 16-bit words,
        // which vector units take without shuffling. The last sample is
        // taken on its own: with an odd number of samples its word would
        // end one byte past the record, which may be past the end of the
        // file or of the read buffer.
        int pairs = count > 0 ? count - 1 : 0;
        for (int k = 0; k < pairs; k++) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            uint16_t pair;
            std::memcpy(&pair, s + 2 * k, 2);
            out[k] = fast_grey((unsigned char)(pair & 0xFF));
#else
            out[k] = fast_grey(s[2 * k]);
#endif
        }
        if (count > 0)
            out[pairs] = fast_grey(s[2 * (size_t)pairs]);
    } else {
        for (int k = 0; k < count; k++)
            out[k] = fast_grey(s[(size_t)k * stride]);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Vector forms of the grey rule.
//
// Vector units have no byte multiply or divide, so the rule is worked in
// byte steps: with q = v / 4 and r = v % 4,
//     v x 63 / 255 = v / 4 - 3 v / 1020 = q + r / 4 - v / 340,
// where r / 4 - v / 340 lies between -1 and 1 (r / 4 at most 3/4, v / 340
// at most 3/4). The quotient is therefore q - 1 when r / 4 < v / 340,
// that is when v > 85 r, and q otherwise; 85 r (0, 85, 170 or 255) comes
// from a 4-entry table. Every byte value is checked against the plain
// rule by the tests.
//
// Pings of up to 1024 samples are shown every sample (stride 1) or every
// other sample (stride 2); those strides are gathered in vector registers,
// wider ones go one sample at a time. The reads never go past the last
// sample asked for: it may be the last byte of the file or of a buffer. A
// run's last block is taken from a window that ends on its last sample and
// overlaps the block before, so it rewrites a few cells with the same
// values instead of reading beyond.

__attribute__((target("avx2"))) inline __m256i load_avx2(const unsigned char *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

__attribute__((target("avx2"))) inline void store_avx2(unsigned char *p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

__attribute__((target("avx2"))) inline __m256i grey_of_bytes_avx2(__m256i v)
{
    const __m256i fold = _mm256_setr_epi8(0, 85, (char)170, (char)255, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 85, (char)170, (char)255, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0);
    __m256i t = _mm256_shuffle_epi8(fold, _mm256_and_si256(v, _mm256_set1_epi8(3)));
    __m256i atMost = _mm256_cmpeq_epi8(_mm256_max_epu8(v, t), t);  // all ones where v <= 85 r
    __m256i q = _mm256_and_si256(_mm256_srli_epi16(v, 2), _mm256_set1_epi8(0x3F));
    // 191 + q, plus one where v <= 85 r (subtracting all ones adds one).
    return _mm256_sub_epi8(_mm256_add_epi8(q, _mm256_set1_epi8((char)191)), atMost);
}

// The 32 samples of the 64 bytes at p that sit at even offsets (odd = false)
// or at odd offsets (odd = true), in order.
__attribute__((target("avx2"))) inline __m256i every_other_avx2(const unsigned char *p, bool odd)
{
    __m256i a = load_avx2(p);
    __m256i b = load_avx2(p + 32);
    if (odd) {
        a = _mm256_srli_epi16(a, 8);
        b = _mm256_srli_epi16(b, 8);
    } else {
        const __m256i low = _mm256_set1_epi16(0x00FF);
        a = _mm256_and_si256(a, low);
        b = _mm256_and_si256(b, low);
    }
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

__attribute__((target("avx2"))) void grey_run_avx2(unsigned char *out, const unsigned char *s,
                                                   int count, int stride)
{
    constexpr int W = 32;
    if (stride == 1 && count >= W) {
        int k = 0;
        for (; k + W <= count; k += W)
            store_avx2(out + k, grey_of_bytes_avx2(load_avx2(s + k)));
        if (k < count)
            store_avx2(out + count - W, grey_of_bytes_avx2(load_avx2(s + count - W)));
        return;
    }
    // Stride 2: block k reads bytes 2k to 2k + 63, of which the last sample
    // asked for is byte 2 (count - 1); so whole blocks while 2k + 63 stays
    // within it, then the window of bytes 2 count - 65 to 2 count - 2.
    if (stride == 2 && count > W) {
        int k = 0;
        for (; 2 * k + 2 * W - 1 <= 2 * (count - 1); k += W)
            store_avx2(out + k, grey_of_bytes_avx2(every_other_avx2(s + 2 * (size_t)k, false)));
        if (k < count)
            store_avx2(out + count - W, grey_of_bytes_avx2(every_other_avx2(
                                            s + 2 * (size_t)count - 2 * W - 1, true)));
        return;
    }
    grey_run_plain(out, s, count, stride);
}

__attribute__((target("avx512bw"))) inline __m512i grey_of_bytes_avx512(__m512i v)
{
    const __m512i fold = _mm512_set1_epi32((int)0xFFAA5500u);  // 0, 85, 170, 255 in each lane
    __m512i t = _mm512_shuffle_epi8(fold, _mm512_and_si512(v, _mm512_set1_epi8(3)));
    __mmask64 above = _mm512_cmpgt_epu8_mask(v, t);  // v > 85 r
    __m512i q = _mm512_and_si512(_mm512_srli_epi16(v, 2), _mm512_set1_epi8(0x3F));
    __m512i cell = _mm512_add_epi8(q, _mm512_set1_epi8((char)192));
    return _mm512_mask_sub_epi8(cell, above, cell, _mm512_set1_epi8(1));
}

__attribute__((target("avx512bw"))) inline __m512i every_other_avx512(const unsigned char *p,
                                                                      bool odd)
{
    __m512i a = _mm512_loadu_si512(p);
    __m512i b = _mm512_loadu_si512(p + 64);
    if (odd) {
        a = _mm512_srli_epi16(a, 8);
        b = _mm512_srli_epi16(b, 8);
    }
    // Each 16-bit word cut to its low byte; the zero-masked forms, as the
    // plain ones start from an undefined register.
    __m512i low = _mm512_maskz_inserti64x4(0x0F, _mm512_setzero_si512(),
                                           _mm512_maskz_cvtepi16_epi8(~0u, a), 0);
    return _mm512_mask_inserti64x4(low, 0xFF, low, _mm512_maskz_cvtepi16_epi8(~0u, b), 1);
}

__attribute__((target("avx512bw"))) void grey_run_avx512(unsigned char *out,
                                                         const unsigned char *s, int count,
                                                         int stride)
{
    constexpr int W = 64;
    if (stride == 1 && count >= W) {
        int k = 0;
        for (; k + W <= count; k += W)
            _mm512_storeu_si512(out + k, grey_of_bytes_avx512(_mm512_loadu_si512(s + k)));
        if (k < count)
            _mm512_storeu_si512(out + count - W,
                                grey_of_bytes_avx512(_mm512_loadu_si512(s + count - W)));
        return;
    }
    if (stride == 2 && count > W) {  // as in the AVX2 form
        int k = 0;
        for (; 2 * k + 2 * W - 1 <= 2 * (count - 1); k += W)
            _mm512_storeu_si512(out + k,
                                grey_of_bytes_avx512(every_other_avx512(s + 2 * (size_t)k, false)));
        if (k < count)
            _mm512_storeu_si512(out + count - W, grey_of_bytes_avx512(every_other_avx512(
                                                     s + 2 * (size_t)count - 2 * W - 1, true)));
        return;
    }
    grey_run_avx2(out, s, count, stride);
}
#endif

using GreyRun = void (*)(unsigned char *, const unsigned char *, int, int);

GreyRun grey_run_for(GreyPath path)
{
    switch (path) {
#if defined(__x86_64__) && defined(__GNUC__)
    case GreyPath::Avx512:
        return grey_run_avx512;
    case GreyPath::Avx2:
        return grey_run_avx2;
#endif
    default:
        return grey_run_plain;
    }
}

// The fastest form this processor runs, chosen once.
GreyRun pick_grey_run()
{
    for (GreyPath p : {GreyPath::Avx512, GreyPath::Avx2})
        if (grey_path_available(p))
            return grey_run_for(p);
    return grey_run_plain;
}

// The grey cells of a run of samples, in the fastest form this processor
// runs (chosen at the first call).
void grey_run(unsigned char *out, const unsigned char *s, int count, int stride)
{
    static const GreyRun run = pick_grey_run();
    run(out, s, count, stride);
}

// Grey cells of `count` little-endian 16-bit samples taken `step` samples
// apart: the low 15 bits shifted right by `shift`, held at 255, mapped as
// a byte. One sample at a time; the reference for the vector forms below.
void grey_words_plain(unsigned char *out, const unsigned char *s, int count, int step, int shift)
{
    const size_t stride = 2 * (size_t)step;
    for (int k = 0; k < count; k++) {
        uint16_t w;
        std::memcpy(&w, s + (size_t)k * stride, 2);
        uint16_t u = (uint16_t)((uint16_t)(w & 0x7FFFu) >> shift);
        out[k] = fast_grey((unsigned char)(u > 255 ? 255 : u));
    }
}

// The vector forms below take samples that follow each other (step 1:
// pings of up to 512 samples). Wider steps go one sample at a time in all
// forms: the loop above costs about one processor cycle a sample, which
// neither a vector gather nor copying the samples together first beats
// (both measured slower with samples 16 apart).
#if defined(__x86_64__) && defined(__GNUC__)
// The word rule in 16-bit lanes: u = min((w & 0x7FFF) >> shift, 255), then
// the byte rule as fast_grey works it, 192 + (x + 1 + x / 256) / 256 with
// x = 63 u (at most 16065, so no lane overflows).
__attribute__((target("avx2"))) inline __m256i grey_of_words_avx2(__m256i w, __m128i shift)
{
    __m256i u = _mm256_srl_epi16(_mm256_and_si256(w, _mm256_set1_epi16(0x7FFF)), shift);
    u = _mm256_min_epu16(u, _mm256_set1_epi16(255));
    __m256i x = _mm256_mullo_epi16(u, _mm256_set1_epi16(63));
    __m256i q = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
    return _mm256_add_epi16(q, _mm256_set1_epi16(192));
}

// `count` words that follow each other; the last few one at a time, so
// that nothing after the last sample is read.
__attribute__((target("avx2"))) void grey_word_run_avx2(unsigned char *out,
                                                        const unsigned char *s, int count,
                                                        int shift)
{
    constexpr int W = 16;
    const __m128i sh = _mm_cvtsi32_si128(shift);
    int k = 0;
    for (; k + W <= count; k += W) {
        __m256i cells = grey_of_words_avx2(load_avx2(s + 2 * (size_t)k), sh);
        // Words to bytes: the pack works within each 128-bit half, the
        // permute puts the two halves' bytes together in the low half.
        __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(cells, cells), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm256_castsi256_si128(packed));
    }
    if (k < count)
        grey_words_plain(out + k, s + 2 * (size_t)k, count - k, 1, shift);
}

void grey_words_avx2(unsigned char *out, const unsigned char *s, int count, int step, int shift)
{
    if (step == 1)
        grey_word_run_avx2(out, s, count, shift);
    else
        grey_words_plain(out, s, count, step, shift);
}

__attribute__((target("avx512bw"))) inline __m256i grey_of_words_avx512(__m512i w, __m128i shift)
{
    __m512i u = _mm512_srl_epi16(_mm512_and_si512(w, _mm512_set1_epi16(0x7FFF)), shift);
    u = _mm512_min_epu16(u, _mm512_set1_epi16(255));
    __m512i x = _mm512_mullo_epi16(u, _mm512_set1_epi16(63));
    __m512i q = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_add_epi16(x, _mm512_set1_epi16(1)), _mm512_srli_epi16(x, 8)), 8);
    return _mm512_maskz_cvtepi16_epi8(~0u, _mm512_add_epi16(q, _mm512_set1_epi16(192)));
}

// The same 32 words at a time; the last block is loaded under a mask,
// which reads nothing outside the lanes it keeps, and only its cells are
// copied out.
__attribute__((target("avx512bw"))) void grey_word_run_avx512(unsigned char *out,
                                                            const unsigned char *s, int count,
                                                            int shift)
{
    constexpr int W = 32;
    const __m128i sh = _mm_cvtsi32_si128(shift);
    int k = 0;
    for (; k + W <= count; k += W)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k),
                            grey_of_words_avx512(_mm512_loadu_si512(s + 2 * (size_t)k), sh));
    if (k < count) {
        __mmask32 lanes = (__mmask32)((1u << (count - k)) - 1);
        alignas(32) unsigned char last[W];
        _mm256_store_si256(reinterpret_cast<__m256i *>(last),
                           grey_of_words_avx512(_mm512_maskz_loadu_epi16(lanes, s + 2 * (size_t)k), sh));
        std::memcpy(out + k, last, (size_t)(count - k));
    }
}

void grey_words_avx512(unsigned char *out, const unsigned char *s, int count, int step, int shift)
{
    if (step == 1)
        grey_word_run_avx512(out, s, count, shift);
    else
        grey_words_plain(out, s, count, step, shift);
}
#endif

using GreyWords = void (*)(unsigned char *, const unsigned char *, int, int, int);

GreyWords grey_words_for(GreyPath path)
{
    switch (path) {
#if defined(__x86_64__) && defined(__GNUC__)
    case GreyPath::Avx512:
        return grey_words_avx512;
    case GreyPath::Avx2:
        return grey_words_avx2;
#endif
    default:
        return grey_words_plain;
    }
}

GreyWords pick_grey_words()
{
    for (GreyPath p : {GreyPath::Avx512, GreyPath::Avx2})
        if (grey_path_available(p))
            return grey_words_for(p);
    return grey_words_plain;
}

// Fills one display row from the samples of a ping.
void fill_row(unsigned char *out, const unsigned char *samples, const ScreenLayout &l,
              int reducer, int pad)
{
    if (pad > 0) {
        std::memset(out, l.black, (size_t)pad);
        std::memset(out + SCREEN_SIZE - pad, l.black, (size_t)pad);
    }
    int last = SCREEN_SIZE - pad;
    // A band of odd width has one column more than there are samples to
    // show; such a column has no sample behind it and shows the background.
    int band = std::min(last, pad + (l.datasize + reducer - 1) / reducer);
    if (band < last)
        std::memset(out + band, l.black, (size_t)(last - band));
    if (l.bitsPerPixel == 8) {
        grey_run(out + pad, samples, band - pad, reducer);
    } else if (l.bitsPerPixel == 16) {
        // Columns left of the track take the starboard shift, the rest
        // the port shift.
        int split = std::clamp(SCREEN_SIZE / 2, pad, band);
        grey_words(out + pad, samples, split - pad, reducer, l.stbdBitShift);
        grey_words(out + split, samples + 2 * (size_t)reducer * (size_t)(split - pad),
                        band - split, reducer, l.portBitShift);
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
    grey_run(out, samples, count, stride);
}

bool grey_path_available(GreyPath path)
{
    switch (path) {
    case GreyPath::Plain:
        return true;
#if defined(__x86_64__) && defined(__GNUC__)
    case GreyPath::Avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    case GreyPath::Avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2");
#endif
    default:
        return false;
    }
}

void grey_bytes_on(GreyPath path, unsigned char *out, const unsigned char *samples, int count,
                   int stride)
{
    if (grey_path_available(path))
        grey_run_for(path)(out, samples, count, stride);
}

void grey_words(unsigned char *out, const unsigned char *samples, int count, int step, int shift)
{
    static const GreyWords run = pick_grey_words();
    run(out, samples, count, step, shift);
}

void grey_words_on(GreyPath path, unsigned char *out, const unsigned char *samples, int count,
                   int step, int shift)
{
    if (grey_path_available(path))
        grey_words_for(path)(out, samples, count, step, shift);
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

namespace {

// Turns the records of one screen, handed over in file order, into display
// rows and kept headers. Both ways of reaching the bytes feed it.
struct ScreenBuilder {
    const ScreenLayout &l;
    unsigned char *display;
    long_pos_buf **headers;
    ScreenProgress progress;
    void *context;
    ScreenResult r{};
    int pad = 0;
    size_t headerBytes = 0;
    bool talven = false;
    int i = 0;    // records taken
    int row = 0;  // rows filled

    ScreenBuilder(const ScreenLayout &layout, unsigned char *d, long_pos_buf **h,
                  ScreenProgress p, void *c)
        : l(layout), display(d), headers(h), progress(p), context(c)
    {
        r.reducer = reducer_for(l.datasize);
        r.records = SCREEN_SIZE * r.reducer;
        pad = data_pad(l.datasize, r.reducer);
        talven = l.fileType == FT_TALVEN;
        headerBytes = std::min<size_t>((size_t)l.headsize, TALVEN_HEADER_SIZE);
    }

    // Whether record i of the screen becomes a display row.
    bool shown(int record) const { return record % r.reducer == 0; }

    // Record i of the screen, given by its parts: `header` its first bytes
    // (needed for TALVEN), `samples` its samples (needed when the record is
    // shown). Parts that are not needed may be NULL.
    void take_parts(const unsigned char *header, const unsigned char *samples)
    {
        if (progress)
            progress(context, i, r.records);
        if (talven) {
            size_t got = header ? headerBytes : 0;
            // A whole header (the usual case) is copied with a size known
            // here, in a few vector moves instead of a library call.
            if (got == TALVEN_HEADER_SIZE)
                std::memcpy(headers[i], header, TALVEN_HEADER_SIZE);
            else if (got > 0)
                std::memcpy(headers[i], header, got);
            if (got < TALVEN_HEADER_SIZE)
                std::memset(reinterpret_cast<unsigned char *>(headers[i]) + got, 0,
                            TALVEN_HEADER_SIZE - got);
            clean_talven_header(headers[i]);
        }
        if (shown(i))
            fill_row(display + (size_t)row++ * SCREEN_SIZE, samples, l, r.reducer, pad);
        i++;
    }

    // Record i of the screen, whole.
    void take(const unsigned char *rec) { take_parts(rec, rec + l.headsize); }

    // The first `n` bytes of record i, where the file ends: a short last
    // record still gives what it holds of its header.
    void take_short(const unsigned char *rec, size_t n)
    {
        if (n == 0 || !talven)
            return;
        if (progress)
            progress(context, i, r.records);
        size_t got = std::min(n, headerBytes);
        std::memcpy(headers[i], rec, got);
        std::memset(reinterpret_cast<unsigned char *>(headers[i]) + got, 0,
                    TALVEN_HEADER_SIZE - got);
        clean_talven_header(headers[i]);
    }

    // QMIPS: the sub-bottom samples and trailer that follow the side-scan
    // samples (`after`) of the last record taken.
    void keep_extras_at(const unsigned char *after, unsigned char *subbottom,
                        unsigned char *trailer)
    {
        size_t sub = (size_t)subbottom_bytes(l);
        if (subbottom && sub)
            std::memcpy(subbottom, after, sub);
        if (trailer)
            std::memcpy(trailer, after + sub, QMIPS_TRAILER_SIZE);
    }

    // The same from the whole record.
    void keep_extras(const unsigned char *rec, unsigned char *subbottom, unsigned char *trailer)
    {
        if (rec == nullptr || l.fileType != FT_QMIPS)
            return;
        keep_extras_at(rec + (size_t)l.datasize * sample_bytes(l), subbottom, trailer);
    }

    ScreenResult finish()
    {
        r.dataRows = row;
        for (int z = row; z < SCREEN_SIZE; z++)
            std::memset(display + (size_t)z * SCREEN_SIZE, l.black, SCREEN_SIZE);
        return r;
    }
};

// The screen through read(): blocks of whole records into a buffer.
ScreenResult read_through_buffer(int fd, ScreenBuilder &b, unsigned char *subbottom,
                                 unsigned char *trailer)
{
    const size_t scan = (size_t)b.l.scansize;
    const size_t perBlock = std::max<size_t>(1, kBlockBytes / scan);
    unsigned char *block = block_buffer(perBlock * scan).data();
    bool ended = false;
    while (b.i < b.r.records && !ended) {
        size_t want = std::min(perBlock, (size_t)(b.r.records - b.i)) * scan;
        size_t got = read_up_to(fd, block, want);
        b.r.inbytes += (long long)got;
        size_t whole = got / scan;
        for (size_t k = 0; k < whole; k++)
            b.take(block + k * scan);
        if (whole > 0)
            b.keep_extras(block + (whole - 1) * scan, subbottom, trailer);
        if (got < want) {
            b.take_short(block + whole * scan, got - whole * scan);
            ended = true;
        }
    }
    return b.finish();
}

// Reading only what a screen uses.
//
// A screen of wide pings uses a small part of its records: every
// data_reducer-th ping becomes a row, and of the others only the TALVEN
// header is kept (none for the other types). The reader asks the kernel for
// those bytes with pread(), straight from the page cache into a buffer of
// a few hundred KB that stays in the processor's cache. Nothing of the file
// is mapped into the program, so paging through a survey of any size leaves
// the program's memory as it was.
//
// Needed bytes that lie close together are fetched in one call, gap
// included: a system call costs about as much as copying 20 to 40 KB from
// the page cache (1.5 to 3 us against 10 to 15 GB/s, measured with
// quorvin-bench). A screen whose needed bytes all lie that close (a TALVEN
// screen, whose headers are one record apart, or pings of a few thousand
// samples shown every one or two) is read whole and in order through the
// block buffer, which needs no call for the file's position or size; a
// QMIPS screen of 8192 samples per ping (rows 16 records apart, no headers
// kept) costs one call per row.
constexpr long long kJoinGap = 32 << 10;    // join needed bytes this close
constexpr long long kRunBytes = 256 << 10;  // at most this much per call

// The bytes of record `k` (from its first byte) that the screen needs:
// [lo, hi), empty when lo == hi.
struct Need {
    long long lo, hi;
};

// The bytes of record `k` that a screen needs for its kept header and its
// row (`sampleBytes` bytes of samples when the record is shown), leaving
// out the QMIPS extras of the last record.
Need record_need(const ScreenBuilder &b, long long sampleBytes, int k)
{
    long long lo = LLONG_MAX, hi = 0;
    auto add = [&](long long a, long long n) {
        if (n > 0) {
            lo = std::min(lo, a);
            hi = std::max(hi, a + n);
        }
    };
    if (b.talven)
        add(0, (long long)b.headerBytes);
    if (b.shown(k))
        add(b.l.headsize, sampleBytes);
    return lo < hi ? Need{lo, hi} : Need{0, 0};
}

// Whether the bytes a screen needs follow each other with no gap wider
// than kJoinGap, from the screen's first byte to its last: then reading
// the whole screen in order costs no more than fetching only them, and
// needs neither the file's position nor its size beforehand (two system
// calls, which cost as much as copying some 20 KB each). What a record
// needs repeats every data_reducer records, so one period and the first
// record of the next show every gap, the one at the screen's end included.
bool needs_follow_closely(const ScreenBuilder &b)
{
    const long long scan = b.l.scansize;
    const long long sampleBytes = (long long)b.l.datasize * sample_bytes(b.l);
    long long end = 0;  // end of the needed bytes so far, from the screen's start
    for (int k = 0; k <= b.r.reducer; k++) {
        Need n = record_need(b, sampleBytes, k);
        if (n.lo == n.hi)
            continue;
        if ((long long)k * scan + n.lo - end > kJoinGap)
            return false;
        end = (long long)k * scan + n.hi;
    }
    return end > 0;
}

struct NeededReader {
    int fd;
    off_t start;         // the screen's first byte in the file
    ScreenBuilder &b;
    unsigned char *subbottom, *trailer;
    long long scan = 0, sampleBytes = 0, extrasAt = 0, extrasBytes = 0;
    int lastWhole = -1;  // the last whole record of the screen (QMIPS extras)
    std::vector<unsigned char> &buf;

    NeededReader(int f, off_t s, ScreenBuilder &builder, unsigned char *sub, unsigned char *tr,
                 int whole)
        : fd(f), start(s), b(builder), subbottom(sub), trailer(tr),
          buf(block_buffer((size_t)kRunBytes + (size_t)b.l.scansize))
    {
        const ScreenLayout &l = b.l;
        scan = l.scansize;
        sampleBytes = (long long)l.datasize * sample_bytes(l);
        lastWhole = whole - 1;
        if (l.fileType == FT_QMIPS) {
            extrasAt = sampleBytes;
            extrasBytes = subbottom_bytes(l) + QMIPS_TRAILER_SIZE;
        }
    }

    Need need(int k) const
    {
        Need n = record_need(b, sampleBytes, k);
        if (k == lastWhole && extrasBytes > 0 && (subbottom || trailer)) {
            n.lo = n.lo < n.hi ? std::min(n.lo, extrasAt) : extrasAt;
            n.hi = std::max(n.hi, extrasAt + extrasBytes);
        }
        return n;
    }

    // Reads [lo, hi) of the file (offsets from the screen's start) and
    // hands records `from` to `to` (inclusive) to the builder. False when
    // the file came out shorter than it was when the screen began.
    bool run(long long lo, long long hi, int from, int to)
    {
        size_t want = (size_t)(hi - lo);
        if (buf.size() < want)
            buf.resize(want);
        size_t got = 0;
        while (got < want) {
            ssize_t n = pread(fd, buf.data() + got, want - got, start + lo + (off_t)got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            got += (size_t)n;
        }
        const unsigned char *base = buf.data();
        for (int k = from; k <= to; k++) {
            Need n = need(k);
            if (n.lo == n.hi) {
                b.take_parts(nullptr, nullptr);
                continue;
            }
            long long rec = (long long)k * scan - lo;  // record k within the buffer
            const unsigned char *header = b.talven ? base + rec : nullptr;
            const unsigned char *samples = b.shown(k) ? base + rec + b.l.headsize : nullptr;
            b.take_parts(header, samples);
            if (k == lastWhole && extrasBytes > 0)
                b.keep_extras_at(base + rec + extrasAt, subbottom, trailer);
        }
        return true;
    }

    // The `whole` complete records of the screen. False as for run().
    bool records(int whole)
    {
        int first = -1, last = -1;
        long long lo = 0, hi = 0;
        for (int k = 0; k < whole; k++) {
            Need n = need(k);
            if (n.lo == n.hi)
                continue;
            long long a = (long long)k * scan + n.lo, z = (long long)k * scan + n.hi;
            if (first >= 0 && a - hi <= kJoinGap && z - lo <= kRunBytes) {
                hi = z;
                last = k;
                continue;
            }
            if (first >= 0 && !run(lo, hi, b.i, last))
                return false;
            first = last = k;
            lo = a;
            hi = z;
        }
        if (first >= 0 && !run(lo, hi, b.i, last))
            return false;
        while (b.i < whole)
            b.take_parts(nullptr, nullptr);
        return true;
    }
};

// The screen from the bytes it needs, for the file standing at `start`
// with `size` bytes. False when the file shrank meanwhile (nothing usable
// was built).
bool read_needed(int fd, off_t start, off_t size, ScreenBuilder &b, unsigned char *subbottom,
                 unsigned char *trailer)
{
    const long long scan = b.l.scansize;
    long long available = start < size ? (long long)(size - start) : 0;
    long long screenBytes = (long long)b.r.records * scan;
    int whole = (int)std::min<long long>(b.r.records, available / scan);

    NeededReader reader(fd, start, b, subbottom, trailer, whole);
    if (!reader.records(whole))
        return false;
    if (whole < b.r.records && b.talven) {
        // A short last record: what it holds of its header.
        // Bytes of the short record, and of its header within them; a
        // record holding none of its header still has its table entry
        // cleared, as reading the whole record does.
        long long rest = available - (long long)whole * scan;
        size_t tail = (size_t)std::min<long long>(rest, (long long)b.headerBytes);
        unsigned char header[TALVEN_HEADER_SIZE];
        if (tail > 0) {
            ssize_t n = pread(fd, header, tail, start + (off_t)whole * scan);
            if (n != (ssize_t)tail)
                return false;
        }
        if (rest > 0)
            b.take_short(header, (size_t)rest);
    }
    b.r.inbytes = std::min(available, screenBytes);
    return true;
}

bool readNeeded = true;

}  // namespace

void screen_forget_file()
{
    // Nothing of the file is kept between screens but the block buffer's
    // contents, which are not used again.
}

void screen_view_files(bool on)
{
    readNeeded = on;
}

ScreenResult read_screen(int fd, const ScreenLayout &l, unsigned char *display,
                         long_pos_buf **headers, unsigned char *subbottom,
                         unsigned char *trailer, ScreenProgress progress, void *context)
{
    ScreenBuilder b(l, display, headers, progress, context);
    if (!readNeeded || needs_follow_closely(b)) {
        ScreenResult r = read_through_buffer(fd, b, subbottom, trailer);
        // A file that another program shortened while the screen was
        // built is read again as it is now, so that the screen, the
        // headers and the position agree with the file. Whether it did
        // is seen afterwards: the file now ends before the bytes read.
        off_t end = lseek(fd, 0, SEEK_CUR);
        struct stat st;
        if (end < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= end)
            return r;
        lseek(fd, end - (off_t)r.inbytes, SEEK_SET);
        ScreenBuilder again(l, display, headers, progress, context);
        return read_through_buffer(fd, again, subbottom, trailer);
    }
    off_t start = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (start >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (read_needed(fd, start, st.st_size, b, subbottom, trailer)) {
            lseek(fd, start + (off_t)b.r.inbytes, SEEK_SET);
            return b.finish();
        }
        // Another program shortened the file while the screen was read:
        // read it again as it is now.
        lseek(fd, start, SEEK_SET);
    }
    ScreenBuilder again(l, display, headers, progress, context);
    return read_through_buffer(fd, again, subbottom, trailer);
}

namespace {

// Reads up to `count` bytes at `offset` with pread, going on after short
// reads; returns the bytes read (0 on an error or past the end).
size_t pread_up_to(int fd, unsigned char *buf, size_t count, off_t offset)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, buf + done, count - done, offset + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    return done;
}

// Byte of the file where piece k begins.
long long piece_start(long long start, int scansize, long long first, int step, int k, int offset)
{
    return start + (first + (long long)k * step) * scansize + offset;
}

}  // namespace

void read_record_pieces(int fd, long long start, int scansize, long long first, int step,
                        int count, int offset, int length, RecordPieceFn take, void *context)
{
    if (count <= 0)
        return;
    if (length <= 0 || scansize <= 0) {
        for (int k = 0; k < count; k++)
            take(context, k, nullptr, 0);
        return;
    }
    std::vector<unsigned char> piece;
    for (int k = 0; k < count; k++) {
        long long at = piece_start(start, scansize, first, step, k, offset);
        if (piece.empty())
            piece.resize((size_t)length);
        int available = at >= 0 ? (int)pread_up_to(fd, piece.data(), (size_t)length, (off_t)at) : 0;
        take(context, k, available > 0 ? piece.data() : nullptr, available);
    }
}
