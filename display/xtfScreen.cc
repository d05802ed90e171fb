// A screen of an XTF survey, without the toolkit.
#include "display/xtfScreen.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "sonarfile/codes.h"
#include "sonarfile/xtfSurvey.h"

namespace {

// Bytes of samples fetched in one go while filling a row: the columns of
// a side are taken in runs whose samples span at most this much.
constexpr long long kRunBytes = 256 << 10;

long long ceil_div(long long a, long long b)
{
    return (a + b - 1) / b;
}

// The columns of a row showing samples `base` to base + count - 1 of the
// row (one side's samples), by the screen rule; the shift of each column
// is that of its screen half.
bool fill_side(XtfBytes *bytes, const XtfChannelData &side, long long base, int reducer,
               int pad, const GreySettings &show, unsigned char *out)
{
    const int bps = side.bytesPerSample;
    const long long count = side.numSamples;
    const int last = SCREEN_SIZE - pad;
    long long j0 = std::max<long long>(pad, pad + ceil_div(base, reducer));
    long long j1 = std::min<long long>(last, pad + ceil_div(base + count, reducer));
    const long long stride = (long long)reducer * bps;
    const long long perRun = std::max<long long>(1, kRunBytes / stride);
    for (long long j = j0; j < j1;) {
        // A run stays within one screen half, so it has one shift.
        long long end = std::min(j1, j < SCREEN_SIZE / 2 ? (long long)SCREEN_SIZE / 2 : j1);
        long long n = std::min(perRun, end - j);
        long long first = (j - pad) * reducer - base;  // sample of column j within the side
        long long at = side.samplesOffset + first * bps;
        long long span = (n - 1) * stride + bps;
        const unsigned char *p = xtf_fetch(bytes, at, (int)span);
        if (!p)
            return false;
        if (bps == 1)
            grey_bytes(out + j, p, (int)n, reducer);
        else
            xtf_word_cells(out + j, p, (int)n, reducer,
                           j < SCREEN_SIZE / 2 ? show.portBitShift : show.stbdBitShift,
                           side.unipolar);
        j += n;
    }
    return true;
}

}  // namespace

