// The viewer's reading flow without the toolkit: a file opened as one of
// the four types, probed, its sizes typed in where it cannot tell them,
// Go to Start, Go to Ping, Read, the bit-shift scales, the altitude
// traces and the telemetry read-out, in any order.
//
// The toolkit side of these entries (getHeaderInfo, show_image,
// close_ping_input, showAltitude, print_telem) is plain glue around the
// data functions called here; this target follows that glue step by step,
// keeping the sizes in globals-like fields exactly as the dialogs leave
// them (a refused typed size stays in force, as the scan-size dialog
// stores what was typed), so that every data function sees the values the
// program would hand it.
//
// Input: 136 bytes of parameters, then the file.
//   0        file type chosen first (modulo 4: TALVEN, QMIPS, RASTER, undefined)
//   1        central longitude, degrees (signed)
//   2-3      unused
//   4-42     three answers of the scan-size dialog, in the order asked:
//            flag byte (bit 0: Cancel), then record, per-record header
//            and file header sizes (int32 each)
//   43-52    two answers of the swath dialog: flag byte, width (int32)
//   53-132   sixteen actions: operation byte, argument (int32)
//   133-135  unused
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "altitude/traces.h"
#include "display/screen.h"
#include "fuzz/fuzz_input.h"
#include "harness/guarded_io.h"
#include "sonarfile/records.h"
#include "telemetry/readout.h"

namespace {

constexpr size_t kParameters = 136;
constexpr int kScanAnswers = 3, kSwathAnswers = 2, kActions = 16;

enum Operation {
    OP_READ, OP_GOTO_START, OP_GOTO_PING, OP_FILE_TYPE, OP_TRACE_ON, OP_TRACE_OFF,
    OP_BIT_SHIFT, OP_TELEMETRY, OP_COUNT
};

struct ScanAnswer {
    bool cancel;
    int scansize, headsize, fileHeaderSize;
};
struct SwathAnswer {
    bool cancel;
    int width;
};

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "flow fuzz: %s\n", what);
        std::abort();
    }
}

// The viewer's state that the flow touches: the viewer record's fields
// and the globals of the same names.
struct Viewer {
    int fd = -1;
    int fileType = FT_NONE;
    int bitsPerPixel = 0;
    int numImageryChannels = 0, pixelsPerChannel = 0;
    int top_ping = 0;
    int portBitShift = 4, stbdBitShift = 4;
    float clon = 0.0f;
    bool portTrace = false, stbdTrace = false;
    // Globals.
    int fileHeaderSize = 0, scansize = 0, headsize = 0, datasize = 0, swath_width = 0;
    int inbytes = 0, data_reducer = 0;
    bool image = false;
    // The screen image and scans, one header record per ping of a screen:
    // kept from input to input (a fresh allocation each time would cost
    // more than the reading) and cleared where the last input used them,
    // so that every input starts from the same state.
    std::vector<unsigned char> &display = display_store();
    std::vector<long_pos_buf> &headers = header_store();

    static std::vector<unsigned char> &display_store()
    {
        static std::vector<unsigned char> store;
        return store;
    }
    static std::vector<long_pos_buf> &header_store()
    {
        static std::vector<long_pos_buf> store;
        return store;
    }
    // Header records the last input may have written.
    static size_t &headers_used()
    {
        static size_t used = 0;
        return used;
    }
    Viewer()
    {
        display.clear();
        if (headers_used() > 0)
            std::memset(headers.data(), 0, headers_used() * sizeof(long_pos_buf));
        headers_used() = 0;
    }

    std::vector<ScanAnswer> scanAnswers;
    std::vector<SwathAnswer> swathAnswers;
    size_t scanAsked = 0, swathAsked = 0;

    long long position() const { return (long long)lseek(fd, 0, SEEK_CUR); }

    // The layout probing last found (the viewer's survey_layout).
    SurveyLayout layout;

    void set_sizes(const SurveyLayout &l)
    {
        layout = l;
        fileHeaderSize = (int)l.fileHeaderSize;
        scansize = l.scansize;
        headsize = l.headsize;
        datasize = l.datasize;
    }

    // get_scansize and closeScanInput: the typed sizes go into the
    // globals on Ok, whatever they are; false for Cancel or a zero width.
    bool scan_dialog()
    {
        if (scanAsked >= scanAnswers.size())
            return false;
        const ScanAnswer &a = scanAnswers[scanAsked++];
        if (a.cancel)
            return false;
        scansize = a.scansize;
        headsize = a.headsize;
        long long samples = (long long)scansize - headsize;
        datasize = samples > INT32_MAX ? INT32_MAX : samples < INT32_MIN ? INT32_MIN : (int)samples;
        fileHeaderSize = a.fileHeaderSize;
        return scansize != 0;
    }

    void swath_dialog()
    {
        if (swathAsked >= swathAnswers.size())
            return;
        const SwathAnswer &a = swathAnswers[swathAsked++];
        if (!a.cancel)
            swath_width = a.width;
    }

