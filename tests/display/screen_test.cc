// Reading screens of every file type, compared pixel by pixel with a plain
// reading of the file's bytes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "display/screen.h"
#include "harness/guarded_io.h"
#include "harness/temp_dir.h"
#include "reference.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"

namespace {

// Header records for a screen of up to 65536 pings.
struct HeaderTable {
    std::vector<long_pos_buf> records;
    std::vector<long_pos_buf *> table;
    explicit HeaderTable(int count) : records((size_t)count), table((size_t)count)
    {
        for (int i = 0; i < count; i++)
            table[(size_t)i] = &records[(size_t)i];
    }
};

struct ScreenCase {
    const char *name;
    int fileType;
    int samples;        // displayed samples per ping
    int pings;          // records in the file
    int bits = 8;       // QMIPS sample size
    int channels = 2;   // QMIPS channels
    int headsize = 0;   // undefined type: per-ping header
    int fileHeader = 0; // undefined type: file header
    int screen = 0;     // which screen of the file to read (0 = first)
    int truncate = 0;   // bytes cut off the end of the file
    int portShift = 4, stbdShift = 4;
};

// Sizes of a case's records as probing would find them.
void geometry(const ScreenCase &c, const SonarFileOptions &o, SurveyLayout *l,
              GreySettings *show, long long *start)
{
    l->fileType = c.fileType;
    l->scansize = sonar_record_size(o);
    l->datasize = c.samples;
    l->bitsPerPixel = c.fileType == FT_QMIPS ? c.bits : 8;
    l->headsize = c.fileType == FT_TALVEN ? 256 : c.fileType == FT_UNDEFINED ? c.headsize : 0;
    l->numImageryChannels = c.channels;
    l->pixelsPerChannel = c.samples / 2;
    show->portBitShift = c.portShift;
    show->stbdBitShift = c.stbdShift;
    show->black = 1;
    int reducer = reducer_for(c.samples);
    *start = sonar_file_header_size(o) + (long long)c.screen * 512 * reducer * l->scansize;
}

// Samples unshifted, places without a sample 1.
const GreySettings kShown{0, 0, 1};

class ScreenRead : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenRead, MatchesThePlainReadingOfTheFile)
{
    const ScreenCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("survey");
    SonarFileOptions o;
    o.fileType = c.fileType;
    o.samples = c.samples;
    o.pings = c.pings;
    o.bitsPerPixel = c.bits;
    o.channels = c.channels;
    o.headsize = c.headsize;
    o.fileHeaderSize = c.fileHeader;
    o.seed = 7;
    // A few NaN altitudes and bearings, which the reader must clean.
    o.editTalvenHeader = [](int ping, long_pos_buf *h) {
        if (ping % 97 == 3) {
            h->alt = std::nanf("");
            h->utm_azi = std::nan("");
        }
    };
    std::string err;
    ASSERT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    if (c.truncate) {
        ASSERT_EQ(truncate(path.c_str(), sonar_file_size(o) - c.truncate), 0);
    }

    SurveyLayout layout{};
    long long start = 0;
    GreySettings show;
    geometry(c, o, &layout, &show, &start);
    ASSERT_EQ(screen_layout_problem(layout, 65536), nullptr);

    ReferenceLayout ref{start, layout.scansize, layout.headsize, c.samples,
                        layout.bitsPerPixel, c.portShift, c.stbdShift, 1};
    ReferenceScreen expected = reference_screen(path, ref);

