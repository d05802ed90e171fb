// The TrueColor side of the display format without a display: the pixel of
// a colour in the layouts servers use, cell rows converted through a
// table, and the exclusive-or value of the rubber band and marker.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "display/pixelformat.h"
#include "enhance/contrast.h"
#include "shell/colours.h"

namespace {

PixelLayout layout(int bits, bool msb, unsigned long r, unsigned long g, unsigned long b)
{
    PixelLayout l;
    l.bitsPerPixel = bits;
    l.msbFirst = msb;
    l.redMask = r;
    l.greenMask = g;
    l.blueMask = b;
    return l;
}

const PixelLayout kRgb888 = layout(32, false, 0xff0000, 0x00ff00, 0x0000ff);
const PixelLayout kBgr888 = layout(32, false, 0x0000ff, 0x00ff00, 0xff0000);
const PixelLayout kRgb565 = layout(16, false, 0xf800, 0x07e0, 0x001f);

// The viewer's colour table at start-up, cells 0..190 left black.
void startup_table(XColor gray[256])
{
    for (int i = 0; i < 256; i++)
        gray[i] = XColor{};
    fill_overlay_and_ramp(gray, 0, 0);
}

TEST(PixelFormat, ColoursKeepTheTopBitsOfEachIntensityInTheirField)
{
    struct Case {
        const char *what;
        PixelLayout l;
        unsigned short r, g, b;
        unsigned long pixel;
    } cases[] = {
        {"black", kRgb888, 0, 0, 0, 0x000000},
        {"white", kRgb888, 65535, 65535, 65535, 0xffffff},
        {"grey cell 193 (4 x 257)", kRgb888, 1028, 1028, 1028, 0x040404},
        {"overlay red 65025 keeps 254", kRgb888, 65025, 0, 0, 0xfe0000},
        {"blue in the low byte of a BGR layout", kBgr888, 0, 0, 0xffff, 0xff0000},
        {"red in the top 5 bits of 565", kRgb565, 0xffff, 0, 0, 0xf800},
        {"green 6 bits of 565: 4 x 257 gives 1", kRgb565, 0, 1028, 0, 0x0020},
        // A 5- or 6-bit field takes its nearest level (levels 30 and 31 of
        // red stand for 247 and 255 of 255), not the intensity's top bits.
        {"grey 248 in 565: nearest levels 30, 61, 30", kRgb565, 248 * 257, 248 * 257,
         248 * 257, 0xf7be},
        {"red of 5 bits: 1279 is nearer level 0", kRgb565, 1279, 0, 0, 0x0000},
        {"red of 5 bits: 1280 is nearer level 1", kRgb565, 1280, 0, 0, 0x0800},
        {"green of 6 bits: 768 is level 1", kRgb565, 0, 768, 0, 0x0020},
        {"green of 6 bits: 767 stays at 0", kRgb565, 0, 767, 0, 0x0000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(truecolor_pixel(c.l, c.r, c.g, c.b), c.pixel) << c.what;
}

TEST(PixelFormat, RowsAreConvertedThroughTheTableInTheLayoutsByteOrder)
{
    unsigned long table[256];
    for (int i = 0; i < 256; i++)
        table[i] = 0x00102030UL + (unsigned long)i;  // every byte tells where it went
    table[255] = 0x00a1b2c3;
    const std::vector<uint8_t> cells = {0, 7, 255};
    struct Case {
        const char *what;
        PixelLayout l;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"32 bits, least significant byte first", kRgb888,
         {0x30, 0x20, 0x10, 0x00, 0x37, 0x20, 0x10, 0x00, 0xc3, 0xb2, 0xa1, 0x00}},
        {"32 bits, most significant byte first", layout(32, true, 0xff0000, 0xff00, 0xff),
         {0x00, 0x10, 0x20, 0x30, 0x00, 0x10, 0x20, 0x37, 0x00, 0xa1, 0xb2, 0xc3}},
        {"24 bits packed", layout(24, false, 0xff0000, 0xff00, 0xff),
         {0x30, 0x20, 0x10, 0x37, 0x20, 0x10, 0xc3, 0xb2, 0xa1}},
        {"16 bits, least significant byte first", kRgb565, {0x30, 0x20, 0x37, 0x20, 0xc3, 0xb2}},
        {"16 bits, most significant byte first", layout(16, true, 0xf800, 0x07e0, 0x1f),
         {0x20, 0x30, 0x20, 0x37, 0xb2, 0xc3}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out(c.bytes.size() + 4, 0xee);
        cells_to_pixels(cells.data(), (int)cells.size(), table, c.l, out.data());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + (long)c.bytes.size()), c.bytes)
            << c.what;
        EXPECT_EQ(out[c.bytes.size()], 0xee) << c.what << ": wrote past the row";
    }
}

// Rows of every length up to a few dozen cells, in every layout, against
// the pixel written out byte by byte.
TEST(PixelFormat, RowsOfAnyLengthMatchThePixelWrittenByteByByte)
{
    unsigned long table[256];
    for (int i = 0; i < 256; i++)
        table[i] = (unsigned long)(i * 0x010305 + 0x112233) & 0xffffffUL;
    std::vector<uint8_t> cells(40);
    for (size_t k = 0; k < cells.size(); k++)
        cells[k] = (uint8_t)(k * 97 + 13);
    for (const PixelLayout &l : {kRgb888, layout(32, true, 0xff0000, 0xff00, 0xff),
                                 layout(24, false, 0xff, 0xff00, 0xff0000), kRgb565,
                                 layout(16, true, 0xf800, 0x07e0, 0x1f)}) {
        const int bytes = l.bitsPerPixel / 8;
        PixelRows rows;
        pixel_rows_prepare(table, l, &rows);
        for (int count = 0; count <= (int)cells.size(); count++) {
            std::vector<uint8_t> out((size_t)(count + 1) * (size_t)bytes, 0xee);
            pixel_rows_convert(rows, cells.data(), count, out.data());
            for (int k = 0; k < count; k++) {
                unsigned long p = table[cells[(size_t)k]];
                for (int b = 0; b < bytes; b++) {
                    int shift = l.msbFirst ? 8 * (bytes - 1 - b) : 8 * b;
                    ASSERT_EQ(out[(size_t)(k * bytes + b)], (uint8_t)(p >> shift))
                        << l.bitsPerPixel << " bits, row of " << count << ", pixel " << k;
                }
            }
            ASSERT_EQ(out[(size_t)(count * bytes)], 0xee) << "wrote past a row of " << count;
        }
    }
}

// Grey cells must stay apart on a 24-bit screen, in both orientations of
// the ramp, or a picture read back could not be told from another. A
// 16-bit screen has fewer greens than the ramp has greys, where two
// neighbours may share a pixel, but the ramp never steps back.
TEST(PixelFormat, TheGreyRampGivesSixtyFourPixelsOnTwentyFourBitsAndRisesOnSixteen)
{
    for (const PixelLayout &l : {kRgb888, kRgb565}) {
        XColor gray[256];
        startup_table(gray);
        for (int flips = 0; flips < 2; flips++) {
            std::set<unsigned long> pixels;
            long previous = flips == 0 ? -1 : 1L << 30;
            for (int cell = 192; cell <= 255; cell++) {
                unsigned long p =
                    truecolor_pixel(l, gray[cell].red, gray[cell].green, gray[cell].blue);
                pixels.insert(p);
                long green = (long)(p & l.greenMask);
                if (flips == 0)
                    EXPECT_GE(green, previous) << l.bitsPerPixel << " bits, cell " << cell;
                else
                    EXPECT_LE(green, previous) << l.bitsPerPixel << " bits, flipped, cell " << cell;
                previous = green;
            }
            if (l.bitsPerPixel == 32)
                EXPECT_EQ(pixels.size(), 64u) << "flipped " << flips;
            else
                EXPECT_GE(pixels.size(), 60u) << "flipped " << flips;
            flip_grey_ramp(gray);
        }
    }
}

// Drawn once, the rubber band must show on every grey and on the red
// cell; drawn twice it must leave the pixel as it was.
TEST(PixelFormat, TheExclusiveOrValueShowsOnEveryGreyAndUndoesItself)
{
    for (const PixelLayout &l : {kRgb888, kBgr888, kRgb565}) {
        unsigned long x = truecolor_xor_value(l);
        EXPECT_EQ(x & ~(l.redMask | l.greenMask | l.blueMask), 0u) << "outside the colour fields";
        XColor gray[256];
        startup_table(gray);
        for (int cell = 191; cell <= 255; cell++) {
            unsigned long p = truecolor_pixel(l, gray[cell].red, gray[cell].green, gray[cell].blue);
            unsigned long once = p ^ x;
            // Every field moves by half its range: far from the colour it had.
            for (unsigned long mask : {l.redMask, l.greenMask, l.blueMask}) {
                unsigned long shift = 0;
                while (((mask >> shift) & 1) == 0)
                    shift++;
                long before = (long)((p & mask) >> shift), after = (long)((once & mask) >> shift);
                long half = (long)((mask >> shift) + 1) / 2;
                EXPECT_EQ(std::labs(after - before), half) << "cell " << cell;
            }
            EXPECT_EQ(once ^ x, p) << "cell " << cell;
        }
    }
    EXPECT_EQ(truecolor_xor_value(kRgb888), 0x808080u);
    EXPECT_EQ(truecolor_xor_value(kRgb565), 0x8410u);
}

}  // namespace