namespace {

// Sixteen-byte lanes (SSE2, every x86-64), or one sample at a time.
void word_cells_sse2(unsigned char *out, const unsigned char *samples, int count, int step,
                     int shift, bool unipolar)
{
    int k = 0;
#if defined(__SSE2__)
    // Blocks of 64: the samples gathered into 16-bit lanes, then eight at a
    // time: the magnitude (bipolar), the shift, held at 255 (v - (v -sat
    // 255)), then the byte rule 192 + v x 63 / 255 with the division as a
    // multiply by 0x8081 and a shift by 23, exact for every v x 63.
    constexpr int kBlock = 64;
    uint16_t words[kBlock];
    const __m128i count128 = _mm_cvtsi32_si128(shift);
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i c63 = _mm_set1_epi16(63);
    const __m128i c8081 = _mm_set1_epi16((short)0x8081);
    const __m128i c192 = _mm_set1_epi16(192);
    auto cells8 = [&](__m128i w) {
        if (!unipolar) {
            __m128i sign = _mm_srai_epi16(w, 15);
            w = _mm_sub_epi16(_mm_xor_si128(w, sign), sign);
        }
        w = _mm_srl_epi16(w, count128);
        w = _mm_sub_epi16(w, _mm_subs_epu16(w, c255));
        w = _mm_mullo_epi16(w, c63);
        w = _mm_srli_epi16(_mm_mulhi_epu16(w, c8081), 7);
        return _mm_add_epi16(w, c192);
    };
    // The low words of 32-bit lanes, as the eight words of the low four
    // lanes of a and b: moved to the top, brought back down signed and
    // packed with signed saturation, which keeps each word as it is.
    auto low_words = [](__m128i a, __m128i b) {
        a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
        b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
        return _mm_packs_epi32(a, b);
    };
    // The words at bytes 0 and 8 of two 16-byte loads, in 32-bit lanes.
    auto every_fourth = [](const unsigned char *p) {
        __m128i a = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)p), _MM_SHUFFLE(3, 1, 2, 0));
        __m128i b =
            _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)(p + 16)), _MM_SHUFFLE(3, 1, 2, 0));
        return _mm_unpacklo_epi64(a, b);
    };
    const size_t stride = 2 * (size_t)step;
    for (; k < count; k += kBlock) {
        const unsigned char *p = samples + (size_t)k * stride;
        const int m = std::min(kBlock, count - k);
        // The vector loads of a whole block read stride - 2 bytes past its
        // last sample (steps 2 and 4): they are used only where a sample
        // follows the block. The rest, and the last short block, are
        // gathered one sample at a time (that block's free lanes zero).
        if (m == kBlock && step == 1) {
            std::memcpy(words, p, sizeof words);  // little-endian, as the lanes
        } else if (m == kBlock && step == 2 && k + kBlock < count) {
            for (int i = 0; i < kBlock; i += 8)
                _mm_storeu_si128((__m128i *)(words + i),
                                 low_words(_mm_loadu_si128((const __m128i *)(p + 2 * i * 2)),
                                           _mm_loadu_si128((const __m128i *)(p + 2 * i * 2 + 16))));
        } else if (m == kBlock && step == 4 && k + kBlock < count) {
            for (int i = 0; i < kBlock; i += 8)
                _mm_storeu_si128((__m128i *)(words + i),
                                 low_words(every_fourth(p + i * 8), every_fourth(p + i * 8 + 32)));
        } else {
            for (int i = 0; i < m; i++) {
                uint16_t w;
                std::memcpy(&w, p + i * stride, 2);
                words[i] = w;
            }
            for (int i = m; i < kBlock; i++)
                words[i] = 0;
        }
        unsigned char cells[kBlock];
        unsigned char *to = m == kBlock ? out + k : cells;
        for (int i = 0; i < kBlock; i += 16) {
            __m128i lo = cells8(_mm_loadu_si128((const __m128i *)(words + i)));
            __m128i hi = cells8(_mm_loadu_si128((const __m128i *)(words + i + 8)));
            _mm_storeu_si128((__m128i *)(to + i), _mm_packus_epi16(lo, hi));
        }
        if (m < kBlock)
            std::memcpy(out + k, cells, (size_t)m);
    }
