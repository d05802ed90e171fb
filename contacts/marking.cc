// Marking contacts and showing them, without the toolkit.
#include "contacts/marking.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sonarfile/codes.h"

namespace {

// Floor division, for samples left of the band (negative).
long long floor_div(long long a, long long b)
{
    long long q = a / b;
    // C++ division rounds towards zero, so a remainder with mixed signs needs one less: -1 / 4
    // gives 0 and becomes -1. Without this the first samples left of sample 0 would be taken for
    // sample 0.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// An odd sum rounds down: 10 and 13 give 11.
long long midpoint(long long a, long long b)
{
    return floor_div(a + b, 2);
}

}  // namespace

SamplePoint zoom_sample_at(const ZoomGeometry &g, int magnify, int x, int y)
{
    const int m = magnify > 1 ? magnify : 1;
    SamplePoint p;
    p.ping = g.firstPing + floor_div(y, m);
    // With x0 = -3 and magnify 4, pixel 9 lies in block 2 and gives sample -1, which callers must
    // be ready to refuse.
    p.sample = (long long)g.x0 + floor_div(x, m);
    return p;
}

MarkedArea marked_area(const ZoomGeometry &g, int magnify, int x0, int y0, int x1, int y1)
{
    MarkedArea a;
    // Either axis alone is enough: 2 pixels both ways is still a spot, 3 pixels one way a drag.
    // Only press and release count, not the path between them.
    a.dragged = std::abs(x1 - x0) >= kDragSlop || std::abs(y1 - y0) >= kDragSlop;
    if (!a.dragged) {
        a.point = a.first = a.last = zoom_sample_at(g, magnify, x0, y0);
        return a;
    }
    // Ordering the pixels first makes the corners the same whichever way the pointer was dragged.
    a.first = zoom_sample_at(g, magnify, std::min(x0, x1), std::min(y0, y1));
    a.last = zoom_sample_at(g, magnify, std::max(x0, x1), std::max(y0, y1));
    a.point.ping = midpoint(a.first.ping, a.last.ping);
    a.point.sample = midpoint(a.first.sample, a.last.sample);
    return a;
}

bool contact_on_screen(long long ping, long long sample, long long topPing, int pings,
                       int reducer, int pad, PicturePoint *out)
{
    // A negative sample has to go here: the division below would round -1 / 4 to 0 and put it on
    // column pad. The reducer test also guards both divisions.
    if (reducer <= 0 || ping < topPing || ping >= topPing + pings || sample < 0)
        return false;
    // With topPing 1000, reducer 4 and pad 6, ping 1010 and sample 101 land on row 2, column 31.
    long long row = (ping - topPing) / reducer;
    long long column = pad + sample / reducer;
    // Tested while still 64 bits wide, so the casts below cannot cut a value short.
    if (row >= SCREEN_SIZE || column < 0 || column >= SCREEN_SIZE)
        return false;
    out->x = (int)column;
    out->y = (int)row;
    return true;
}

bool contact_in_zoom(long long ping, long long sample, const ZoomGeometry &g, int magnify,
                     PicturePoint *out)
{
    const long long m = magnify > 1 ? magnify : 1;
    if (g.width <= 0 || g.height <= 0 || ping < g.firstPing || ping >= g.firstPing + g.height ||
        sample < g.x0 || sample >= (long long)g.x0 + g.width)
        return false;
    // Inverse of zoom_sample_at: with x0 = 100 and m = 4, sample 103 gives pixel 14, and 14 / 4
    // leads back to 103.
    out->x = (int)((sample - g.x0) * m + m / 2);
    out->y = (int)((ping - g.firstPing) * m + m / 2);
    return true;
}

std::vector<MarkerLine> marker_lines(PicturePoint p)
{
    return {{p.x - kMarkerArm, p.y, p.x + kMarkerArm, p.y},
            {p.x, p.y - kMarkerArm, p.x, p.y + kMarkerArm}};
}

std::string contact_name_trimmed(const std::string &name)
{
    const char *blanks = " \t\r\n";
    size_t first = name.find_first_not_of(blanks);
    // A name of blanks alone has no first character to cut from, and comes out empty.
    if (first == std::string::npos)
        return "";
    size_t last = name.find_last_not_of(blanks);
    return name.substr(first, last - first + 1);
}

std::string contact_name_problem(const std::string &name, const std::vector<Contact> &contacts,
                                 long long self)
{
    std::string n = contact_name_trimmed(name);
    if (n.empty())
        return "A contact needs a name.";
    // Indexes start at 0, so a self of -1 excludes nobody. The comparison is exact, case included.
    for (size_t i = 0; i < contacts.size(); i++)
        if ((long long)i != self && contacts[i].name == n)
            return "There is already a contact called \"" + n +
                   "\" in this survey.\nPlease choose another name.";
    return "";
}

std::vector<size_t> contacts_by_ping(const std::vector<Contact> &contacts)
{
    // Sorting indexes leaves the list itself untouched, so a row still leads back to its contact.
    std::vector<size_t> order(contacts.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    // Contacts equal in all three keys keep their list order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Contact &x = contacts[a], &y = contacts[b];
        if (x.ping != y.ping)
            return x.ping < y.ping;
        if (x.sample != y.sample)
            return x.sample < y.sample;
        return x.name < y.name;
    });
    return order;
}