    for (bool viewed : {true, false}) {
        SCOPED_TRACE(viewed ? "only the bytes used" : "read through a buffer");
        screen_view_files(viewed);
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        lseek(fd, start, SEEK_SET);
        std::vector<unsigned char> display(512 * 512, 0xEE);
        HeaderTable headers(512 * expected.reducer);
        std::vector<unsigned char> subbottom(1 << 20), trailer(256);
        int calls = 0, lastDone = -1;
        auto progress = [](void *ctx, int done, int total) {
            auto *p = static_cast<std::pair<int *, int *> *>(ctx);
            ++*p->first;
            EXPECT_GT(done, *p->second);
            EXPECT_LT(done, total);
            *p->second = done;
        };
        std::pair<int *, int *> ctx{&calls, &lastDone};
        ScreenResult r = read_screen(fd, layout, show, display.data(), headers.table.data(),
                                     subbottom.data(), trailer.data(), progress, &ctx);

        EXPECT_EQ(r.reducer, expected.reducer);
        EXPECT_EQ(r.records, 512 * expected.reducer);
        EXPECT_EQ(r.inbytes, expected.inbytes);
        EXPECT_EQ(r.dataRows, expected.dataRows);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), start + expected.inbytes);
        if (expected.inbytes >= layout.scansize) {
            EXPECT_GT(calls, 0);  // the bar moves with the records read
        }
        close(fd);

        int wrong = 0;
        for (size_t k = 0; k < display.size() && wrong < 5; k++) {
            if (display[k] != expected.pixels[k]) {
                ADD_FAILURE() << "pixel row " << k / 512 << " column " << k % 512 << ": "
                              << (int)display[k] << " != " << (int)expected.pixels[k];
                wrong++;
            }
        }

        if (c.fileType == FT_TALVEN) {
            ASSERT_EQ((int)expected.headers.size(), (int)(expected.inbytes / layout.scansize));
            for (size_t i = 0; i < expected.headers.size(); i++) {
                long_pos_buf want;
                std::memcpy(&want, expected.headers[i].data(), 256);
                clean_talven_header(&want);
                ASSERT_EQ(std::memcmp(&want, headers.table[i], 256), 0) << "header of ping " << i;
            }
        }
    }
    screen_view_files(true);
}

INSTANTIATE_TEST_SUITE_P(
    EveryTypeAndSize, ScreenRead,
    ::testing::Values(
        ScreenCase{"talven512", FT_TALVEN, 512, 600},
        ScreenCase{"talven1024second", FT_TALVEN, 1024, 2100, 8, 2, 0, 0, 1},
        ScreenCase{"talven300", FT_TALVEN, 300, 512},
        ScreenCase{"talven602", FT_TALVEN, 602, 1024},
        ScreenCase{"talven8192", FT_TALVEN, 8192, 8192},
        ScreenCase{"talven16384", FT_TALVEN, 16384, 16384},
        ScreenCase{"talvenShort100", FT_TALVEN, 512, 100},
        ScreenCase{"talvenPartialRecord", FT_TALVEN, 1024, 301, 8, 2, 0, 0, 0, 700},
        ScreenCase{"talvenEndsMidHeader", FT_TALVEN, 1024, 301, 8, 2, 0, 0, 0, 1100},
        ScreenCase{"talvenPastTheEnd", FT_TALVEN, 512, 512, 8, 2, 0, 0, 1},
        // Pings so wide that the headers of the pings between rows lie far
        // apart, and the last record cut in its samples or in its header.
        ScreenCase{"talven40000CutInSamples", FT_TALVEN, 40000, 201, 8, 2, 0, 0, 0, 30000},
        ScreenCase{"talven40000CutInHeader", FT_TALVEN, 40000, 160, 8, 2, 0, 0, 0, 40100},
        ScreenCase{"qmips8bit", FT_QMIPS, 1024, 1100, 8, 2},
        ScreenCase{"qmips16bit4ch", FT_QMIPS, 8192, 8192, 16, 4, 0, 0, 0, 0, 4, 4},
        ScreenCase{"qmips16bitShifts", FT_QMIPS, 1024, 1024, 16, 2, 0, 0, 0, 0, 0, 16},
        ScreenCase{"qmips16bitLowShifts", FT_QMIPS, 2048, 2000, 16, 3, 0, 0, 0, 0, 2, 7},
        ScreenCase{"raster640", FT_RASTER, 640, 1030},
        ScreenCase{"raster514", FT_RASTER, 514, 1024},
        ScreenCase{"undefined1000", FT_UNDEFINED, 1000, 1100, 8, 2, 100, 512},
        ScreenCase{"undefined514Short", FT_UNDEFINED, 514, 300, 8, 2, 36, 0}),
    [](const ::testing::TestParamInfo<ScreenCase> &info) { return std::string(info.param.name); });

