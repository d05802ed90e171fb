// Cell pictures put into backing pixmaps and other drawables on TrueColor
// servers of the test's own: through memory shared with the server where
// it offers that, and through the connection where it does not (no
// MIT-SHM; a client that reaches the server over TCP, whose memory the
// server cannot attach).
// Either way the pixmap must hold, pixel for pixel, the pixel the server
// itself gives each cell's colour, exactly where XPutImage would put it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "display/pixelformat.h"
#include "harness/gui_harness.h"
#include "shell/quorvin.h"

namespace {

struct Server {
    const char *what;
    const char *screen;             // Xvfb's -screen
    std::vector<std::string> args;  // more of its options
    bool overTcp;                   // connect as "localhost:N"
    bool shared;                    // pixmaps are expected in shared memory
};

const Server kServers[] = {
    {"depth 24, shared memory", "320x240x24", {}, false, true},
    {"depth 24 without MIT-SHM", "320x240x24", {"-extension", "MIT-SHM"}, false, false},
    {"depth 24 over TCP", "320x240x24", {"-listen", "tcp"}, true, false},
    {"depth 16, shared memory", "320x240x16", {}, false, true},
    {"depth 16 without MIT-SHM", "320x240x16", {"-extension", "MIT-SHM"}, false, false},
};

// A colour for every cell, all of them different at 8 bits a field.
void colour_table(XColor gray[256])
{
    for (int i = 0; i < 256; i++) {
        gray[i] = XColor{};
        gray[i].red = (unsigned short)(i * 257);
        gray[i].green = (unsigned short)((255 - i) * 257);
        gray[i].blue = (unsigned short)(((i * 37) & 255) * 257);
        gray[i].flags = DoRed | DoGreen | DoBlue;
    }
}

// The pixel the server makes of each cell's colour: the oracle.
std::vector<unsigned long> server_pixels(Display *dpy, const XColor gray[256])
{
    std::vector<unsigned long> out(256);
    for (int i = 0; i < 256; i++) {
        XColor c = gray[i];
        if (!XAllocColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c))
            ADD_FAILURE() << "the server gives no pixel for cell " << i;
        out[(size_t)i] = c.pixel;
    }
    return out;
}

struct Put {
    const char *what;
    int sx, sy, dx, dy;
    unsigned w, h;
};

// Picture 40 x 30 into a pixmap 50 x 36.
const Put kPuts[] = {
    {"whole picture at the origin", 0, 0, 0, 0, 40, 30},
    {"part of it inside", 5, 3, 7, 2, 20, 11},
    {"hanging over the right and bottom edges", 0, 0, 30, 25, 40, 30},
    {"from left of and above the pixmap", 0, 0, -6, -4, 40, 30},
    {"more than the picture holds", 30, 20, 0, 0, 40, 30},
    {"an odd width of three pixels", 11, 0, 1, 1, 3, 30},
};
constexpr int kPicW = 40, kPicH = 30, kMapW = 50, kMapH = 36;

