// Checks of the values the user gives the feature filter, and the words
// for what is wrong with them, without the toolkit.
#include "features/filterChecks.h"

#include <cctype>
#include <climits>

#include "shell/wholeNumber.h"

const char *filter_size_problem(const SurveyLayout &g, int width, int height, int pixReplace)
{
    if (g.bitsPerPixel == 16)
        return FILTER_MSG_16_BIT;
    if (g.bitsPerPixel != 8)
        return "Feature removal works on 8-bit samples only: read a screen of the file first.";
    // The filter finds ping n's samples by arithmetic on the record size.
    if (!g.fixed_records())
        return "Feature removal works on files of fixed-size records only.";
    if (g.scansize <= 0 || g.datasize <= 0 || g.headsize < 0 || g.fileHeaderSize < 0 ||
        (long long)g.headsize + g.datasize > g.scansize)
        return "The file's record sizes do not leave room for its samples: nothing can be "
               "filtered.";
    if (width < 2)
        return "The filter width must be at least 2 samples.";
    if (height < 1)
        return "The filter height must be at least 1 ping.";
    if (pixReplace < 1)
        return "The number of pixels to replace must be at least 1.";
    if (width > g.datasize)
        return "The filter width is wider than a ping's samples.";
    if (pixReplace > g.datasize)
        return "The number of pixels to replace is larger than a ping's samples.";
    if ((long long)width * height > FILTER_MAX_WINDOW)
        return "The filter window is too large: width times height must not exceed 16777216.";
    return nullptr;
}

const char *filter_problem(const SurveyLayout &g, const FilterParams &p)
{
    if (const char *problem = filter_size_problem(g, p.width, p.height, p.pixReplace))
        return problem;
    if (p.pixelLocation < 0 || p.pixelLocation >= g.datasize)
        return "The picked position is outside the sonar data: pick a column inside the "
               "data band.";
    // Window columns f to f + W - 1 and the run s to s + R - 1 must both lie
    // within samples 0 to datasize - 1, or the filter would read or write
    // the per-ping header or the next record.
    long long f = (long long)p.pixelLocation - (p.pixReplace - 1) / 2;
    long long s = (long long)p.pixelLocation - p.pixReplace / 2;
    if (s < 0 || s + p.pixReplace > g.datasize)
        return "The pixels to replace reach past the edge of the sonar data: pick further "
               "in or replace fewer pixels.";
    if (f < 0 || f + p.width > g.datasize)
        return "The filter window reaches past the edge of the sonar data: pick further in "
               "or make the window narrower.";
    return nullptr;
}

bool parse_filter_number(const char *text, int *value)
{
    if (text == nullptr)
        return false;
    // The filter's fields have always let any white space stand before
    // the number, not only blanks.
    while (std::isspace((unsigned char)*text))
        text++;
    long long v = 0;
    switch (parse_whole_number(text, &v)) {
    case WholeNumber::Number:
    case WholeNumber::TooLarge:
        // A whole number beyond int is held at its end of the range, so
        // that the size limits say what is wrong with it ("wider than a
        // ping's samples") rather than calling it no number.
        *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
        return true;
    default:
        return false;
    }
}
