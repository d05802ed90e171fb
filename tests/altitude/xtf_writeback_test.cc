// Altitude correction and write-back on an XTF survey: the corrected
// pings' SensorPrimaryAltitude, and nothing else, reaches the file,
// through the undo journal, so that the edit can be undone and a
// write-back cut short rolled back. The file is compared byte for byte
// with the original in which only the four bytes at byte 196 of each
// corrected ping's packet are replaced; the packets' places come from the
// writer's own plan of the file, not from the reader.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "altitude/correction.h"
#include "altitude/written_bytes.h"
#include "harness/temp_dir.h"
#include "sonarfile/xtf.h"
#include "tools/mkfile/sonarwriter.h"
#include "undo/journal.h"

namespace {

// A small XTF survey with navigation, attitude and note packets between
// its pings and padding after their channels, and the screen a reader
// would hold of it: every ping's altitude and the offset of its field.
struct XtfSurvey {
    TempDir dir;
    std::string path = dir.file("line.xtf");
    SonarFileOptions o;
    std::string original;
    std::vector<XtfPing> pings;
    std::vector<float> alts;
    std::vector<long long> fields;
    std::vector<long long> packetAt;  // file offset of ping n's packet, by the writer's plan

    XtfSurvey()
    {
        o.fileType = FT_XTF;
        o.pings = 40;
        o.samples = 512;
        o.bitsPerPixel = 16;
        o.xtfAttitudeRate = 25.0;
        o.xtfNoteEvery = 0.5;
        o.xtfPadding = 6;
        std::string error;
        if (write_xtf(path.c_str(), o, &error) != 0)
            ADD_FAILURE() << error;
        original = file_bytes(path);
        for (const XtfPlannedPacket &p : sonar_xtf_packets(o))
            if (p.headerType == XTF_HEADER_SONAR && p.ping >= 0)
                packetAt.push_back(p.offset);

        int fd = open(path.c_str(), O_RDONLY);
        XtfBytes bytes = xtf_bytes_of_file(fd);
        XtfFileHeader h;
        XtfProblem problem;
        if (xtf_read_header(&bytes, &h, &problem) != XTF_OK)
            ADD_FAILURE() << xtf_message(problem);
        XtfIndex index;
        xtf_index_start(&index, bytes, h, xtf_side_scan_pairs(h).at(0));
        xtf_index_pings(&index, 0, o.pings, &pings, nullptr, nullptr);
        close(fd);
        for (const XtfPing &p : pings) {
            alts.push_back(p.altitude);
            fields.push_back(p.altitudeOffset);
        }
    }

    // Corrections traced on the screen (one row a ping, the track at zoom
    // column 100, 2 pixels a metre): a stroke from row `from` at 2 * first
    // metres down to row `to` at 2 * last metres, through the rows between.
    PendingAltitudes trace(int from, float first, int to, float last)
    {
        AltTracing t;
        EXPECT_TRUE(tracing_begin_alts(&t, 0, (int)alts.size() - 1, 1, 1, 100, 2.0f,
                                       alts.data(), (int)alts.size()));
        // Port of the track at the start, starboard at the end: the
        // distance is what counts, on either side.
        tracing_press(&t, (unsigned)(100 + 2 * first), (unsigned)from);
        TraceSegment seg;
        EXPECT_TRUE(tracing_motion(&t, (unsigned)(100 - 2 * last), (unsigned)to, &seg));
        EXPECT_TRUE(tracing_release(&t, (unsigned)(100 - 2 * last), (unsigned)to, &seg));
        PendingAltitudes p;
        EXPECT_EQ(tracing_commit_alts(&t, alts.data(), fields.data(), (int)alts.size(), 0, &p),
                  to - from + 1);
        tracing_end(&t);
        return p;
    }

    // The original with ping n's altitude field holding `alt`, for each.
    std::string with(const std::vector<std::pair<int, float>> &changes) const
    {
        std::string want = original;
        for (const auto &c : changes)
            want.replace((size_t)(packetAt.at((size_t)c.first) + XTF_OFF_ALTITUDE), 4,
                         le_bytes(c.second));
        return want;
    }
};

class XtfWriteBack : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A state folder of the test's own, never the user's.
        setenv("XDG_STATE_HOME", state.file("state").c_str(), 1);
        journal_range_hook = nullptr;
    }
    void TearDown() override
    {
        journal_range_hook = nullptr;
        unsetenv("XDG_STATE_HOME");
    }
    TempDir state;
};