TEST(PixelFormatOnServers, PicturesInBackingPixmapsAreTheServersPixelsWhereXPutImagePutsThem)
{
    for (const Server &s : kServers) {
        SCOPED_TRACE(s.what);
        harness::OwnXServer server(s.screen, s.args);
        ASSERT_TRUE(server.ok());
        std::string name = (s.overTcp ? "localhost" : "") + server.name();
        Display *dpy = XOpenDisplay(name.c_str());
        ASSERT_NE(dpy, nullptr) << name;
        int screen = DefaultScreen(dpy);
        ASSERT_EQ(display_format_choose(dpy, screen), DefaultDepth(dpy, screen));

        static draw d;
        colour_table(d.gray);
        ASSERT_TRUE(display_table_changed(&d)) << "TrueColor pictures must be put again";
        std::vector<unsigned long> pixel = server_pixels(dpy, d.gray);

        std::vector<uint8_t> cells((size_t)kPicW * kPicH);
        for (size_t k = 0; k < cells.size(); k++)
            cells[k] = (uint8_t)(k * 7 + k / kPicW);
        XImage *picture = XCreateImage(dpy, DefaultVisual(dpy, screen), 8, ZPixmap, 0,
                                       reinterpret_cast<char *>(cells.data()), kPicW, kPicH, 8,
                                       kPicW);
        ASSERT_NE(picture, nullptr);
        GC gc = XCreateGC(dpy, RootWindow(dpy, screen), 0, nullptr);

        for (int kind = 0; kind < 2; kind++) {
            for (const Put &p : kPuts) {
                SCOPED_TRACE(p.what);
                // The viewer's backing pixmaps, and any other drawable (the
                // rows go through a shared buffer, or the connection).
                SCOPED_TRACE(kind == 0 ? "backing pixmap" : "ordinary pixmap");
                Window root = RootWindow(dpy, screen);
                Pixmap map = kind == 0 ? display_create_pixmap(dpy, root, kMapW, kMapH)
                                       : XCreatePixmap(dpy, root, kMapW, kMapH,
                                                       (unsigned)DefaultDepth(dpy, screen));
                EXPECT_EQ(display_pixmap_shared(map), kind == 0 && s.shared);
                // Drawing asked for just before the picture lies under it.
                const unsigned long under = pixel[3];
                XSetForeground(dpy, gc, under);
                XFillRectangle(dpy, map, gc, 0, 0, kMapW, kMapH);
                display_put_cells(dpy, map, gc, picture, p.sx, p.sy, p.dx, p.dy, p.w, p.h);

                XImage *back = XGetImage(dpy, map, 0, 0, kMapW, kMapH, AllPlanes, ZPixmap);
                ASSERT_NE(back, nullptr);
                int wrong = 0;
                for (int y = 0; y < kMapH; y++) {
                    for (int x = 0; x < kMapW; x++) {
                        // The slow obvious way: which picture pixel lands here.
                        int px = x - p.dx + p.sx, py = y - p.dy + p.sy;
                        bool covered = x >= p.dx && x < p.dx + (int)p.w && y >= p.dy &&
                                       y < p.dy + (int)p.h && px >= 0 && px < kPicW && py >= 0 &&
                                       py < kPicH;
                        unsigned long want =
                            covered ? pixel[cells[(size_t)py * kPicW + (size_t)px]] : under;
                        unsigned long got = XGetPixel(back, x, y);
                        if (got != want && wrong++ < 5)
                            ADD_FAILURE() << "(" << x << ", " << y << ") holds " << std::hex << got
                                          << ", not " << want;
                    }
                }
                EXPECT_EQ(wrong, 0);
                XDestroyImage(back);
                display_free_pixmap(dpy, map);
            }
        }
        picture->data = nullptr;
        XDestroyImage(picture);
        XFreeGC(dpy, gc);
        XCloseDisplay(dpy);
    }
}

