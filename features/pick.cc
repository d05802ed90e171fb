// Picking the across-track position of a feature, without the toolkit.
#include "features/pick.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

int pick_screen_column(int x, int magnify, int reducer, int base_x)
{
    int scale = magnify * reducer;
    // A zero or negative scale skips the division, leaving x as a plain offset. With x = 17,
    // magnify 4 and reducer 2, 17 / 8 truncates to column base_x + 2.
    return (scale > 0 ? x / scale : x) + base_x;
}

int pick_sample(int c, int pad, int reducer)
{
    // Gives the first of the column's `reducer` samples.
    return (c - pad) * reducer;
}

int pick_data_number(int pixel)
{
    // 63.0 keeps the division fractional: 224 gives 32 / 63.0 x 255 = 129.5, cut to 129.
    return (int)std::trunc((pixel - 192) / 63.0 * 255.0);
}

std::string pick_readout(int sample, int y, int pixel, double metersPerPix, int c)
{
    char text[160];
    std::snprintf(text, sizeof text, "X = %.3d  Y = %.3d DN = %.3d Range = %5.1f", sample, y,
                  pick_data_number(pixel), metersPerPix * std::abs(c - 256));
    return text;
}

std::string removal_question(int pixLocation, int pixVal)
{
    char text[160];
    // pixVal already counts from the ramp's foot, so 192 is not subtracted here as in
    // pick_data_number.
    std::snprintf(text, sizeof text,
                  "Pixel location is: %03d, DN value is: %03d\nOk to filter and replace "
                  "selected pixels?",
                  pixLocation, (int)std::trunc(pixVal / 63.0 * 255.0));
    return text;
}
