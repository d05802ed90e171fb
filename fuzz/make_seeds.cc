// quorvin-fuzz-seeds: writes the seed corpus of every fuzz target, made of
// real files from the sonar file writer, into OUTDIR/<target>/.
//
// usage: quorvin-fuzz-seeds OUTDIR
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "altitude/correction.h"
#include "contacts/contact.h"
#include "contacts/csv.h"
#include "features/filter.h"
#include "tools/mkfile/sonarwriter.h"
#include "undo/journal.h"
#include "undo/journaled.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds sample survey files in memory, puts a block of packed parameters in front of most of
// them, and stores each result as a seed under the output folder. main sets this path before
// anything else runs. From then on file_of, put and journal_seeds build their paths from it, and
// the writer's scratch file also goes there. Options go through file_of to become bytes, a
// *_params function packs the settings, joined glues the two together, and put writes them out.
std::string outdir;
// Set by whichever step fails and never cleared. Work goes on after a failure, so the other seeds
// still get written and main turns the flag into exit status 1 at the end.
bool failed = false;

// A file that cannot be opened gives an empty result, the same as an empty file. Callers that need
// to tell the two apart must check for themselves.
Bytes read_file(const std::string &path)
{
    Bytes bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        unsigned char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

// The writer works on a path, so the bytes go through a scratch file that is read back and then
// removed. A failed write sets `failed` and returns no bytes, so the result may be empty.
Bytes file_of(const SonarFileOptions &o)
{
    std::string path = outdir + "/.writing";
    std::string error;
    if (write_sonar_file(path.c_str(), o, &error) != 0) {
        std::fprintf(stderr, "quorvin-fuzz-seeds: %s\n", error.c_str());
        failed = true;
        return {};
    }
    Bytes bytes = read_file(path);
    std::remove(path.c_str());
    return bytes;
}

void put(const std::string &target, const std::string &name, const Bytes &bytes)
{
    std::string dir = outdir + "/" + target;
    // The result is ignored because the folder usually exists from an earlier seed of the same
    // target; if it could not be made, the fopen below fails and reports it. The output folder
    // itself must already exist.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    // Empty input counts as success and leaves an empty file, since fwrite then returns 0, which
    // equals the size asked for.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "quorvin-fuzz-seeds: cannot write %s\n", path.c_str());
        failed = true;
    }
    if (f)
        std::fclose(f);
}

// Appends the low `width` bytes of v, lowest first, and drops the rest: le(p, 300, 2) appends 2C
// 01. Negative numbers cast to uint32_t keep their two's complement form. Width must not exceed 4,
// as a shift by 32 or more is undefined for this type.
void le(Bytes &b, uint32_t v, int width)
{
    for (int k = 0; k < width; k++)
        b.push_back((unsigned char)(v >> (8 * k)));
}

// Stores the bit pattern of the double, not a rounded number, lowest byte first. Shifting the
// integer copy makes the order the same on every host.
void le64(Bytes &b, double d)
{
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    for (int k = 0; k < 8; k++)
        b.push_back((unsigned char)(v >> (8 * k)));
}

// Pads the parameters with zeros to `size`, so that the file part starts at a fixed offset. A
// `size` smaller than the parameters cuts them without notice, so a new field in a *_params
// function may need a larger number at its callers.
Bytes joined(Bytes params, size_t size, const Bytes &file)
{
    params.resize(size, 0);
    params.insert(params.end(), file.begin(), file.end());
    return params;
}

// The sample files.
SonarFileOptions talven(int samples, int pings)
{
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = samples;
    o.pings = pings;
    o.seed = 3;
    return o;
}

SonarFileOptions bad_record_size(SonarFileOptions o)
{
    // Only the first ping's header is changed; later pings keep the size the writer gave them. The
    // seeds that type sizes for this 1024-sample file give 1280, which the 1000 here contradicts.
    o.editTalvenHeader = [](int ping, long_pos_buf *h) {
        if (ping == 0)
            h->sdatasize = 1000;
    };
    return o;
}

SonarFileOptions qmips(int samples, int pings, int bits, int channels, bool preamble)
{
    SonarFileOptions o;
    o.fileType = FT_QMIPS;
    o.samples = samples;
    o.pings = pings;
    o.bitsPerPixel = bits;
    o.channels = channels;
    o.preamble = preamble;
    return o;
}

SonarFileOptions raster(int width, int rows)
{
    SonarFileOptions o;
    o.fileType = FT_RASTER;
    o.samples = width;
    o.pings = rows;
    return o;
}

// With undefined(512, 100, 1000, 6) the file has 512 bytes in front and records of 100 + 1000 =
// 1100 bytes, the sizes the typed screen seed passes for it.
SonarFileOptions undefined(int fileHeader, int headsize, int samples, int pings)
{
    SonarFileOptions o;
    o.fileType = FT_UNDEFINED;
    o.fileHeaderSize = fileHeader;
    o.headsize = headsize;
    o.samples = samples;
    o.pings = pings;
    return o;
}

