// An XTF contact's picture read back with libpng against the slow reading
// of the file's bytes (tests/display/xtf_reference): each side of a ping
// where it lies, bipolar samples by their magnitude, each screen half with
// its own shift, black past the edges.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include <png.h>

#include "contacts/contact.h"
#include "display/grey.h"
#include "display/xtf_reference.h"
#include "harness/temp_dir.h"
#include "sonarfile/xtfSurvey.h"
#include "tools/mkfile/sonarwriter.h"

namespace {

// Exports three contacts through export_contacts, then recomputes every pixel of each 128 by 128
// picture from the file's raw bytes, so the expected values do not come from the export's own
// reading.
TEST(XtfContactPicture, IsTheSamplesOfBothSidesAsShown)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.samples = 600;
    o.pings = 90;
    o.bitsPerPixel = 16;
    o.xtfBipolar = true;
    o.seed = 9;
    const std::string path = dir.file("line.xtf");
    std::string error;
    ASSERT_EQ(write_sonar_file(path.c_str(), o, &error), 0) << error;
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const std::vector<XtfRefPing> pings = xtf_ref_pings(file, 0, 1);
    ASSERT_EQ(pings.size(), 90u);

    int fd = open(path.c_str(), O_RDONLY);
    SurveyProbe probe = probe_xtf_survey(fd, XtfPair{});
    ASSERT_EQ(probe.status, PROBE_OK) << probe.message;
    GreySettings grey;
    // Unequal shifts, so a picture that swapped the two sides' shifts would not match.
    grey.portBitShift = 2;
    grey.stbdBitShift = 5;
    std::vector<Contact> list(3);
    // Ping and sample of each contact, picked so the pictures cross different edges: the first
    // spans the track and starts before ping 0, the second runs past the port edge and both ends
    // of the file, the third past the last ping and the starboard edge.
    const long long at[3][2] = {{10, 280}, {45, 20}, {85, 590}};
    for (int i = 0; i < 3; i++) {
        list[i].name = "X" + std::to_string(i);
        list[i].ping = at[i][0];
        list[i].sample = at[i][1];
    }
    ASSERT_TRUE(export_contacts(dir.file("x.csv"), list, fd, probe.layout, grey, &error)) << error;
    close(fd);

    for (const Contact &c : list) {
        SCOPED_TRACE(c.name);
        png_image image;
        std::memset(&image, 0, sizeof image);
        // libpng's simplified reader needs the version set and the rest zeroed before the first
        // call.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(
            &image, dir.file(("x_pictures/" + c.name + ".png").c_str()).c_str()));
        ASSERT_EQ(image.format, (png_uint_32)PNG_FORMAT_GRAY);
        ASSERT_EQ(image.width, 128u);
        ASSERT_EQ(image.height, 128u);
        std::vector<unsigned char> got(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, got.data(), 0, nullptr));
        int wrong = 0;
        for (int row = 0; row < 128; row++)
            for (int col = 0; col < 128; col++) {
                // The contact sits at row 64, column 64. For ping 10, sample 280, rows 0 to 53
                // fall before the file and starboard begins at column 84.
                long long p = c.ping - 64 + row, s = c.sample - 64 + col;
                int want = 0;
                if (p >= 0 && p < (long long)pings.size() && s >= 0 && s < 600) {
                    // Port (shown left, 300 samples) then starboard.
                    const XtfRefSide &side = pings[p].side[s < 300 ? 0 : 1];
                    unsigned v = xtf_ref_value(file, side, s < 300 ? s : s - 300);
                    v >>= s < 300 ? grey.portBitShift : grey.stbdBitShift;
                    // Clamped after the shift, then cut to 64 grey levels: 128 gives cell 223 and
                    // a wanted pixel of 124. The top cell becomes 255, not 252, so full scale is
                    // pure white.
                    int cell = 192 + (int)((v > 255 ? 255 : v) * 63 / 255);
                    want = cell == 255 ? 255 : 4 * (cell - 192);
                }
                // Counts every mismatch but prints only the first four of each picture.
                if (got[(size_t)row * 128 + col] != want && ++wrong <= 4)
                    ADD_FAILURE() << "row " << row << " col " << col << ": "
                                  << (int)got[(size_t)row * 128 + col] << " for " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