const char *contact_side_text(ContactSide side)
{
    return side == ContactSide::Port ? "port" : "starboard";
}

namespace {

std::string number_or_dash(const std::optional<double> &v, const char *format)
{
    if (!v)
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, *v);
    return text;
}

std::string row(const std::string &name, const std::string &ping, const std::string &side,
                const std::string &slant, const std::string &lat, const std::string &lon)
{
    char text[512];
    // The widths are minimums: a name over 12 characters pushes its row's later columns right. The
    // heading goes through the same format, which keeps it aligned.
    std::snprintf(text, sizeof text, "%-12s %9s  %-9s %9s  %12s  %13s", name.c_str(),
                  ping.c_str(), side.c_str(), slant.c_str(), lat.c_str(), lon.c_str());
    return text;
}

}  // namespace

std::string contact_row_text(const Contact &c)
{
    return row(c.name, std::to_string(c.ping), contact_side_text(c.side),
               number_or_dash(c.slantRange, "%.1f"), number_or_dash(c.latitude, "%.7f"),
               number_or_dash(c.longitude, "%.7f"));
}

std::string contact_row_heading()
{
    return row("Name", "Ping", "Side", "Slant (m)", "Latitude", "Longitude");
}

std::string marking_readout(const Contact *c, long long ping)
{
    // No contact carries the ping here, hence the separate argument.
    if (c == nullptr)
        return "Ping " + std::to_string(ping) + "  no sample here";
    std::string text = "Ping " + std::to_string(c->ping) + "  " + contact_side_text(c->side);
    char part[96];
    if (c->slantRange) {
        std::snprintf(part, sizeof part, "  slant %.1f m", *c->slantRange);
        text += part;
    }
    if (c->latitude && c->longitude) {
        std::snprintf(part, sizeof part, "  %.7f %.7f", *c->latitude, *c->longitude);
        text += part;
    }
    return text;
}

std::string contacts_read_only_text(const std::string &path, long long badLine,
                                    const std::string &problem)
{
    std::string text = "The contact list " + path + " cannot be read";
    if (badLine > 0)
        text += ":\nline " + std::to_string(badLine) + (problem.empty() ? "" : ": " + problem);
    else if (!problem.empty())
        text += ":\n" + problem;
    text += ".\nIts contacts cannot be marked, changed or deleted until the file\n"
            "is mended; the file is left as it is.";
    return text;
}

long long screen_top_for(long long ping, int reducer)
{
    // Ping 1000 at reducer 2 starts the screen at 488. Ping 100 would start before the file, so
    // the screen starts at 0 and the ping shows above the middle.
    long long top = ping - (long long)(SCREEN_SIZE / 2) * (reducer > 0 ? reducer : 1);
    return top > 0 ? top : 0;
}

ScreenRect zoom_rect_around(PicturePoint p, int half)
{
    // Capping the side keeps the upper bounds below from going negative, which std::clamp does not
    // allow.
    int side = std::min(2 * half, SCREEN_SIZE);
    // Near the right edge, p.x = 500 with half = 32 asks for 468 and gets 448, so the 64 columns
    // end at 511.
    int x0 = std::clamp(p.x - half, 0, SCREEN_SIZE - side);
    int y0 = std::clamp(p.y - half, 0, SCREEN_SIZE - side);
    return ScreenRect{x0, y0, x0 + side - 1, y0 + side - 1};
}