// A RASTER file of 80 rows of 1023 pixels: 81920 bytes, ending on a page.
Bytes odd_raster()
{
    Bytes b = file_of(raster(1024, 80));
    // file_of returns nothing when the writer failed, and patching the header at byte 8 would then
    // write outside the vector.
    if (b.size() < 80)
        return b;
    // Only the width field and the length change; the pixels are not moved. Rows of 1023 are
    // therefore cut from data written as rows of 1024, and each row starts one pixel earlier in
    // its source row than the one before.
    uint32_t width = 1023;
    std::memcpy(&b[8], &width, 4);
    // 80 header bytes plus 80 * 1023 = 81840 pixels make 81920, which is 20 pages of 4096.
    b.resize(80 + 80 * 1023);
    return b;
}

// A file of one 4096-byte record, read with typed sizes 4096 / 3073 / 0.
Bytes one_page()
{
    // The record is written with no header at all. Typing a header of 3073 bytes for it later
    // leaves 4096 - 3073 = 1023 bytes of data.
    Bytes b = file_of(undefined(0, 0, 4096, 1));
    return b;
}

// Parameters of the screen target.
Bytes screen_params(int type, int screens, int ping, int scan, int head, int file)
{
    // The fields add up to 20 bytes, which the callers pad to 24. The order and width of each push
    // are the input format, so a change here must be matched by the target that reads it.
    Bytes p;
    p.push_back((unsigned char)type);
    // Stored less one, so a byte covers 1 to 256 screens and 0 screens cannot be expressed.
    p.push_back((unsigned char)(screens - 1));
    le(p, (uint32_t)ping, 2);
    p.push_back(4);
    p.push_back(4);
    p.push_back(1);
    p.push_back(0);
    // The three typed sizes stay 0 in seeds that type nothing.
    le(p, (uint32_t)scan, 4);
    le(p, (uint32_t)head, 4);
    le(p, (uint32_t)file, 4);
    return p;
}

// Parameters of the flow target: the first type, scan-size answers,
// swath answers and actions.
struct ScanTyped {
    // When set, the answer is a refusal and the three sizes carry no information; flow_params pads
    // missing answers this way.
    bool cancel;
    int scan, head, file;
};
struct Act {
    int op;
    // Its meaning depends on op. Some actions pack two numbers in it: the seeds give TELEMETRY one
    // above bit 16 and one below, and BIT_SHIFT one above bit 8 and one below.
    int arg;
};
// These values are written into the seeds as bytes, so their order is part of the format:
// inserting one in the middle changes what existing corpus files mean.
enum { READ, GOTO_START, GOTO_PING, FILE_TYPE, TRACE_ON, TRACE_OFF, BIT_SHIFT, TELEMETRY };

// Turns lists of varying length into a block of fixed layout: 4 bytes, 3 scan answers of 13, 2
// swath answers of 5 and 16 actions of 5, together 133 bytes, padded to 136 by the callers.
// Entries beyond those counts are dropped.
Bytes flow_params(int type, std::vector<ScanTyped> scans, std::vector<int> swaths,
                  std::vector<Act> acts)
{
    Bytes p;
    p.push_back((unsigned char)type);
    // The cast through int8_t stores the two's complement byte, so -123 becomes 0x85.
    p.push_back((unsigned char)(int8_t)-123);
    le(p, 0, 2);
    // Missing answers become cancellations, so a flow that asks more often than the seed expects
    // is refused rather than given sizes of zero.
    scans.resize(3, ScanTyped{true, 0, 0, 0});
    for (const ScanTyped &s : scans) {
        p.push_back(s.cancel ? 1 : 0);
        le(p, (uint32_t)s.scan, 4);
        le(p, (uint32_t)s.head, 4);
        le(p, (uint32_t)s.file, 4);
    }
    // A negative width stands for a cancelled question. It is written as flag 1 with value 0, so
    // the -1 itself never reaches the seed.
    swaths.resize(2, -1);
    for (int w : swaths) {
        p.push_back(w < 0 ? 1 : 0);
        le(p, (uint32_t)(w < 0 ? 0 : w), 4);
    }
    // Unused slots need some valid action, because the block has no count of its own; TRACE_OFF
    // fills them.
    acts.resize(16, Act{TRACE_OFF, 0});
    for (const Act &a : acts) {
        p.push_back((unsigned char)a.op);
        le(p, (uint32_t)a.arg, 4);
    }
    return p;
}

// The sizes of a writer's file, as the viewer holds them after probing.
struct Sizes {
    int fileHeader, headsize, samples, record, bits;
};

// Works from the options, not from the bytes, so it must get options that describe the finished
// file. For the odd raster that means raster(1023, 80), although the file was first written 1024
// wide.
Sizes sizes_of(const SonarFileOptions &o)
{
    Sizes z;
    z.fileHeader = sonar_file_header_size(o);
    // TALVEN has a fixed 256-byte header per record and undefined files carry whatever was asked
    // for; QMIPS and RASTER records have none.
    z.headsize = o.fileType == FT_TALVEN ? 256 : o.fileType == FT_UNDEFINED ? o.headsize : 0;
    z.samples = o.samples;
    z.record = sonar_record_size(o);
    z.bits = o.fileType == FT_QMIPS ? o.bitsPerPixel : 8;
    return z;
}

// Parameters of the zoom and save targets: a rectangle of the screen,
// with the file's own record sizes (given as typed).
struct ZoomSeed {
    int base_x, columns, base_y, rows, top_ping;
    // Goes into bits 3 and 4 of the flag byte, so it must stay within 0 to 3; a 4 would set the
    // failReads bit.
    int magnifySteps = 0;
    bool failReads = false, failWrites = false;
};