#endif
    for (; k < count; k++) {
        const unsigned char *p = samples + (size_t)k * step * 2;
        out[k] = grey_of_byte(xtf_level_of_word(p[0] | (p[1] << 8), unipolar, shift));
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVIN_WORD_CELLS_AVX2 1
// The rule of xtf_level_of_word and grey_of_byte on sixteen words: the
// magnitude (bipolar; |-32768| is 0x8000 read unsigned), the shift,
// held at 255, then 192 + v x 63 / 255 with the division as a multiply by
// 0x8081 and a shift by 23, exact for every v x 63.
__attribute__((target("avx2"))) inline __m256i cells16(__m256i w, __m128i shift, bool unipolar)
{
    if (!unipolar)
        w = _mm256_abs_epi16(w);
    w = _mm256_min_epu16(_mm256_srl_epi16(w, shift), _mm256_set1_epi16(255));
    w = _mm256_mullo_epi16(w, _mm256_set1_epi16(63));
    w = _mm256_srli_epi16(_mm256_mulhi_epu16(w, _mm256_set1_epi16((short)0x8081)), 7);
    return _mm256_add_epi16(w, _mm256_set1_epi16(192));
}

__attribute__((target("avx2"))) inline __m256i load32(const unsigned char *p)
{
    return _mm256_loadu_si256((const __m256i *)p);
}

// The sample words of the 32-bit (unit 4) or 64-bit (unit 8) units of
// 128 bytes at p, packed to sixteen words: each unit's low word, or its
// high word when `high` (for units loaded from stride - 2 bytes before
// the samples, so as to read nothing after the last one).
__attribute__((target("avx2"))) inline __m256i unit_words(__m256i v, int unit, bool high)
{
    if (unit == 4)
        return high ? _mm256_srli_epi32(v, 16) : _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
    return high ? _mm256_srli_epi64(v, 48) : _mm256_and_si256(v, _mm256_set1_epi64x(0xFFFF));
}

__attribute__((target("avx2"))) inline __m256i words16(const unsigned char *p, int unit,
                                                       bool high)
{
    __m256i a = _mm256_packus_epi32(unit_words(load32(p), unit, high),
                                    unit_words(load32(p + 32), unit, high));
    if (unit == 4)
        return a;  // 64 bytes hold the sixteen samples
    __m256i b = _mm256_packus_epi32(unit_words(load32(p + 64), unit, high),
                                    unit_words(load32(p + 96), unit, high));
    return _mm256_packus_epi32(a, b);
}

// Thirty-two cells from the samples at p, `step` (1, 2 or 4) samples
// apart: from 64 x step bytes at p, or with `high` from as many at
// p - (2 x step - 2), which end at the last sample's last byte.
__attribute__((target("avx2"))) inline __m256i cells32(const unsigned char *p, int step,
                                                       __m128i shift, bool unipolar, bool high)
{
    __m256i r;
    if (step == 1) {
        // Cells 0-7 16-23 | 8-15 24-31, put in order by 64-bit units.
        r = _mm256_packus_epi16(cells16(load32(p), shift, unipolar),
                                cells16(load32(p + 32), shift, unipolar));
        return _mm256_permute4x64_epi64(r, _MM_SHUFFLE(3, 1, 2, 0));
    }
    const unsigned char *from = high ? p - (2 * step - 2) : p;
    if (step == 2) {
        // The quads of four cells come out as q0 q2 q4 q6 | q1 q3 q5 q7.
        r = _mm256_packus_epi16(cells16(words16(from, 4, high), shift, unipolar),
                                cells16(words16(from + 64, 4, high), shift, unipolar));
        return _mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    // The pairs of two cells come out as 0 2 4 6 8 10 12 14 | 1 3 ... 15,
    // which a swap of the middle 64-bit units and a shuffle of pairs
    // within each half put in order.
    r = _mm256_packus_epi16(cells16(words16(from, 8, high), shift, unipolar),
                            cells16(words16(from + 128, 8, high), shift, unipolar));
    r = _mm256_permute4x64_epi64(r, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_shuffle_epi8(r, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7,
                                                   14, 15, 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12,
                                                   13, 6, 7, 14, 15));
}

// Thirty-two cells at a time in 32-byte lanes (AVX2), for the steps 1, 2
// and 4 of most surveys; the rest of the run, and other steps, as above.
// The samples are gathered without a store: each one is kept in the low
// word of its 16-, 32- or 64-bit unit and the units packed down with
// unsigned saturation, which keeps them (they are below 65536 once
// masked). Packing works within 16-byte halves, so the cells come out in
// a fixed shuffle, put back in order by one permutation at the end.
__attribute__((target("avx2"))) void word_cells_avx2(unsigned char *out,
                                                     const unsigned char *samples, int count,
                                                     int step, int shift, bool unipolar)
{
    constexpr int kBlock = 32;
    if ((step != 1 && step != 2 && step != 4) || count < kBlock + 1) {
        word_cells_sse2(out, samples, count, step, shift, unipolar);
        return;
    }
    const __m128i count128 = _mm_cvtsi32_si128(shift);
    const size_t stride = 2 * (size_t)step;
    // A block's loads read stride - 2 bytes past its last sample (steps 2
    // and 4), so a block is read in place only when a sample follows it.
    // The last block is read from stride - 2 bytes before its first sample
    // (they belong to the sample before it), and may go over cells made
    // already.
    int k = 0;
    for (; k + kBlock < count; k += kBlock)
        _mm256_storeu_si256((__m256i *)(out + k),
                            cells32(samples + (size_t)k * stride, step, count128, unipolar, false));
    k = count - kBlock;
    _mm256_storeu_si256((__m256i *)(out + k),
                        cells32(samples + (size_t)k * stride, step, count128, unipolar, step > 1));
}
#endif

}  // namespace

std::vector<XtfWordCellsWay> xtf_word_cells_ways()
{
    std::vector<XtfWordCellsWay> ways{{"sse2", word_cells_sse2}};
#if defined(QUORVIN_WORD_CELLS_AVX2)
    if (__builtin_cpu_supports("avx2"))
        ways.push_back({"avx2", word_cells_avx2});
#endif
    return ways;
}

void xtf_word_cells(unsigned char *out, const unsigned char *samples, int count, int step,
                    int shift, bool unipolar)
{
    // The widest way this processor has, chosen once.
    static const XtfWordCells best = xtf_word_cells_ways().back().cells;
    best(out, samples, count, step, shift, unipolar);
}

bool xtf_fill_row(XtfBytes *bytes, const XtfPing &ping, int reducer, int pad,
                  const GreySettings &show, unsigned char *out)
{
    std::memset(out, show.black, SCREEN_SIZE);
    const int bps = ping.port.bytesPerSample;
    if (reducer <= 0 || (bps != 1 && bps != 2) || ping.stbd.bytesPerSample != bps)
        return true;  // samples of another size are not shown
    if (!fill_side(bytes, ping.port, 0, reducer, pad, show, out) ||
        !fill_side(bytes, ping.stbd, ping.port.numSamples, reducer, pad, show, out)) {
        std::memset(out, show.black, SCREEN_SIZE);
        return false;
    }
    return true;
}

XtfScreenResult read_xtf_screen(const SurveyLayout &l, long long firstPing,
                                const GreySettings &show, bool chooseShifts,
                                unsigned char *display, std::vector<XtfPing> *rows,
                                ScreenProgress progress, void *context)
{
    XtfScreenResult r;
    rows->clear();
    rows->reserve(SCREEN_SIZE);
    r.reducer = reducer_for(l.datasize);
    r.records = SCREEN_SIZE * r.reducer;
    r.portShift = show.portBitShift;
    r.stbdShift = show.stbdBitShift;
    const XtfPingIndex *index = xtf_index_of(l);
    const int pad = data_pad(l.datasize, r.reducer);
    bool choose = chooseShifts && l.bitsPerPixel == 16;
    GreySettings used = show;
    int row = 0;
    if (index != nullptr && r.reducer > 0 && firstPing >= 0) {
        if (!index->reach(firstPing, nullptr, nullptr)) {
            r.ended = index->ended();
        } else {
            long long n = 0;
            long long offset = index->mark_before(firstPing, &n);
            XtfProblem problem;
            // To the screen's first ping: at most 255 pings from the mark.
            for (; n < firstPing; n++)
                if (index->step(n, &offset, nullptr, &problem) != XTF_OK)
                    break;
            for (int i = 0; n == firstPing + i && i < r.records; i++, n++) {
                if (progress)
                    progress(context, i, r.records);
                bool shown = i % r.reducer == 0;
                // A shown ping's record is read straight into its place.
                XtfPing *ping = nullptr;
                if (shown) {
                    rows->emplace_back();
                    ping = &rows->back();
                }
                if (index->step(n, &offset, ping, &problem) != XTF_OK) {
                    if (shown)
                        rows->pop_back();
                    r.ended = problem;
                    break;
                }
                r.pingsRead++;
                r.nextOffset = offset;
                if (!shown)
                    continue;
                // With the shifts still to choose, the rows are filled once
                // the screen's samples are tallied.
                if (!choose)
                    xtf_fill_row(&index->bytes(), *ping, r.reducer, pad, used,
                                 display + (size_t)row * SCREEN_SIZE);
                row++;
            }
            if (n < firstPing && r.ended.status == XTF_OK)
                r.ended = problem;
        }
    }
    if (choose && !rows->empty()) {
        if (xtf_screen_shifts(&index->bytes(), *rows, r.reducer, pad, &r.portShift,
                              &r.stbdShift) == XTF_OK) {
            used.portBitShift = r.portShift;
            used.stbdBitShift = r.stbdShift;
        }
        for (size_t z = 0; z < rows->size(); z++)
            xtf_fill_row(&index->bytes(), (*rows)[z], r.reducer, pad, used,
                         display + z * SCREEN_SIZE);
    }
    r.dataRows = row;
    for (int z = row; z < SCREEN_SIZE; z++)
        std::memset(display + (size_t)z * SCREEN_SIZE, show.black, SCREEN_SIZE);
    return r;
}
