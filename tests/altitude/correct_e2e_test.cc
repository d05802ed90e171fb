// The altitude correction as a surveyor makes it: the real program, a zoom
// area dragged out with pointer button 2, Correct Altitude chosen from the
// zoom window's menu, the line traced with button 1 held and ended with
// button 3, then the altitudes written to the file from the menu, or on
// quitting. The whole file is compared byte for byte with the original:
// only the corrected pings' altitude fields may differ.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "altitude/written_bytes.h"
#include "display/reference.h"
#include "e2e/desk.h"
#include "tools/mkfile/sonarwriter.h"

using e2e::Box;
using e2e::Desk;
using e2e::Snapshot;

namespace {

const char kZoomTitle[] = "Quorvin zoom";
const char kQuestionTitle[] = "Corrected altitudes not written";

// A TALVEN survey of 1024 samples a ping (reducer 2) over a 256 m swath:
// 4 zoom pixels a metre. Pings 210 and 215 hold NaN altitudes, ping 210 a
// NaN bearing too.
SonarFileOptions survey()
{
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.pings = 1100;
    o.samples = 1024;
    o.swathWidth = 256;
    o.seed = 21;
    o.editTalvenHeader = [](int ping, long_pos_buf *h) {
        if (ping == 210 || ping == 215)
            h->alt = std::nanf("");
        if (ping == 210)
            h->utm_azi = std::nan("");
    };
    return o;
}

// The zoom rectangle: display columns 230 to 299, rows 100 to 109, so the
// zoom image is 140 x 20 (pings 200 to 219) and the track line is at zoom
// column (256 - 230) x 2 = 52.
const int kNadir = 52;
const int kFirstPing = 200;
const int kZoomWidth = 140, kZoomHeight = 20;

class Session {
public:
    Session(Desk &desk, const std::string &path, const SonarFileOptions &o)
        : desk_(desk), path_(path), o_(o) {}

    // File, Retrieve; TALVEN; Read; Image, Zoom (moved beside the main
    // window); the zoom rectangle dragged out with button 2.
    bool open_and_zoom()
    {
        if (!desk_.retrieve(path_) || !desk_.choose('f', {"Down", "Right"}, "v") ||
            !desk_.choose('i', {"Down", "Down", "Right"}, "Return"))
            return false;
        ReferenceLayout l{0, sonar_record_size(o_), 256, o_.samples, 8};
        l.black = (uint8_t)desk_.black();
        std::vector<uint8_t> want = reference_screen(path_, l).pixels;
        std::string problems = desk_.wait_for_display([&](const Snapshot &s) {
            return s.shows(want) ? std::string() : std::string("not the first screen");
        });
        if (!problems.empty()) {
            ADD_FAILURE() << problems;
            return false;
        }
        // Image, Zoom: the seventh entry of the Image menu.
        if (!desk_.open_menu('i'))
            return false;
        desk_.keys({"Down", "Down", "Down", "Down", "Down", "Down", "Return"});
        Box zoom;
        if (!desk_.wait_for("the zoom window", [&] {
                zoom = desk_.top_level(kZoomTitle);
                return zoom.id != 0 && desk_.posted_menus() == 0;
            }))
            return false;
        char id[32];
        std::snprintf(id, sizeof id, "%lu", (unsigned long)zoom.id);
        desk_.xdotool({"windowmove", id, "600", "0"});
        if (!desk_.wait_for("the zoom window beside the main window",
                            [&] { return desk_.top_level(kZoomTitle).x == 600; }))
            return false;

        Box display = desk_.display_area();
        auto at = [&](int x, int y) {
            return std::vector<std::string>{"mousemove", std::to_string(display.x + x),
                                            std::to_string(display.y + y)};
        };
        std::vector<std::string> drag = at(230, 100);
        drag.insert(drag.end(), {"mousedown", "2"});
        for (const auto &p : {at(260, 104), at(299, 109)})
            drag.insert(drag.end(), p.begin(), p.end());
        drag.insert(drag.end(), {"mouseup", "2"});
        desk_.xdotool(drag);
        return desk_.wait_for("the zoom image", [&] { return zoom_area().id != 0; });
    }

