// Checking typed entries of the input dialogs.
#include "sonarfile/entries.h"

#include "shell/wholeNumber.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Turns text typed by the user into numbers, or into a message when it cannot be used. Whole
// numbers all pass through read_whole_number, with a range chosen by each check; the longitude
// goes through strtod and filters of its own. The checks parse into local variables and write to
// *out as their last step, so a refused entry never leaves a half-changed result.
bool blank(char c) { return c == ' ' || c == '\t'; }

// True when nothing but blanks follows `p`.
bool only_blanks(const char *p)
{
    // The terminating zero is not a blank, so the loop cannot run past the end of the text.
    while (blank(*p))
        p++;
    return *p == '\0';
}

bool empty_text(const char *text)
{
    // The null test comes first because only_blanks reads through its pointer.
    return text == nullptr || only_blanks(text);
}

// `what` quoted for a message, cut short when long.
std::string quoted(const char *text)
{
    // A std::string must not be built from a null pointer, so null is quoted as empty text.
    std::string t = text ? text : "";
    // Text of 24 characters is shown whole; 25 become the first 24 and three dots.
    if (t.size() > 24)
        t = t.substr(0, 24) + "...";
    return "\"" + t + "\"";
}

}  // namespace

bool read_whole_number(const char *text, long long lo, long long hi, long long *value)
{
    long long v = 0;
    // The range is tested on the wide value, before any caller narrows it: 2147483648 is refused
    // against INT_MAX instead of wrapping to a negative int.
    if (parse_whole_number(text, &v) != WholeNumber::Number || v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

std::string check_scan_sizes(const char *scan, const char *header, const char *fileHeader,
                             ScanSizes *out)
{
    long long record = 0, head = 0, file = 0;
    if (!read_whole_number(scan, 1, INT_MAX, &record))
        return "The scan width " + quoted(scan) +
               " is not usable:\ntype the bytes of one ping record, header included,\n"
               "a whole number above 0.";
    // Blank text skips the parse and leaves head at its initial 0.
    if (!empty_text(header) && !read_whole_number(header, 0, INT_MAX, &head))
        return "The scan header size " + quoted(header) +
               " is not usable:\ntype the bytes of each record's header,\n"
               "a whole number, 0 for none.";
    // With a record of 256 bytes a header of 256 is refused, while 255 passes and leaves one byte
    // of samples.
    if (head >= record)
        return "The scan header size (" + std::to_string(head) +
               ") must be smaller than the scan width (" + std::to_string(record) +
               "),\nso that each record holds samples.";
    if (!empty_text(fileHeader) && !read_whole_number(fileHeader, 0, INT_MAX, &file))
        return "The file header size " + quoted(fileHeader) +
               " is not usable:\ntype the bytes before the first record,\n"
               "a whole number, 0 for none.";
    // Each value was limited to INT_MAX above, so the casts lose nothing.
    out->scansize = (int)record;
    out->headsize = (int)head;
    out->fileHeaderSize = (int)file;
    return "";
}

std::string check_swath(const char *text, int *out)
{
    long long v = 0;
    if (!read_whole_number(text, 1, INT_MAX, &v))
        return "The swath width " + quoted(text) +
               " is not usable:\ntype the width in metres that a ping covers,\n"
               "a whole number above 0.";
    *out = (int)v;
    return "";
}

std::string check_ping(const char *text, int *out)
{
    long long v = 0;
    if (!read_whole_number(text, 0, INT_MAX, &v))
        return "The ping number " + quoted(text) +
               " is not usable:\ntype a whole number from 0 (the first ping of the file)\n"
               "to 2147483647. The file stays where it was.";
    *out = (int)v;
    return "";
}

std::string check_longitude(const char *text, double *out)
{
    const char *p = text ? text : "";
    // Blanks are skipped here so that the test of the first character looks at the number itself.
    while (blank(*p))
        p++;
    char *end = nullptr;
    double v = std::strtod(p, &end);
    // strtod also reads "nan", "inf" and hexadecimal numbers; a longitude
    // is written in decimal digits.
    bool decimal = *p != '\0' && (std::isdigit((unsigned char)*p) ||
                                  ((*p == '-' || *p == '+' || *p == '.') &&
                                   (std::isdigit((unsigned char)p[1]) || p[1] == '.')));
    // "0x10" begins with a digit and strtod reads it as 16, so the characters it consumed are
    // searched for an x.
    bool hex = false;
    for (const char *q = p; q < end; q++)
        hex = hex || *q == 'x' || *q == 'X';
    // end == p catches a sign or point with no digits, such as "-."; only_blanks refuses "12W" for
    // its tail; isfinite refuses "1e999", which overflows to infinity. Both limits, -180 and 180,
    // are accepted.
    if (!decimal || hex || end == p || !only_blanks(end) || !std::isfinite(v) || v < -180.0 ||
        v > 180.0)
        return "The central longitude " + quoted(text) +
               " is not usable:\ntype a longitude of the survey area in degrees,\n"
               "from -180 to 180, east positive (for example -122.4).";
    *out = v;
    return "";
}
