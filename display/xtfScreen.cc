// A screen of an XTF survey, without the toolkit.
#include "display/xtfScreen.h"

#include <algorithm>
#include <cstring>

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

// Grey cells of every 16-bit sample value for one shift and polarity: a
// row is then one table look-up a column. The tables of the last few
// settings are kept (a screen uses one a side).
struct WordCells {
    int shift = -1;
    bool unipolar = true;
    unsigned char cell[65536];
};

const unsigned char *word_cells(int shift, bool unipolar)
{
    static WordCells tables[4];
    static int next = 0;
    for (WordCells &t : tables)
        if (t.shift == shift && t.unipolar == unipolar)
            return t.cell;
    WordCells &t = tables[next];
    next = (next + 1) % 4;
    for (unsigned v = 0; v < 65536; v++)
        t.cell[v] = grey_of_byte(xtf_level_of_word(v, unipolar, shift));
    t.shift = shift;
    t.unipolar = unipolar;
    return t.cell;
}

// Columns [j, j + n) from samples `stride` bytes apart from p.
void cells_of_run(const unsigned char *p, long long n, long long stride, int bps,
                  const unsigned char *cells, unsigned char *out)
{
    if (bps == 1) {
        for (long long c = 0; c < n; c++)
            out[c] = grey_of_byte(p[c * stride]);
        return;
    }
    for (long long c = 0; c < n; c++) {
        const unsigned char *s = p + c * stride;
        out[c] = cells[s[0] | (s[1] << 8)];
    }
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
    const unsigned char *portCells = nullptr, *stbdCells = nullptr;
    if (bps == 2) {
        portCells = word_cells(show.portBitShift, side.unipolar);
        stbdCells = word_cells(show.stbdBitShift, side.unipolar);
    }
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
        cells_of_run(p, n, stride, bps, j < SCREEN_SIZE / 2 ? portCells : stbdCells, out + j);
        j += n;
    }
    return true;
}

}  // namespace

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
                XtfPing ping;
                if (index->step(n, &offset, shown ? &ping : nullptr, &problem) != XTF_OK) {
                    r.ended = problem;
                    break;
                }
                r.pingsRead++;
                r.nextOffset = offset;
                if (!shown)
                    continue;
                rows->push_back(ping);
                // With the shifts still to choose, the rows are filled once
                // the screen's samples are tallied.
                if (!choose)
                    xtf_fill_row(&index->bytes(), ping, r.reducer, pad, used,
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
