// The telemetry window and the read-out of the ping under the pointer.

#include <climits>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <Xm/Text.h>
#include <Xm/TextF.h>

#include "files/files.h"
#include "harness/gui_harness.h"
#include "harness/temp_dir.h"
#include "shell/shell.h"
#include "sonarfile/records.h"
#include "telemetry/readout.h"
#include "telemetry/xtfReadout.h"
#include "telemetry/telemetry.h"
#include "tools/mkfile/sonarwriter.h"

using namespace harness;

namespace {

std::string field(const char *name)
{
    Widget w = require(name);
    if (w == nullptr)
        return "<missing>";
    char *text = XmTextGetString(w);
    std::string s = text;
    XtFree(text);
    return s;
}

TEST(TelemetryWindow, OpensWithItsFieldsAndClosesFromItsMenu)
{
    draw &d = viewer();
    press("TelemetryButton");
    Widget dialog = require("TelemDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(is_sensitive("TelemetryButton"));

    struct {
        const char *name;
        Position x, y;
    } const fields[] = {
        {"TelemPing", 80, 40},     {"TelemTime", 80, 80},         {"TelemLatLon", 80, 120},
        {"TelemPitch", 80, 160},   {"TelemSwath", 190, 160},      {"TelemRoll", 80, 200},
        {"TelemRange", 190, 200},  {"TelemAngle", 80, 240},       {"TelemAlt", 190, 240},
        {"TelemPixel", 80, 280},   {"TelemBearing", 190, 280},    {"TelemFishDepth", 80, 320},
        {"TelemTotalDepth", 190, 320}, {"TelemSlantRange", 80, 360}, {"TelemTemperature", 190, 360},
    };
    for (const auto &f : fields) {
        SCOPED_TRACE(f.name);
        Widget w = require(f.name);
        ASSERT_NE(w, nullptr);
        Position x, y;
        Boolean editable = True;
        XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNeditable, &editable, NULL);
        EXPECT_EQ(x, f.x);
        EXPECT_EQ(y, f.y);
        EXPECT_FALSE(editable);
    }
    struct {
        const char *name, *text;
    } const labels[] = {
        {"TelemPingLabel", "Ping #: "},       {"TelemTimeLabel", "Time: "},
        {"TelemLatLonLabel", "Lat, Lon: "},   {"TelemAngleLabel", "Beam Ang: "},
        {"TelemPixelLabel", "Pixel DN: "},    {"TelemFishDepthLabel", "Fish   \nDepth: "},
        {"TelemSlantRangeLabel", "Slant  \nRange: "}, {"TelemTemperatureLabel", "Temp: "},
    };
    for (const auto &l : labels)
        EXPECT_EQ(text_of(require(l.name)), l.text) << l.name;
    EXPECT_EQ(field("TelemPing"), "    0");
    EXPECT_EQ(field("TelemTime"), "00/00/00 00:00:00");
    EXPECT_EQ(field("TelemLatLon"), "00d 00.00N -000d 00.00W");
    EXPECT_EQ(field("TelemAlt"), "");

    XWindowAttributes attrs;
    XGetWindowAttributes(display(), XtWindow(dialog), &attrs);
    EXPECT_EQ(attrs.colormap, d.graphics_colormap);

    press("TelemClose");
    pump();
    EXPECT_EQ(widget("TelemDialog"), nullptr);
    EXPECT_TRUE(is_sensitive("TelemetryButton"));
}

// A TALVEN survey of 2048-sample pings (reducer 4, 512 data columns over a
// 200 m swath: 0.390625 m a column) whose first pings of rows 0 to 5 carry
// chosen headers.
SonarFileOptions chosen_headers(int pings)
{
    SonarFileOptions o;
    o.samples = 2048;
    o.pings = pings;
    o.swathWidth = 200;
    o.editTalvenHeader = [](int ping, long_pos_buf *h) {
        h->utm_e = 500000.0;
        h->utm_n = 4000000.0;
        h->utm_azi = 0.0;
        switch (ping) {
        case 0:
            h->year = 96;
            h->djday = 100.25;
            h->alt = 50.0f;
            // A different value in every field, so that fields swapped on
            // their way to the window show.
            h->pitch = -1.5f;
            h->roll = 2.5f;
            h->depth = 11.0f;
            h->total_depth = 61.0f;
            h->range = 71.25f;
            h->temperature = 9.0f;
            break;
        case 4:
            h->year = 96;
            h->djday = 1.0;
            h->utm_azi = M_PI / 2;
            break;
        case 8:
            h->year = 100;  // 2000
            h->djday = 100.25;
            break;
        case 12:
            h->year = -5;
            h->djday = 77.7;
            break;
        case 16:
            h->swath_width = 0;
            break;
        default:
            break;
        }
    };
    return o;
}

// Opens a survey, reads its first screen and opens the telemetry window.
void prepare(const TempDir &dir, const SonarFileOptions &o, const char *typeButton)
{
    std::string path = dir.path + "/survey";
    ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
    draw &d = viewer();
    ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
    press(typeButton);
    {
        Responder r;  // a short survey ends its screen with a message
        r.acknowledge_messages();
        press("readSonarButton");
    }
    ASSERT_NE(image, nullptr);
    press("TelemetryButton");
}

// Answers the central longitude dialog with `typed`.
void answer_clon(Responder &r, const char *typed)
{
    r.on("ClonDialog", [typed](Widget dialog) {
        XmTextFieldSetString(XtNameToWidget(dialog, "*ClonText"), const_cast<char *>(typed));
        press(XtNameToWidget(dialog, "*DoneButton"));
    });
}

TEST(TelemetryReadout, FieldsOfTalvenPings)
{
    TempDir dir;
    prepare(dir, chosen_headers(2048), "VornButton");
    draw &d = viewer();

    // The first read-out asks for the central longitude while it is unset.
    {
        Responder r;
        answer_clon(r, "-122.4");
        print_telem(255, 0, &d);
        ASSERT_EQ(r.seen().size(), 1u);
        EXPECT_EQ(d.clon, -123.0f);
    }
    EXPECT_EQ(field("TelemPing"), "    0");
    EXPECT_EQ(field("TelemTime"), "04/09/96 06:00:00");
    EXPECT_EQ(field("TelemSwath"), "200");
    EXPECT_EQ(field("TelemAlt"), "  50.0");
    EXPECT_EQ(field("TelemRange"), "    0");
    EXPECT_EQ(field("TelemAngle"), "  0.0");
    EXPECT_EQ(field("TelemPitch"), " -1.5");
    EXPECT_EQ(field("TelemRoll"), "  2.5");
    EXPECT_EQ(field("TelemFishDepth"), "  11.0");
    EXPECT_EQ(field("TelemTotalDepth"), "  61.0");
    EXPECT_EQ(field("TelemSlantRange"), "  71.2");
    EXPECT_EQ(field("TelemTemperature"), "   9.0");
    EXPECT_EQ(field("TelemBearing"), "  0.0");
    EXPECT_FALSE(field("TelemPixel").empty());
    // The sensor's own position: on the central meridian at 4000 km north.
    EXPECT_EQ(field("TelemLatLon"), "36d 8.79N -123d 0.00W");

    struct {
        unsigned x, y;
        const char *name, *text;
    } const cases[] = {
        {384, 0, "TelemRange", "   50"},
        {384, 0, "TelemAngle", " 45.0"},
        {0, 0, "TelemRange", "  100"},
        {0, 0, "TelemPing", "    0"},
        {10, 1, "TelemPing", "    4"},
        {10, 1, "TelemTime", "01/01/96 00:00:00"},
        {10, 1, "TelemBearing", " 90.0"},
        {10, 2, "TelemTime", "04/09/2000 06:00:00"},
        {10, 3, "TelemTime", "01/01/70 00:00:00"},
        {600, 600, "TelemPing", " 2044"},  // clamped to row 511, column 511
        // Bearing 0 (north): a spot to port lies west of the sensor.
        {300, 0, "TelemLatLon", "36d 8.79N -123d 0.01W"},
        // ... and to starboard, east.
        {200, 0, "TelemLatLon", "36d 8.79N -122d 59.99W"},
    };
    for (const auto &c : cases) {
        print_telem(c.x, c.y, &d);
        EXPECT_EQ(field(c.name), c.text) << c.x << "," << c.y << " " << c.name;
    }
}

TEST(TelemetryReadout, PingNumberAfterGoToPingNearTheLargestInt)
{
    // Go to Ping sets the first ping of the next screen while the screen
    // shown stays; a read-out of it then adds its row's ping to that.
    TempDir dir;
    prepare(dir, chosen_headers(2048), "VornButton");
    draw &d = viewer();
    d.clon = -123.0f;
    struct {
        int topPing;
        unsigned y;
        const char *text;
    } const cases[] = {
        {100, 1, "  104"},
        {INT_MAX - 4, 1, "2147483647"},
        {INT_MAX - 1, 1, "2147483647"},  // beyond any int: held at the largest
        {INT_MAX, 3, "2147483647"},
    };
    for (const auto &c : cases) {
        d.top_ping = c.topPing;
        print_telem(10, c.y, &d);
        EXPECT_EQ(field("TelemPing"), c.text) << c.topPing;
    }
}

TEST(TelemetryReadout, NoneFromSizesAProbeRefused)
{
    TempDir dir;
    prepare(dir, chosen_headers(2048), "VornButton");
    draw &d = viewer();
    d.clon = -123.0f;
    print_telem(10, 1, &d);
    ASSERT_EQ(field("TelemPing"), "    4");
    // As Go to Start and a Read whose typed sizes were refused leave them:
    // the screen stays, the typed sizes are in force, the probe failed.
    d.bitsPerPixel = 0;
    scansize = 5;
    datasize = INT_MIN;
    Responder r;
    r.acknowledge_messages();
    print_telem(10, 1, &d);
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text,
              "The record sizes were refused; read the file again to see its telemetry.");
    EXPECT_EQ(field("TelemPing"), "    4") << "the fields keep the last read-out";
}

