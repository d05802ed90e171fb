// Window placement: candidates in the order the user expects them, each
// scored by what it would cover, the first of the lowest score taken.
#include "shell/placement.h"

#include <algorithm>

bool operator==(const Rect &a, const Rect &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool operator==(const Point &a, const Point &b)
{
    return a.x == b.x && a.y == b.y;
}

long long overlap_area(const Rect &a, const Rect &b)
{
    long long w = (long long)std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    long long h = (long long)std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

Point keep_on_screen(const Rect &screen, Point p, int width, int height)
{
    p.x = std::max(screen.x, std::min(p.x, screen.x + screen.width - width));
    p.y = std::max(screen.y, std::min(p.y, screen.y + screen.height - height));
    return p;
}

namespace {

// What a window at `r` would cover, worst first: any of the main display
// outweighs any of the anchor, which outweighs any of the other windows.
long long cost(const PlacementScene &s, const Rect &r)
{
    const long long screenArea = (long long)s.screen.width * s.screen.height + 1;
    long long others = 0;
    for (const Rect &o : s.others)
        others += overlap_area(r, o);
    return overlap_area(r, s.display) * screenArea * screenArea +
           overlap_area(r, s.anchor) * screenArea + others;
}

} // namespace

Point place_window(const PlacementScene &s, int width, int height)
{
    const Rect &a = s.anchor;
    const int step = 16;
    const int left = s.screen.x, top = s.screen.y;
    const int right = s.screen.x + s.screen.width, bottom = s.screen.y + s.screen.height;
    std::vector<Point> candidates;
    // Beside the anchor only where the window fits on that side of it:
    // to its right, from its top downwards; below it, from its left edge
    // rightwards; then to its left and above it.
    if (a.x + a.width + kPlacementGap + width <= right)
        for (int y = a.y; y < bottom; y += step)
            candidates.push_back({a.x + a.width + kPlacementGap, y});
    if (a.y + a.height + kPlacementGap + height <= bottom)
        for (int x = a.x; x < right; x += step)
            candidates.push_back({x, a.y + a.height + kPlacementGap});
    if (a.x - width - kPlacementGap >= left)
        for (int y = a.y; y < bottom; y += step)
            candidates.push_back({a.x - width - kPlacementGap, y});
    if (a.y - height - kPlacementGap >= top)
        for (int x = a.x; x < right; x += step)
            candidates.push_back({x, a.y - height - kPlacementGap});
    // Anywhere on the screen.
    for (int y = top; y < bottom; y += step)
        for (int x = left; x < right; x += step)
            candidates.push_back({x, y});

    Point best = keep_on_screen(s.screen, {a.x + a.width + kPlacementGap, a.y}, width, height);
    long long bestCost = -1;
    for (Point p : candidates) {
        p = keep_on_screen(s.screen, p, width, height);
        long long c = cost(s, {p.x, p.y, width, height});
        if (bestCost < 0 || c < bestCost) {
            best = p;
            bestCost = c;
            if (c == 0)
                break;
        }
    }
    return best;
}
