// The layout the survey probe returns for small files of each type, checked
// against the record arithmetic written out by hand for each file, and
// what it says of damaged and short files.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/temp_dir.h"
#include "sonarfile/layout.h"
#include "sonarfile/records.h"

namespace {

// A file holding exactly `bytes`, open read-only at byte `position`.
struct SmallFile {
    int fd = -1;
    SmallFile(TempDir &dir, const std::string &name, const std::vector<unsigned char> &bytes,
              long long position = 0)
    {
        std::string path = dir.file(name.c_str());
        int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(write(out, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(out);
        fd = open(path.c_str(), O_RDONLY);
        lseek(fd, position, SEEK_SET);
    }
    ~SmallFile() { close(fd); }
};

// A TALVEN file: `records` records of `sdatasize` bytes whose first header
// states the given fields, then `extra` bytes of a record cut short.
std::vector<unsigned char> talven_bytes(int recordType, int sdatasize, int swath, int records,
                                        int bytesPerRecord, int extra)
{
    std::vector<unsigned char> b((size_t)records * bytesPerRecord + extra, 0x55);
    if (b.size() >= 256) {
        put_int(b.data(), 84, sdatasize);
        put_int(b.data(), 88, swath);
        put_int(b.data(), 108, recordType);
    }
    return b;
}

// A QMIPS file: an optional preamble block, the header block stating the
// given fields, then `records` records of `recordBytes`.
std::vector<unsigned char> qmips_bytes(bool preamble, int channels, int bits, int pixels,
                                       int records, int recordBytes)
{
    size_t header = preamble ? 2048 : 1024;
    std::vector<unsigned char> b(header + (size_t)records * recordBytes, 0x11);
    unsigned char *h = b.data() + header - 1024;
    std::memset(h, 0, 1024);
    if (preamble)
        b[0] = '1';
    h[0] = 0x32;
    put_short(h, 30, (unsigned short)channels);
    put_short(h, 32, (unsigned short)bits);
    put_short(h, 34, (unsigned short)pixels);
    return b;
}

// A RASTER file: the 80-byte header with the given type and width, then
// `rows` rows of `rowBytes`.
std::vector<unsigned char> raster_bytes(int type, int width, int rows, int rowBytes)
{
    std::vector<unsigned char> b(80 + (size_t)rows * rowBytes, 0x22);
    std::memset(b.data(), 0, 80);
    put_int(b.data(), 0, type);
    put_int(b.data(), 8, width);
    return b;
}

TEST(SurveyProbe, FixedRecordTypesGiveTheirRecordArithmetic)
{
    TempDir dir;
    struct Case {
        const char *name;
        int fileType;
        std::vector<unsigned char> bytes;
        long long at;  // where the file stands when probed
        // Written out by hand for the file above:
        long long header;  // bytes before ping 0
        int scan, head, samples, bits;
        long long pings;   // whole records the file holds
    } cases[] = {
        // 256 + 1024 bytes a record, 3 whole ones and 100 bytes of a fourth.
        {"talven", FT_TALVEN, talven_bytes(100, 1280, 200, 3, 1280, 100), 0,
         0, 1280, 256, 1024, 8, 3},
        // Probed from byte 0 whatever the position.
        {"talven from the middle", FT_TALVEN, talven_bytes(100, 256 + 512, 50, 2, 768, 0), 300,
         0, 768, 256, 512, 8, 2},
        // 300 x 4 channels x 2 bytes + 256 = 2656 bytes a record; 600 samples.
        {"qmips 16-bit after a preamble", FT_QMIPS, qmips_bytes(true, 4, 16, 300, 5, 2656), 0,
         2048, 2656, 0, 600, 16, 5},
        // 100 x 2 x 1 + 256 = 456 bytes a record.
        {"qmips 8-bit", FT_QMIPS, qmips_bytes(false, 2, 8, 100, 3, 456), 0,
         1024, 456, 0, 200, 8, 3},
        // Rows of 640 pixels after 80 header bytes; 10 rows and a part.
        {"raster", FT_RASTER, raster_bytes(103, 640, 10, 640), 0, 80, 640, 0, 640, 8, 10},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmallFile f(dir, "f", c.bytes, c.at);
        SurveyProbe p = probe_survey(f.fd, c.fileType, c.at);
        ASSERT_EQ(p.status, PROBE_OK);
        const SurveyLayout &l = p.layout;
        EXPECT_EQ(l.fileType, c.fileType);
        EXPECT_TRUE(l.fixed_records());
        EXPECT_EQ(l.fileHeaderSize, c.header);
        EXPECT_EQ(l.scansize, c.scan);
        EXPECT_EQ(l.headsize, c.head);
        EXPECT_EQ(l.datasize, c.samples);
        EXPECT_EQ(l.bitsPerPixel, c.bits);
        EXPECT_EQ(l.sample_bytes(), c.bits / 8);
        EXPECT_EQ(l.sides, SideOrder::StarboardFirst);
        EXPECT_EQ(l.ping_count((long long)c.bytes.size()), c.pings);
        for (long long n : {0LL, 1LL, c.pings - 1}) {
            EXPECT_EQ(l.ping_at(n), c.header + n * c.scan) << "ping " << n;
            EXPECT_EQ(l.samples_at(n), c.header + n * c.scan + c.head) << "ping " << n;
            EXPECT_EQ(l.samples_in(n), c.samples) << "ping " << n;
        }
        EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), c.at) << "the file position moved";
    }
}

TEST(SurveyProbe, QmipsReportIsTheDiagnosticLinesOfItsHeader)
{
    TempDir dir;
    SmallFile f(dir, "q", qmips_bytes(false, 3, 16, 1024, 1, 1024 * 3 * 2 + 256));
    SurveyProbe p = probe_survey(f.fd, FT_QMIPS, 0);
    ASSERT_EQ(p.status, PROBE_OK);
    EXPECT_NE(p.report.find("num channels = 3\n"), std::string::npos) << p.report;
    EXPECT_NE(p.report.find("pixels per channel = 1024\n"), std::string::npos) << p.report;
    EXPECT_NE(p.report.find("datasize = 2048, scansize = 6400\n"), std::string::npos) << p.report;
    EXPECT_EQ(p.layout.numImageryChannels, 3);
    EXPECT_EQ(p.layout.pixelsPerChannel, 1024);
}

TEST(SurveyProbe, DamagedAndShortFilesAreRefusedWithWhatTheHeaderTold)
{
    TempDir dir;
    struct Case {
        const char *name;
        int fileType;
        std::vector<unsigned char> bytes;
        int status;
        int scan;  // layout.scansize afterwards (-1: not checked)
        int bits;  // layout.bitsPerPixel afterwards (-1: not checked)
        bool report;
    } cases[] = {
        {"empty talven", FT_TALVEN, {}, PROBE_SHORT_HEADER, -1, -1, false},
        {"talven header cut", FT_TALVEN, talven_bytes(100, 1280, 200, 0, 0, 200),
         PROBE_SHORT_HEADER, -1, -1, false},
        {"talven record type", FT_TALVEN, talven_bytes(99, 1280, 200, 2, 1280, 0),
         PROBE_WRONG_TYPE, -1, -1, false},
        // The stated size is kept as the scan-size dialog's pre-fill.
        {"talven record size", FT_TALVEN, talven_bytes(100, 1000, 200, 2, 1000, 0),
         PROBE_NEEDS_SCANSIZE, 1000, 8, false},
        {"talven swath", FT_TALVEN, talven_bytes(100, 1280, 0, 2, 1280, 0), PROBE_NEEDS_SWATH,
         1280, 8, false},
        {"talven header alone", FT_TALVEN, talven_bytes(100, 1280, 200, 0, 0, 256),
         PROBE_NO_COMPLETE_RECORD, -1, -1, false},
        {"qmips no header", FT_QMIPS, std::vector<unsigned char>(2048, '1'), PROBE_WRONG_TYPE,
         -1, -1, false},
        {"qmips 12 bits", FT_QMIPS, qmips_bytes(false, 2, 12, 100, 2, 600), PROBE_BAD_SAMPLE_BITS,
         -1, 12, true},
        {"qmips one channel", FT_QMIPS, qmips_bytes(false, 1, 8, 100, 2, 356),
         PROBE_TOO_FEW_CHANNELS, -1, 8, true},
        {"qmips header cut", FT_QMIPS, std::vector<unsigned char>(500, 0x32), PROBE_SHORT_HEADER,
         -1, -1, true},
        {"empty raster", FT_RASTER, {}, PROBE_SHORT_HEADER, -1, -1, false},
        {"raster width 0", FT_RASTER, raster_bytes(103, 0, 1, 10), PROBE_NO_SAMPLES, -1, -1,
         false},
        {"raster type", FT_RASTER, raster_bytes(3, 640, 2, 640), PROBE_WRONG_TYPE, -1, -1, false},
        // Sizes of the undefined type are always typed in: nothing is read.
        {"undefined", FT_UNDEFINED, talven_bytes(100, 1280, 200, 2, 1280, 0),
         PROBE_NEEDS_SCANSIZE, 0, -1, false},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmallFile f(dir, "f", c.bytes);
        SurveyProbe p = probe_survey(f.fd, c.fileType, 0);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.layout.fileType, c.fileType);
        if (c.scan >= 0) {
            EXPECT_EQ(p.layout.scansize, c.scan);
        }
        if (c.bits >= 0) {
            EXPECT_EQ(p.layout.bitsPerPixel, c.bits);
        }
        EXPECT_EQ(!p.report.empty(), c.report);
        EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), 0) << "the file position moved";
    }
    // A descriptor that cannot be read gives no header at all.
    EXPECT_EQ(probe_survey(-1, FT_TALVEN, 0).status, PROBE_SHORT_HEADER);
}