TEST(TelemetryReadout, LeavesTheHeaderInMemoryAsItWas)
{
    TempDir dir;
    prepare(dir, chosen_headers(2048), "VornButton");
    draw &d = viewer();
    d.clon = -123.0f;
    for (int ping : {8, 12}) {
        long_pos_buf before;
        std::memcpy(&before, scans[ping], sizeof before);
        print_telem(100, (unsigned)ping / 4, &d);
        EXPECT_EQ(std::memcmp(&before, scans[ping], sizeof before), 0) << "ping " << ping;
    }
    EXPECT_EQ(scans[8]->year, 100);
    EXPECT_EQ(scans[8]->djday, 100.25);
}

TEST(TelemetryReadout, PingWithoutSwathWidthShowsNoRangeAngleOrPosition)
{
    TempDir dir;
    prepare(dir, chosen_headers(2048), "VornButton");
    draw &d = viewer();
    d.clon = -123.0f;
    print_telem(300, 4, &d);  // ping 16
    EXPECT_EQ(field("TelemSwath"), "0");
    EXPECT_EQ(field("TelemRange"), "");
    EXPECT_EQ(field("TelemAngle"), "");
    EXPECT_EQ(field("TelemLatLon"), "");
    EXPECT_EQ(field("TelemPing"), "   16");
}