TEST_F(XtfWriteBack, TheReaderFindsEveryPingAndItsAltitudeField)
{
    XtfSurvey s;
    ASSERT_EQ(s.pings.size(), 40u);
    ASSERT_EQ(s.packetAt.size(), 40u);
    for (size_t n = 0; n < s.pings.size(); n++) {
        EXPECT_EQ(s.fields[n], s.packetAt[n] + XTF_OFF_ALTITUDE) << "ping " << n;
        float stored;
        std::memcpy(&stored, s.original.data() + s.fields[n], 4);
        EXPECT_EQ(s.alts[n], stored) << "ping " << n;
    }
}

TEST_F(XtfWriteBack, OnlyTheCorrectedAltitudesChangeAndUndoPutsThemBack)
{
    XtfSurvey s;
    // Rows 5 to 9 from 10 m to 14 m: 11, 12 and 13 m between.
    PendingAltitudes p = s.trace(5, 10.0f, 9, 14.0f);
    ASSERT_EQ(p.alt.size(), 5u);
    EXPECT_EQ(s.alts[7], 12.0f) << "the screen shows the corrected altitudes";
    int fd = open(s.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    AltWriteResult r = write_pending_altitudes(fd, &p, s.path.c_str());
    close(fd);
    EXPECT_EQ(r.status, ALTW_OK) << write_result_text(r);
    EXPECT_EQ(r.written, 5);
    EXPECT_TRUE(p.alt.empty());

    std::string want =
        s.with({{5, 10.0f}, {6, 11.0f}, {7, 12.0f}, {8, 13.0f}, {9, 14.0f}});
    std::string got = file_bytes(s.path);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); k++)
        ASSERT_EQ(got[k], want[k]) << "byte " << k;

    JournalSummary j = read_journal(s.path);
    ASSERT_EQ(j.edits.size(), 1u);
    EXPECT_EQ(j.edits[0].kind, EditKind::AltitudeWriteBack);
    EXPECT_TRUE(undo_available(j));
    fd = open(s.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    UndoResult u = undo_last_edit(s.path, fd);
    close(fd);
    EXPECT_EQ(u.status, UndoStatus::Done) << undo_result_text(u, false);
    EXPECT_TRUE(file_bytes(s.path) == s.original) << "undo did not restore the survey";
}

TEST_F(XtfWriteBack, AWriteBackCutShortIsRolledBack)
{
    XtfSurvey s;
    PendingAltitudes p = s.trace(20, 5.0f, 23, 8.0f);
    ASSERT_EQ(p.alt.size(), 4u);
    // The power goes after the second field is written.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        journal_range_hook = [](long long range) {
            if (range == 1)
                raise(SIGKILL);
        };
        int fd = open(s.path.c_str(), O_RDWR);
        write_pending_altitudes(fd, &p, s.path.c_str());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the write-back was not cut short";
    EXPECT_TRUE(file_bytes(s.path) == s.with({{20, 5.0f}, {21, 6.0f}}))
        << "the first two fields, and only they, were to be written";

    JournalSummary j = read_journal(s.path);
    ASSERT_NE(interrupted_edit(j), nullptr);
    int fd = open(s.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    UndoResult r = roll_back_interrupted(s.path, fd);
    close(fd);
    EXPECT_EQ(r.status, UndoStatus::Done) << undo_result_text(r, true);
    EXPECT_TRUE(file_bytes(s.path) == s.original);
}

TEST_F(XtfWriteBack, ReadOnlyFileIsRefusedAndDiscardingPutsTheScreenBack)
{
    XtfSurvey s;
    const float before = s.alts[12];
    PendingAltitudes p = s.trace(11, 3.0f, 13, 3.0f);
    int fd = open(s.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    AltWriteResult r = write_pending_altitudes(fd, &p, s.path.c_str());
    close(fd);
    EXPECT_EQ(r.status, ALTW_READ_ONLY);
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(p.alt.size(), 3u) << "the corrections are kept to be written again";
    EXPECT_NE(write_result_text(r).find("reading only"), std::string::npos);
    EXPECT_TRUE(file_bytes(s.path) == s.original);
    EXPECT_EQ(read_journal(s.path).edits.size(), 0u) << "a refused write-back journals nothing";

    EXPECT_EQ(s.alts[12], 3.0f);
    discard_pending_alts(&p, s.alts.data(), (int)s.alts.size(), 0);
    EXPECT_TRUE(p.alt.empty());
    EXPECT_EQ(s.alts[12], before);
}

}  // namespace
