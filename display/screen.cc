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

#include "io/exactIo.h"
#include "sonarfile/codes.h"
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

// Fills one display row from the samples of a ping.
void fill_row(unsigned char *out, const unsigned char *samples, const SurveyLayout &l,
              const GreySettings &show, int reducer, int pad)
{
    if (pad > 0) {
        std::memset(out, show.black, (size_t)pad);
        std::memset(out + SCREEN_SIZE - pad, show.black, (size_t)pad);
    }
    int last = SCREEN_SIZE - pad;
    // A band of odd width has one column more than there are samples to
    // show; such a column has no sample behind it and shows the background.
    int band = std::min(last, pad + (l.datasize + reducer - 1) / reducer);
    if (band < last)
        std::memset(out + band, show.black, (size_t)(last - band));
    if (l.bitsPerPixel == 8) {
        grey_bytes(out + pad, samples, band - pad, reducer);
    } else if (l.bitsPerPixel == 16) {
        // Columns left of the track take the shift of the side whose
        // samples come first (starboard for the present types), the rest
        // that of the other side.
        int split = std::clamp(SCREEN_SIZE / 2, pad, band);
        grey_words(out + pad, samples, split - pad, reducer,
                   l.first_half_shift(show.portBitShift, show.stbdBitShift));
        grey_words(out + split, samples + 2 * (size_t)reducer * (size_t)(split - pad),
                        band - split, reducer, l.second_half_shift(show.portBitShift, show.stbdBitShift));
    } else {
        // Samples of any other size are not shown: the data columns keep
        // the value 0 of a cleared buffer.
        std::memset(out + pad, 0, (size_t)(band - pad));
    }
}

// Bytes of QMIPS sub-bottom samples in a record.
long long subbottom_bytes(const SurveyLayout &l)
{
    if (l.fileType != FT_QMIPS || l.numImageryChannels <= 2)
        return 0;
    return (long long)(l.numImageryChannels - 2) * l.pixelsPerChannel * l.sample_bytes();
}

}  // namespace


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

const char *screen_layout_problem(const SurveyLayout &l, int headerCapacity)
{
    if (!l.fixed_records())
        return "Pings of varying size cannot be shown as a screen.";
    if (l.datasize <= 0 || l.scansize <= 0)
        return MSG_NO_SAMPLES;
    if (l.headsize < 0)
        return MSG_NEGATIVE_SIZE;
    long long need = (long long)l.headsize + (long long)l.datasize * l.sample_bytes();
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
    const SurveyLayout &l;
    const GreySettings &show;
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

    ScreenBuilder(const SurveyLayout &layout, const GreySettings &settings, unsigned char *d,
                  long_pos_buf **h, ScreenProgress p, void *c)
        : l(layout), show(settings), display(d), headers(h), progress(p), context(c)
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
            fill_row(display + (size_t)row++ * SCREEN_SIZE, samples, l, show, r.reducer, pad);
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
        keep_extras_at(rec + (size_t)l.datasize * l.sample_bytes(), subbottom, trailer);
    }

    ScreenResult finish()
    {
        r.dataRows = row;
        for (int z = row; z < SCREEN_SIZE; z++)
            std::memset(display + (size_t)z * SCREEN_SIZE, show.black, SCREEN_SIZE);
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
        size_t got = read_from_position(fd, block, want);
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
    const long long sampleBytes = (long long)b.l.datasize * b.l.sample_bytes();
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
        const SurveyLayout &l = b.l;
        scan = l.scansize;
        sampleBytes = (long long)l.datasize * l.sample_bytes();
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
        if (!read_exact(fd, buf.data(), want, start + lo))
            return false;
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

void screen_view_files(bool on)
{
    readNeeded = on;
}

ScreenResult read_screen(int fd, const SurveyLayout &l, const GreySettings &show,
                         unsigned char *display,
                         long_pos_buf **headers, unsigned char *subbottom,
                         unsigned char *trailer, ScreenProgress progress, void *context)
{
    ScreenBuilder b(l, show, display, headers, progress, context);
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
        ScreenBuilder again(l, show, display, headers, progress, context);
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
    ScreenBuilder again(l, show, display, headers, progress, context);
    return read_through_buffer(fd, again, subbottom, trailer);
}

void read_record_pieces(int fd, const SurveyLayout &layout, long long first, int step,
                        int count, int offset, int length, RecordPieceFn take, void *context)
{
    if (count <= 0)
        return;
    if (length <= 0 || (layout.fixed_records() && layout.scansize <= 0)) {
        for (int k = 0; k < count; k++)
            take(context, k, nullptr, 0);
        return;
    }
    std::vector<unsigned char> piece;
    for (int k = 0; k < count; k++) {
        long long ping = first + (long long)k * step;
        if (!layout.fixed_records() && (ping < 0 || ping >= layout.index->pings())) {
            take(context, k, nullptr, 0);  // an indexed survey has no ping there
            continue;
        }
        long long at = layout.ping_at(ping) + offset;
        if (piece.empty())
            piece.resize((size_t)length);
        long long got = at >= 0 ? read_up_to(fd, piece.data(), (size_t)length, at) : 0;
        int available = (int)std::max(0LL, got);  // an error reads as nothing held
        take(context, k, available > 0 ? piece.data() : nullptr, available);
    }
}