TEST(TelemetryReadout, PixelDataNumberFromTheGreyLevel)
{
    TempDir dir;
    prepare(dir, chosen_headers(2048), "VornButton");
    draw &d = viewer();
    d.clon = -123.0f;
    struct {
        unsigned char cell;
        const char *dn;
    } const cases[] = {{192, "    0"}, {255, "  255"}, {223, "  125"}};
    for (const auto &c : cases) {
        display_data[7 * 512 + 300] = c.cell;
        print_telem(300, 7, &d);
        EXPECT_EQ(field("TelemPixel"), c.dn) << (int)c.cell;
    }
}

TEST(TelemetryReadout, RowPastTheDataSaysSoOnce)
{
    TempDir dir;
    prepare(dir, chosen_headers(400), "VornButton");  // rows 0..99 hold data
    draw &d = viewer();
    d.clon = -123.0f;
    int nested = 0;
    Responder r;
    r.on("MessageDialog", [&](Widget dialog) {
        // A second read-out while the message is up shows nothing more.
        print_telem(100, 300, &d);
        nested++;
        press_message_ok(dialog);
    });
    print_telem(100, 300, &d);
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, "No data in that area.");
    EXPECT_EQ(nested, 1);
}

TEST(TelemetryReadout, QmipsPingsEmptyEveryField)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_QMIPS;
    o.samples = 1024;
    o.pings = 1024;
    // The telemetry entry is insensitive for QMIPS; the window may still be
    // up from before the type was chosen.
    press("TelemetryButton");
    std::string path = dir.path + "/survey";
    ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
    draw &d = viewer();
    ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
    press("QmipsButton");
    press("readSonarButton");
    print_telem(100, 100, &d);
    for (const char *name : {"TelemPing", "TelemTime", "TelemLatLon", "TelemAlt", "TelemPixel"})
        EXPECT_EQ(field(name), "") << name;
}

TEST(TelemetryReadout, NothingOnScreenYetOrNoWindow)
{
    draw &d = viewer();
    Responder r;
    r.acknowledge_messages();
    print_telem(10, 10, &d);
    ASSERT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(r.seen()[0].text, "No data in that area.");
    // With a screen but no window, the read-out does nothing at all.
    TempDir dir;
    std::string path = dir.path + "/survey";
    ASSERT_EQ(write_sonar_file(path.c_str(), chosen_headers(2048)), 0);
    ASSERT_TRUE(open_sonar_file(&d, path.c_str()));
    press("VornButton");
    press("readSonarButton");
    print_telem(10, 10, &d);
    EXPECT_EQ(r.seen().size(), 1u);
    EXPECT_EQ(widget("TelemDialog"), nullptr);
}