    bool typed_sizes_usable(int swath, SurveyLayout *l)
    {
        return typed_survey_layout(fileType, fileHeaderSize, scansize, headsize, swath,
                                   file_size_bytes(fd), l) == PROBE_OK;
    }

    int refuse()
    {
        lseek(fd, 0, SEEK_SET);
        return 0;
    }

    // getHeaderInfo.
    int probe()
    {
        switch (fileType) {
        case FT_TALVEN: {
            lseek(fd, 0, SEEK_SET);
            SurveyProbe p = probe_survey(fd, FT_TALVEN, 0);
            SurveyLayout l = p.layout;
            if (p.status == PROBE_NEEDS_SCANSIZE) {
                fileHeaderSize = 0;
                scansize = l.scansize;
                if (!scan_dialog())
                    return 0;
                if (!typed_sizes_usable(l.swath_width, &l))
                    return refuse();
                lseek(fd, fileHeaderSize, SEEK_SET);
            } else if (p.status != PROBE_OK && p.status != PROBE_NEEDS_SWATH) {
                return refuse();
            }
            set_sizes(l);
            swath_width = l.swath_width;
            if (!talven_swath_usable(swath_width))
                swath_dialog();
            return 8;
        }
        case FT_QMIPS: {
            SurveyProbe p = probe_survey(fd, FT_QMIPS, position());
            if (p.status == PROBE_WRONG_TYPE)
                return refuse();
            numImageryChannels = p.layout.numImageryChannels;
            pixelsPerChannel = p.layout.pixelsPerChannel;
            if (p.status != PROBE_OK)
                return refuse();
            set_sizes(p.layout);
            lseek(fd, fileHeaderSize, SEEK_SET);
            return p.layout.bitsPerPixel;
        }
        case FT_RASTER: {
            SurveyProbe p = probe_survey(fd, FT_RASTER, position());
            if (p.status != PROBE_OK)
                return refuse();
            set_sizes(p.layout);
            lseek(fd, RASTER_HEADER_SIZE, SEEK_SET);
            return 8;
        }
        case FT_UNDEFINED: {
            SurveyLayout l;
            int result = scan_dialog() ? 8 : 0;
            if (result && !typed_sizes_usable(swath_width, &l))
                result = 0;
            if (result)
                set_sizes(l);
            if (fileHeaderSize > 0)
                lseek(fd, fileHeaderSize, SEEK_SET);
            return result;
        }
        default:
            return 0;
        }
    }

    // show_image; `scale` when a bit-shift scale moved.
    void read_screen_entry(bool scale)
    {
        if (fileType == FT_NONE)
            return;
        if (position() == 0 || bitsPerPixel == 0) {
            bitsPerPixel = probe();
            if (bitsPerPixel == 0)
                return;
        }
        if (scale)
            lseek(fd, (off_t)top_ping * scansize + fileHeaderSize, SEEK_SET);
        // What the viewer's open_survey gives the screen reader.
        SurveyLayout l = layout;
        l.fileType = fileType;
        l.bitsPerPixel = bitsPerPixel;
        l.numImageryChannels = numImageryChannels;
        l.pixelsPerChannel = pixelsPerChannel;
        const GreySettings show{portBitShift, stbdBitShift, 1};
        if (screen_layout_problem(l, MAX_SCREEN_PINGS) != nullptr)
            return;
        data_reducer = reducer_for(datasize);
        int records = SCREEN_SIZE * data_reducer;
        long long at = position();
        top_ping = at > fileHeaderSize ? (int)((at - fileHeaderSize) / scansize) : 0;
        display.resize(SCREEN_SIZE * SCREEN_SIZE);
        std::memset(display.data(), 0, display.size());
        if (fileType == FT_TALVEN && headers.size() < (size_t)records)
            headers.resize((size_t)records);
        if (fileType == FT_TALVEN && headers_used() < (size_t)records)
            headers_used() = (size_t)records;
        std::vector<long_pos_buf *> table;
        if (fileType == FT_TALVEN)
            for (int i = 0; i < records; i++)
                table.push_back(&headers[(size_t)i]);
        std::vector<unsigned char> sub, trail;
        if (fileType == FT_QMIPS) {
            if (numImageryChannels > 2)
                sub.resize((size_t)(numImageryChannels - 2) * pixelsPerChannel *
                           (bitsPerPixel == 16 ? 2 : 1));
            trail.resize(QMIPS_TRAILER_SIZE);
        }
        ScreenResult r = read_screen(fd, l, show, display.data(), table.empty() ? nullptr : table.data(),
                                     sub.empty() ? nullptr : sub.data(),
                                     trail.empty() ? nullptr : trail.data(), nullptr, nullptr);
        check(r.inbytes >= 0 && r.inbytes <= (long long)records * scansize, "bytes read");
        check(position() == at + r.inbytes, "file position after the screen");
        inbytes = (int)r.inbytes;
        image = true;
        if ((portTrace || stbdTrace) && swath_width <= 0)
            return;
        draw_traces();
    }

