// Building a screen of sonar from the file, without the toolkit.
#include "display/screen.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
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
__attribute__((target_clones("avx2", "default")))
void grey_bytes_impl(unsigned char *out, const unsigned char *s, int count, int stride)
{
    if (stride == 1) {
        for (int k = 0; k < count; k++)
            out[k] = fast_grey(s[k]);
    } else if (stride == 2) {
        // Every other byte: the low halves of little-endian 16-bit words,
        // which vector units take without shuffling.
        for (int k = 0; k < count; k++) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            uint16_t pair;
            std::memcpy(&pair, s + 2 * k, 2);
            out[k] = fast_grey((unsigned char)(pair & 0xFF));
#else
            out[k] = fast_grey(s[2 * k]);
#endif
        }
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

    // Record i of the screen, whole.
    void take(const unsigned char *rec)
    {
        if (progress)
            progress(context, i, r.records);
        if (talven) {
            std::memcpy(headers[i], rec, headerBytes);
            if (headerBytes < TALVEN_HEADER_SIZE)
                std::memset(reinterpret_cast<unsigned char *>(headers[i]) + headerBytes, 0,
                            TALVEN_HEADER_SIZE - headerBytes);
            clean_talven_header(headers[i]);
        }
        if (i % r.reducer == 0)
            fill_row(display + (size_t)row++ * SCREEN_SIZE, rec + l.headsize, l, r.reducer, pad);
        i++;
    }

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

    // QMIPS: the sub-bottom samples and trailer of the last record taken.
    void keep_extras(const unsigned char *rec, unsigned char *subbottom, unsigned char *trailer)
    {
        if (rec == nullptr || l.fileType != FT_QMIPS)
            return;
        const unsigned char *after = rec + (size_t)l.datasize * sample_bytes(l);
        size_t sub = (size_t)subbottom_bytes(l);
        if (subbottom && sub)
            std::memcpy(subbottom, after, sub);
        if (trailer)
            std::memcpy(trailer, after + sub, QMIPS_TRAILER_SIZE);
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

// A view of the whole open file in memory, kept from screen to screen. The
// screen is then built straight from the page cache: only the bytes it
// shows (and the headers it keeps) are touched, and nothing is copied
// through a buffer.
struct FileView {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    const unsigned char *base = nullptr;
};
FileView view;

void drop_view()
{
    if (view.base != nullptr)
        munmap(const_cast<unsigned char *>(view.base), (size_t)view.size);
    view = FileView{};
}

// The view of fd's file, made or remade when the file is another or its
// size changed; NULL when the file cannot be viewed (the read path is used).
const FileView *file_view(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        drop_view();
        return nullptr;
    }
    if (view.base && view.dev == st.st_dev && view.ino == st.st_ino && view.size == st.st_size)
        return &view;
    drop_view();
    if ((unsigned long long)st.st_size > SIZE_MAX)
        return nullptr;
    void *p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    view.dev = st.st_dev;
    view.ino = st.st_ino;
    view.size = st.st_size;
    view.base = static_cast<const unsigned char *>(p);
    return &view;
}

// Another program may shorten the file while a screen is built from the
// view; touching a page past its new end raises SIGBUS. The build then
// jumps back here and the screen is read through read() instead.
sigjmp_buf busJump;
volatile sig_atomic_t busGuarded = 0;

void on_bus_error(int sig)
{
    if (busGuarded)
        siglongjmp(busJump, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

// The handler stays in place from the first screen on; outside a guarded
// build a bus error ends the program as it would without it. SA_NODEFER
// leaves the signal unblocked after the jump out of the handler.
void guard_bus_errors()
{
    static bool installed = false;
    if (installed)
        return;
    struct sigaction guard {};
    guard.sa_handler = on_bus_error;
    guard.sa_flags = SA_NODEFER;
    sigemptyset(&guard.sa_mask);
    sigaction(SIGBUS, &guard, nullptr);
    installed = true;
}

// The screen from the view, for the file standing at `start`. False when
// the file shrank under it (nothing usable was built).
bool build_from_view(const FileView &v, off_t start, ScreenBuilder &b, unsigned char *subbottom,
                     unsigned char *trailer)
{
    const long long scan = b.l.scansize;
    long long available = start < v.size ? (long long)(v.size - start) : 0;
    long long screenBytes = (long long)b.r.records * scan;
    long long whole = std::min<long long>(b.r.records, available / scan);
    const unsigned char *first = v.base + start;

    guard_bus_errors();
    bool complete = false;
    if (sigsetjmp(busJump, 0) == 0) {
        busGuarded = 1;
        for (long long k = 0; k < whole; k++)
            b.take(first + k * scan);
        if (whole > 0)
            b.keep_extras(first + (whole - 1) * scan, subbottom, trailer);
        if (whole < b.r.records)
            b.take_short(first + whole * scan, (size_t)(available - whole * scan));
        complete = true;
    }
    busGuarded = 0;
    b.r.inbytes = std::min(available, screenBytes);
    return complete;
}

}  // namespace

void screen_forget_file()
{
    drop_view();
}

namespace {
bool viewFiles = true;
}

void screen_view_files(bool on)
{
    viewFiles = on;
    if (!on)
        drop_view();
}

bool screen_visit_file(int fd, FileVisit visit, void *context)
{
    if (!viewFiles)
        return false;
    const FileView *v = file_view(fd);
    if (v == nullptr)
        return false;
    guard_bus_errors();
    bool complete = false;
    if (sigsetjmp(busJump, 0) == 0) {
        busGuarded = 1;
        visit(context, v->base, (long long)v->size);
        complete = true;
    }
    busGuarded = 0;
    if (!complete)
        drop_view();
    return complete;
}

ScreenResult read_screen(int fd, const ScreenLayout &l, unsigned char *display,
                         long_pos_buf **headers, unsigned char *subbottom,
                         unsigned char *trailer, ScreenProgress progress, void *context)
{
    off_t start = lseek(fd, 0, SEEK_CUR);
    if (viewFiles && start >= 0) {
        if (const FileView *v = file_view(fd)) {
            ScreenBuilder b(l, display, headers, progress, context);
            if (build_from_view(*v, start, b, subbottom, trailer)) {
                lseek(fd, start + (off_t)b.r.inbytes, SEEK_SET);
                return b.finish();
            }
            drop_view();
            lseek(fd, start, SEEK_SET);
        }
    }
    ScreenBuilder b(l, display, headers, progress, context);
    return read_through_buffer(fd, b, subbottom, trailer);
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
    // Pieces taken so far; it must survive the jump out of a bus error.
    volatile int done = 0;
    if (viewFiles) {
        if (const FileView *v = file_view(fd)) {
            guard_bus_errors();
            if (sigsetjmp(busJump, 0) == 0) {
                busGuarded = 1;
                for (; done < count; done = done + 1) {
                    long long at = piece_start(start, scansize, first, step, done, offset);
                    long long left = at >= 0 ? (long long)v->size - at : 0;
                    int available = (int)std::max(0LL, std::min<long long>(left, length));
                    take(context, done, available > 0 ? v->base + at : nullptr, available);
                }
            }
            busGuarded = 0;
            // The file shrank under the view: the rest is read instead.
            if (done < count)
                drop_view();
        }
    }
    std::vector<unsigned char> piece;
    for (int k = done; k < count; k++) {
        long long at = piece_start(start, scansize, first, step, k, offset);
        if (piece.empty())
            piece.resize((size_t)length);
        int available = at >= 0 ? (int)pread_up_to(fd, piece.data(), (size_t)length, (off_t)at) : 0;
        take(context, k, available > 0 ? piece.data() : nullptr, available);
    }
}
