// Where a pick in the zoom window lies in the file, and the texts the
// picking shows.
#include <gtest/gtest.h>

#include "features/pick.h"

namespace {

TEST(Pick, ZoomColumnToScreenColumnToSample)
{
    struct {
        int x, magnify, reducer, base_x, pad;
        int column, sample;
    } cases[] = {
        // Reducer 2, magnify 2, base_x 100, pad 6: zoom column 40 lies on
        // screen column 110, sample (110 - 6) x 2.
        {40, 2, 2, 100, 6, 110, 208},
        {43, 2, 2, 100, 6, 110, 208},   // the same screen column
        {44, 2, 2, 100, 6, 111, 210},
        {0, 1, 1, 0, 0, 0, 0},
        {5, 1, 1, 0, 0, 5, 5},
        {0, 1, 2, 3, 6, 3, -6},          // the black margin: negative
        {17, 4, 3, 200, 0, 201, 603},
    };
    for (const auto &c : cases) {
        int column = pick_screen_column(c.x, c.magnify, c.reducer, c.base_x);
        EXPECT_EQ(column, c.column) << "x " << c.x;
        EXPECT_EQ(pick_sample(column, c.pad, c.reducer), c.sample) << "x " << c.x;
    }
}

TEST(Pick, DataNumbersOfTheGreyRamp)
{
    EXPECT_EQ(pick_data_number(192), 0);
    EXPECT_EQ(pick_data_number(255), 255);
    EXPECT_EQ(pick_data_number(223), 125);  // 31 / 63 x 255 = 125.48
    EXPECT_EQ(pick_data_number(0), -777);   // black margin, below the ramp
}

TEST(Pick, ReadOutAndQuestionTexts)
{
    // 200 m over 1024 samples, reducer 2: 0.390625 m a screen column.
    double metersPerPix = 200.0 / 1024 * 2;
    EXPECT_EQ(pick_readout(208, 12, 255, metersPerPix, 110),
              "X = 208  Y = 012 DN = 255 Range =  57.0");
    EXPECT_EQ(pick_readout(500, 3, 192, metersPerPix, 256), "X = 500  Y = 003 DN = 000 Range =   0.0");
    EXPECT_EQ(pick_readout(7, 1234, 223, 1.0, 300), "X = 007  Y = 1234 DN = 125 Range =  44.0");
    EXPECT_EQ(removal_question(208, 63),
              "Pixel location is: 208, DN value is: 255\nOk to filter and replace selected pixels?");
    EXPECT_EQ(removal_question(5, 31),
              "Pixel location is: 005, DN value is: 125\nOk to filter and replace selected pixels?");
}

}  // namespace