    // The zoom window's drawing area: the innermost window of the image's
    // height, at least as wide as the image.
    Box zoom_area()
    {
        Box found;
        for (const Box &b : desk_.windows_inside(desk_.top_level(kZoomTitle)))
            if (b.height == kZoomHeight && b.width >= kZoomWidth)
                found = b;
        return found;
    }

    // The zoom window's Altitude menu (Alt+A with the pointer on the zoom
    // window's menu bar), walked with `walk`, `entry` pressed there.
    bool altitude_menu(const std::vector<std::string> &walk, const std::string &entry,
                       bool cascade)
    {
        Box zoom = desk_.top_level(kZoomTitle);
        desk_.xdotool({"mousemove", std::to_string(zoom.x + 12), std::to_string(zoom.y + 12)});
        desk_.xdotool({"keydown", "alt", "key", "a", "keyup", "alt"});
        if (!desk_.wait_for("the zoom window's Altitude menu after Alt+A",
                            [&] { return desk_.posted_menus() > 0; }))
            return false;
        desk_.keys(walk);
        if (cascade &&
            !desk_.wait_for("the Correct Altitude pane", [&] { return desk_.posted_menus() >= 2; }))
            return false;
        desk_.keys({entry});
        return desk_.wait_for("menus to close", [&] { return desk_.posted_menus() == 0; });
    }

    // Correct Altitude, Port: waits until the tracing holds the pointer.
    bool start_correction()
    {
        return altitude_menu({"Right"}, "Return", true) &&
               desk_.wait_for("the pointer grabbed for tracing",
                              [&] { return desk_.pointer_grabbed(); });
    }

    // Real pointer input on the zoom area: `moves` are (x, y, button
    // action) in zoom pixels; an action of 'd' presses button 1 there, 'u'
    // releases it, 'e' ends with button 3, anything else only moves.
    bool trace(const std::vector<std::array<int, 3>> &moves)
    {
        Box area = zoom_area();
        std::vector<std::string> args;
        for (const auto &m : moves) {
            args.insert(args.end(), {"mousemove", std::to_string(area.x + m[0]),
                                     std::to_string(area.y + m[1])});
            if (m[2] == 'd')
                args.insert(args.end(), {"mousedown", "1"});
            else if (m[2] == 'u')
                args.insert(args.end(), {"mouseup", "1"});
            else if (m[2] == 'e')
                args.insert(args.end(), {"mousedown", "3", "mouseup", "3"});
        }
        return desk_.xdotool(args) &&
               desk_.wait_for("the pointer given back", [&] { return !desk_.pointer_grabbed(); });
    }

private:
    Desk &desk_;
    std::string path_;
    SonarFileOptions o_;
};

// The original file with the given pings' altitude fields replaced.
std::string with_alts(const std::string &original, const SonarFileOptions &o,
                      const std::map<int, float> &alts)
{
    std::string want = original;
    for (const auto &a : alts)
        want.replace((size_t)a.first * (size_t)sonar_record_size(o) + 60, 4, le_bytes(a.second));
    return want;
}

// Names the first differing bytes of two files by ping and offset.
std::string file_problems(const std::string &got, const std::string &want, int record)
{
    if (got.size() != want.size())
        return "the file is " + std::to_string(got.size()) + " bytes, not " +
               std::to_string(want.size());
    std::string out;
    for (size_t k = 0, n = 0; k < got.size() && n < 5; k++)
        if (got[k] != want[k]) {
            out += "ping " + std::to_string(k / record) + " byte " + std::to_string(k % record) +
                   " differs; ";
            n++;
        }
    return out;
}

TEST(AltitudeEndToEnd, TracedWithThePointerAndWrittenFromTheMenu)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o = survey();
    std::string path = desk.folder() + "/survey.talven";
    ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
    std::string original = file_bytes(path);

    // Zoom row y is ping 200 + y; 4 zoom pixels a metre.
    std::map<int, float> want = {{201, 10.0f}, {205, 12.0f}, {209, 0.0f}, {214, 5.0f},
                                 {212, 5.0f}, {217, 2.0f}, {218, 3.0f}};
    for (int p = 202; p <= 204; p++)
        want[p] = on_line(1, 10.0f, 5, 12.0f, p - kFirstPing);
    for (int p = 206; p <= 208; p++)
        want[p] = on_line(5, 12.0f, 9, 0.0f, p - kFirstPing);
    for (int p : {210, 211, 213})
        want[p] = on_line(9, 0.0f, 14, 5.0f, p - kFirstPing);
    std::string expected = with_alts(original, o, want);