// A survey file of `pings` TALVEN records of 512 samples, opened.
struct SmallSurvey {
    TempDir dir;
    std::string path;
    SonarFileOptions o;
    int fd = -1;
    explicit SmallSurvey(int pings)
    {
        path = dir.file("survey");
        o.samples = 512;
        o.pings = pings;
        EXPECT_EQ(write_sonar_file(path.c_str(), o), 0);
        fd = open(path.c_str(), O_RDWR);
    }
    ~SmallSurvey()
    {
        close(fd);
    }
    SurveyLayout layout() const
    {
        SurveyLayout l{};
        l.fileType = FT_TALVEN;
        l.scansize = 768;
        l.headsize = 256;
        l.datasize = 512;
        l.bitsPerPixel = 8;
        return l;
    }
};

TEST(ScreenRead, FileShortenedWhileTheScreenIsBuiltGivesTheShortScreen)
{
    SmallSurvey s(512);
    HeaderTable headers(512);
    std::vector<unsigned char> display(512 * 512);
    // Another program cuts the file to 100 pings while the screen is built.
    struct Cut {
        int fd;
        bool done;
    } cut{s.fd, false};
    auto progress = [](void *ctx, int done, int) {
        auto *c = static_cast<Cut *>(ctx);
        if (done == 200 && !c->done) {
            c->done = true;
            EXPECT_EQ(ftruncate(c->fd, 100 * 768), 0);
        }
    };
    SurveyLayout l = s.layout();
    ScreenResult r = read_screen(s.fd, l, kShown, display.data(), headers.table.data(), nullptr, nullptr,
                                 progress, &cut);
    ASSERT_TRUE(cut.done);
    ReferenceScreen want = reference_screen(s.path, {0, 768, 256, 512, 8, 4, 4, 1});
    EXPECT_EQ(r.inbytes, 100 * 768);
    EXPECT_EQ(r.dataRows, 100);
    EXPECT_EQ(std::memcmp(display.data(), want.pixels.data(), display.size()), 0);
    EXPECT_EQ(lseek(s.fd, 0, SEEK_CUR), 100 * 768);
}

TEST(ScreenRead, ChangesToTheFileShowInTheNextScreen)
{
    SmallSurvey s(512);
    HeaderTable headers(512);
    std::vector<unsigned char> display(512 * 512);
    SurveyLayout l = s.layout();
    read_screen(s.fd, l, kShown, display.data(), headers.table.data(), nullptr, nullptr, nullptr, nullptr);
    // Samples rewritten in place (as feature removal does) and the file
    // grown: both show when the screen is read again.
    std::vector<unsigned char> white(512, 255);
    ASSERT_EQ(pwrite(s.fd, white.data(), 512, 10 * 768 + 256), 512);
    std::vector<unsigned char> more(768 * 10, 0);
    ASSERT_EQ(pwrite(s.fd, more.data(), more.size(), 512 * 768), (ssize_t)more.size());
    lseek(s.fd, 0, SEEK_SET);
    read_screen(s.fd, l, kShown, display.data(), headers.table.data(), nullptr, nullptr, nullptr, nullptr);
    for (int j = 0; j < 512; j++)
        ASSERT_EQ(display[10 * 512 + j], 255) << j;
    ReferenceScreen want = reference_screen(s.path, {0, 768, 256, 512, 8, 4, 4, 1});
    EXPECT_EQ(std::memcmp(display.data(), want.pixels.data(), display.size()), 0);
}

TEST(ScreenRead, OddBandOfOddSizedPingsHasItsMissingColumnBlack)
{
    // 513 samples (an undefined file, 13-byte headers): reducer 2, pad 128,
    // 256 data columns all backed by samples 0..510.
    EXPECT_EQ(reducer_for(513), 2);
    EXPECT_EQ(data_pad(513, 2), 128);
    // 602 samples: 301 of them shown in a band of 302 columns (105..406);
    // column 406 would need sample 602, which does not exist.
    EXPECT_EQ(data_pad(602, 2), 105);
}

