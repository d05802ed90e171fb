// A screen of an XTF survey, without the toolkit.
#include "display/xtfScreen.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

void xtf_word_cells(unsigned char *out, const unsigned char *samples, int count, int step,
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
