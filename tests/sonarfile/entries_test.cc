// Typed entries of the input dialogs: which texts are usable numbers, and
// what each check says about the rest.
#include <gtest/gtest.h>

#include <climits>

#include "sonarfile/entries.h"

namespace {

// Feeds typed texts to the entry checks and compares both the verdict and the output variable. The
// readers return a bool or a message, where an empty message means accepted. Outputs start at
// values no accepted case yields, so a refusal that wrote to them would show.
TEST(TypedEntries, WholeNumbersAreDigitsWithAnOptionalSignAndBlanksAround)
{
    // The limits refuse rather than clamp: INT_MAX itself passes, and 2147483648, one above it,
    // leaves v at -99.
    struct {
        const char *text;
        bool ok;
        long long value;
    } const cases[] = {
        {"42", true, 42},       {"  42\t", true, 42},  {"-7", true, -7},   {"+13", true, 13},
        {"007", true, 7},       {nullptr, false, 0},   {"", false, 0},     {"   ", false, 0},
        {"abc", false, 0},      {"12abc", false, 0},   {"1 2", false, 0},  {"- 5", false, 0},
        {"0x10", false, 0},     {"1e3", false, 0},     {"4.5", false, 0},
        {"2147483647", true, INT_MAX},                 {"2147483648", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const auto &c : cases) {
        long long v = -99;
        EXPECT_EQ(read_whole_number(c.text, INT_MIN, INT_MAX, &v), c.ok) << (c.text ? c.text : "null");
        EXPECT_EQ(v, c.ok ? c.value : -99) << (c.text ? c.text : "null");
    }
}

TEST(TypedEntries, ScanSizesNeedARecordWithSamples)
{
    // A blank header size counts as 0, but a blank scan width is refused. A header of 1100 in a
    // scan of 1100 leaves no samples, so it is refused, whereas 100 leaves 1000.
    struct {
        const char *scan, *header, *file;
        const char *says;  // nullptr: accepted
        ScanSizes want;
    } const cases[] = {
        {"1100", "100", "512", nullptr, {1100, 100, 512}},
        {"2304", "", " ", nullptr, {2304, 0, 0}},
        {"", "100", "0", "scan width", {}},
        {"0", "0", "0", "scan width", {}},
        {"1100", "1100", "0", "smaller than the scan width", {}},
        {"1100", "abc", "0", "scan header size", {}},
        {"1100", "100", "-1", "file header size", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scan);
        ScanSizes got{-1, -1, -1};
        std::string message = check_scan_sizes(c.scan, c.header, c.file, &got);
        if (c.says == nullptr) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(got.scansize, c.want.scansize);
            EXPECT_EQ(got.headsize, c.want.headsize);
            EXPECT_EQ(got.fileHeaderSize, c.want.fileHeaderSize);
        } else {
            // Only a fragment is matched, enough to tell which field the message blames.
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(got.scansize, -1) << "untouched when refused";
        }
    }
}

TEST(TypedEntries, SwathPingAndLongitude)
{
    int swath = -1, ping = -1;
    double lon = 999;
    EXPECT_EQ(check_swath("200", &swath), "");
    EXPECT_EQ(swath, 200);
    EXPECT_NE(check_swath("0", &swath), "");
    EXPECT_NE(check_swath("-5", &swath), "");
    // Still 200 from the accepted entry, as neither refusal wrote to it.
    EXPECT_EQ(swath, 200);

    // Ping 0 is valid, unlike a swath of 0.
    EXPECT_EQ(check_ping(" 0 ", &ping), "");
    EXPECT_EQ(ping, 0);
    EXPECT_NE(check_ping("-1", &ping), "");
    EXPECT_NE(check_ping("abc", &ping), "");
    EXPECT_EQ(ping, 0);

    // Both ends of -180 to 180 are included. strtod alone would take nan, inf and 0x1A, and would
    // read 9.5 from "9.5E" and stop at the E, so these cases pin down the stricter reading.
    struct {
        const char *text;
        bool ok;
        double value;
    } const lons[] = {
        {"-122.4", true, -122.4}, {" 10 ", true, 10},  {".5", true, 0.5},    {"-.5", true, -0.5},
        {"180", true, 180},       {"-180", true, -180}, {"180.1", false, 0}, {"abc", false, 0},
        {"", false, 0},           {"nan", false, 0},    {"inf", false, 0},   {"0x1A", false, 0},
        {"9.5E", false, 0},       {"12 e", false, 0},
    };
    for (const auto &c : lons) {
        // Reset for each text, so a value accepted earlier cannot pass for an untouched output.
        lon = 999;
        EXPECT_EQ(check_longitude(c.text, &lon).empty(), c.ok) << c.text;
        EXPECT_EQ(lon, c.ok ? c.value : 999) << c.text;
    }
}

}  // namespace
