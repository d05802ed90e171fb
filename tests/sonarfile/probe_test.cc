// Header probing against files on disk: the geometry it finds for each file
// type, the dialogs it opens where the file cannot tell, and the messages it
// shows for files it cannot read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <Xm/MessageB.h>

#include "harness/gui_harness.h"
#include "fixtures.h"
#include "tools/mkfile/sonarwriter.h"
#include "shell/shell.h"
#include "sonarfile/sonarfile.h"

using namespace harness;

namespace {

// Values the globals hold before a probe, so that a size a probe should not
// touch is seen to stay as it was.
constexpr int kUntouched = -7777;

// The tests compare these texts with the shown message in full, so a change of wording in the
// program has to be repeated here, down to the final full stop.
const char kWrongTalven[] = "File type is not TALVEN, please reselect.";
const char kWrongQmips[] = "File type is not QMIPS, please reselect.";
const char kWrongRaster[] = "File type is not RASTER, please reselect.";
// The line break is part of the expected text, since the message is compared as one string.
const char kRedisplay[] = "Please re-display sonar data\nand enter a scan width (in pixels).";

// What the user does with a size dialog: nullptr texts mean Cancel.
struct Answer {
    const char *scan = nullptr;
    // Must be non-null whenever scan is, and so must file: cancel() looks at scan alone, and the
    // dialog handler then types all three. An empty string stands for a field left blank.
    const char *header = nullptr;
    const char *file = nullptr;
    bool cancel() const { return scan == nullptr; }
};

// Everything a probe leaves behind.
struct Outcome {
    // The -1 here and in position matches none of the expected values, which are 0, 8 or 16 for
    // the result and 0 or more for the position.
    int result = -1;
    long long position = -1;
    // These have no initial value. probe() copies the globals into them once getHeaderInfo() has
    // returned, so they must not be read from an Outcome made in another way.
    int fileHeaderSize, scansize, headsize, datasize, swath_width;
    std::vector<SeenDialog> seen;  // dialogs and messages, in order
    // Texts of the scan-size dialog's fields as it opened, and the file
    // position while it was up.
    std::string scanText, headerText, fileText;
    // Stays -1 when the scan-size dialog did not open, which tells that case apart from a dialog
    // opened at byte 0.
    long long positionDuringDialog = -1;
    std::string out;  // standard output
};

// The fixture's members are public because the case tables build their files through a HeaderProbe
// reference, from lambdas and free functions outside the class.
class HeaderProbe : public ::testing::Test {
public:
    void SetUp() override
    {
        // The viewer record and the size variables outlive a single test, so they are all reset
        // here. Without that, sizes found by one probe could pass for results of the next.
        d = &viewer();
        close_file();
        fileHeaderSize = scansize = headsize = datasize = swath_width = kUntouched;
        d->bitsPerPixel = kUntouched;
        d->numImageryChannels = kUntouched;
        d->pixelsPerChannel = kUntouched;
    }
    void TearDown() override { close_file(); }

    static void close_file()
    {
        // Zero is a valid descriptor, so the test is for negative values. Setting fp1 to -1
        // afterwards makes a second call harmless, which matters because SetUp, TearDown and one
        // of the tests all call this.
        if (fp1 >= 0)
            close(fp1);
        fp1 = -1;
    }

    std::string write(const char *name, SonarFileOptions o)
    {
        std::string path = dir.file(name);
        std::string error;
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed write is
        // recorded with the writer's error text and the test goes on with the path.
        EXPECT_EQ(write_sonar_file(path.c_str(), o, &error), 0) << error;
        return path;
    }

    // A TALVEN file of four pings of 2048 samples (2304-byte records) whose
    // first header is changed by `edit`.
    std::string talven(const char *name, std::function<void(long_pos_buf *)> edit = nullptr)
    {
        SonarFileOptions o;
        o.fileType = FT_TALVEN;
        o.pings = 4;
        o.samples = 2048;
        // The hook is set only when there is an edit to make, since calling an empty std::function
        // throws. The lambda holds its own copy of edit, so it stays usable for as long as the
        // options do.
        if (edit)
            o.editTalvenHeader = [edit](int ping, long_pos_buf *h) {
                // Later pings keep the header the writer gave them, so a case that expects a
                // refusal or a dialog gets it from the first header alone.
                if (ping == 0)
                    edit(h);
            };
        return write(name, o);
    }

