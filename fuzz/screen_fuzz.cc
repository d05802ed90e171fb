// The screen reader on arbitrary files, with the sizes the viewer would
// hold after probing them, through both ways to the file's bytes.
//
// Input: 24 bytes of parameters, then the file.
//   0      file type (0 TALVEN, 1 QMIPS, 2 RASTER, 3 undefined; modulo 4)
//   1      screens to read one after the other (1 to 3)
//   2-3    ping to start at (Go to Ping)
//   4, 5   port and starboard bit shifts (modulo 17)
//   6      pixel value of the background
//   7      unused
//   8-19   sizes typed into the scan-size dialog when the file cannot
//          tell them: record, per-record header, file header (int32 each)
//   20-23  unused
// Probing refusals end the run, as they end a Read. Each screen is read
// twice: fetching only the bytes it uses, and record by record through
// read() with the unfilled part of the read buffer fenced off; both must
// give the same pixels, headers, QMIPS extras, byte counts and file
// position.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/screen.h"
#include "fuzz/fuzz_input.h"
#include "harness/guarded_io.h"
#include "sonarfile/records.h"

namespace {

constexpr size_t kParameters = 24;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "screen fuzz: %s\n", what);
        std::abort();
    }
}

constexpr int kMostScreens = 3;

// What one screen read left behind. The pixels go to buffers kept from
// input to input: a fresh quarter megabyte for each screen would cost more
// than reading it.
struct ScreenRun {
    ScreenResult r{};
    long long position = -1;
    unsigned char *pixels = nullptr;
    std::vector<unsigned char> headers, subbottom, trailer;
};

unsigned char *display_buffer(bool viewed, int screen)
{
    static std::vector<unsigned char> buffers[2][kMostScreens];
    std::vector<unsigned char> &b = buffers[viewed ? 1 : 0][screen];
    b.resize(SCREEN_SIZE * SCREEN_SIZE);
    std::memset(b.data(), 0xEE, b.size());
    return b.data();
}

// Every pixel is the background or a grey cell. Left out of the coverage
// feedback: a quarter million comparisons an input would only slow the
// search down.
__attribute__((noinline, no_sanitize("coverage"))) bool all_grey_or(const unsigned char *pixels,
                                                         unsigned char black)
{
    bool ok = true;
    for (size_t k = 0; k < (size_t)SCREEN_SIZE * SCREEN_SIZE; k++)
        ok &= pixels[k] == black || pixels[k] >= 192;
    return ok;
}

// The layout probing gives the file open on fd as this type, with `typed`
// standing for the scan-size dialog's answer; false when a Read would stop.
bool probed_layout(int fd, int fileType, long long fileSize, const FileGeometry &typed,
                   SurveyLayout *l)
{
    SurveyProbe p = probe_survey(fd, fileType, 0);
    *l = p.layout;
    int status = p.status;
    if (status == PROBE_NEEDS_SCANSIZE)
        status = typed_survey_layout(fileType, typed.fileHeaderSize, typed.scansize,
                                     typed.headsize, l->swath_width, fileSize, l);
    if (status == PROBE_NEEDS_SWATH)
        status = PROBE_OK;
    return status == PROBE_OK && screen_layout_problem(*l, MAX_SCREEN_PINGS) == nullptr;
}