TEST(SurveyProbe, TypedSizesGiveTheirRecordArithmeticOrTheirRefusal)
{
    SurveyLayout l;
    ASSERT_EQ(typed_survey_layout(FT_UNDEFINED, 512, 1100, 100, 0, 512 + 4 * 1100 + 7, &l),
              PROBE_OK);
    EXPECT_EQ(l.fileType, FT_UNDEFINED);
    EXPECT_EQ(l.datasize, 1000);
    EXPECT_EQ(l.bitsPerPixel, 8);
    EXPECT_EQ(l.ping_count(512 + 4 * 1100 + 7), 4);
    EXPECT_EQ(l.samples_at(3), 512 + 3 * 1100 + 100);
    EXPECT_EQ(l.ping_count(511), 0);

    ASSERT_EQ(typed_survey_layout(FT_TALVEN, 0, 1280, 256, 75, -1, &l), PROBE_OK);
    EXPECT_EQ(l.swath_width, 75);
    EXPECT_EQ(l.datasize, 1024);

    struct Refusal {
        int fileHeader, scan, head;
        long long fileSize;
        int status;
    } refusals[] = {
        {-1, 1100, 100, -1, PROBE_NEGATIVE_SIZE},
        {0, 100, 100, -1, PROBE_NO_SAMPLES},
        {512, 1100, 100, 512 + 1099, PROBE_NO_COMPLETE_RECORD},
        {0, 1 << 30, 0, -1, PROBE_RECORD_TOO_LARGE},
    };
    for (const Refusal &r : refusals)
        EXPECT_EQ(typed_survey_layout(FT_UNDEFINED, r.fileHeader, r.scan, r.head, 0, r.fileSize,
                                      &l),
                  r.status)
            << r.fileHeader << " " << r.scan << " " << r.head;
}