Bytes zoom_params(const Sizes &z, const ZoomSeed &r)
{
    Bytes p;
    // Bit 0 marks 16-bit samples, the 4 is always set, the magnify steps follow, then the two
    // failure switches. An 8-bit rectangle with 2 steps and no failures gives 4 | 16 = 0x14.
    p.push_back((unsigned char)((z.bits == 16 ? 1 : 0) | 4 | (r.magnifySteps << 3) |
                                (r.failReads ? 0x20 : 0) | (r.failWrites ? 0x40 : 0)));
    // Samples and record size are stored less one, so two bytes cover 1 to 65536. The two header
    // sizes may be 0 and are stored as they are.
    le(p, (uint32_t)(z.samples - 1), 2);
    le(p, (uint32_t)z.headsize, 2);
    le(p, (uint32_t)(z.record - 1), 2);
    le(p, (uint32_t)z.fileHeader, 2);
    le(p, (uint32_t)r.base_x, 2);
    // A byte holds 1 to 256 columns this way; 0 columns would wrap round to 256. The rows below
    // follow the same rule.
    p.push_back((unsigned char)(r.columns - 1));
    le(p, (uint32_t)r.base_y, 2);
    p.push_back((unsigned char)(r.rows - 1));
    le(p, (uint32_t)r.top_ping, 2);
    p.push_back(1);  // black
    p.push_back(4);
    p.push_back(4);
    le(p, 150, 4);   // swath width
    // A position 3 to the right of and 2 below the rectangle's corner. It falls inside only if the
    // rectangle has at least 4 columns and 3 rows, as all the seeds here do.
    le(p, (uint32_t)(r.base_x + 3), 2);
    le(p, (uint32_t)(r.base_y + 2), 2);
    p.push_back(223);
    return p;
}

// Parameters of the contrast target.
struct ContrastSeed {
    int type;  // 0 TALVEN, 1 QMIPS, 2 RASTER, 3 undefined
    int magnify;
    int topPing;
    // The seeds mostly give the bytes from topPing to the end of the file: with topPing 2, the
    // 20-ping survey of 556-byte records gives 18 * 556 = 10008. Only the low 32 bits are stored.
    long long inbytes;
    int x0, firstPing, width, height;
    bool asGiven = false;  // the byte count of a whole screen, as given
};

Bytes contrast_params(const Sizes &z, const ContrastSeed &c)
{
    Bytes p;
    // The type takes bits 0 and 1, 16-bit samples bit 2, and magnify less one bits 3 and 4, so
    // magnify must be 1 to 4. The undefined seed, with type 3 and magnify 4, gives 3 | 24 | 0x20 =
    // 0x3B.
    p.push_back((unsigned char)(c.type | (z.bits == 16 ? 4 : 0) | ((c.magnify - 1) << 3) | 0x20 |
                                (c.asGiven ? 0x40 : 0)));
    le(p, (uint32_t)(z.samples - 1), 2);
    le(p, (uint32_t)z.headsize, 2);
    le(p, (uint32_t)(z.record - 1), 2);
    le(p, (uint32_t)z.fileHeader, 2);
    p.push_back(4);
    p.push_back(4);
    le(p, (uint32_t)c.topPing, 2);
    le(p, (uint32_t)c.inbytes, 4);
    // Stored in eighths, so 100 becomes 800. A start left of the data survives as a 16-bit
    // negative: -10 becomes -80, written B0 FF.
    le(p, (uint32_t)(c.x0 * 8), 2);
    le(p, (uint32_t)c.firstPing, 2);
    p.push_back((unsigned char)(c.width - 1));
    p.push_back((unsigned char)(c.height - 1));
    p.push_back(3);    // weight - 1
    p.push_back(5);    // rows in the first part, main (x 2) ...
    p.push_back(3);    // ... and zoom
    p.push_back(200);  // a pixel value and two cut levels
    p.push_back(196);
    p.push_back(240);
    le(p, 65535, 2);   // the normal ramp: cell 255 white
    return p;
}

// Parameters of the filter target.
struct FilterSeed {
    int width, height, pixel, replace;
    // The last two defaults are off, so a seed that gives only the four numbers has flag byte 1 |
    // 8 = 9 for 8-bit data; readOnly adds 16 and makes it 25.
    bool view = true, durable = false, readOnly = false;
};

Bytes filter_params(const Sizes &z, const FilterSeed &f)
{
    Bytes p;
    p.push_back((unsigned char)((f.view ? 1 : 0) | (z.bits == 16 ? 2 : 0) | (f.durable ? 4 : 0) |
                                8 | (f.readOnly ? 16 : 0)));
    // The four sizes come in another order than in zoom_params and contrast_params, with the file
    // header first and the samples after the record header.
    le(p, (uint32_t)z.fileHeader, 2);
    le(p, (uint32_t)z.headsize, 2);
    le(p, (uint32_t)(z.samples - 1), 2);
    le(p, (uint32_t)(z.record - 1), 2);
    // Width, height and replace are signed bytes and the pixel is a signed 16-bit number, so
    // refused values such as pixel -4 keep their sign (FC FF).
    p.push_back((unsigned char)(int8_t)f.width);
    p.push_back((unsigned char)(int8_t)f.height);
    le(p, (uint32_t)(uint16_t)(int16_t)f.pixel, 2);
    p.push_back((unsigned char)(int8_t)f.replace);
    le(p, 24, 2);  // the median of 25 bytes
    return p;
}