// Pictures put one after the other into other drawables keep what each
// was, though their rows pass through the same buffer.
TEST(PixelFormatOnServers, PicturesPutOneAfterAnotherKeepTheirOwnPixels)
{
    for (const Server &s : kServers) {
        SCOPED_TRACE(s.what);
        harness::OwnXServer server(s.screen, s.args);
        ASSERT_TRUE(server.ok());
        std::string name = (s.overTcp ? "localhost" : "") + server.name();
        Display *dpy = XOpenDisplay(name.c_str());
        ASSERT_NE(dpy, nullptr) << name;
        int screen = DefaultScreen(dpy);
        ASSERT_NE(display_format_choose(dpy, screen), 0);
        static draw d;
        colour_table(d.gray);
        display_table_changed(&d);
        std::vector<unsigned long> pixel = server_pixels(dpy, d.gray);

        const int kW = 64, kH = 64, kCount = 4;
        std::vector<std::vector<uint8_t>> cells;
        std::vector<Pixmap> maps;
        GC gc = XCreateGC(dpy, RootWindow(dpy, screen), 0, nullptr);
        for (int i = 0; i < kCount; i++) {
            cells.emplace_back((size_t)kW * kH, (uint8_t)(10 + 50 * i));
            maps.push_back(XCreatePixmap(dpy, RootWindow(dpy, screen), kW, kH,
                                         (unsigned)DefaultDepth(dpy, screen)));
            XImage *picture = XCreateImage(dpy, DefaultVisual(dpy, screen), 8, ZPixmap, 0,
                                           reinterpret_cast<char *>(cells.back().data()), kW,
                                           kH, 8, kW);
            display_put_cells(dpy, maps.back(), gc, picture, 0, 0, 0, 0, kW, kH);
            picture->data = nullptr;
            XDestroyImage(picture);
        }
        for (int i = 0; i < kCount; i++) {
            XImage *back = XGetImage(dpy, maps[(size_t)i], 0, 0, kW, kH, AllPlanes, ZPixmap);
            ASSERT_NE(back, nullptr);
            for (int y = 0; y < kH; y += 9)
                for (int x = 0; x < kW; x += 7)
                    EXPECT_EQ(XGetPixel(back, x, y), pixel[(size_t)(10 + 50 * i)])
                        << "picture " << i << " at (" << x << ", " << y << ")";
            XDestroyImage(back);
            XFreePixmap(dpy, maps[(size_t)i]);
        }
        XFreeGC(dpy, gc);
        XCloseDisplay(dpy);
    }
}

// The window of a backing pixmap shows what was put into it once it is
// copied there, and drawing after the put lands on top of the picture.
TEST(PixelFormatOnServers, DrawingAfterAPutIsOnTopAndCopiesCarryThePicture)
{
    for (const Server &s : kServers) {
        SCOPED_TRACE(s.what);
        harness::OwnXServer server(s.screen, s.args);
        ASSERT_TRUE(server.ok());
        std::string name = (s.overTcp ? "localhost" : "") + server.name();
        Display *dpy = XOpenDisplay(name.c_str());
        ASSERT_NE(dpy, nullptr) << name;
        int screen = DefaultScreen(dpy);
        ASSERT_NE(display_format_choose(dpy, screen), 0);
        static draw d;
        colour_table(d.gray);
        display_table_changed(&d);
        std::vector<unsigned long> pixel = server_pixels(dpy, d.gray);

        std::vector<uint8_t> cells(16 * 16, 200);
        XImage *picture = XCreateImage(dpy, DefaultVisual(dpy, screen), 8, ZPixmap, 0,
                                       reinterpret_cast<char *>(cells.data()), 16, 16, 8, 16);
        Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 16, 16, 0, 0, 0);
        XMapWindow(dpy, win);
        GC gc = XCreateGC(dpy, win, 0, nullptr);
        Pixmap map = display_create_pixmap(dpy, win, 16, 16);
        display_put_shown(dpy, win, map, gc, picture);
        // A trace drawn over the picture, as the altitude traces are.
        display_set_foreground_cell(dpy, gc, 191);
        XDrawLine(dpy, map, gc, 0, 5, 15, 5);
        XCopyArea(dpy, map, win, gc, 0, 0, 16, 16, 0, 0);
        XSync(dpy, False);

        for (Drawable from : {(Drawable)map, (Drawable)win}) {
            XImage *back = XGetImage(dpy, from, 0, 0, 16, 16, AllPlanes, ZPixmap);
            ASSERT_NE(back, nullptr);
            for (int y = 0; y < 16; y += 5)
                for (int x = 0; x < 16; x += 3)
                    EXPECT_EQ(XGetPixel(back, x, y), pixel[y == 5 ? 191 : 200])
                        << (from == map ? "pixmap" : "window") << " (" << x << ", " << y << ")";
            XDestroyImage(back);
        }
        display_free_pixmap(dpy, map);
        picture->data = nullptr;
        XDestroyImage(picture);
        XFreeGC(dpy, gc);
        XCloseDisplay(dpy);
    }
}

}  // namespace