// A survey whose pings are packets of varying size answers through its
// index, and the halves swap their shifts when port comes first.
TEST(SurveyLayout, AnIndexAnswersForPingsOfVaryingSize)
{
    struct Packets : PingIndex {
        long long pings() const override { return 3; }
        long long header_at(long long n) const override { return 1024 + n * n * 1000; }
        long long samples_at(long long n) const override { return header_at(n) + 320; }
        int samples_in(long long n) const override { return 100 * (int)(n + 1); }
        bool holds(long long n) const override { return n >= 0 && n < 3; }
        PingSides sides(long long n) const override
        {
            PingSides s;
            s.at[0] = samples_at(n);
            s.count[0] = 40;
            s.at[1] = s.at[0] + 104;
            s.count[1] = samples_in(n) - 40;
            return s;
        }
    };
    SurveyLayout l;
    l.fileHeaderSize = 7;  // not used once there is an index
    l.scansize = 5;
    l.index = std::make_shared<Packets>();
    l.sides = SideOrder::PortFirst;
    EXPECT_FALSE(l.fixed_records());
    EXPECT_EQ(l.ping_count(1 << 20), 3);
    EXPECT_EQ(l.ping_at(2), 5024);
    EXPECT_EQ(l.samples_at(2), 5344);
    EXPECT_EQ(l.samples_in(1), 200);
    EXPECT_TRUE(l.holds_ping(2, 0));
    EXPECT_FALSE(l.holds_ping(3, 1 << 30));
    EXPECT_FALSE(l.holds_ping(-1, 1 << 30));
    EXPECT_EQ(l.sides_of(1).at[1], 1024 + 1000 + 320 + 104);
    EXPECT_EQ(l.sides_of(1).count[1], 160);
    EXPECT_EQ(l.first_half_shift(/*port*/ 3, /*stbd*/ 5), 3);
    EXPECT_EQ(l.second_half_shift(3, 5), 5);
    l.sides = SideOrder::StarboardFirst;
    EXPECT_EQ(l.first_half_shift(3, 5), 5);
}

// Fixed records: a ping is held when the file holds it whole, and its two
// halves follow each other.
TEST(SurveyLayout, FixedRecordsHoldWholePingsAndSplitThemInHalves)
{
    SurveyLayout l;
    l.fileHeaderSize = 100;
    l.scansize = 1300;
    l.headsize = 256;
    l.datasize = 521;
    l.bitsPerPixel = 16;
    EXPECT_TRUE(l.holds_ping(1, 100 + 2 * 1300));
    EXPECT_FALSE(l.holds_ping(2, 100 + 3 * 1300 - 1));
    PingSides s = l.sides_of(2);
    EXPECT_EQ(s.at[0], 100 + 2 * 1300 + 256);
    EXPECT_EQ(s.count[0], 260);
    EXPECT_EQ(s.at[1], s.at[0] + 520);
    EXPECT_EQ(s.count[1], 261);
}

}  // namespace
