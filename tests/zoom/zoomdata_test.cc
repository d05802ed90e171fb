// The zoom's data work without a display: the zoom image against the
// file's bytes, magnification, the saved rasters and the read-out text.

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "display/screen.h"
#include "harness/temp_dir.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"
#include "zoom/zoomdata.h"
#include "zoom_reference.h"

namespace {

// Lies below 192, the lowest grey a sample can map to, so a black pixel can't be mistaken for
// data.
const uint8_t kBlack = 1;

// Carries the test's layout over to the type the zoom code takes. The braces zero the fields that
// are not set here, so a test that depends on another field must set it itself.
SurveyLayout source_for(const ZoomFileLayout &l)
{
    SurveyLayout s{};
    s.fileHeaderSize = l.fileHeaderSize;
    s.scansize = l.scansize;
    s.headsize = l.headsize;
    s.datasize = l.datasize;
    s.bitsPerPixel = l.bits;
    return s;
}

// Passes on the same shifts and black that reference_zoom reads from the layout; if the two sides
// differed, the comparison would fail for reasons outside the zoom code.
GreySettings show_for(const ZoomFileLayout &l)
{
    GreySettings show;
    show.portBitShift = l.portShift;
    show.stbdBitShift = l.stbdShift;
    show.black = l.black;
    return show;
}

// Derives where the samples lie from the options the file was written with. The shifts are left at
// the struct's default of 4 for both sides.
ZoomFileLayout layout_of(const SonarFileOptions &o)
{
    ZoomFileLayout l{};
    l.fileHeaderSize = sonar_file_header_size(o);
    l.scansize = sonar_record_size(o);
    // Samples start 256 bytes into a TALVEN record and after the chosen header in an undefined
    // one; for the other types they are taken to start with the record.
    l.headsize = o.fileType == FT_TALVEN ? 256 : o.fileType == FT_UNDEFINED ? o.headsize : 0;
    l.datasize = o.samples;
    l.bits = o.fileType == FT_QMIPS ? o.bitsPerPixel : 8;
    l.black = kBlack;
    return l;
}

int reducer_of(int datasize) { return reducer_for(datasize); }

// Uses the geometry functions under test, while reference_zoom works out reducer and pad on its
// own, so an error in the geometry shows up as a picture mismatch.
ZoomGeometry geometry_of(const ZoomRectangle &r, const ZoomFileLayout &l)
{
    return zoom_geometry(r.base_x, r.base_y, r.zoom_x, r.zoom_y, r.top_ping, l.datasize,
                         reducer_of(l.datasize));
}

// The zoom image of `r`, built the viewer's way; the file position must
// not move.
std::vector<uint8_t> built(const std::string &path, const ZoomFileLayout &l,
                           const ZoomRectangle &r, int *failedRows = nullptr)
{
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    // An offset other than 0 is needed here: a build that moved the position and then rewound to
    // the start would pass unnoticed if the test began at 0.
    EXPECT_EQ(lseek(fd, 777, SEEK_SET), 777);
    ZoomGeometry g = geometry_of(r, l);
    // 99 is neither black nor a grey from 192 up, so a pixel the build leaves unwritten can't
    // match the expected picture.
    std::vector<uint8_t> out((size_t)g.width * g.height, 99);
    int failed = build_zoom_image(fd, source_for(l), show_for(l), g, out.data());
    if (failedRows)
        *failedRows = failed;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 777) << "the file position moved";
    close(fd);
    return out;
}

