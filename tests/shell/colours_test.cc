// Colour cells of the private colormap, worked out without a display.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "shell/colours.h"
#include "shell/quorvin.h"

namespace {

TEST(Colours, GreyRampAndOverlayCells)
{
    struct {
        int cell;
        unsigned short level;
    } const cases[] = {
        {192, 0}, {193, 1028}, {200, 32 * 257}, {254, 248 * 257}, {255, 65535},
    };
    for (const auto &c : cases)
        EXPECT_EQ(grey_intensity(c.cell), c.level) << c.cell;

    XColor gray[256] = {};
    fill_overlay_and_ramp(gray, 0, 0);
    EXPECT_EQ(gray[191].red, 65025);
    EXPECT_EQ(gray[191].green, 0);
    EXPECT_EQ(gray[191].blue, 0);
    EXPECT_EQ(gray[191].pixel, 191u);
    for (int j = 192; j < 256; j++) {
        EXPECT_EQ(gray[j].pixel, (unsigned long)j);
        EXPECT_EQ(gray[j].red, gray[j].blue);
        EXPECT_EQ(gray[j].green, grey_intensity(j));
        EXPECT_EQ(gray[j].flags, DoRed | DoGreen | DoBlue);
    }
    // The ramp only ever brightens.
    for (int j = 193; j < 256; j++)
        EXPECT_GT(gray[j].red, gray[j - 1].red) << j;
    // The markers' green just below, apart from the red and every grey.
    EXPECT_EQ(gray[190].red, 0);
    EXPECT_EQ(gray[190].green, 65535);
    EXPECT_EQ(gray[190].blue, 0);
    EXPECT_EQ(gray[190].pixel, 190u);
    // Cells below it are left alone.
    EXPECT_EQ(gray[189].green, 0);
    EXPECT_EQ(gray[189].pixel, 0u);
}

TEST(Colours, RampPixelsFollowShiftAndBase)
{
    XColor gray[256] = {};
    fill_overlay_and_ramp(gray, 1, 1);
    EXPECT_EQ(gray[192].pixel, (192ul << 1) | 1);
    EXPECT_EQ(gray[255].pixel, (255ul << 1) | 1);
}

TEST(Colours, ByteOrderNoticeNamesTheOrderOfTheStoredBytes)
{
    struct {
        unsigned char stored[4];
        const char *notice;
    } const cases[] = {
        {{4, 3, 2, 1}, "machine byte order is INTEL\n"},
        {{1, 2, 3, 4}, "machine byte order is MOTOROLA\n"},
        {{2, 1, 4, 3}, "machine byte order is UNDEFINED\n"},  // PDP-11 word order
        {{4, 3, 2, 0}, "machine byte order is UNDEFINED\n"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(byte_order_notice_of(c.stored), c.notice) << (int)c.stored[0];
    // The host's own notice is one of the two real orders' (the test host
    // may be of either).
    const uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    EXPECT_STREQ(byte_order_notice(), first == 1 ? "machine byte order is INTEL\n"
                                                : "machine byte order is MOTOROLA\n");
}

}  // namespace