    std::string qmips(const char *name, int bits, int channels, int pixels, bool preamble)
    {
        SonarFileOptions o;
        o.fileType = FT_QMIPS;
        o.pings = 3;
        // Samples are counted for two channels whatever the channel number is: 500 pixels give
        // 1000 samples even in the three-channel case, matching the datasize of 1000 expected
        // there.
        o.samples = 2 * pixels;
        o.bitsPerPixel = bits;
        o.channels = channels;
        o.preamble = preamble;
        return write(name, o);
    }

    std::string raster(const char *name, int width, int rows = 4)
    {
        SonarFileOptions o;
        o.fileType = FT_RASTER;
        // For a raster file the rows take the place of pings and the width that of samples, so a
        // width of 640 with the default 4 rows makes 2560 bytes of image.
        o.pings = rows;
        o.samples = width;
        return write(name, o);
    }

    // Opens `path` read-write as the sonar file at byte `at` and probes it
    // as `fileType`, answering the size dialogs with `scan` and `swath`
    // (swath nullptr: Cancel) and acknowledging every message.
    Outcome probe(const std::string &path, int fileType, Answer scan = {},
                  const char *swath = nullptr, long long at = 0)
    {
        Outcome o;
        // The file is opened for writing too, so the comparisons of its bytes before and after a
        // probe mean something: a stray write would succeed and be noticed. The descriptor stays
        // open after the probe, and close_file() ends it.
        fp1 = open(path.c_str(), O_RDWR);
        EXPECT_GE(fp1, 0) << path;
        // The starting offset lets a test tell a probe that leaves the position alone from one
        // that rewinds to 0.
        lseek(fp1, at, SEEK_SET);
        d->fileType = fileType;

        Responder r;
        // The handlers capture by reference and run while getHeaderInfo() is waiting for its
        // dialog. That is sound because the Outcome, the answers and the Responder all live until
        // probe() returns.
        r.on("ScanDialog", [&](Widget shell) {
            // The three texts are read before anything is typed, so they show what the dialog was
            // pre-filled with and not the answer.
            o.scanText = field_text(XtNameToWidget(shell, "*ScanText"));
            o.headerText = field_text(XtNameToWidget(shell, "*ScanHeaderText"));
            o.fileText = field_text(XtNameToWidget(shell, "*FileHeaderText"));
            // Seeking by 0 from the current position reports the offset without moving it.
            o.positionDuringDialog = lseek(fp1, 0, SEEK_CUR);
            if (scan.cancel()) {
                press_in(shell, "CancelButton");
                return;
            }
            type_text(XtNameToWidget(shell, "*ScanText"), scan.scan);
            type_text(XtNameToWidget(shell, "*ScanHeaderText"), scan.header);
            type_text(XtNameToWidget(shell, "*FileHeaderText"), scan.file);
            // The count is taken just before Done is pressed. If it has grown afterwards, a
            // message was shown in between, which is how a refusal is recognised. Without the
            // Cancel that follows, a dialog that refused its sizes would stay open and the probe
            // would go on waiting.
            size_t before = r.seen().size();
            press_in(shell, "DoneButton");
            // Sizes the dialog refuses get a message and the dialog stays;
            // the user gives up.
            if (r.seen().size() > before)
                press_in(shell, "CancelButton");
        });
        r.on("SwathDialog", [&](Widget shell) {
            // With the default argument an unexpected swath dialog is cancelled and not left
            // waiting. It still shows up in the list of seen dialogs, where the test can catch it.
            if (swath == nullptr) {
                press_in(shell, "CancelButton");
                return;
            }
            type_text(XtNameToWidget(shell, "*SwathText"), swath);
            size_t before = r.seen().size();
            press_in(shell, "DoneButton");
            if (r.seen().size() > before)
                press_in(shell, "CancelButton");
        });
        r.acknowledge_messages();
        {
            // The inner scope keeps the capture to the probe call itself, so the text printed by
            // the checks further down cannot end up in it.
            StdoutCapture capture;
            o.result = getHeaderInfo(d);
            o.out = capture.finish();
        }
        // Read before anything else touches the descriptor, as the final position is one of the
        // probe's results: callers find the file standing there.
        o.position = lseek(fp1, 0, SEEK_CUR);
        o.fileHeaderSize = fileHeaderSize;
        o.scansize = scansize;
        o.headsize = headsize;
        o.datasize = datasize;
        o.swath_width = swath_width;
        o.seen = r.seen();
        pump();
        // These checks sit in probe() so that every test using it also verifies that no dialog
        // outlives the call, whatever answer was given.
        EXPECT_EQ(widget("ScanDialog"), nullptr) << "scan-size dialog left behind";
        EXPECT_EQ(widget("SwathDialog"), nullptr) << "swath dialog left behind";
        EXPECT_EQ(widget("MessageDialog"), nullptr) << "message left behind";
        return o;
    }