    harness::RunResult r = desk.run([&] {
        Session s(desk, path, o);
        ASSERT_TRUE(s.open_and_zoom());
        ASSERT_TRUE(s.start_correction());
        ASSERT_TRUE(s.trace({
            {kNadir + 40, 1, 'd'},    // ping 201: 10 m
            {kNadir + 48, 5, 0},      // ping 205: 12 m, 202 to 204 filled
            {kNadir - 12, 3, 0},      // up: drawn, nothing recorded
            {kNadir, 9, 0},           // ping 209 on the track: 0 m
            {kNadir - 20, 14, 0},     // ping 214 starboard: 5 m
            {kNadir + 20, 12, 'u'},   // up, released: ping 212 set to 5 m
            {kNadir + 8, 17, 'd'},    // a second stroke: ping 217, 2 m
            {kNadir - 12, 18, 'u'},   // ping 218: 3 m
            {kNadir + 30, 19, 'e'},   // right button: into the headers
        }));
        EXPECT_EQ(file_bytes(path), original) << "nothing written before Write Altitudes";
        // Write Altitudes to File: the second entry of the Altitude menu.
        ASSERT_TRUE(s.altitude_menu({"Down"}, "Return", false));
        desk.wait_for("the corrected altitudes in the file",
                      [&] { return file_bytes(path) == expected; });
        EXPECT_EQ(file_problems(file_bytes(path), expected, sonar_record_size(o)), "");
        desk.quit();  // nothing left unwritten: no question
    });
    EXPECT_EQ(r.status, 1) << r.err;
    std::string got = file_bytes(path);
    EXPECT_EQ(file_problems(got, expected, sonar_record_size(o)), "");
    // The NaN altitude of ping 215 and the NaN bearing of ping 210 were
    // never corrected and stay in the file.
    float alt215;
    double azi210;
    std::memcpy(&alt215, got.data() + 215 * sonar_record_size(o) + 60, 4);
    std::memcpy(&azi210, got.data() + 210 * sonar_record_size(o) + 24, 8);
    EXPECT_TRUE(std::isnan(alt215));
    EXPECT_TRUE(std::isnan(azi210));
}

TEST(AltitudeEndToEnd, QuittingAsksAndWritesTheCorrections)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    SonarFileOptions o = survey();
    std::string path = desk.folder() + "/survey.talven";
    ASSERT_EQ(write_sonar_file(path.c_str(), o), 0);
    std::string original = file_bytes(path);
    std::map<int, float> want = {{202, 10.0f}, {206, 12.0f}};
    for (int p = 203; p <= 205; p++)
        want[p] = on_line(2, 10.0f, 6, 12.0f, p - kFirstPing);
    std::string expected = with_alts(original, o, want);

    harness::RunResult r = desk.run([&] {
        Session s(desk, path, o);
        ASSERT_TRUE(s.open_and_zoom());
        ASSERT_TRUE(s.start_correction());
        ASSERT_TRUE(s.trace({
            {kNadir + 40, 2, 'd'},
            {kNadir + 48, 6, 'u'},
            {kNadir + 48, 8, 'e'},
        }));
        ASSERT_TRUE(desk.open_menu('f'));
        desk.keys({"q"});
        Box question;
        ASSERT_TRUE(desk.wait_for("the question about unwritten corrections", [&] {
            question = desk.top_level(kQuestionTitle);
            return question.id != 0;
        }));
        EXPECT_EQ(file_bytes(path), original) << "nothing written before the answer";
        // Return presses the default button, Write to File.
        desk.xdotool({"mousemove", std::to_string(question.x + question.width / 2),
                      std::to_string(question.y + 10)});
        desk.keys({"Return"});
        desk.wait_for("the program to end", [&] { return !desk.program_running(); }, 30);
    });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(file_problems(file_bytes(path), expected, sonar_record_size(o)), "");
}

}  // namespace