TEST(ZoomGeometry, FullResolutionSizesAndFirstSample)
{
    // Reducer 3, 10 by 5 display pixels: 30 x 15 at full resolution.
    ZoomGeometry g = zoom_geometry(100, 20, 109, 24, 1536, 1536, 3);
    EXPECT_EQ(g.width, 30);
    EXPECT_EQ(g.height, 15);
    // 1536 / 3 fills all 512 columns, so the pad is 0 and the first sample is 100 x 3.
    EXPECT_EQ(g.x0, 300);
    EXPECT_EQ(g.firstPing, 1536 + 60);
    // 800 samples at reducer 2: 400 columns between bands of 56.
    g = zoom_geometry(50, 0, 60, 0, 0, 800, 2);
    // Column 50 lies in the left band: (50 - 56) x 2 = -12, so the first 12 full-resolution
    // columns have no sample. A negative x0 is a normal result that the callers must cope with.
    EXPECT_EQ(g.x0, -12);
    EXPECT_EQ(g.width, 22);
    EXPECT_EQ(g.height, 2);
}

TEST(ZoomMagnify, StepsAndLimits)
{
    std::vector<int> steps;
    // The increment does the work: it steps m, stores the new value and leaves the body empty. The
    // starting 1 is not stored, so the list begins with the step after it.
    for (int m = 1; steps.size() < 6; steps.push_back(m = next_magnify(m))) {
    }
    EXPECT_EQ(steps, (std::vector<int>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(next_magnify(0), 2);

    // Two separate limits are probed from both sides: a side of at most 32767, and an area of at
    // most 16384 x 16384 = 268435456 pixels. The 16385 row is well within the side limit, so the
    // area limit alone must reject it. Empty and negative sizes don't fit either.
    struct {
        long long w, h;
        bool fits;
    } const cases[] = {
        {1, 1, true},
        {32767, 1, true},
        {32768, 1, false},          // past the server's coordinates
        {1, 32768, false},
        {16384, 16384, true},       // 256 MiB exactly
        {16384, 16385, false},      // one row more than the memory bound
        {0, 10, false},
        {10, -1, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zoom_picture_fits(c.w, c.h), c.fits) << c.w << " x " << c.h;
}

TEST(ZoomMagnify, ReplicatesEveryPixelAsABlock)
{
    // Unequal sides and 15 distinct values, 200 to 214, make swapped dimensions or a misplaced
    // pixel visible.
    const int w = 5, h = 3;
    std::vector<uint8_t> in(w * h);
    for (int k = 0; k < w * h; k++)
        in[(size_t)k] = (uint8_t)(200 + k);
    // Magnify 1 is included because it must come out as a plain copy.
    for (int m : {1, 2, 6}) {
        std::vector<uint8_t> out((size_t)w * m * h * m, 0);
        replicate_pixels(in.data(), w, h, m, out.data());
        EXPECT_EQ(out, reference_magnified(in, w, h, 1, m)) << m;
    }
}

struct FileCase {
    const char *name;
    SonarFileOptions options;
    ZoomRectangle rect;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the struct as raw bytes.
void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

// The seed follows from the size, so a fixture is the same on each run while files of different
// shape get different seeds: 1024 samples and 1024 pings give 1024 x 31 + 1024 = 32768.
SonarFileOptions file_of(int type, int samples, int pings, int bits = 8)
{
    SonarFileOptions o;
    o.fileType = type;
    o.samples = samples;
    o.pings = pings;
    o.bitsPerPixel = bits;
    o.seed = (unsigned long long)samples * 31 + pings;
    return o;
}

class ZoomImage : public ::testing::TestWithParam<FileCase> {};

TEST_P(ZoomImage, MatchesTheFilesBytes)
{
    const FileCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("survey");
    std::string err;
    ASSERT_EQ(write_sonar_file(path.c_str(), c.options, &err), 0) << err;
    ZoomFileLayout l = layout_of(c.options);
    ZoomPicture want = reference_zoom(path, l, c.rect);
    // The fixture must show data, not only black.
    size_t data = 0;
    for (uint8_t p : want.pixels)
        data += p >= 192;
    // If the rectangle missed the data, black would be compared with black and the test would pass
    // without proving anything. The bound has to leave room for cases that run off the file:
    // BelowTheLastPing has data in 10 of its 21 display rows, about 48 percent.
    ASSERT_GT(data, want.pixels.size() / 4);
    {
        std::vector<uint8_t> got = built(path, l, c.rect);
        ASSERT_EQ(got.size(), want.pixels.size());
        for (size_t k = 0; k < got.size(); k++)
            ASSERT_EQ((int)got[k], (int)want.pixels[k])
                << "row " << k / want.width << " column " << k % want.width;
    }
}

// The braces hold base_x, base_y, zoom_x, zoom_y and top_ping. Qmips16BothShifts covers samples
// 400 to 601 and so crosses the change of shift at 512. Raster300Band has a pad of (512 - 300) / 2
// = 106, so its columns 90 to 130 are samples -16 to 24, black first and then data. A new case
// needs data in more than a quarter of its pixels.
INSTANTIATE_TEST_SUITE_P(
    Reducers, ZoomImage,
    ::testing::Values(
        FileCase{"Talven512Reducer1", file_of(FT_TALVEN, 512, 600), {10, 20, 200, 90, 0}},
        FileCase{"Talven1024Reducer2", file_of(FT_TALVEN, 1024, 2048), {100, 40, 300, 70, 1024}},
        FileCase{"Talven2048Reducer4", file_of(FT_TALVEN, 2048, 2048), {250, 3, 270, 9, 0}},
        // 800 samples at reducer 2: the rectangle spans both bands.
        FileCase{"Qmips8BothBands", file_of(FT_QMIPS, 800, 1024), {0, 5, 511, 8, 0}},
        FileCase{"Qmips16BothShifts", file_of(FT_QMIPS, 1024, 1024, 16), {200, 0, 300, 20, 0}},
        FileCase{"Raster300Band", file_of(FT_RASTER, 300, 512), {90, 100, 130, 140, 0}},
        // 260 pings: rows 130 down (ping 260 on) lie past the end.
        FileCase{"BelowTheLastPing", file_of(FT_TALVEN, 1024, 260), {10, 120, 60, 140, 0}}),
    [](const ::testing::TestParamInfo<FileCase> &i) { return std::string(i.param.name); });

// A hand-made file: record p holds a 16-byte header then the samples, so
// that every value and both shifts can be checked.
struct HandFile {
    TempDir dir;
    std::string path;
    ZoomFileLayout l{};
};

// Must return void, because the ASSERT macros leave the function with a plain return. A failure
// ends this helper and is recorded, but does not by itself end the calling test.
void write_all_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
}

TEST(ZoomImage, EveryByteValueMapsToItsGreyCell)
{
    TempDir dir;
    std::string path = dir.file("bytes");
    // 512 samples a ping (reducer 1), 40-byte file header, 16-byte ping
    // headers; sample s of ping p is (s + p) mod 256.
    const int pings = 4, head = 16, fileHead = 40, samples = 512;
    std::vector<uint8_t> bytes(fileHead, 0xEE);
    for (int p = 0; p < pings; p++) {
        bytes.insert(bytes.end(), head, 0xEE);
        // The 512 samples run through the 256 byte values twice. Adding p shifts the ramp by one
        // from ping to ping, so a row taken from a neighbouring ping, or a wrong header offset,
        // fails the comparison.
        for (int s = 0; s < samples; s++)
            bytes.push_back((uint8_t)(s + p));
    }
    write_all_bytes(path, bytes);
    ZoomFileLayout l{fileHead, head + samples, head, samples, 8, 4, 4, kBlack};
    std::vector<uint8_t> got = built(path, l, {0, 0, 511, 3, 0});
    for (int p = 0; p < pings; p++)
        for (int s = 0; s < samples; s++)
            ASSERT_EQ(got[(size_t)p * samples + s], grey_of_byte((unsigned)((s + p) & 255)))
                << p << " " << s;
    // The loop above takes its expected values from grey_of_byte, so these fixed numbers are what
    // pins the mapping itself. 128 x 63 / 255 is 31.6, and 223 shows that it is cut and not
    // rounded.
    EXPECT_EQ(grey_of_byte(255), 255);
    EXPECT_EQ(grey_of_byte(0), 192);
    EXPECT_EQ(grey_of_byte(128), 223);
}

TEST(ZoomImage, SixteenBitTopBitShiftsAndCap)
{
    TempDir dir;
    std::string path = dir.file("words");
    // 1024 samples (reducer 2): 0-511 starboard, 512-1023 port.
    const int samples = 1024;
    // The top bit must be dropped before shifting: 0x8FF0 becomes 0x0FF0 = 4080, which gives 1020,
    // capped to 255, at shift 2 and 63 at shift 6. 0x7FFF exceeds the cap at both shifts, 0x0100
    // gives 64 and 4, and 0x8000 becomes 0, which is the lowest grey and not black.
    const uint16_t values[] = {0x8000 | 0x0FF0, 0x7FFF, 0x0100, 0x00FF, 0x1234, 0x8000};
    std::vector<uint8_t> bytes;
    for (int s = 0; s < samples; s++) {
        uint16_t v = values[s % 6];
        // Low byte first, the order in which the samples are read back.
        bytes.push_back((uint8_t)(v & 0xFF));
        bytes.push_back((uint8_t)(v >> 8));
    }
    write_all_bytes(path, bytes);
    // Port shift 6 comes before starboard shift 2 in the struct. They differ so that swapping the
    // sides changes the picture.
    ZoomFileLayout l{0, 2 * samples, 0, samples, 16, 6, 2, kBlack};
    {
        // One display row at reducer 2 asks for two pings while the file holds one, hence 1024 x 2
        // pixels with the second row black.
        std::vector<uint8_t> got = built(path, l, {0, 0, 511, 0, 0});
        ASSERT_EQ(got.size(), 1024u * 2);
        for (int s = 0; s < samples; s++) {
            unsigned v = (values[s % 6] & 0x7FFFu) >> (s < 512 ? 2 : 6);
            ASSERT_EQ(got[(size_t)s], grey_of_byte(v > 255 ? 255 : v)) << s;
            ASSERT_EQ(got[(size_t)samples + s], kBlack) << "the second ping is not in the file";
        }
    }
}

// Above 4 GiB: a sparse file whose last pings are written for real; the
// zoom near its end reads them, and the row after the end is black.
TEST(ZoomImage, NearTheEndOfAFileAbove4GiB)
{
    TempDir dir;
    std::string path = dir.file("large");
    const int scansize = 256 + 512;  // TALVEN-like record, 512 samples
    // Gives 6990506 whole records, few enough for the int top_ping below, while the byte offsets
    // near the end are far beyond 32 bits.
    const long long pings = (5LL << 30) / scansize;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extends the file without writing data, so it takes up little disk where sparse files are
    // supported. A file system that refuses the size makes the test skip, not fail.
    if (ftruncate(fd, (off_t)(pings * scansize)) != 0) {
        close(fd);
        GTEST_SKIP() << "no room for a sparse 5 GiB file here";
    }
    std::vector<uint8_t> rec((size_t)scansize);
    // Header bytes stay 0 and samples follow s x 7 + p, so an offset wrong by one sample or one
    // ping gives another value.
    for (long long p = pings - 8; p < pings; p++) {
        for (int s = 0; s < 512; s++)
            rec[(size_t)(256 + s)] = (uint8_t)(s * 7 + p);
        ASSERT_EQ(pwrite(fd, rec.data(), rec.size(), (off_t)(p * scansize)), (ssize_t)scansize);
    }
    close(fd);
    ZoomFileLayout l{0, scansize, 256, 512, 8, 4, 4, kBlack};
    // At reducer 1 the ten rows are ten pings starting eight before the end: rows 0 to 7 have
    // data, rows 8 and 9 lie past it.
    ZoomRectangle r{100, 0, 140, 9, (int)(pings - 8)};
    ZoomPicture want = reference_zoom(path, l, r);
    {
        std::vector<uint8_t> got = built(path, l, r);
        EXPECT_EQ(got, want.pixels);
        // The picture is 140 - 100 + 1 = 41 wide, so row x 41 is its first column, which shows
        // sample 100. The formula used for writing is applied again here, which checks the
        // reference reader along with the zoom.
        for (int row = 0; row < 8; row++)
            EXPECT_EQ(got[(size_t)row * 41],
                      grey_of_byte((unsigned)((100 * 7 + pings - 8 + row) & 255)));
        for (int row = 8; row < 10; row++)
            EXPECT_EQ(got[(size_t)row * 41], kBlack);
    }
}

TEST(ZoomImage, ReadErrorsAreCountedAndShownBlack)
{
    TempDir dir;  // a folder cannot be read as a file: every pread fails
    int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    SurveyLayout s{};
    s.scansize = 100;
    s.datasize = 512;
    s.bitsPerPixel = 8;
    GreySettings show{4, 4, kBlack};
    // Ten columns by three rows at reducer 1, which makes one row of 8-bit samples 10 bytes long.
    ZoomGeometry g = zoom_geometry(0, 0, 9, 2, 0, 512, 1);
    // fstat gives a folder's size, so the rows are asked for.
    std::vector<uint8_t> out((size_t)g.width * g.height, 99);
    int failed = build_zoom_image(fd, s, show, g, out.data());
    EXPECT_GE(failed, 1);
    for (uint8_t p : out)
        EXPECT_EQ(p, kBlack);
    // Filled with 7 so that the zeros expected afterwards must have been put there by the failing
    // call.
    std::vector<uint8_t> row(10, 7);
    EXPECT_EQ(zoom_row_bytes(fd, 1 << 20, s, g, 0, row.data()), false);
    EXPECT_EQ(row, std::vector<uint8_t>(10, 0));
    // Writes to this device succeed, so the failures reported below come from reading.
    int out2 = open("/dev/null", O_WRONLY);
    SavedRaster r = save_zoom_raster(fd, s, g, 1, out2);
    EXPECT_TRUE(r.readFailed);
    r = save_main_raster(fd, s, 0, 3, out2);
    EXPECT_TRUE(r.readFailed);
    close(out2);
    close(fd);
}

// --- saving ---------------------------------------------------------------

struct Saved {
    // Keeps the outcome the save reported next to what actually landed in the file, so a test can
    // hold one against the other.
    SavedRaster r;
    std::string bytes;
};

Saved save_zoom(const std::string &path, const ZoomFileLayout &l, const ZoomRectangle &rect,
                int magnify, const TempDir &dir)
{
    // The output is returned in memory, so a test can save again into the same file name;
    // truncating on open keeps the tail of a longer earlier result out of the next one.
    Saved s;
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    lseek(fd, 1234, SEEK_SET);
    std::string out = dir.file("saved.raw");
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    s.r = save_zoom_raster(fd, source_for(l), geometry_of(rect, l), magnify, o);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1234) << "the sonar file's position moved";
    close(o);
    close(fd);
    s.bytes = file_bytes(out);
    return s;
}

TEST(SaveZoom, OnePixelAtReducerTwoPlainAndMagnified)
{
    TempDir dir;
    SonarFileOptions o = file_of(FT_TALVEN, 1024, 1024);
    std::string path = dir.file("survey");
    ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
    ZoomFileLayout l = layout_of(o);
    ZoomRectangle rect{300, 100, 300, 100, 0};
    std::string file = file_bytes(path);
    // Samples 600, 601 of pings 200 and 201.
    auto at = [&](int ping, int sample) { return file[(size_t)ping * 1280 + 256 + sample]; };
    // A record here is 1280 bytes, 256 of header and 1024 of samples, and at() skips the header.
    // The order is left to right, then down.
    std::string plain = {at(200, 600), at(200, 601), at(201, 600), at(201, 601)};

    Saved s = save_zoom(path, l, rect, 1, dir);
    EXPECT_FALSE(s.r.readFailed || s.r.writeFailed);
    EXPECT_EQ(s.r.width, 2);
    EXPECT_EQ(s.r.height, 2);
    EXPECT_EQ(s.bytes, plain);

    s = save_zoom(path, l, rect, 2, dir);
    EXPECT_EQ(s.r.width, 4);
    EXPECT_EQ(s.r.height, 4);
    // Doubling goes both ways: pixels 0 and 1 are repeated along a row of four and that row comes
    // twice, then the same for pixels 2 and 3.
    std::string block = {plain[0], plain[0], plain[1], plain[1], plain[0], plain[0], plain[1],
                         plain[1], plain[2], plain[2], plain[3], plain[3], plain[2], plain[2],
                         plain[3], plain[3]};
    EXPECT_EQ(s.bytes, block);
}

// The saved bytes are the file's bytes behind the zoom image: band
// columns and rows past the end of the file are 0, never header bytes or
// a neighbouring ping.
TEST(SaveZoom, BandsAndRowsPastTheEndAreZero)
{
    TempDir dir;
    SonarFileOptions o = file_of(FT_QMIPS, 800, 300, 16);  // reducer 2, 56-column bands
    std::string path = dir.file("survey");
    ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
    ZoomFileLayout l = layout_of(o);
    // Columns 40 to 70 become 62 samples from (40 - 56) x 2 = -32, so the first 32 are band. Rows
    // 140 to 155 become pings 280 to 311, of which the last 12 don't exist.
    ZoomRectangle rect{40, 140, 70, 155, 0};  // into the left band and past ping 299
    ZoomPicture want = reference_zoom(path, l, rect);
    Saved s = save_zoom(path, l, rect, 1, dir);
    // The reported width counts bytes, not pixels: 62 samples of 2 bytes are 124.
    EXPECT_EQ(s.r.width, want.width * 2);
    EXPECT_EQ(s.r.height, want.height);
    ASSERT_EQ(s.bytes.size(), want.bytes.size());
    EXPECT_TRUE(std::memcmp(s.bytes.data(), want.bytes.data(), want.bytes.size()) == 0);
    EXPECT_EQ(s.bytes[0], 0) << "band column";
    EXPECT_EQ(s.bytes[s.bytes.size() - 1], 0) << "past the end";

    s = save_zoom(path, l, rect, 4, dir);
    // Both bytes of a sample must stay together when it is repeated; magnifying byte by byte would
    // give the same size but wrong values.
    std::vector<uint8_t> big = reference_magnified(want.bytes, want.width, want.height, 2, 4);
    ASSERT_EQ(s.bytes.size(), big.size());
    EXPECT_TRUE(std::memcmp(s.bytes.data(), big.data(), big.size()) == 0);
    EXPECT_EQ(s.r.width * s.r.height, (long long)big.size());
}

Saved save_main(const std::string &path, const ZoomFileLayout &l, long long firstPing, int pings,
                const TempDir &dir, const char *outPath = nullptr)
{
    Saved s;
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    lseek(fd, 99, SEEK_SET);
    std::string out = outPath ? outPath : dir.file("main.raw");
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(o, 0);
    s.r = save_main_raster(fd, source_for(l), firstPing, pings, o);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 99) << "the sonar file's position moved";
    close(o);
    close(fd);
    // A caller's own path may be a device: reading back /dev/full yields zeros without end, so
    // bytes stays empty in that case.
    if (!outPath)
        s.bytes = file_bytes(out);
    return s;
}

struct MainCase {
    const char *name;
    SonarFileOptions options;
    long long firstPing;
};
void PrintTo(const MainCase &c, std::ostream *os) { *os << c.name; }

class SaveMain : public ::testing::TestWithParam<MainCase> {};

TEST_P(SaveMain, SamplesOfEveryPingOfTheScreen)
{
    const MainCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("survey");
    ASSERT_EQ(write_sonar_file(path.c_str(), c.options), 0);
    ZoomFileLayout l = layout_of(c.options);
    int unit = l.bits / 8;
    // A full screen is 512 display rows of reducer pings: 1024 for 800 or 1024 samples, 512 for
    // 300.
    int pings = 512 * reducer_of(l.datasize);
    Saved s = save_main(path, l, c.firstPing, pings, dir);
    EXPECT_EQ(s.r.width, (long long)l.datasize * unit);
    EXPECT_EQ(s.r.height, pings);
    std::string file = file_bytes(path);
    std::string want;
    for (long long p = c.firstPing; p < c.firstPing + pings; p++) {
        size_t at = (size_t)(l.fileHeaderSize + p * l.scansize + l.headsize);
        size_t n = (size_t)l.datasize * unit;
        // The test on at is needed because substr throws when the start is beyond the end. A
        // record cut off by the end gives a shorter string, which the resize below fills up.
        std::string row = at < file.size() ? file.substr(at, n) : "";
        row.resize(n, '\0');  // pings past the end are zero
        want += row;
    }
    ASSERT_EQ(s.bytes.size(), want.size());
    // Compared as a bool so that a mismatch doesn't print more than a megabyte of binary data.
    EXPECT_TRUE(s.bytes == want);
}

// Talven1024SecondScreenShort starts at ping 1024 of 1500, so 476 rows carry samples and the other
// 548 must be zero.
INSTANTIATE_TEST_SUITE_P(
    Files, SaveMain,
    ::testing::Values(
        // 1024 rows of 1024 bytes, headers left out.
        MainCase{"Talven1024", file_of(FT_TALVEN, 1024, 1024), 0},
        MainCase{"Talven1024SecondScreenShort", file_of(FT_TALVEN, 1024, 1500), 1024},
        // No per-ping header: the screen's pings all the same.
        MainCase{"Raster300", file_of(FT_RASTER, 300, 512), 0},
        MainCase{"Qmips16", file_of(FT_QMIPS, 800, 1024, 16), 0}),
    [](const ::testing::TestParamInfo<MainCase> &i) { return std::string(i.param.name); });

TEST(SaveMain, AShortWriteIsReported)
{
    TempDir dir;
    SonarFileOptions o = file_of(FT_TALVEN, 512, 512);
    std::string path = dir.file("survey");
    ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
    // Writes to /dev/full fail with no space left, while the survey file reads normally, so the
    // two flags must come out different.
    Saved s = save_main(path, layout_of(o), 0, 512, dir, "/dev/full");
    EXPECT_TRUE(s.r.writeFailed);
    EXPECT_FALSE(s.r.readFailed);
}

TEST(PixelReadout, Texts)
{
    // Comes to 0.78125 metres a display pixel.
    const double perPixel = 400.0 / 1024.0 * 2.0;  // swath 400, 1024 samples, reducer 2
    // Range is expected as the distance from the centre column 256, so x 356 and x 156 both give
    // 100 x 0.78125 = 78.1 and x 0 gives 200.0. DN undoes the grey mapping: (223 - 192) x 255 / 63
    // is 125, not exactly the original value, since 64 greys stand for 256. A pixel without data
    // reads -777.
    struct {
        bool range;
        int x, y, pixel;
        const char *text;
    } const cases[] = {
        {true, 356, 7, 223, "X = 356  Y = 007 DN = 125 Range =  78.1"},
        {true, 156, 7, 223, "X = 156  Y = 007 DN = 125 Range =  78.1"},
        {true, 0, 511, 0, "X = 000  Y = 511 DN = -777 Range = 200.0"},
        {false, 5, 12, 255, "X = 005  Y = 012 DN = 255"},
        {false, 5, 12, 192, "X = 005  Y = 012 DN = 000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pixel_readout(c.range, c.x, c.y, c.pixel, perPixel), c.text);
}

}  // namespace
