// Feature removal through the real toolkit: what is refused before the
// parameter dialog opens.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "display/display.h"
#include "features/filter.h"
#include "files/files.h"
#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "shell/shell.h"
#include "sonarfile/fixtures.h"
#include "tools/mkfile/sonarwriter.h"

using namespace harness;

namespace {

// Writes a survey, opens it as `typeButton` and reads its first screen.
std::string open_and_read(const TempDir &dir, const SonarFileOptions &o, const char *typeButton)
{
    std::string path = dir.file("survey");
    std::string err;
    EXPECT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    draw &d = viewer();
    EXPECT_TRUE(open_sonar_file(&d, path.c_str()));
    d.bitsPerPixel = 0;
    press(typeButton);
    press("readSonarButton");
    pump();
    return path;
}

// Presses Feature Remove and returns the texts of the message boxes that
// came up (each acknowledged); no parameter dialog may come up.
std::vector<std::string> messages_of_feature_remove()
{
    Responder r;
    r.acknowledge_messages();
    bool dialog = false;
    r.on("FeatureRemoveDialog", [&](Widget w) {
        dialog = true;
        press_in(w, "CancelButton");
    });
    press("FeatureRemoveButton");
    pump();
    EXPECT_FALSE(dialog) << "the parameter dialog came up";
    std::vector<std::string> texts;
    for (const SeenDialog &s : r.seen())
        texts.push_back(s.text);
    return texts;
}

TEST(FeatureRemoveGui, RefusedBeforeAnyDialog)
{
    TempDir dir;
    SonarFileOptions eight;
    eight.pings = 600;
    eight.samples = 512;
    SonarFileOptions sixteen;
    sixteen.fileType = FT_QMIPS;
    sixteen.bitsPerPixel = 16;
    sixteen.pings = 600;
    sixteen.samples = 512;

    // No file open.
    fp1 = -1;
    EXPECT_EQ(messages_of_feature_remove(),
              std::vector<std::string>{"A file has not been selected.\nPlease select a file."});

    // An 8-bit file, but no zoom image to pick in.
    std::string path = open_and_read(dir, eight, "VornButton");
    std::vector<unsigned char> before = read_all(path);
    EXPECT_EQ(messages_of_feature_remove(),
              std::vector<std::string>{"Please select zoom area on main window."});

    // The same file open read-only (as File, Retrieve opens a file it may
    // not write): refused at once, where the run would otherwise go
    // through the whole file changing nothing.
    int writable = fp1;
    fp1 = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fp1, 0);
    EXPECT_EQ(messages_of_feature_remove(), std::vector<std::string>{FILTER_MSG_READ_ONLY});
    close(fp1);
    fp1 = writable;
    EXPECT_TRUE(read_all(path) == before);

    // 16-bit samples.
    TempDir other;
    std::string qmips = open_and_read(other, sixteen, "QmipsButton");
    ASSERT_EQ(viewer().bitsPerPixel, 16);
    before = read_all(qmips);
    EXPECT_EQ(messages_of_feature_remove(), std::vector<std::string>{FILTER_MSG_16_BIT});
    EXPECT_TRUE(read_all(qmips) == before);
}

}  // namespace