TEST(ScreenRead, GreyLevelsOfSamples)
{
    struct {
        unsigned v;
        unsigned char cell;
    } const bytes[] = {{0, 192}, {4, 192}, {5, 193}, {128, 223}, {255, 255}};
    for (const auto &b : bytes)
        EXPECT_EQ(grey_of_byte(b.v), b.cell) << b.v;
    // The reader's run form agrees with the rule for every byte value, at
    // every stride it has a loop for.
    unsigned char bytesIn[3 * 256], cells[256];
    for (int stride : {1, 2, 3}) {
        for (int v = 0; v < 256; v++)
            bytesIn[v * stride] = (unsigned char)v;
        grey_bytes(cells, bytesIn, 256, stride);
        for (int v = 0; v < 256; v++)
            ASSERT_EQ(cells[v], grey_of_byte((unsigned)v)) << v << " stride " << stride;
    }
    EXPECT_EQ(grey_of_word(0x8123, 4), 196);   // top bit dropped: 0x123 >> 4 = 18
    EXPECT_EQ(grey_of_word(0x7FFF, 4), 255);   // 2047 held at 255
    EXPECT_EQ(grey_of_word(0xFFFF, 16), 192);  // everything shifted out
    EXPECT_EQ(grey_of_word(0x00FF, 0), 255);
}

// `bytes` bytes whose last one is the last readable byte before an
// inaccessible page: reading one byte too far faults at once.
class BytesBeforeGuardPage {
public:
    explicit BytesBeforeGuardPage(size_t bytes)
    {
        size_t page = (size_t)sysconf(_SC_PAGESIZE);
        dataPages_ = (bytes + page - 1) / page * page;
        size_ = dataPages_ + page;
        void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        base_ = static_cast<unsigned char *>(m);
        mprotect(base_ + dataPages_, page, PROT_NONE);
        data_ = base_ + dataPages_ - bytes;
    }
    ~BytesBeforeGuardPage()
    {
        if (base_)
            munmap(base_, size_);
    }
    unsigned char *data() const { return data_; }

private:
    unsigned char *base_ = nullptr, *data_ = nullptr;
    size_t dataPages_ = 0, size_ = 0;
};

TEST(ScreenRead, EveryGreyFormAgreesWithTheRuleAndStaysInItsBuffers)
{
    // Each form the processor runs, at the strides with loops of their own
    // and one without, over runs that end inside, on and just past the
    // vector blocks, and runs long enough to meet every byte value. The
    // last sample is the last byte before an inaccessible page, and cells
    // after the run must stay as they were.
    const int counts[] = {1, 2, 15, 31, 32, 33, 63, 64, 65, 66, 127, 128, 129, 256, 257, 301, 511, 512};
    for (GreyPath path : {GreyPath::Plain, GreyPath::Avx2, GreyPath::Avx512}) {
        if (!grey_path_available(path))
            continue;
        for (int stride : {1, 2, 3}) {
            for (int count : counts) {
                size_t span = (size_t)(count - 1) * stride + 1;
                BytesBeforeGuardPage in(span);
                ASSERT_NE(in.data(), nullptr);
                // Samples run through all byte values (37 is odd); the bytes
                // between them differ from their neighbour by 128, so taking
                // the wrong byte shows in the cell.
                for (size_t b = 0; b < span; b++) {
                    size_t k = b / (size_t)stride;
                    unsigned char v = (unsigned char)(k * 37 + (size_t)count);
                    in.data()[b] = b % (size_t)stride == 0 ? v : (unsigned char)(v ^ 0x80);
                }
                std::vector<unsigned char> out((size_t)count + 64, 0x11);
                grey_bytes_on(path, out.data(), in.data(), count, stride);
                for (int k = 0; k < count; k++)
                    ASSERT_EQ(out[(size_t)k], grey_of_byte(in.data()[(size_t)k * stride] & 255u))
                        << "form " << (int)path << " stride " << stride << " count " << count
                        << " cell " << k;
                for (size_t k = (size_t)count; k < out.size(); k++)
                    ASSERT_EQ(out[k], 0x11) << "form " << (int)path << " wrote past cell "
                                            << count << " (stride " << stride << ")";
            }
        }
    }
}

