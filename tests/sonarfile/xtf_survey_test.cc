// The XTF survey's ping index after the program writes into the file: what
// it kept of the file (the bytes of the reading window and the records of
// the pings around the last one asked for) is forgotten, the kept ping
// offsets are not.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "harness/temp_dir.h"
#include "sonarfile/xtfSurvey.h"
#include "tools/mkfile/sonarwriter.h"

namespace {

TEST(XtfSurveyIndex, ForgettingWhatWasReadShowsBytesWrittenSince)
{
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = 300;  // two blocks of kept records, the second one partly
    o.samples = 256;
    TempDir dir;
    const std::string path = dir.file("line.xtf");
    ASSERT_EQ(write_xtf(path.c_str(), o), 0);
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    SurveyProbe probe = probe_xtf_survey(fd, XtfPair{});
    ASSERT_EQ(probe.status, PROBE_OK) << probe.message;
    const XtfPingIndex *index = xtf_index_of(probe.layout);
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->pings(), o.pings);

    // Ping 270's altitude and first port sample, as read now; then new
    // values written in place, as the altitude write-back and an undo do.
    const XtfPing *p = index->ping(270);
    ASSERT_NE(p, nullptr);
    const XtfPing before = *p;
    ASSERT_EQ(before.altitude, sonar_xtf_ping(o, 270).altitude);
    const unsigned char *sample = xtf_fetch(&index->bytes(), before.port.samplesOffset, 1);
    ASSERT_NE(sample, nullptr);
    const unsigned char newSample = (unsigned char)(*sample ^ 0x5A);
    const float newAlt = before.altitude + 7.25f;
    unsigned char field[4];
    std::memcpy(field, &newAlt, 4);  // little-endian, as the file
    ASSERT_EQ(pwrite(fd, field, 4, before.altitudeOffset), 4);
    ASSERT_EQ(pwrite(fd, &newSample, 1, before.port.samplesOffset), 1);
    // What was read before the write is still what the index answers.
    ASSERT_EQ(index->ping(270)->altitude, before.altitude);

    index->forget_read();
    const XtfPing *after = index->ping(270);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->altitude, newAlt);
    EXPECT_EQ(after->offset, before.offset);
    sample = xtf_fetch(&index->bytes(), before.port.samplesOffset, 1);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(*sample, newSample);
    // The walk is not done again: the pings found and every ping's place
    // stay as they were.
    EXPECT_EQ(index->known(), o.pings);
    for (int n : {0, 1, 255, 256, 299})
        EXPECT_EQ(index->header_at(n), sonar_xtf_ping(o, n).offset) << "ping " << n;

    // The same through the layout, as the viewer calls it after a write;
    // a layout of another kind has nothing to forget.
    std::memcpy(field, &before.altitude, 4);
    ASSERT_EQ(pwrite(fd, field, 4, before.altitudeOffset), 4);
    xtf_survey_written(probe.layout);
    EXPECT_EQ(index->ping(270)->altitude, before.altitude);
    xtf_survey_written(SurveyLayout{});
    close(fd);
}

}  // namespace