TEST(TelemetryPosition, OffsetsAcrossTheTrack)
{
    struct {
        int x;
        double azimuth;
        double east, north;  // offsets from the sensor, 1 m a column
    } const cases[] = {
        {255, 0.0, 0, 0},      {256, 0.0, -1, 0},      {254, 0.0, 2, 0},
        {300, 0.0, -45, 0},    {200, 0.0, 56, 0},      {300, M_PI / 2, 0, 45},
        {300, M_PI, 45, 0},    {300, 3 * M_PI / 2, 0, -45},
    };
    for (const auto &c : cases) {
        double e, n;
        calcPosition(c.x, 1.0, c.azimuth, 1000.0, 2000.0, &e, &n);
        EXPECT_NEAR(e - 1000.0, c.east, 1e-9) << c.x << " " << c.azimuth;
        EXPECT_NEAR(n - 2000.0, c.north, 1e-9) << c.x << " " << c.azimuth;
    }
    EXPECT_DOUBLE_EQ(metres_per_column(200, 2048, 4), 0.390625);
    EXPECT_EQ(metres_per_column(0, 2048, 4), 0.0);
    EXPECT_EQ(metres_per_column(-5, 2048, 4), 0.0);
}

}  // namespace

namespace {

// The texts an XTF ping's read-out shows, from the writer's own record of
// the ping: column x of a screen of 512 samples a side (two a column, no
// pad), port left of the track.
struct XtfExpected {
    std::string ping, time, alt, depth, slant, bearing, latlon;
};

XtfExpected xtf_expected(const SonarFileOptions &o, long long n, unsigned x)
{
    XtfPing p = sonar_xtf_ping(o, (int)n);
    XtfExpected e;
    e.ping = telemetry_format("%5lld", n);
    e.time = telemetry_format("%02d/%02d/%02d %02d:%02d:%02d", p.month, p.day, p.year % 100,
                              p.hour, p.minute, p.second);
    e.alt = telemetry_format("%6.1f", p.altitude);
    e.depth = telemetry_format("%6.1f", (double)p.sensorDepth + (double)p.altitude);
    bool port = x < 256;
    e.slant = telemetry_format("%6.1f", port ? p.port.slantRange : p.stbd.slantRange);
    e.bearing = telemetry_format("%5.1f", p.heading);
    // The sample the column shows, and the middle of its slant range.
    long long k = 2LL * x;
    double r = port ? (512 - k - 0.5) * p.port.slantRange / 512
                    : (k - 512 + 0.5) * p.stbd.slantRange / 512;
    double lat, lon;
    if (xtf_pixel_position(p, XTF_NAV_DEGREES, port, r, 0.0f, &lat, &lon))
        e.latlon = latlon_hemisphere_text(lat, lon);
    return e;
}

}  // namespace

TEST(TelemetryReadout, FieldsOfXtfPingsWithPortOnTheLeft)
{
    TempDir dir;
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.samples = 1024;  // 512 a side: two samples a column, no black bands
    o.pings = 1100;
    o.xtfFixAt = 8;    // no position in the first 8 pings
    prepare(dir, o, "XtfButton");
    draw &d = viewer();
    ASSERT_EQ(data_reducer, 2);
    // Positions in degrees need no central longitude: nothing may ask.
    Responder r;
    r.acknowledge_messages();
    const struct {
        unsigned x, y;
    } cases[] = {{100, 10}, {400, 10}, {255, 200}, {256, 511}, {0, 3}, {511, 77}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        print_telem(c.x, c.y, &d);
        XtfExpected e = xtf_expected(o, 2LL * c.y, c.x);
        EXPECT_EQ(field("TelemPing"), e.ping);
        EXPECT_EQ(field("TelemTime"), e.time);
        EXPECT_EQ(field("TelemAlt"), e.alt);
        EXPECT_EQ(field("TelemTotalDepth"), e.depth);
        EXPECT_EQ(field("TelemSlantRange"), e.slant);
        EXPECT_EQ(field("TelemBearing"), e.bearing);
        EXPECT_EQ(field("TelemSwath"), "200");
        EXPECT_EQ(field("TelemLatLon"), e.latlon);
    }
    EXPECT_TRUE(r.seen().empty()) << r.seen()[0].text;
    EXPECT_EQ(d.clon, 0.0f);
    // Rows before the navigation fix have no position; later ones have.
    print_telem(0, 3, &d);
    EXPECT_EQ(field("TelemLatLon"), "");
    print_telem(0, 4, &d);
    EXPECT_NE(field("TelemLatLon"), "");
    // Range and beam angle as for any type: 156 columns of 200 m / 512.
    print_telem(100, 10, &d);
    EXPECT_EQ(field("TelemRange"), "   60");
}