TEST(ScreenRead, EveryWordGreyFormAgreesWithTheRuleAndStaysInItsBuffers)
{
    // 16-bit samples: each form, at steps that are vector lanes apart (1)
    // and the wider ones of real files (a QMIPS ping of 8192 samples is
    // shown every 16th), every shift the scales give, the top bit set in
    // half the samples, values above and below the 255 hold. The last
    // sample's high byte is the last byte before an inaccessible page.
    const int counts[] = {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 257, 511, 512};
    int checked = 0;
    for (GreyPath path : {GreyPath::Plain, GreyPath::Avx2, GreyPath::Avx512}) {
        if (!grey_path_available(path))
            continue;
        for (int step : {1, 2, 3, 16}) {
            for (int shift : {0, 1, 4, 8, 15, 16}) {
                for (int count : counts) {
                    size_t span = ((size_t)(count - 1) * step + 1) * 2;
                    BytesBeforeGuardPage in(span);
                    ASSERT_NE(in.data(), nullptr);
                    // Sample k: a 16-bit value walking through the range
                    // in odd steps; the words between samples are its
                    // complement, so taking the wrong word shows.
                    for (size_t w = 0; w < span / 2; w++) {
                        size_t k = w / (size_t)step;
                        uint16_t v = (uint16_t)(k * 40503u + (unsigned)count * 977u);
                        if (w % (size_t)step != 0)
                            v = (uint16_t)~v;
                        in.data()[2 * w] = (unsigned char)(v & 0xFF);
                        in.data()[2 * w + 1] = (unsigned char)(v >> 8);
                    }
                    std::vector<unsigned char> out((size_t)count + 64, 0x11);
                    grey_words_on(path, out.data(), in.data(), count, step, shift);
                    for (int k = 0; k < count; k++) {
                        const unsigned char *p = in.data() + 2 * (size_t)k * step;
                        unsigned raw = p[0] | (unsigned)p[1] << 8;
                        ASSERT_EQ(out[(size_t)k], grey_of_word(raw, shift))
                            << "form " << (int)path << " step " << step << " shift " << shift
                            << " count " << count << " cell " << k << " raw " << raw;
                    }
                    for (size_t k = (size_t)count; k < out.size(); k++)
                        ASSERT_EQ(out[k], 0x11) << "form " << (int)path << " wrote past cell "
                                                << count << " (step " << step << ")";
                    checked++;
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(ScreenRead, SizesThatMakeNoScreenAreRefusedNotDividedBy)
{
    struct {
        const char *what;
        int type, scansize, headsize, datasize, bits;
        bool usable;
    } const cases[] = {
        {"no samples", FT_RASTER, 0, 0, 0, 8, false},
        {"zero record", FT_UNDEFINED, 0, 0, 512, 8, false},
        {"negative header", FT_UNDEFINED, 600, -88, 688, 8, false},
        {"samples beyond the record", FT_UNDEFINED, 600, 100, 512, 8, false},
        {"screen over 2 GB", FT_RASTER, 65536, 0, 65536, 8, false},
        {"QMIPS record without trailer", FT_QMIPS, 2048, 0, 1024, 16, false},
        {"plain TALVEN", FT_TALVEN, 1280, 256, 1024, 8, true},
        {"widest TALVEN kept", FT_TALVEN, 256 + 32768, 256, 32768, 8, true},
    };
    for (const auto &c : cases) {
        SurveyLayout l{};
        l.fileType = c.type;
        l.scansize = c.scansize;
        l.headsize = c.headsize;
        l.datasize = c.datasize;
        l.bitsPerPixel = c.bits;
        l.numImageryChannels = 2;
        l.pixelsPerChannel = c.datasize / 2;
        EXPECT_EQ(screen_layout_problem(l, 65536) == nullptr, c.usable) << c.what;
    }
    // A TALVEN screen needs a header record for each of its pings.
    SurveyLayout wide{};
    wide.fileType = FT_TALVEN;
    wide.scansize = 256 + 16384;
    wide.headsize = 256;
    wide.datasize = 16384;
    wide.bitsPerPixel = 8;
    EXPECT_NE(screen_layout_problem(wide, 8192), nullptr);
    EXPECT_EQ(screen_layout_problem(wide, 16384), nullptr);
    EXPECT_EQ(reducer_for(0), 0);
    EXPECT_EQ(reducer_for(-5), 0);
    EXPECT_EQ(data_pad(512, 0), 0);
}

// The QMIPS sub-bottom samples and trailer kept after a screen are those
// of its last whole record, as the file holds them, however the screen
// ends and whichever way it is read.
TEST(ScreenRead, QmipsExtrasAreThoseOfTheLastWholeRecord)
{
    struct {
        const char *what;
        int channels, bits, pings, truncate, lastWhole;
    } const cases[] = {
        {"full screen, two sub-bottom channels", 4, 16, 1100, 0, 1023},
        {"file ends on a record boundary", 3, 8, 700, 0, 699},
        {"file ends inside a record", 4, 16, 700, 100, 698},
        {"trailer only", 2, 8, 1030, 0, 1023},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir.file("survey");
        SonarFileOptions o;
        o.fileType = FT_QMIPS;
        o.samples = 1024;
        o.pings = c.pings;
        o.bitsPerPixel = c.bits;
        o.channels = c.channels;
        o.seed = 11;
        ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
        if (c.truncate) {
            ASSERT_EQ(truncate(path.c_str(), sonar_file_size(o) - c.truncate), 0);
        }
        const long long header = sonar_file_header_size(o), scan = sonar_record_size(o);
        const size_t samples = 1024 * (size_t)(c.bits / 8);
        const size_t sub = (size_t)(c.channels - 2) * 512 * (c.bits / 8);

        ScreenCase sc{"", FT_QMIPS, 1024, c.pings, c.bits, c.channels};
        SurveyLayout layout{};
        long long start = 0;
        GreySettings show;
        geometry(sc, o, &layout, &show, &start);
        ASSERT_EQ(screen_layout_problem(layout, 65536), nullptr);

        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<unsigned char> want(sub + 256);
        ASSERT_EQ(pread(fd, want.data(), want.size(), header + c.lastWhole * scan + samples),
                  (ssize_t)want.size());
        for (bool viewed : {true, false}) {
            SCOPED_TRACE(viewed ? "only the bytes used" : "every record");
            screen_view_files(viewed);
            lseek(fd, header, SEEK_SET);
            std::vector<unsigned char> display(512 * 512), subbottom(sub + 1, 0xEE),
                trailer(256, 0xEE);
            HeaderTable headers(1);
            read_screen(fd, layout, show, display.data(), headers.table.data(),
                        sub ? subbottom.data() : nullptr, trailer.data(), nullptr, nullptr);
            EXPECT_EQ(std::memcmp(subbottom.data(), want.data(), sub), 0);
            EXPECT_EQ(subbottom[sub], 0xEE) << "written past the sub-bottom samples";
            EXPECT_EQ(std::memcmp(trailer.data(), want.data() + sub, 256), 0);
        }
        screen_view_files(true);
        close(fd);
    }
}

// Paging through a survey must not leave the file's pages in the program:
// nothing of the file stays mapped once a screen has been read.
TEST(ScreenRead, NothingOfTheFileStaysMappedBetweenScreens)
{
    SmallSurvey s(3 * 512);
    HeaderTable headers(512);
    std::vector<unsigned char> display(512 * 512);
    SurveyLayout l = s.layout();
    auto mapped = [&]() {
        FILE *maps = std::fopen("/proc/self/maps", "r");
        EXPECT_NE(maps, nullptr);
        if (maps == nullptr)
            return true;
        char line[4096];
        bool found = false;
        while (std::fgets(line, sizeof line, maps))
            found = found || std::strstr(line, s.path.c_str()) != nullptr;
        std::fclose(maps);
        return found;
    };
    for (int screen = 0; screen < 3; screen++) {
        ScreenResult r = read_screen(s.fd, l, kShown, display.data(), headers.table.data(), nullptr,
                                     nullptr, nullptr, nullptr);
        ASSERT_EQ(r.dataRows, 512);
        EXPECT_FALSE(mapped()) << "after screen " << screen;
    }
}

// A TALVEN file whose last record is cut short, read with record sizes
// typed into the scan-size dialog. The header table still holds the
// previous screen's headers. The entry of every record the screen reaches,
// the short one included, must be replaced: by what the record holds of
// its typed header (none at all for a typed header size of 0, or the
// bytes before the file ends), zeros after that, whichever way the screen
// is read.
struct ShortRecordCase {
    const char *name;
    int headsize;  // typed per-ping header size
    int kept;      // bytes of the last record left in the file
    int samples = 512;  // samples per ping as written
};

TEST(ScreenRead, ShortLastRecordReplacesItsStaleHeaderEntry)
{
    const ShortRecordCase cases[] = {
        {"typed header 0, 300 bytes left", 0, 300},
        {"typed header 0, 1 byte left", 0, 1},
        {"typed header 100, 40 bytes left", 100, 40},
        {"typed header 100, 500 bytes left", 100, 500},
        {"whole header 256, 100 bytes left", 256, 100},
        // Pings so wide that the headers between rows lie far apart.
        {"wide pings, whole header 256, 100 bytes left", 256, 100, 40000},
        {"wide pings, whole header 256, 30000 bytes left", 256, 30000, 40000},
    };
    const int kWhole = 10;
    for (const ShortRecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("short");
        SonarFileOptions o;
        o.samples = c.samples;
        o.pings = kWhole + 1;
        o.seed = 5;
        std::string err;
        ASSERT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
        const int scan = sonar_record_size(o);
        ASSERT_EQ(truncate(path.c_str(), (off_t)kWhole * scan + c.kept), 0);
        std::vector<unsigned char> bytes((size_t)kWhole * scan + c.kept);
        {
            int fd = open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pread(fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
            close(fd);
        }

        SurveyLayout l{};
        l.fileType = FT_TALVEN;
        l.scansize = scan;
        l.headsize = c.headsize;
        l.datasize = scan - c.headsize;
        l.bitsPerPixel = 8;
        ASSERT_EQ(screen_layout_problem(l, 65536), nullptr);

        // What each entry must hold: the record's first bytes of its header,
        // as far as the file goes, then zeros.
        std::vector<long_pos_buf> want((size_t)kWhole + 1);
        for (int i = 0; i <= kWhole; i++) {
            size_t have = (size_t)std::min(c.headsize, i < kWhole ? scan : c.kept);
            have = std::min<size_t>(have, sizeof(long_pos_buf));
            std::memset(&want[(size_t)i], 0, sizeof(long_pos_buf));
            std::memcpy(&want[(size_t)i], &bytes[(size_t)i * scan], have);
            clean_talven_header(&want[(size_t)i]);
        }

        std::vector<unsigned char> tables[2];
        for (bool viewed : {true, false}) {
            SCOPED_TRACE(viewed ? "only the bytes used" : "read through a buffer");
            screen_view_files(viewed);
            HeaderTable headers(512 * reducer_for(l.datasize));
            for (long_pos_buf &h : headers.records)
                std::memset(&h, 0xA5, sizeof h);  // the previous screen's
            int fd = open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            std::vector<unsigned char> display(512 * 512);
            ScreenResult r = read_screen(fd, l, kShown, display.data(), headers.table.data(), nullptr,
                                         nullptr, nullptr, nullptr);
            close(fd);
            EXPECT_EQ(r.inbytes, (long long)bytes.size());
            for (int i = 0; i <= kWhole; i++) {
                EXPECT_EQ(std::memcmp(&want[(size_t)i], headers.table[(size_t)i],
                                      sizeof(long_pos_buf)),
                          0)
                    << "header entry " << i << (i == kWhole ? " (the short record)" : "");
            }
            const unsigned char *all =
                reinterpret_cast<const unsigned char *>(headers.records.data());
            tables[viewed ? 1 : 0].assign(all, all + headers.records.size() * sizeof(long_pos_buf));
        }
        screen_view_files(true);
        EXPECT_TRUE(tables[0] == tables[1]) << "the two ways of reading keep different headers";
    }
}

// Pings of an odd number of samples shown at every other sample, in files
// whose last record ends exactly where a memory page ends: the last
// sample of a ping is the last byte of the file, and nothing after it may
// be touched. The program is linked with guards (harness/guarded_io.h):
// the page after any view of the file would be inaccessible, and in builds
// with AddressSanitizer the unfilled part of a read buffer is too (in the
// 256-record case the records fill whole blocks of the read buffer, and
// the byte after them lies past what each read asked for).
struct PageEndCase {
    const char *name;
    int fileType;            // FT_RASTER or FT_UNDEFINED
    int scansize, headsize;  // datasize = scansize - headsize, odd
    int pings;
    bool fillPage;           // undefined type: a file header that makes
                             // the file end on a page boundary
};

TEST(ScreenRead, OddWidthPingsEndingOnAPageBoundaryAreNotReadPast)
{
    const long page = sysconf(_SC_PAGESIZE);
    const PageEndCase cases[] = {
        // 80-byte header and 80 rows of 1023: 81920 bytes, 20 pages.
        {"raster 1023 x 80", FT_RASTER, 1023, 0, 80, false},
        // Typed sizes 4096 / 3073 / 0 on a one-page file.
        {"undefined 4096/3073, one record", FT_UNDEFINED, 4096, 3073, 1, false},
        // The same records filling the 512 KiB read buffer exactly, twice.
        {"undefined 4096/3073, 256 records", FT_UNDEFINED, 4096, 3073, 256, false},
        {"undefined 513 samples", FT_UNDEFINED, 513, 0, 700, true},
        {"undefined 601 samples, 13-byte headers", FT_UNDEFINED, 614, 13, 1000, true},
        {"undefined 777 samples, past one screen", FT_UNDEFINED, 800, 23, 1500, true},
    };
    for (const PageEndCase &c : cases) {
        SCOPED_TRACE(c.name);
        int datasize = c.scansize - c.headsize;
        ASSERT_EQ(datasize % 2, 1);
        ASSERT_EQ(reducer_for(datasize), 2);
        long long records = (long long)c.pings * c.scansize;
        long long fileHeader = c.fileType == FT_RASTER ? RASTER_HEADER_SIZE : 0;
        if (c.fillPage)
            fileHeader = (records + page - 1) / page * page - records;
        long long size = fileHeader + records;
        if (c.fileType == FT_RASTER || !c.fillPage) {
            ASSERT_EQ(size % 4096, 0) << "the fixture must end on a 4 KiB page";
        }

        // Bytes that differ from sample to sample, under a RASTER header.
        std::vector<unsigned char> bytes((size_t)size);
        for (size_t k = 0; k < bytes.size(); k++)
            bytes[k] = (unsigned char)(k * 131 + k / 977);
        if (c.fileType == FT_RASTER) {
            ImageHeader h{};
            h.type = RASTER_RECORD_TYPE;
            h.width = c.scansize;
            h.height = c.pings;
            raster_to_bytes(&h, bytes.data());
        }
        TempDir dir;
        std::string path = dir.file("odd");
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);

        SurveyLayout l{};
        l.fileType = c.fileType;
        l.scansize = c.scansize;
        l.headsize = c.headsize;
        l.datasize = datasize;
        l.bitsPerPixel = 8;
        ASSERT_EQ(screen_layout_problem(l, 65536), nullptr);

        // Every screen of the file from ping 0 and from ping 1 (Go to Ping
        // 1), the last one ending with the file: one of the two shows the
        // last ping.
        std::vector<long long> starts;
        for (int firstPing : {0, 1})
            for (long long at = fileHeader + (long long)firstPing * c.scansize; at < size;
                 at += 1024LL * c.scansize)
                starts.push_back(at);
        for (long long start : starts) {
            ReferenceScreen want =
                reference_screen(path, {start, c.scansize, c.headsize, datasize, 8, 4, 4, 1});
            for (bool viewed : {true, false}) {
                SCOPED_TRACE(viewed ? "only the bytes used" : "read through a buffer");
                screen_view_files(viewed);
                int fd = open(path.c_str(), O_RDONLY);
                ASSERT_GE(fd, 0);
                lseek(fd, start, SEEK_SET);
                std::vector<unsigned char> display(512 * 512, 0xEE);
                int viewsBefore = guarded_view_count();
                ScreenResult r;
                {
                    ReadTailGuard fence;
                    r = read_screen(fd, l, kShown, display.data(), nullptr, nullptr, nullptr, nullptr,
                                    nullptr);
                }
                // Screens are fetched with reads, never through a view of
                // the file (which would have been made with its guard).
                EXPECT_EQ(guarded_view_count(), viewsBefore);
                EXPECT_EQ(r.inbytes, want.inbytes);
                EXPECT_EQ(r.dataRows, want.dataRows);
                EXPECT_EQ(lseek(fd, 0, SEEK_CUR), start + want.inbytes);
                EXPECT_EQ(std::memcmp(display.data(), want.pixels.data(), display.size()), 0);
                close(fd);
            }
        }
        screen_view_files(true);
    }
}

}  // namespace
