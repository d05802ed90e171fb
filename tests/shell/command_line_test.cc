// The program's own command line: what is read from it, what is refused,
// and what applying it does to the viewer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Xm/MessageB.h>
#include <Xm/Scale.h>
#include <X11/Shell.h>

#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "shell/commandLine.h"
#include "tools/mkfile/sonarwriter.h"

using namespace harness;

namespace {

struct ParseCase {
    std::vector<std::string> args; // after the program name
    int fileType;
    const char *file;
    const char *problem; // part of the message; nullptr = none
};

TEST(CommandLine, ReadsAnOptionalTypeAndFileAndNamesWhatIsWrong)
{
    const ParseCase cases[] = {
        {{}, 0, "", nullptr},
        {{"survey.talven"}, 0, "survey.talven", nullptr},
        {{"-type", "talven", "s.tlv"}, FT_TALVEN, "s.tlv", nullptr},
        {{"s.q", "-type", "QMIPS"}, FT_QMIPS, "s.q", nullptr},
        {{"-type", "raster"}, FT_RASTER, "", nullptr},
        {{"-type", "undefined", "--", "-odd-name"}, FT_UNDEFINED, "-odd-name", nullptr},
        {{"-type"}, 0, "", "-type needs a file type"},
        {{"-type", "XTF", "s.x"}, FT_XTF, "s.x", nullptr},
        {{"-type", "xtf2", "s.x"}, 0, "s.x", "Unknown file type \"xtf2\": use talven, qmips, raster, xtf"},
        {{"-verbose", "s.tlv"}, 0, "s.tlv", "Unknown option \"-verbose\""},
        {{"a.tlv", "b.tlv"}, 0, "a.tlv", "one too many"},
    };
    for (const ParseCase &c : cases) {
        std::vector<char *> argv = {const_cast<char *>("quorvin")};
        std::string trace;
        for (const std::string &a : c.args) {
            argv.push_back(const_cast<char *>(a.c_str()));
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        CommandLine cmd;
        std::string problem = parse_command_line((int)argv.size(), argv.data(), &cmd);
        EXPECT_EQ(cmd.fileType, c.fileType);
        EXPECT_EQ(cmd.file, c.file);
        if (c.problem == nullptr)
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

TEST(CommandLine, AFileThatCannotBeOpenedGetsTheDialogsMessage)
{
    draw &d = viewer();
    TempDir dir;
    std::string path = dir.file("absent.tlv");
    CommandLine cmd;
    cmd.fileType = FT_TALVEN;
    cmd.file = path;
    Responder r;
    r.acknowledge_messages();
    apply_command_line(&d, cmd);
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_NE(r.seen()[0].text.find(path), std::string::npos) << r.seen()[0].text;
    EXPECT_NE(r.seen()[0].text.find("No such file or directory"), std::string::npos);
    EXPECT_EQ(r.seen()[0].dialogType, XmDIALOG_ERROR);
    EXPECT_EQ(fp1, -1);
    EXPECT_EQ(image, nullptr) << "no screen is read";
    // The type is chosen all the same, as from its menu entry.
    EXPECT_EQ(d.fileType, FT_TALVEN);
    EXPECT_TRUE(is_sensitive("TelemetryButton"));
}

// A file named without a type is opened as XTF, its first screen read,
// when its first byte is 123 and its first packet has the packet mark.
TEST(CommandLine, AnXtfFileNamedWithoutATypeIsKnownByItsHeader)
{
    draw &d = viewer();
    TempDir dir;
    std::string path = dir.file("line.xtf");
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.samples = 1000;
    o.pings = 1100;
    o.bitsPerPixel = 16;
    ASSERT_EQ(write_xtf(path.c_str(), o), 0);
    CommandLine cmd;
    cmd.file = path;
    Responder r;
    apply_command_line(&d, cmd);
    EXPECT_TRUE(r.seen().empty()) << r.seen()[0].text;
    EXPECT_EQ(d.fileType, FT_XTF);
    ASSERT_NE(image, nullptr) << "the first screen is read";
    EXPECT_EQ(xtf_screen_pings().size(), 512u) << "one ping a row, 2 pings apart";
    EXPECT_EQ(xtf_screen_pings()[1].offset, survey_layout.ping_at(2));
    char *title = nullptr;
    XtVaGetValues(d.shell, XtNtitle, &title, NULL);
    EXPECT_NE(std::string(title).find(": XTF"), std::string::npos) << title;
    // 12-bit echoes: the first Read chose shifts, and the scales say so.
    int port = -1, stbd = -1;
    XmScaleGetValue(require("PortBitShiftScale"), &port);
    XmScaleGetValue(require("StbdBitShiftScale"), &stbd);
    EXPECT_GT(d.portBitShift, 0);
    EXPECT_EQ(port, d.portBitShift);
    EXPECT_EQ(stbd, d.stbdBitShift);
    EXPECT_TRUE(is_sensitive("BitShiftButton"));
}

// The same bytes without the packet mark where the first packet should
// start: not taken for XTF; the file waits, open, for a type.
TEST(CommandLine, AFirstByteOf123AloneDoesNotMakeAnXtfFile)
{
    draw &d = viewer();
    TempDir dir;
    std::string path = dir.file("line.dat");
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = 10;
    ASSERT_EQ(write_xtf(path.c_str(), o), 0);
    FILE *f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 1024, SEEK_SET);
    std::fputc(0, f);
    std::fclose(f);
    CommandLine cmd;
    cmd.file = path;
    Responder r;
    apply_command_line(&d, cmd);
    EXPECT_EQ(d.fileType, FT_NONE);
    EXPECT_EQ(image, nullptr);
    EXPECT_NE(fp1, -1) << "the file is open";
}

}  // namespace
