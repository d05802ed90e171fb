// Marking contacts and showing them, without the toolkit: where a pointer
// position of the zoom window lies in the file, where a contact lies on the
// screen and in the zoom image, the crosses drawn there, and the texts of
// the marking read-out and the contacts window.
//
// The screen shows every reducer-th ping as a row and every reducer-th
// sample as a column, from column pad on (display/screen.h); the zoom image
// shows every ping and sample of its rectangle, each magnify x magnify
// pixels (zoom/zoomdata.h). A contact is one sample of one ping
// (contacts/contact.h).
#ifndef QUORVIN_CONTACTS_MARKING_H
#define QUORVIN_CONTACTS_MARKING_H

#include <string>
#include <vector>

#include "contacts/contact.h"
#include "zoom/zoomdata.h"

// A sample of the file: ping `ping`, sample `sample` of that ping.
struct SamplePoint {
    long long ping = 0;
    long long sample = 0;
};

// The sample under zoom-window pixel (x, y): ping firstPing + y / magnify,
// sample x0 + x / magnify (integer division; a magnify below 1 counts as
// 1). The sample is negative in the left band and may pass the ping's
// last sample in the right one: the caller asks the file.
SamplePoint zoom_sample_at(const ZoomGeometry &g, int magnify, int x, int y);

// A pointer that moved less than this many zoom pixels, across and along,
// between press and release marks one spot: a hand is not that steady.
constexpr int kDragSlop = 3;

// What a press at (x0, y0) and a release at (x1, y1) of the zoom window
// mark: one spot (at the press) or a rectangle with two corners.
struct MarkedArea {
    bool dragged = false;
    SamplePoint point;   // the contact: the spot, or the rectangle's centre
    SamplePoint first;   // the rectangle's corners (lowest ping and sample
    SamplePoint last;    // first), both inside it; the spot twice if none
};
MarkedArea marked_area(const ZoomGeometry &g, int magnify, int x0, int y0, int x1, int y1);

// A pixel of a picture.
struct PicturePoint {
    int x = 0, y = 0;
};

// Where the contact at (ping, sample) shows on the screen whose first ping
// is topPing and whose rows hold `pings` pings of data: column
// pad + sample / reducer, row (ping - topPing) / reducer. False when the
// screen does not hold it (another screen, a row without data, outside the
// 512 columns).
bool contact_on_screen(long long ping, long long sample, long long topPing, int pings,
                       int reducer, int pad, PicturePoint *out);

// Where it shows in the zoom image of `g` magnified `magnify` times: the
// middle of its magnify x magnify block. False outside the image.
bool contact_in_zoom(long long ping, long long sample, const ZoomGeometry &g, int magnify,
                     PicturePoint *out);

// Half the span of a marker's arms: a cross is 2 x kMarkerArm + 1 pixels
// across and high.
constexpr int kMarkerArm = 4;

// The two lines of the cross centred on p, as (x1, y1, x2, y2).
struct MarkerLine {
    int x1, y1, x2, y2;
};
std::vector<MarkerLine> marker_lines(PicturePoint p);

// Why `name` cannot name a contact of `contacts` (the one at `self`, or
// none when self is -1, is left out of the comparison): empty when it can.
// Names are compared as typed, after leading and trailing blanks are cut
// (contact_name_trimmed).
std::string contact_name_problem(const std::string &name, const std::vector<Contact> &contacts,
                                 long long self);
std::string contact_name_trimmed(const std::string &name);

// The order of the contacts window: indexes into `contacts` sorted by ping,
// then sample, then name.
std::vector<size_t> contacts_by_ping(const std::vector<Contact> &contacts);

// "port" or "starboard".
const char *contact_side_text(ContactSide side);

// One line of the contacts window: name, ping, side, slant range (m),
// latitude and longitude (7 decimals), in columns; "-" where the file type
// has no such value.
std::string contact_row_text(const Contact &c);
// The heading over those columns.
std::string contact_row_heading();

// The read-out at the foot of the zoom window while marking, for the
// sample `c` measures: "Ping 1234  starboard  slant 45.3 m  lat 50.1234567
// lon -4.1234567"; `c` null: the pointer is over no sample of the file.
std::string marking_readout(const Contact *c, long long ping);

// The message that refuses a change of a list that could not be read.
std::string contacts_read_only_text(const std::string &path, long long badLine,
                                    const std::string &problem);

// The first ping of a screen that shows `ping` in its middle row, for a
// file of reducer-th rows (never before ping 0).
long long screen_top_for(long long ping, int reducer);

// The zoom rectangle of Go To: 2 x half screen pixels a side around p,
// moved (not shrunk) to stay within the 512 x 512 screen; corners
// inclusive.
struct ScreenRect {
    int x0, y0, x1, y1;
};
ScreenRect zoom_rect_around(PicturePoint p, int half);

#endif