    // Reduces the seen dialogs to their shell names. Comparing the list with an expected one
    // checks number and order together, and an empty list means that the user was not bothered at
    // all.
    static std::vector<std::string> shells(const Outcome &o)
    {
        std::vector<std::string> names;
        for (const SeenDialog &s : o.seen)
            names.push_back(s.shell);
        return names;
    }

    // Set in SetUp from the viewer's own record. The fixture does not own it and must not free it.
    draw *d = nullptr;
    // GoogleTest builds a new fixture for each test, so cases can share file names such as t.son
    // without meeting each other's files.
    TempDir dir;
};

using Names = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Files whose headers say everything.

struct UsableCase {
    const char *what;
    // A function and not a path, because the tables are built before any fixture exists. The file
    // is made when the test body runs and the temporary directory is there.
    std::function<std::string(HeaderProbe &)> make;
    int fileType;
    int fileHeaderSize, scansize, headsize, datasize, swath_width;
    int result;
    // Where the file stands afterwards. In this table it equals fileHeaderSize, that is, the start
    // of the first record.
    long long position;
    int bitsPerPixel, channels, pixels;  // the viewer record afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const UsableCase &c, std::ostream *os) { *os << c.what; }

class UsableHeader : public HeaderProbe,
                     public ::testing::WithParamInterface<UsableCase> {};

TEST_P(UsableHeader, GivesTheGeometryWithoutAsking)
{
    const UsableCase &c = GetParam();
    std::string path = c.make(*this);
    // No answers are passed, so a dialog opened by mistake is cancelled and then fails the check
    // on the empty list below.
    Outcome o = probe(path, c.fileType);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.position, c.position);
    EXPECT_EQ(o.fileHeaderSize, c.fileHeaderSize);
    EXPECT_EQ(o.scansize, c.scansize);
    EXPECT_EQ(o.headsize, c.headsize);
    EXPECT_EQ(o.datasize, c.datasize);
    EXPECT_EQ(o.swath_width, c.swath_width);
    EXPECT_EQ(d->bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(d->numImageryChannels, c.channels);
    EXPECT_EQ(d->pixelsPerChannel, c.pixels);
    // The probe must leave the chosen type as it was, even though it writes other fields of the
    // record.
    EXPECT_EQ(d->fileType, c.fileType);
    EXPECT_EQ(shells(o), Names{}) << "no dialog or message expected";
}

// The record sizes add up from a 256-byte header and the samples. TALVEN: 256 + 2048 = 2304. QMIPS
// with two channels of 1024 pixels at 2 bytes: 256 + 4096 = 4352. QMIPS with three channels of 500
// pixels at 1 byte: 256 + 1500 = 1756. For QMIPS, datasize counts the samples of two channels, not
// bytes, and so is 2048 and 1000. A preamble moves the first record from 1024 to 2048.
INSTANTIATE_TEST_SUITE_P(
    Types, UsableHeader,
    ::testing::Values(
        UsableCase{"talven",
                   [](HeaderProbe &t) {
                       // The width is set explicitly because a value outside 1 to 50000 would open
                       // the swath dialog, which this test forbids.
                       return t.talven("t.son", [](long_pos_buf *h) { h->swath_width = 200; });
                   },
                   FT_TALVEN, 0, 2304, 256, 2048, 200, 8, 0,
                   kUntouched, kUntouched, kUntouched},
        UsableCase{"talven_swath_1",
                   [](HeaderProbe &t) {
                       // The lowest width taken without asking; 0 opens the dialog in the
                       // TalvenSwath cases.
                       return t.talven("t.son", [](long_pos_buf *h) { h->swath_width = 1; });
                   },
                   FT_TALVEN, 0, 2304, 256, 2048, 1, 8, 0,
                   kUntouched, kUntouched, kUntouched},
        UsableCase{"talven_swath_50000",
                   [](HeaderProbe &t) {
                       // The highest width taken without asking; 50001 opens the dialog in the
                       // TalvenSwath cases.
                       return t.talven("t.son",
                                       [](long_pos_buf *h) { h->swath_width = 50000; });
                   },
                   FT_TALVEN, 0, 2304, 256, 2048, 50000, 8, 0,
                   kUntouched, kUntouched, kUntouched},
        UsableCase{"qmips_16bit",
                   [](HeaderProbe &t) { return t.qmips("q.son", 16, 2, 1024, false); },
                   FT_QMIPS, 1024, 4352, 0, 2048, kUntouched, 16, 1024, 16, 2, 1024},
        UsableCase{"qmips_preamble_subbottom",
                   [](HeaderProbe &t) { return t.qmips("q.son", 8, 3, 500, true); },
                   FT_QMIPS, 2048, 1756, 0, 1000, kUntouched, 8, 2048, 8, 3, 500},
        UsableCase{"raster",
                   [](HeaderProbe &t) { return t.raster("r.son", 640); },
                   FT_RASTER, 80, 640, 0, 640, kUntouched, 8, 80,
                   kUntouched, kUntouched, kUntouched}),
    [](const ::testing::TestParamInfo<UsableCase> &i) { return std::string(i.param.what); });

// Any other file type reads nothing and changes nothing.
TEST_F(HeaderProbe, NoFileTypeChosenReadsNothing)
{
    std::string path = talven("t.son");
    // Starting at 300 and not at 0 makes both a read and a rewind visible, since either would
    // change the position.
    Outcome o = probe(path, FT_NONE, {}, nullptr, 300);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.position, 300);
    EXPECT_EQ(o.scansize, kUntouched);
    EXPECT_EQ(o.fileHeaderSize, kUntouched);
    EXPECT_EQ(shells(o), Names{});
}

// ---------------------------------------------------------------------------
// The QMIPS report on standard output.

TEST_F(HeaderProbe, QmipsPrintsTheTwelveDiagnosticLinesOfTheHeaderBlock)
{
    for (bool preamble : {false, true}) {
        SCOPED_TRACE(preamble ? "header after a preamble" : "header first");
        std::string path = qmips(preamble ? "pre.son" : "q.son", 16, 2, 1024, preamble);
        // With a preamble the header block is the second one of 1024 bytes, so every patch below
        // is shifted by that much.
        long long at = preamble ? 1024 : 0;
        // Values whose signed and unsigned readings differ.
        unsigned char system = 9;
        patch_bytes(path, at + 1, &system, 1);
        patch_bytes(path, at + 2, "AB-3.7", 6);
        // As an unsigned 16-bit number 0xFFFE is 65534, as a signed one -2. The report prints this
        // field both ways, on the sampleRate and the sample rate lines.
        patch_short(path, at + 26, 0xFFFE);
        // 0x8000 read as a signed 16-bit number is -32768. The value appears in the report, but
        // the probe still succeeds, so it must not be used to judge the channel count.
        patch_short(path, at + 46, 0x8000);
        unsigned char range[4];
        // 12.5 is exact in binary floating point, so the printed 12.500000 does not depend on
        // rounding.
        put_float(range, 0, 12.5f);
        patch_bytes(path, at + 92, range, 4);

        Outcome o = probe(path, FT_QMIPS);
        EXPECT_EQ(o.result, 16);
        // The whole output is compared, so an added, missing or reordered line fails as well. The
        // first line shows 50 because the leading byte of the block is the character '2', printed
        // as a number.
        EXPECT_EQ(o.out,
                  "fileFormat = 50\n"
                  "systemType = 9\n"
                  "software rev = AB-3.7\n"
                  "sampleRate = 65534\n"
                  "sample rate = -2\n"
                  "num channels = 2\n"
                  "num Sonar channels = -32768\n"
                  "bits per pixel = 16\n"
                  "pixels per channel = 1024\n"
                  "bytesPerPixel = 2\n"
                  "datasize = 2048, scansize = 4352\n"
                  "sonar range = 12.500000\n");
    }
}

// ---------------------------------------------------------------------------
// Files of another type than the one chosen.

struct WrongTypeCase {
    const char *what;
    std::function<std::string(HeaderProbe &)> make;
    int fileType;
    const char *message;
};

void PrintTo(const WrongTypeCase &c, std::ostream *os) { *os << c.what; }

class WrongType : public HeaderProbe, public ::testing::WithParamInterface<WrongTypeCase> {};

TEST_P(WrongType, ShowsItsMessageAndRewindsToTheStart)
{
    const WrongTypeCase &c = GetParam();
    std::string path = c.make(*this);
    // The bytes are kept from before the probe so that the last check can show the refusal left
    // the file alone.
    std::vector<unsigned char> before = read_all(path);
    Outcome o = probe(path, c.fileType);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.position, 0);
    // Has to be an ASSERT: with an empty list the checks on seen[0] below would read past its end.
    ASSERT_EQ(shells(o), Names{"MessageDialog"});
    EXPECT_EQ(o.seen[0].text, c.message);
    EXPECT_EQ(o.seen[0].dialogType, XmDIALOG_ERROR);
    EXPECT_EQ(o.out, "") << "nothing reported for a file that is not QMIPS";
    // The type is checked before any size is stored, so the old record size survives a refusal.
    EXPECT_EQ(o.scansize, kUntouched);
    EXPECT_EQ(read_all(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Types, WrongType,
    ::testing::Values(
        WrongTypeCase{"talven_record_type_2",
                      [](HeaderProbe &t) {
                          return t.talven("t.son", [](long_pos_buf *h) { h->fileType = 2; });
                      },
                      FT_TALVEN, kWrongTalven},
        // Neither the first nor the second block starts with '2'.
        WrongTypeCase{"qmips_no_header_block",
                      [](HeaderProbe &t) {
                          std::string p = t.qmips("q.son", 8, 2, 512, true);
                          patch_bytes(p, 0, "1", 1);
                          // The file is built with a preamble, so its real header is at 1024.
                          // Changing byte 0 alone would still leave a header to be found there.
                          patch_bytes(p, 1024, "1", 1);
                          return p;
                      },
                      FT_QMIPS, kWrongQmips},
        WrongTypeCase{"raster_type_104",
                      [](HeaderProbe &t) {
                          std::string p = t.raster("r.son", 640);
                          // The type number is overwritten after a valid file has been written, so
                          // the type is the one thing wrong with it.
                          patch_int(p, 0, 104);
                          return p;
                      },
                      FT_RASTER, kWrongRaster}),
    [](const ::testing::TestParamInfo<WrongTypeCase> &i) { return std::string(i.param.what); });

// ---------------------------------------------------------------------------
// A TALVEN record size the header cannot give: the scan-size dialog.

struct ScanSizeCase {
    const char *what;
    // Taking off the 256-byte header leaves 2044 for 2300, 744 for 1000 and -256 for 0, none of
    // them a multiple of 512. The sizes used in the Malformed cases do leave multiples of 512, and
    // there a message comes without this dialog.
    int sdatasize;     // in the first header
    Answer answer;
    int result;
    // Values expected after the dialog closes. On cancel, scansize keeps the number from the
    // header while headsize and datasize are still kUntouched.
    int scansize, headsize, datasize, fileHeaderSize;
    bool redisplayMessage;  // message 13
};

void PrintTo(const ScanSizeCase &c, std::ostream *os) { *os << c.what; }

class TalvenRecordSize : public HeaderProbe,
                         public ::testing::WithParamInterface<ScanSizeCase> {};

TEST_P(TalvenRecordSize, AsksWithTheHeaderValuesFilledIn)
{
    const ScanSizeCase &c = GetParam();
    std::string path = talven("t.son", [&](long_pos_buf *h) {
        h->sdatasize = c.sdatasize;
        // A usable width keeps the swath dialog from opening, so the dialogs seen belong to the
        // record size alone.
        h->swath_width = 200;
    });
    Outcome o = probe(path, FT_TALVEN, c.answer);
    EXPECT_EQ(o.scanText, std::to_string(c.sdatasize));
    EXPECT_EQ(o.headerText, "256");
    EXPECT_EQ(o.fileText, "");
    EXPECT_EQ(o.positionDuringDialog, 0) << "the look-ahead read must be undone";

    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.position, 0);
    EXPECT_EQ(o.scansize, c.scansize);
    EXPECT_EQ(o.headsize, c.headsize);
    EXPECT_EQ(o.datasize, c.datasize);
    EXPECT_EQ(o.fileHeaderSize, c.fileHeaderSize);
    if (c.redisplayMessage) {
        // At least two and not exactly two, because a refused answer puts a message of its own
        // between the dialog and the final one.
        ASSERT_GE(o.seen.size(), 2u);
        EXPECT_EQ(o.seen.front().shell, "ScanDialog");
        EXPECT_EQ(o.seen.back().text, kRedisplay);
        EXPECT_EQ(o.seen.back().dialogType, XmDIALOG_INFORMATION);
        // Giving up on the record size ends the probe before it gets to the swath width.
        EXPECT_EQ(o.swath_width, kUntouched);
    } else {
        EXPECT_EQ(shells(o), Names{"ScanDialog"});
        EXPECT_EQ(o.swath_width, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TalvenRecordSize,
    ::testing::Values(
        // Cancel: the record size from the header and a zero file header
        // are what the probe had set before asking.
        ScanSizeCase{"cancel", 2300, Answer{}, 0, 2300, kUntouched, kUntouched, 0, true},
        ScanSizeCase{"accept_as_filled", 1000, Answer{"1000", "256", ""}, 8, 1000, 256, 744,
                     0, false},
        ScanSizeCase{"corrected", 2300, Answer{"2304", "256", "0"}, 8, 2304, 256, 2048, 0,
                     false},
        ScanSizeCase{"zero_in_header", 0, Answer{"2304", "256", ""}, 8, 2304, 256, 2048, 0,
                     false},
        // Refused with a message of its own, then cancelled.
        ScanSizeCase{"empty_scan_width", 2300, Answer{"", "256", ""}, 0, 2300, kUntouched,
                     kUntouched, 0, true}),
    [](const ::testing::TestParamInfo<ScanSizeCase> &i) { return std::string(i.param.what); });

// ---------------------------------------------------------------------------
// A TALVEN swath width outside 1 to 50000: the swath dialog.

struct SwathCase {
    const char *what;
    int fileSwath;
    // An empty string is typed and refused, which is a different path from nullptr, where Cancel
    // is pressed at once.
    const char *typed;  // nullptr: Cancel
    int swath;          // swath_width afterwards
};

void PrintTo(const SwathCase &c, std::ostream *os) { *os << c.what; }

class TalvenSwath : public HeaderProbe, public ::testing::WithParamInterface<SwathCase> {};

TEST_P(TalvenSwath, AsksForTheSwathAndKeepsTheFileValueOnCancel)
{
    const SwathCase &c = GetParam();
    std::string path = talven("t.son", [&](long_pos_buf *h) { h->swath_width = c.fileSwath; });
    Outcome o = probe(path, FT_TALVEN, {}, c.typed);
    // Guards front(), which is undefined on an empty vector.
    ASSERT_FALSE(o.seen.empty());
    EXPECT_EQ(o.seen.front().shell, "SwathDialog");
    // A refused width gets a message, then the dialog is cancelled.
    EXPECT_EQ(o.seen.size(), c.typed && !*c.typed ? 2u : 1u);
    // Unlike the record size, the swath width is not needed for success: the result is 8 and the
    // sizes are set even when the dialog is cancelled.
    EXPECT_EQ(o.result, 8);
    EXPECT_EQ(o.position, 0);
    EXPECT_EQ(o.scansize, 2304);
    EXPECT_EQ(o.datasize, 2048);
    EXPECT_EQ(o.swath_width, c.swath);
}

// 0 and 50001 are the nearest values outside the accepted range. On cancel the bad width is kept
// as it is, so code that uses swath_width afterwards can meet 0 or a negative number.
INSTANTIATE_TEST_SUITE_P(
    Widths, TalvenSwath,
    ::testing::Values(SwathCase{"zero_cancel", 0, nullptr, 0},
                      SwathCase{"above_50000_cancel", 50001, nullptr, 50001},
                      SwathCase{"negative_cancel", -5, nullptr, -5},
                      SwathCase{"negative_typed", -5, "350", 350},
                      SwathCase{"zero_typed_empty", 0, "", 0}),
    [](const ::testing::TestParamInfo<SwathCase> &i) { return std::string(i.param.what); });

// ---------------------------------------------------------------------------
// The undefined type: every size typed in.

TEST_F(HeaderProbe, UndefinedTypeTakesTheTypedSizesAndStandsAtTheFirstRecord)
{
    SonarFileOptions opts;
    opts.fileType = FT_UNDEFINED;
    opts.pings = 4;
    opts.samples = 1000;
    // Header and samples make records of 100 + 1000 = 1100 bytes, the size typed below. From it
    // the probe gets datasize back as 1100 - 100.
    opts.headsize = 100;
    opts.fileHeaderSize = 512;
    std::string path = write("u.son", opts);

    Outcome o = probe(path, FT_UNDEFINED, Answer{"1100", "100", "512"});
    EXPECT_EQ(o.result, 8);
    // The typed file header of 512 bytes is skipped, whereas a TALVEN probe ends at 0.
    EXPECT_EQ(o.position, 512);
    EXPECT_EQ(o.scansize, 1100);
    EXPECT_EQ(o.headsize, 100);
    EXPECT_EQ(o.datasize, 1000);
    EXPECT_EQ(o.fileHeaderSize, 512);
    EXPECT_EQ(o.scanText, "") << "no pre-fill for the undefined type";
    EXPECT_EQ(o.headerText, "");
    EXPECT_EQ(shells(o), Names{"ScanDialog"});
}

TEST_F(HeaderProbe, UndefinedTypeCancelledShowsNothingAndMovesToTheOldFileHeader)
{
    SonarFileOptions opts;
    opts.fileType = FT_UNDEFINED;
    opts.pings = 4;
    opts.samples = 1000;
    std::string path = write("u.son", opts);
    // Each case pairs the file header size left from earlier with the position the file starts at,
    // and gives the position expected after Cancel.
    struct {
        int fileHeaderBefore;
        long long at;
        long long position;
    } const cases[] = {
        {300, 0, 300},  // the size left from before is still gone to
        {0, 77, 77},    // none: the position stays where it was
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fileHeaderBefore);
        // probe() opens the file anew and overwrites fp1, so the descriptor of the previous round
        // is closed first.
        close_file();
        // Replaces the kUntouched from SetUp, because for this type a cancelled dialog leaves
        // fileHeaderSize alone and the probe then seeks by it: 300 moves the file from 0 to 300,
        // while 0 leaves it at 77.
        fileHeaderSize = c.fileHeaderBefore;
        Outcome o = probe(path, FT_UNDEFINED, Answer{}, nullptr, c.at);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.position, c.position);
        EXPECT_EQ(o.fileHeaderSize, c.fileHeaderBefore);
        EXPECT_EQ(o.scansize, kUntouched);
        // No request to re-display follows here, in contrast to a cancelled TALVEN dialog.
        EXPECT_EQ(shells(o), Names{"ScanDialog"});
    }
}

// ---------------------------------------------------------------------------
// Files that cannot be read as their type: a message saying why, result 0,
// and the file left exactly as it was.

struct MalformedCase {
    const char *what;
    std::function<std::string(HeaderProbe &)> make;
    int fileType;
    Answer answer;      // for the scan-size dialog when it opens
    const char *message;
    // This is 0 in all cases but the last, where the typed file header of 2000 has already been
    // skipped when the refusal comes.
    long long position;
};

void PrintTo(const MalformedCase &c, std::ostream *os) { *os << c.what; }

class Malformed : public HeaderProbe, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(Malformed, IsRefusedWithAMessageAndLeftUnchanged)
{
    const MalformedCase &c = GetParam();
    std::string path = c.make(*this);
    std::vector<unsigned char> before = read_all(path);
    // An empty result would make the comparison at the end meaningless, as two failed reads would
    // look alike.
    ASSERT_FALSE(before.empty());
    Outcome o = probe(path, c.fileType, c.answer);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.position, c.position);
    ASSERT_FALSE(o.seen.empty());
    // The refusal is the last thing shown. The undefined-type cases have the scan-size dialog in
    // front of it, so the first entry would be the wrong one.
    const SeenDialog &message = o.seen.back();
    EXPECT_EQ(message.shell, "MessageDialog");
    EXPECT_EQ(message.text, c.message);
    EXPECT_EQ(message.dialogType, XmDIALOG_ERROR);
    // Exactly one message is allowed, so a refusal reported twice, or sizes turned down by the
    // dialog as well, fails the case.
    int messages = 0;
    for (const SeenDialog &s : o.seen)
        messages += s.shell == "MessageDialog";
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(read_all(path), before) << "the probe must not write to the file";
}

