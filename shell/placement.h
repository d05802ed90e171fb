// Where a new window of the viewer goes, without the toolkit.
//
// Every window the viewer opens (zoom, telemetry, trace, the input and
// message dialogs) is placed by one rule: wholly on the screen, never over
// the main display (the picture the user works on), beside the window it
// belongs to (the main window, or the window a dialog asks about): to its
// right, else below it, else where it covers least; and where it covers no
// other window of the viewer already up, when there is such a place.
#ifndef QUORVIN_SHELL_PLACEMENT_H
#define QUORVIN_SHELL_PLACEMENT_H

#include <vector>

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

bool operator==(const Rect &a, const Rect &b);

// The area two rectangles share (0 when they do not meet).
long long overlap_area(const Rect &a, const Rect &b);

struct PlacementScene {
    Rect screen;               // the whole screen, usually at 0,0
    Rect display;              // the main display, in screen coordinates
    Rect anchor;               // the window this one belongs to
    std::vector<Rect> others;  // windows of the viewer already up (anchor included or not)
};

struct Point {
    int x = 0, y = 0;
};

bool operator==(const Point &a, const Point &b);

// Gap left between a new window and the one it is put beside.
constexpr int kPlacementGap = 8;

// The top-left corner for a window of `width` x `height` in `scene`.
Point place_window(const PlacementScene &scene, int width, int height);

// `p` moved the least so that a `width` x `height` window there is wholly
// on `screen` (at the screen's top-left corner when it is larger).
Point keep_on_screen(const Rect &screen, Point p, int width, int height);

#endif