// --- the journal target: real edits of a small survey -----------------

// A survey of 8 TALVEN pings of 512 samples in a folder of its own (its
// journal beside it), edited for real.
struct JournalCase {
    // The journal's path is this one with ".undo" added. Every case in the same work folder shares
    // both files, so only one case can be in use at a time.
    std::string survey;
    SonarFileOptions o = talven(512, 8);
    // The layout that write_back and remove_feature hand on; it must describe the file the
    // constructor wrote, with records of 256 + 512 = 768 bytes.
    SurveyLayout g{};

    explicit JournalCase(const std::string &work) : survey(work + "/survey")
    {
        // Drops the journal an earlier case left behind. Its recorded edits belong to a survey
        // that is about to be overwritten.
        std::remove((survey + ".undo").c_str());
        std::string error;
        if (write_sonar_file(survey.c_str(), o, &error) != 0) {
            std::fprintf(stderr, "quorvin-fuzz-seeds: %s\n", error.c_str());
            failed = true;
        }
        g = record_layout(FT_TALVEN, 0, sonar_record_size(o), TALVEN_HEADER_SIZE, o.samples, 8);
    }

    bool write_back(const std::vector<std::pair<long long, float>> &alts)
    {
        PendingAltitudes p;
        // The pending altitudes must carry the record size of the survey they go to.
        p.scansize = g.scansize;
        for (const auto &a : alts)
            p.alt[a.first] = PendingAltitude{a.second, 0.0f};
        int fd = open(survey.c_str(), O_RDWR);
        AltWriteResult r = write_pending_altitudes(fd, &p, survey.c_str());
        close(fd);
        return r.status == ALTW_OK;
    }
    bool remove_feature(const FilterParams &p)
    {
        JournalNote note;
        int fd = open(survey.c_str(), O_RDWR);
        FilterOutcome out = journaled_filter_file(survey, fd, g, p, nullptr, nullptr, &note);
        close(fd);
        // Success needs the journal as well as the filter: a removal that was done but not
        // recorded would leave a seed with nothing to undo.
        return out.status == FilterStatus::Done && note.journaled;
    }
    bool undo()
    {
        int fd = open(survey.c_str(), O_RDWR);
        UndoResult r = undo_last_edit(survey, fd);
        close(fd);
        return r.status == UndoStatus::Done;
    }
    // Runs `work` in a child that ends, as a crash would, once range `at`
    // is written.
    bool cut_short(long long at, bool (JournalCase::*work)())
    {
        // fork copies unwritten stdio buffers into the child. Flushing first leaves the child
        // nothing of the parent's that could be written a second time.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // The hook's lambda captures nothing, so the range number reaches it through a static.
            // Both this and the hook are set in the child's own memory, and the parent goes on
            // without them.
            static long long stopAt;
            stopAt = at;
            journal_range_hook = [](long long range) {
                // _exit skips destructors and exit handlers, so the survey and journal stay just
                // as they were after this range, with no orderly finish.
                if (range == stopAt)
                    _exit(0);
            };
            (this->*work)();
            // Reached only when the work ended without writing range `at`. The non-zero status
            // makes cut_short return false, so an edit that was not interrupted is reported.
            _exit(1);
        }
        int status = 0;
        // Waiting also keeps the order right: the child must be gone before input() reads the two
        // files.
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // cut_short takes a pointer to a member without arguments, so the edit's parameters are fixed
    // here.
    bool removal_cut() { return remove_feature({3, 3, 100, 2}); }
    bool undo_cut() { return undo(); }

    // The target's input: parameters, survey, journal (`drop` bytes fewer,
    // or with `tail` after it).
    Bytes input(uint8_t flags, std::vector<int> ops, size_t drop = 0, const Bytes &tail = {}) const
    {
        Bytes surveyBytes = read_file(survey), journal = read_file(survey + ".undo");
        // Subtracting only when the journal is longer keeps the unsigned size from wrapping; a
        // drop as long as the journal or longer leaves it empty.
        journal.resize(journal.size() > drop ? journal.size() - drop : 0);
        journal.insert(journal.end(), tail.begin(), tail.end());
        Bytes p;
        p.push_back(flags);
        uint32_t list = 0;
        // Unused places in the list are zero bits, and 0 is also the code for undo. The 7, which
        // is no listed operation, marks where the real ones stop.
        ops.push_back(7);
        // Five codes of 3 bits fit the two bytes, so at most four operations keep their end mark.
        // {0, 3, 0} becomes 3 << 3 | 7 << 9 = 3608, stored as 18 0E.
        for (size_t k = 0; k < ops.size() && k < 5; k++)
            list |= (uint32_t)ops[k] << (3 * k);
        le(p, list, 2);
        // With 768-byte records this is 5 * 768 + 40 = 3880, which lies inside the 256-byte header
        // of ping 5, counting from 0.
        le(p, (uint32_t)(5 * g.scansize + 40), 2);  // a recorded edit's first byte
        p.push_back(3);
        p.push_back(0x5A);
        // Tells the target where the survey ends and the journal begins. Two bytes are enough for
        // 8 * 768 = 6144, but a survey of 65536 bytes or more would need a wider field.
        le(p, (uint32_t)surveyBytes.size(), 2);
        p.insert(p.end(), surveyBytes.begin(), surveyBytes.end());
        p.insert(p.end(), journal.begin(), journal.end());
        return p;
    }
};