// Cuts a file down to `size` bytes.
std::string truncated(std::string path, off_t size)
{
    // The path is handed back so that a case can build and shorten its file in one expression.
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
}

std::string qmips_with_bits(HeaderProbe &t, unsigned short bits)
{
    // Starts from a valid 8-bit file and changes the one field, so nothing else in the header can
    // be the cause of the refusal.
    std::string p = t.qmips("q.son", 8, 2, 512, false);
    patch_short(p, QMIPS_OFF_BITS_PER_PIXEL, bits);
    return p;
}

std::string raster_with_width(HeaderProbe &t, int width)
{
    std::string p = t.raster("r.son", 640);
    // The offset is taken from the ImageHeader struct, so this relies on the file header having
    // the same layout as the struct.
    patch_int(p, offsetof(ImageHeader, width), width);
    return p;
}

std::string undefined_file(HeaderProbe &t)
{
    SonarFileOptions o;
    o.fileType = FT_UNDEFINED;
    // Two records of 100 + 1000 bytes give 2200 bytes of records, so a typed record size of 5000
    // cannot fit in them.
    o.pings = 2;
    o.samples = 1000;
    o.headsize = 100;
    std::string path = t.dir.file("u.son");
    std::string error;
    EXPECT_EQ(write_sonar_file(path.c_str(), o, &error), 0) << error;
    return path;
}

