// The grey rule of the screen and zoom pictures, in plain code and in the
// vector registers of the processors that have them.
#include "display/grey.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {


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