void journal_seeds()
{
    const std::string work = outdir + "/.journal-work";
    mkdir(work.c_str(), 0700);
    // Moves the per-user state folder under the work folder, in place of any value already set. It
    // has to come before the first JournalCase so that no edit is made with the user's own
    // setting.
    setenv("XDG_STATE_HOME", (work + "/state").c_str(), 1);
    // Flags: 1 good checksums, 2 and 4 the survey's size and identity in
    // BEGIN, 8 positioned writes, 16 read-only, 32 the journal's mark.
    // Operations: 0 undo, 1 roll back, 2 keep, 3 record an edit.
    const uint8_t mended = 1 | 2 | 4 | 32;
    // Reports a failed step and carries on; the seeds after it are still written from whatever
    // state the files are in, while the exit status shows the failure.
    auto made = [](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "quorvin-fuzz-seeds: %s failed\n", what);
            failed = true;
        }
    };
    {
        // input() reads the files afresh and changes neither, so several seeds can be taken from
        // one state. Each shows the edits made up to that point.
        JournalCase c(work);
        made(c.write_back({{1, 11.5f}, {2, 12.0f}, {6, 30.25f}}), "write-back");
        put("journal", "write-back", c.input(mended, {0, 0}));
        put("journal", "write-back-as-is", c.input(0, {0, 3, 0}));
        put("journal", "write-back-read-only", c.input(mended | 16, {0, 1, 2}));
        // Torn: the commit cut in half, or half a record after it.
        put("journal", "write-back-commit-torn", c.input(mended, {1, 0}, 14));
        Bytes half = {0x51, 0x56, 0x4A, 0x52, 2, 0, 0, 0, 0x00, 0x10, 0, 0, 1, 2, 3};
        put("journal", "write-back-torn-tail", c.input(0, {3, 0, 0}, 0, half));
    }
    {
        JournalCase c(work);
        made(c.remove_feature({3, 3, 100, 1}), "feature removal");
        // The order matters, as undo takes the newest edit first. The seed below asks for three
        // undos with two edits recorded, so the last one has nothing left to take.
        made(c.write_back({{4, 7.0f}}), "write-back after removal");
        put("journal", "removal-then-write-back", c.input(mended, {0, 0, 0}));
        put("journal", "removal-then-write-back-pwrite", c.input(mended | 8, {0, 3, 0, 0}));
        // Without its commit (the last 40 bytes): cut short once all was written.
        put("journal", "write-back-uncommitted", c.input(mended, {1, 0, 0}, 40));
    }
    {
        JournalCase c(work);
        made(c.cut_short(2, &JournalCase::removal_cut), "feature removal cut short");
        put("journal", "removal-cut-short", c.input(mended, {0, 1, 0}));
        put("journal", "removal-cut-short-kept", c.input(mended, {2, 1, 3, 0}));
    }
    {
        JournalCase c(work);
        // This edit must complete before the undo is interrupted, so that the journal holds a
        // whole edit followed by an undo that was begun and not finished.
        made(c.remove_feature({5, 2, 300, 3}), "feature removal");
        made(c.cut_short(1, &JournalCase::undo_cut), "undo cut short");
        put("journal", "undo-cut-short", c.input(mended, {0, 0}));
        put("journal", "undo-cut-short-rolled-back", c.input(mended | 8, {1, 3, 0}));
    }
    {
        JournalCase c(work);
        made(c.write_back({{3, 5.0f}}), "write-back");
        // Undoing before the next write-back gives a journal in which new edits follow one already
        // undone.
        made(c.undo(), "undo");
        made(c.write_back({{5, 6.0f}, {7, 8.0f}}), "write-back after undo");
        put("journal", "undone-then-write-back", c.input(mended, {0, 0, 3, 0}));
    }
    std::remove((work + "/survey").c_str());
    std::remove((work + "/survey.undo").c_str());
    rmdir(work.c_str());
}

}  // namespace

// --- the contacts target: lists as the viewer writes them, and spoilt ---