    // showAltitude for the main display.
    void draw_traces()
    {
        if (!image || bitsPerPixel == 0 || swath_width <= 0)
            return;
        int pings = scansize > 0 ? inbytes / scansize : 0;
        std::vector<float> alts((size_t)(pings > 0 ? pings : 0), 0.0f);
        for (int k = 0; k < pings && k < MAX_SCREEN_PINGS && (size_t)k < headers.size(); k++)
            alts[(size_t)k] = headers[(size_t)k].alt;
        float perMetre = main_pixels_per_metre(datasize, data_reducer, swath_width);
        check(perMetre >= 0.0f, "negative trace scale");
        for (bool port : {true, false}) {
            if (!(port ? portTrace : stbdTrace))
                continue;
            std::vector<TraceSegment> segments =
                main_trace(alts.data(), pings, data_reducer, perMetre, port);
            check(data_reducer <= 0 || segments.size() <= (size_t)SCREEN_SIZE,
                  "more trace segments than rows");
        }
    }

    // close_ping_input.
    void go_to_ping(int ping)
    {
        if (ping < 0)
            return;
        if (position() == 0)
            bitsPerPixel = probe();
        top_ping = ping;
        lseek(fd, (off_t)fileHeaderSize + (off_t)ping * scansize, SEEK_SET);
    }

    // set_file_type: types without per-ping headers switch the traces off.
    void choose_type(int type)
    {
        fileType = type;
        if (type != FT_TALVEN)
            portTrace = stbdTrace = false;
    }

    // print_telem and vornTelem.
    void telemetry(unsigned x, unsigned y)
    {
        if (!image || scansize <= 0 || bitsPerPixel == 0)
            return;
        if (x > SCREEN_SIZE - 1)
            x = SCREEN_SIZE - 1;
        if (y > SCREEN_SIZE - 1)
            y = SCREEN_SIZE - 1;
        int ping = (int)y * data_reducer;
        int pings = inbytes / scansize;
        if (ping >= pings || fileType != FT_TALVEN)
            return;
        if (ping < 0 || ping >= MAX_SCREEN_PINGS || (size_t)ping >= headers.size())
            return;
        const long_pos_buf &h = headers[(size_t)ping];
        double scaler = metres_per_column(swath_width, datasize, data_reducer);
        int pixel = display.empty() ? 0 : display[(size_t)y * SCREEN_SIZE + x];
        Telemetry t;
        long long number = (long long)ping + top_ping;
        talven_fields(h, number > INT32_MAX ? INT32_MAX : (int)number, (int)x, pixel, scaler, &t);
        t.latlon_buf = position_text(h, (int)x, scaler, clon);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    guard_views(ViewGuard::ExactEnd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int kTypes[] = {FT_TALVEN, FT_QMIPS, FT_RASTER, FT_UNDEFINED};
    FuzzInput in(data, size);
    Viewer v;
    int firstType = kTypes[in.u8() % 4];
    v.clon = (float)(int8_t)in.u8();
    in.u16();
    for (int k = 0; k < kScanAnswers; k++) {
        ScanAnswer a;
        a.cancel = in.u8() & 1;
        a.scansize = in.i32();
        a.headsize = in.i32();
        a.fileHeaderSize = in.i32();
        v.scanAnswers.push_back(a);
    }
    for (int k = 0; k < kSwathAnswers; k++) {
        SwathAnswer a;
        a.cancel = in.u8() & 1;
        a.width = in.i32();
        v.swathAnswers.push_back(a);
    }
    struct Action {
        int op;
        int32_t arg;
    } actions[kActions];
    for (Action &a : actions) {
        a.op = in.u8() % OP_COUNT;
        a.arg = in.i32();
    }
    in.skip_to(kParameters);

    // File, Retrieve: the file opened, its type chosen.
    v.fd = file_of_bytes(in.rest(), in.rest_size());
    if (v.fd < 0)
        return 0;
    v.choose_type(firstType);
    for (const Action &a : actions) {
        switch (a.op) {
        case OP_READ:
            v.read_screen_entry(false);
            break;
        case OP_GOTO_START:
            v.top_ping = 0;
            lseek(v.fd, 0, SEEK_SET);
            break;
        case OP_GOTO_PING:
            v.go_to_ping(a.arg);
            break;
        case OP_FILE_TYPE:
            v.choose_type(kTypes[(uint32_t)a.arg % 4]);
            break;
        case OP_TRACE_ON:
            if (v.fileType != FT_TALVEN)
                break;
            (a.arg & 1 ? v.portTrace : v.stbdTrace) = true;
            v.draw_traces();
            break;
        case OP_TRACE_OFF:
            (a.arg & 1 ? v.portTrace : v.stbdTrace) = false;
            break;
        case OP_BIT_SHIFT:
            v.portBitShift = (a.arg & 0xFF) % 17;
            v.stbdBitShift = ((a.arg >> 8) & 0xFF) % 17;
            if (v.image)
                v.read_screen_entry(true);
            break;
        case OP_TELEMETRY:
            v.telemetry((uint32_t)a.arg & 0xFFFF, (uint32_t)a.arg >> 16);
            break;
        }
    }
    close(v.fd);
    return 0;
}