// Typed sizes that make no record with samples (a header as large as the
// record, a negative header) no longer reach the probe: the scan-size
// dialog refuses them itself (scan_dialogs_test.cc).
INSTANTIATE_TEST_SUITE_P(
    Files, Malformed,
    ::testing::Values(
        MalformedCase{"talven_shorter_than_a_header",
                      [](HeaderProbe &t) { return truncated(t.talven("t.son"), 100); },
                      FT_TALVEN, {}, MSG_SHORT_HEADER, 0},
        MalformedCase{"talven_record_of_header_only",
                      [](HeaderProbe &t) {
                          // 256 is just the header, so the samples come to 256 - 256 = 0.
                          return t.talven("t.son", [](long_pos_buf *h) { h->sdatasize = 256; });
                      },
                      FT_TALVEN, {}, MSG_NO_SAMPLES, 0},
        MalformedCase{"talven_negative_record",
                      [](HeaderProbe &t) {
                          return t.talven("t.son",
                                          [](long_pos_buf *h) { h->sdatasize = -256; });
                      },
                      FT_TALVEN, {}, MSG_NEGATIVE_SIZE, 0},
        MalformedCase{"talven_record_longer_than_file",
                      [](HeaderProbe &t) {
                          // 256 + 512 * 20 is 10496 bytes, more than the whole file of four
                          // records, 4 * 2304 = 9216.
                          return t.talven("t.son",
                                          [](long_pos_buf *h) { h->sdatasize = 256 + 512 * 20; });
                      },
                      FT_TALVEN, {}, MSG_NO_COMPLETE_RECORD, 0},
        MalformedCase{"qmips_shorter_than_a_header",
                      [](HeaderProbe &t) {
                          // 600 bytes is less than the 1024-byte header block, yet enough to hold
                          // the fields patched elsewhere, so the length itself must be checked.
                          return truncated(t.qmips("q.son", 8, 2, 512, false), 600);
                      },
                      FT_QMIPS, {}, MSG_SHORT_HEADER, 0},
        MalformedCase{"qmips_0_bits",
                      [](HeaderProbe &t) { return qmips_with_bits(t, 0); },
                      FT_QMIPS, {}, MSG_BAD_SAMPLE_BITS, 0},
        MalformedCase{"qmips_12_bits",
                      [](HeaderProbe &t) { return qmips_with_bits(t, 12); },
                      FT_QMIPS, {}, MSG_BAD_SAMPLE_BITS, 0},
        MalformedCase{"qmips_24_bits",
                      [](HeaderProbe &t) { return qmips_with_bits(t, 24); },
                      FT_QMIPS, {}, MSG_BAD_SAMPLE_BITS, 0},
        MalformedCase{"qmips_one_channel",
                      [](HeaderProbe &t) {
                          std::string p = t.qmips("q.son", 8, 2, 512, false);
                          // The samples on disk still belong to two channels; only the count in
                          // the header says 1.
                          patch_short(p, QMIPS_OFF_IMAGERY_CHANNELS, 1);
                          return p;
                      },
                      FT_QMIPS, {}, MSG_TOO_FEW_CHANNELS, 0},
        MalformedCase{"raster_shorter_than_a_header",
                      [](HeaderProbe &t) { return truncated(t.raster("r.son", 640), 40); },
                      FT_RASTER, {}, MSG_SHORT_HEADER, 0},
        MalformedCase{"raster_width_0",
                      [](HeaderProbe &t) { return raster_with_width(t, 0); },
                      FT_RASTER, {}, MSG_NO_SAMPLES, 0},
        MalformedCase{"raster_width_int_max",
                      [](HeaderProbe &t) { return raster_with_width(t, INT_MAX); },
                      FT_RASTER, {}, MSG_RECORD_TOO_LARGE, 0},
        MalformedCase{"raster_negative_width",
                      [](HeaderProbe &t) { return raster_with_width(t, -640); },
                      FT_RASTER, {}, MSG_NEGATIVE_SIZE, 0},
        MalformedCase{"undefined_record_longer_than_file",
                      undefined_file, FT_UNDEFINED, Answer{"5000", "100", ""},
                      MSG_NO_COMPLETE_RECORD, 0},
        MalformedCase{"undefined_file_header_past_the_end",
                      undefined_file, FT_UNDEFINED, Answer{"1100", "100", "2000"},
                      MSG_NO_COMPLETE_RECORD, 2000}),
    [](const ::testing::TestParamInfo<MalformedCase> &i) { return std::string(i.param.what); });

}  // namespace