void contacts_seeds()
{
    Contact full;
    full.name = "C001";
    // The comma, the quotes and the line break all need quoting in CSV, so this one field
    // exercises the writer's and the reader's quoting.
    full.note = "wreck, \"upright\"\nline two";
    full.survey = "line 7.tlv";
    full.ping = 1234;
    full.side = ContactSide::Starboard;
    full.sample = 77;
    full.slantRange = 45.123456789;
    full.groundRange = 41.5;
    full.altitude = 12.5;
    full.heading = 271.25;
    full.time = "1996-04-09T06:00:00Z";
    full.sensorLatitude = 36.1465283771;
    full.sensorLongitude = -122.9988884287;
    full.latitude = 36.1465;
    full.longitude = -123.0001;
    full.length = 12.25;
    full.width = 3.5;
    full.picture = "day_pictures/C001.png";
    // Only the name, ping and sample are set; the other columns show how the defaults are written.
    Contact bare;
    bare.name = "C002";
    bare.ping = 3;
    bare.sample = 9;
    auto bytes = [](const std::string &s) { return Bytes(s.begin(), s.end()); };
    const std::string list = contacts_csv_text({full, bare});
    put("contacts", "empty", bytes(contacts_csv_text({})));
    put("contacts", "two", bytes(list));
    // Written by hand so that the lines end in a bare newline. The row gives only the needed
    // columns and leaves the measurements, time and picture empty.
    put("contacts", "lf-only", bytes("name,note,survey,ping,side,sample,slant_range_m,"
                                     "ground_range_m,altitude_m,heading_deg,time_utc,"
                                     "sensor_latitude_deg,sensor_longitude_deg,latitude_deg,"
                                     "longitude_deg,length_m,width_m,picture\nC001,,s,1,port,2,"
                                     ",,,,,,,,,,,\n"));
    put("contacts", "unclosed-quote", bytes(list.substr(0, list.size() / 2)));
    put("contacts", "wrong-columns", bytes("name,note\r\nC001,x\r\n"));
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvin-fuzz-seeds OUTDIR\n");
        return 2;
    }
    outdir = argv[1];
    // An existing folder is accepted, so the program can run again over an old corpus; seeds of
    // the same name are overwritten.
    if (mkdir(outdir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(outdir.c_str());
        return 1;
    }

    // The sample files are built once and shared by several targets. The folder must exist by now,
    // since file_of writes its scratch file there.
    const Bytes talvenFile = file_of(talven(512, 24));
    const Bytes talvenWide = file_of(talven(1024, 12));
    const Bytes talvenBad = file_of(bad_record_size(talven(1024, 12)));
    const Bytes qmips8 = file_of(qmips(512, 10, 8, 2, false));
    const Bytes qmips16 = file_of(qmips(256, 10, 16, 4, true));
    const Bytes rasterFile = file_of(raster(300, 12));
    const Bytes undefinedFile = file_of(undefined(512, 100, 1000, 6));
    const Bytes oddRaster = odd_raster();
    const Bytes onePage = one_page();

    // XTF reading: 8 bytes of parameters (pair, window, a ping to reach),
    // then the file.
    {
        // `edit` is a plain function pointer, so the lambdas passed for it cannot capture. It runs
        // after the common settings and may override them.
        auto xtf = [](int samples, int pings, int bits, void (*edit)(SonarFileOptions &)) {
            SonarFileOptions o;
            o.fileType = FT_XTF;
            o.samples = samples;
            o.pings = pings;
            o.bitsPerPixel = bits;
            o.swathWidth = 40;
            edit(o);
            return file_of(o);
        };
        auto params = [](int pair, int first, int count, int reach) {
            Bytes b;
            b.push_back((unsigned char)pair);
            le(b, (uint32_t)first, 2);
            le(b, (uint32_t)count, 2);
            le(b, (uint32_t)reach, 2);
            b.push_back(0);
            return b;
        };
        // Unlike joined, this adds no padding: the block from params is already exactly 8 bytes.
        auto with = [](Bytes head, const Bytes &file) {
            head.insert(head.end(), file.begin(), file.end());
            return head;
        };
        Bytes plain = xtf(128, 60, 8, [](SonarFileOptions &) {});
        Bytes busy = xtf(96, 50, 16, [](SonarFileOptions &o) {
            o.xtfPairs = 2;
            o.xtfSubbottom = true;
            o.xtfBipolar = true;
            o.xtfPadding = 6;
            o.xtfRangeChangeAt = 30;
            o.xtfSamplesAfter = 64;
            o.xtfExtraChannels = 3;
            o.xtfNoteEvery = 0.5;
            o.xtfFixAt = 2;
        });
        Bytes metres = xtf(64, 180, 16, [](SonarFileOptions &o) {
            o.xtfDegrees = false;
            o.xtfNavRate = 20;
        });
        put("xtf", "plain-8bit", with(params(0, 0, 60, 10), plain));
        // Pair 1, a window of 20 pings from ping 20, and ping 49, the last of 50.
        put("xtf", "dual-frequency-16bit", with(params(1, 20, 20, 49), busy));
        // The window asks for 150 to 189 in a file of 180 pings, so it runs past the end, while
        // the ping to reach, 179, is the last one.
        put("xtf", "metres-many-pings", with(params(0, 150, 40, 179), metres));
        // Losing the final 100 bytes ends the file before its data does, and the window of 512
        // asks for far more than its 50 pings.
        Bytes cut = busy;
        cut.resize(cut.size() - 100);
        put("xtf", "cut-short", with(params(0, 0, 512, 0), cut));
    }

    // Header probing: the files as they are.
    put("probe", "talven", talvenFile);
    put("probe", "talven-bad-record-size", talvenBad);
    put("probe", "qmips-8bit", qmips8);
    put("probe", "qmips-16bit-4ch-preamble", qmips16);
    put("probe", "raster", rasterFile);
    put("probe", "raster-1023", Bytes(oddRaster.begin(), oddRaster.begin() + 4096));
    put("probe", "undefined", undefinedFile);

    // The screen reader: type 0 TALVEN, 1 QMIPS, 2 RASTER, 3 undefined.
    put("screen", "talven", joined(screen_params(0, 2, 0, 0, 0, 0), 24, talvenFile));
    put("screen", "talven-1024", joined(screen_params(0, 1, 3, 0, 0, 0), 24, talvenWide));
    // Typed sizes of 1280 and 256 describe the real records, in place of the first header's wrong
    // 1000.
    put("screen", "talven-typed", joined(screen_params(0, 1, 0, 1280, 256, 0), 24, talvenBad));
    put("screen", "qmips-8bit", joined(screen_params(1, 1, 0, 0, 0, 0), 24, qmips8));
    put("screen", "qmips-16bit-4ch", joined(screen_params(1, 2, 2, 0, 0, 0), 24, qmips16));
    put("screen", "raster", joined(screen_params(2, 1, 0, 0, 0, 0), 24, rasterFile));
    put("screen", "raster-1023-page-end", joined(screen_params(2, 1, 1, 0, 0, 0), 24, oddRaster));
    put("screen", "undefined", joined(screen_params(3, 1, 0, 1100, 100, 512), 24, undefinedFile));
    put("screen", "undefined-4096-3073", joined(screen_params(3, 1, 0, 4096, 3073, 0), 24, onePage));

    // The reading flow.
    put("flow", "talven-read-trace-telemetry",
        joined(flow_params(0, {}, {},
                           {{READ, 0}, {TRACE_ON, 1}, {TELEMETRY, (40 << 16) | 300},
                            {GOTO_PING, 5}, {READ, 0}, {TRACE_ON, 0}, {GOTO_START, 0},
                            {READ, 0}, {TELEMETRY, (3 << 16) | 100}}),
               136, talvenFile));
    // The first typed answer fits the file; the second, INT_MIN, can never be a record size. The
    // single swath answer of 150 leaves the other one cancelled.
    put("flow", "talven-typed-then-refused",
        joined(flow_params(0, {{false, 1280, 256, 0}, {false, INT_MIN, 0, 0}}, {150},
                           {{READ, 0}, {GOTO_START, 0}, {READ, 0}, {TRACE_ON, 1},
                            {TELEMETRY, (2 << 16) | 20}}),
               136, talvenBad));
    put("flow", "qmips-16bit-shifts",
        joined(flow_params(1, {}, {}, {{READ, 0}, {BIT_SHIFT, (3 << 8) | 12}, {READ, 0}}), 136,
               qmips16));
    // FILE_TYPE 3 switches to the undefined layout, which has no header to give sizes. No scan
    // answers are listed, so each request for them is cancelled.
    put("flow", "raster-1023-goto-ping",
        joined(flow_params(2, {}, {}, {{READ, 0}, {GOTO_PING, 1}, {READ, 0}, {FILE_TYPE, 3},
                                       {GOTO_START, 0}, {READ, 0}}),
               136, oddRaster));
    put("flow", "undefined-4096-3073",
        joined(flow_params(3, {{false, 4096, 3073, 0}}, {}, {{READ, 0}, {GOTO_START, 0}, {READ, 0}}),
               136, onePage));

    // The zoom's data work and image saving: rectangles inside the data,
    // across a band, below the last ping, on wide and 16-bit pings.
    const Sizes talvenSizes = sizes_of(talven(512, 24));
    const SonarFileOptions narrow = talven(300, 20);
    const Bytes talvenNarrow = file_of(narrow);
    const Sizes narrowSizes = sizes_of(narrow);
    const Sizes wideSizes = sizes_of(talven(1024, 12));
    const Sizes qmips16Sizes = sizes_of(qmips(256, 10, 16, 4, true));
    const Sizes rasterSizes = sizes_of(raster(300, 12));
    const Sizes oddSizes = sizes_of(raster(1023, 80));
    const Sizes undefinedSizes = sizes_of(undefined(512, 100, 1000, 6));
    struct {
        const char *name;
        // The table refers to the locals above instead of copying the files, so those must outlive
        // it.
        const Sizes &sizes;
        const Bytes &file;
        // Given as base_x, columns, base_y, rows, top_ping and magnifySteps; the failure switches
        // keep their defaults.
        ZoomSeed rect;
    } const zooms[] = {
        {"talven", talvenSizes, talvenFile, {100, 20, 0, 10, 0, 2}},
        {"talven-below-the-end", talvenSizes, talvenFile, {300, 8, 10, 20, 4, 1}},
        {"talven300-band", narrowSizes, talvenNarrow, {90, 30, 2, 6, 0, 3}},
        {"talven1024", wideSizes, talvenWide, {200, 12, 0, 6, 0, 1}},
        {"qmips-16bit-halves", qmips16Sizes, qmips16, {240, 32, 0, 10, 0, 0}},
        {"raster", rasterSizes, rasterFile, {100, 40, 0, 12, 0, 1}},
        {"raster-1023-last-ping", oddSizes, oddRaster, {500, 12, 35, 5, 0, 0}},
        {"undefined", undefinedSizes, undefinedFile, {0, 48, 0, 6, 0, 2}},
    };
    // Both targets read the same parameter block, so one rectangle serves for each.
    for (const auto &z : zooms) {
        put("zoom", z.name, joined(zoom_params(z.sizes, z.rect), 32, z.file));
        put("save", z.name, joined(zoom_params(z.sizes, z.rect), 32, z.file));
    }
    ZoomSeed unreadable{100, 20, 0, 10, 0, 1};
    unreadable.failReads = true;
    put("save", "talven-unreadable", joined(zoom_params(talvenSizes, unreadable), 32, talvenFile));
    ZoomSeed unwritable{100, 20, 0, 10, 0, 1};
    unwritable.failWrites = true;
    put("save", "talven-unwritable", joined(zoom_params(talvenSizes, unwritable), 32, talvenFile));

    // Equalization and stretch: screens and zoom rectangles of each type.
    struct {
        const char *name;
        const Sizes &sizes;
        const Bytes &file;
        // Given as type, magnify, topPing, inbytes, x0, firstPing, width and height. The
        // whole-screen row counts 512 records of 768 bytes though its file has 24, and sets
        // asGiven for that count.
        ContrastSeed c;
    } const contrasts[] = {
        {"talven", talvenSizes, talvenFile, {0, 1, 0, 24 * 768, 100, 0, 40, 12}},
        {"talven-whole-screen", talvenSizes, talvenFile,
         {0, 1, 0, 512 * 768, 0, 20, 128, 4, true}},
        {"talven300-band-magnified", narrowSizes, talvenNarrow, {0, 2, 2, 18 * 556, -10, 1, 30, 8}},
        {"talven1024", wideSizes, talvenWide, {0, 3, 0, 12 * 1280, 950, 2, 48, 10}},
        {"qmips-16bit", qmips16Sizes, qmips16, {1, 2, 0, 10 * qmips16Sizes.record, 120, 0, 20, 10}},
        {"raster", rasterSizes, rasterFile, {2, 1, 1, 11 * 300, 0, 0, 128, 12}},
        {"undefined", undefinedSizes, undefinedFile, {3, 4, 0, 6 * 1100, 990, 3, 20, 6}},
    };
    for (const auto &c : contrasts)
        put("contrast", c.name, joined(contrast_params(c.sizes, c.c), 32, c.file));

    // Feature removal: the usual windows, both ways of storing, refusals.
    const Sizes qmips8Sizes = sizes_of(qmips(512, 10, 8, 2, false));
    struct {
        const char *name;
        const Sizes &sizes;
        const Bytes &file;
        FilterSeed f;
    } const filters[] = {
        {"talven-3x3", talvenSizes, talvenFile, {3, 3, 100, 1}},
        {"talven-even-run-positioned-writes", talvenSizes, talvenFile, {3, 3, 100, 2, false, true}},
        {"talven-width-2", talvenSizes, talvenFile, {2, 1, 511, 4}},
        {"talven-tall", talvenSizes, talvenFile, {5, 23, 0, 1}},
        {"undefined-file-header", undefinedSizes, undefinedFile, {7, 2, 500, 9, false}},
        {"raster-odd-width", oddSizes, oddRaster, {4, 3, 1021, 3}},
        {"qmips-8bit", qmips8Sizes, qmips8, {3, 4, 256, 5}},
        {"qmips-16bit-refused", qmips16Sizes, qmips16, {3, 3, 100, 1}},
        {"talven-read-only", talvenSizes, talvenFile, {3, 3, 100, 1, true, false, true}},
        {"talven-margin-refused", talvenSizes, talvenFile, {3, 3, -4, 1}},
    };
    // The filter parameters fill these 16 bytes exactly, so any field added to them would be cut
    // off unless this number grows.
    for (const auto &f : filters)
        put("filter", f.name, joined(filter_params(f.sizes, f.f), 16, f.file));

    // Time and map conversions: a date, times, a UTM position and a header.
    long_pos_buf h;
    sonar_talven_header(talven(512, 1), 0, &h);
    Bytes header(sizeof h);
    talven_to_bytes(&h, header.data());
    struct TimeSeed {
        const char *name;
        // Year, month, day, hour, minute and second. The rows include a leap day, a day 0 and a
        // year 0, and the longitude of 183 in the last lies beyond the usual 180.
        int16_t date[6];
        double sd, duration, clon, east, north;
        char hemisphere;
    } const times[] = {
        {"leap-day", {1996, 2, 29, 23, 59, 59}, 2450183.25, 1.5, -123.0, 500000, 4000000, 'n'},
        {"day-zero", {1996, 1, 0, 0, 0, 0}, 2450083.9999965, -0.5, 3.0, 600000, 4000000, 's'},
        {"year-zero", {0, 3, 1, 12, 0, 0}, -1e300, 1e300, 183.0, 166000, 0, 'S'},
    };
    // These seeds bypass joined, so the fields must add up by themselves: 12 bytes of date, 40 of
    // doubles and 16 more put the TALVEN header at byte 68.
    for (const TimeSeed &t : times) {
        Bytes b;
        for (int16_t f : t.date)
            le(b, (uint16_t)f, 2);
        le64(b, t.sd);
        le64(b, t.duration);
        le64(b, t.clon);
        le64(b, t.east);
        le64(b, t.north);
        b.push_back((unsigned char)t.hemisphere);
        le(b, 0, 4);
        le(b, 300, 2);
        b.push_back(223);
        le64(b, 0.39);
        b.insert(b.end(), header.begin(), header.end());
        put("timelib", t.name, b);
    }

    // The undo journal: journals of real edits with their surveys.
    journal_seeds();
    // Contact lists.
    contacts_seeds();
    return failed ? 1 : 0;
}