// Reads `screens` screens from `start` one after the other.
std::vector<ScreenRun> read_screens(int fd, size_t fileBytes, const SurveyLayout &l,
                                    const GreySettings &show, long long start, int screens,
                                    bool viewed)
{
    screen_view_files(viewed);
    std::vector<ScreenRun> out;
    lseek(fd, (off_t)start, SEEK_SET);
    const int records = SCREEN_SIZE * reducer_for(l.datasize);
    const bool talven = l.fileType == FT_TALVEN;
    const bool qmips = l.fileType == FT_QMIPS;
    size_t sub = 0;
    if (qmips && l.numImageryChannels > 2)
        sub = (size_t)(l.numImageryChannels - 2) * (size_t)l.pixelsPerChannel *
              (l.bitsPerPixel == 16 ? 2 : 1);
    for (int n = 0; n < screens; n++) {
        ScreenRun s;
        s.pixels = display_buffer(viewed, n);
        // Header records for the pings the file holds from the start (the
        // viewer has one for every ping of a screen; fewer here, so that a
        // header stored for a ping that was never read is caught).
        long long held = fileBytes / l.scansize + 1;
        size_t tableSize = talven ? (size_t)(held < records ? held : records) : 0;
        std::vector<long_pos_buf> records_(tableSize);
        std::vector<long_pos_buf *> table(records_.size());
        for (size_t k = 0; k < table.size(); k++) {
            std::memset(&records_[k], 0xA5, sizeof records_[k]);
            table[k] = &records_[k];
        }
        s.subbottom.assign(sub, 0x5A);
        if (qmips)
            s.trailer.assign(QMIPS_TRAILER_SIZE, 0x5A);
        {
            ReadTailGuard fence;
            s.r = read_screen(fd, l, show, s.pixels, talven ? table.data() : nullptr,
                              sub ? s.subbottom.data() : nullptr,
                              qmips ? s.trailer.data() : nullptr, nullptr, nullptr);
        }
        s.position = (long long)lseek(fd, 0, SEEK_CUR);
        // Headers are kept for the records read, whole or in part.
        const unsigned char *h = reinterpret_cast<const unsigned char *>(records_.data());
        s.headers.assign(h, h + records_.size() * sizeof(long_pos_buf));
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    guard_views(ViewGuard::ExactEnd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    static const int kTypes[] = {FT_TALVEN, FT_QMIPS, FT_RASTER, FT_UNDEFINED};
    int fileType = kTypes[in.u8() % 4];
    int screens = 1 + in.u8() % kMostScreens;
    int ping = in.u16();
    int portShift = in.u8() % 17;
    int stbdShift = in.u8() % 17;
    unsigned char black = in.u8();
    in.u8();
    FileGeometry typed{};
    typed.scansize = in.i32();
    typed.headsize = in.i32();
    typed.fileHeaderSize = in.i32();
    in.skip_to(kParameters);
    const uint8_t *file = in.rest();
    size_t fileBytes = in.rest_size();

    int fd = file_of_bytes(file, fileBytes);
    if (fd < 0)
        return 0;
    SurveyLayout l;
    if (!probed_layout(fd, fileType, (long long)fileBytes, typed, &l)) {
        close(fd);
        return 0;
    }
    const GreySettings show{portShift, stbdShift, black};
    long long start = l.fileHeaderSize + (long long)ping * l.scansize;

    // The reader fetches only the bytes a screen uses; the other way reads
    // every record through a buffer. Both must give the same screen.
    std::vector<ScreenRun> viewed = read_screens(fd, fileBytes, l, show, start, screens, true);
    std::vector<ScreenRun> read = read_screens(fd, fileBytes, l, show, start, screens, false);
    close(fd);
    screen_view_files(true);

    const long long screenBytes = (long long)SCREEN_SIZE * reducer_for(l.datasize) * l.scansize;
    for (int n = 0; n < screens; n++) {
        const ScreenRun &a = viewed[(size_t)n], &b = read[(size_t)n];
        check(a.r.reducer == b.r.reducer && a.r.records == b.r.records, "screen geometry");
        check(a.r.inbytes == b.r.inbytes, "bytes read differ between view and read()");
        check(a.r.inbytes >= 0 && a.r.inbytes <= screenBytes, "bytes read out of range");
        check(a.r.dataRows == b.r.dataRows && a.r.dataRows >= 0 && a.r.dataRows <= SCREEN_SIZE,
              "rows with data");
        check(a.position == b.position, "file position after the screen differs");
        check(std::memcmp(a.pixels, b.pixels, SCREEN_SIZE * SCREEN_SIZE) == 0,
              "pixels differ between view and read()");
        check(a.headers == b.headers, "kept headers differ between view and read()");
        check(a.subbottom == b.subbottom && a.trailer == b.trailer, "QMIPS extras differ");
        check(all_grey_or(a.pixels, black), "pixel outside the grey ramp");
    }
    return 0;
}
