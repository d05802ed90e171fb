// Where the windows of contacts and of XTF channels open, in the real
// program on a bare X server and under twm: the contacts window, the
// contact name dialog (naming a new contact and editing one) and the XTF
// Channels dialog each wholly on the screen and clear of the main display;
// on the bare server, where there is room, the name dialog also clear of
// the window it was asked from.
#include <gtest/gtest.h>

#include <string>

#include "contacts/contact.h"
#include "e2e/desk.h"
#include "e2e/placement.h"
#include "sonarfile/codes.h"
#include "tools/mkfile/sonarwriter.h"

using e2e::Box;
using e2e::Desk;
using e2e::expect_placed;
using e2e::meet;
using e2e::where;

namespace {

const char kZoom[] = "Quorvin zoom";
const char kContacts[] = "Quorvin contacts";
const char kNewContact[] = "Quorvin: new contact";
const char kEditContact[] = "Quorvin: edit contact";
const char kChannels[] = "Quorvin XTF channels";
// Options: Go to Start, Go to Ping, Central Longitude, Port Altitude,
// Starboard Altitude, XTF Channels.
const int kOptionsXtfChannels = 5;
const int kImageZoom = 6;

// The pointer into `b`, where the keyboard follows it under twm.
void point_into(Desk &desk, const Box &b)
{
    desk.xdotool({"mousemove", std::to_string(b.x + b.width / 2), std::to_string(b.y + 8)});
}

// Waits for the window `title` with the keyboard in it.
Box wait_with_keyboard(Desk &desk, const std::string &title)
{
    Box b;
    EXPECT_TRUE(desk.wait_for(title, [&] {
        b = desk.top_level(title);
        if (b.id != 0 && !desk.has_focus(b))
            point_into(desk, b);
        return b.id != 0 && desk.has_focus(b);
    }));
    return b;
}

// Escape in the window `title` until it has gone.
void escape_from(Desk &desk, const std::string &title)
{
    ASSERT_TRUE(desk.wait_for(title + " to close", [&] {
        Box b = desk.top_level(title);
        if (b.id == 0)
            return true;
        point_into(desk, b);
        desk.keys({"Escape"});
        return desk.top_level(title).id == 0;
    }));
}

class ContactsPlacement : public ::testing::TestWithParam<bool> {};

TEST_P(ContactsPlacement, ContactsWindowAndNameDialogOpenOnScreenOffTheDisplay)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    if (GetParam()) {
        ASSERT_TRUE(desk.start_window_manager());
    }
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = 1024;
    o.pings = 1200;
    o.swathWidth = 200;
    std::string err;
    const std::string path = desk.folder() + "/survey";
    ASSERT_EQ(write_sonar_file(path.c_str(), o, &err), 0) << err;
    Contact c;
    c.name = "pipe";
    c.survey = "survey";
    c.ping = 600;
    c.sample = 300;
    ASSERT_TRUE(save_contacts(contacts_path(path), {c}, &err)) << err;

    harness::RunResult r = desk.run(
        [&] {
            Box display;
            ASSERT_TRUE(desk.wait_for("the first screen", [&] {
                display = desk.display_area();
                return display.id != 0;
            }));

            // Image, Display, Contacts...
            ASSERT_TRUE(desk.choose('i', {"Down", "Down", "Right"}, "o"));
            Box contacts = wait_with_keyboard(desk, kContacts);
            expect_placed("the contacts window", contacts, display);

            // Edit... (Alt+E): the name dialog, about the contacts window.
            desk.xdotool({"keydown", "alt", "key", "e", "keyup", "alt"});
            Box edit = wait_with_keyboard(desk, kEditContact);
            expect_placed("the name dialog editing a contact", edit, display);
            if (!GetParam()) {
                EXPECT_FALSE(meet(edit, contacts))
                    << where(edit) << " over the contacts window " << where(contacts);
            }
            ASSERT_NO_FATAL_FAILURE(escape_from(desk, kEditContact));
            // Close (Alt+C): the contacts window out of the way of the zoom.
            point_into(desk, desk.top_level(kContacts));
            desk.xdotool({"keydown", "alt", "key", "c", "keyup", "alt"});
            ASSERT_TRUE(desk.wait_for("the contacts window to close",
                                      [&] { return desk.top_level(kContacts).id == 0; }));

            // Image, Zoom; a zoom on the screen; Contacts, Mark Contact; the
            // central longitude taken as offered; a click in the zoom image.
            ASSERT_TRUE(desk.menu_entry("", 'i', kImageZoom));
            ASSERT_TRUE(desk.wait_for("the zoom window",
                                      [&] { return desk.top_level(kZoom).id != 0; }));
            ASSERT_TRUE(desk.drag_on_display({{300, 100}, {360, 150}}, 2));
            Box zoom;
            ASSERT_TRUE(desk.wait_for("the zoom image", [&] {
                zoom = desk.top_level(kZoom);
                return zoom.height > 100;
            }));
            ASSERT_TRUE(desk.settle());
            zoom = desk.top_level(kZoom);
            ASSERT_TRUE(desk.menu_entry(kZoom, 'c', 0));
            Box clon = wait_with_keyboard(desk, "ClonDialog");
            ASSERT_NE(clon.id, 0u);
            desk.keys({"Return"});
            ASSERT_TRUE(desk.wait_for("the central longitude dialog to close",
                                      [&] { return desk.top_level("ClonDialog").id == 0; }));
            ASSERT_TRUE(desk.wait_for("the marking mode", [&] { return desk.pointer_grabbed(); }));
            zoom = desk.top_level(kZoom);
            desk.xdotool({"mousemove", std::to_string(zoom.x + zoom.width / 2),
                          std::to_string(zoom.y + zoom.height / 2), "click", "1"});
            Box named = wait_with_keyboard(desk, kNewContact);
            expect_placed("the name dialog for a new contact", named, display);
            if (!GetParam()) {
                EXPECT_FALSE(meet(named, zoom))
                    << where(named) << " over the zoom window " << where(zoom);
            }
            ASSERT_NO_FATAL_FAILURE(escape_from(desk, kNewContact));
            ASSERT_TRUE(desk.quit());
        },
        {"-type", "talven", "survey"});
    EXPECT_NE(r.status, -1) << r.err;
}

TEST_P(ContactsPlacement, XtfChannelsDialogOpensOnScreenOffTheDisplay)
{
    Desk desk;
    ASSERT_TRUE(desk.ready());
    if (GetParam()) {
        ASSERT_TRUE(desk.start_window_manager());
    }
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.samples = 1000;
    o.pings = 1100;  // a full first screen: no end-of-file message
    o.bitsPerPixel = 16;
    o.xtfPairs = 2;
    std::string err;
    ASSERT_EQ(write_xtf((desk.folder() + "/dual.xtf").c_str(), o, &err), 0) << err;

    harness::RunResult r = desk.run(
        [&] {
            Box display;
            ASSERT_TRUE(desk.wait_for("the first screen", [&] {
                display = desk.display_area();
                return display.id != 0;
            }));
            ASSERT_TRUE(desk.menu_entry("", 'o', kOptionsXtfChannels));
            Box channels = wait_with_keyboard(desk, kChannels);
            expect_placed("the XTF channels dialog", channels, display);
            ASSERT_NO_FATAL_FAILURE(escape_from(desk, kChannels));
            ASSERT_TRUE(desk.quit());
        },
        {"-type", "xtf", "dual.xtf"});
    EXPECT_NE(r.status, -1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, ContactsPlacement,
                         ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("UnderTwm") : std::string("BareServer");
                         });

}  // namespace
