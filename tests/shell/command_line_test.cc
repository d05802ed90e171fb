// The program's own command line: what is read from it, what is refused,
// and what applying it does to the viewer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Xm/MessageB.h>

#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "shell/commandLine.h"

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
        {{"-type", "xtf", "s.x"}, 0, "s.x", "Unknown file type \"xtf\""},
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

}  // namespace
