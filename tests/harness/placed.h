// Checks of where the viewer put one of its windows, for the tests that
// drive the toolkit in-process: wholly on the screen, clear of the main
// display and, for a dialog about another window, clear of that window.
#ifndef QUORVIN_TESTS_HARNESS_PLACED_H
#define QUORVIN_TESTS_HARNESS_PLACED_H

#include <gtest/gtest.h>

#include <string>

#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>

#include "shell/placement.h"
#include "shell/quorvin.h"

namespace harness {

inline Rect rect_of(Widget w)
{
    Position x = 0, y = 0;
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XtNx, &x, XtNy, &y, XtNwidth, &width, XtNheight, &height, NULL);
    if (!XtIsShell(w) && XtIsRealized(w)) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(XtDisplay(w), XtWindow(w), RootWindowOfScreen(XtScreen(w)), 0, 0,
                              &rx, &ry, &child);
        x = (Position)rx;
        y = (Position)ry;
    }
    return {x, y, width, height};
}

inline std::string to_text(const Rect &r)
{
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
           std::to_string(r.x) + "+" + std::to_string(r.y);
}

// `shell` (popped up) is wholly on the screen, off the main display and
// off `about` when given.
inline ::testing::AssertionResult placed_beside(draw &d, Widget shell, Widget about = nullptr)
{
    Rect r = rect_of(shell);
    Screen *screen = XtScreen(shell);
    if (r.width <= 0 || r.height <= 0)
        return ::testing::AssertionFailure() << "no size: " << to_text(r);
    if (r.x < 0 || r.y < 0 || r.x + r.width > WidthOfScreen(screen) ||
        r.y + r.height > HeightOfScreen(screen))
        return ::testing::AssertionFailure() << to_text(r) << " is not wholly on the screen";
    Rect display = rect_of(d.graphics);
    if (overlap_area(r, display) > 0)
        return ::testing::AssertionFailure()
               << to_text(r) << " covers the main display " << to_text(display);
    if (about != nullptr && overlap_area(r, rect_of(about)) > 0)
        return ::testing::AssertionFailure()
               << to_text(r) << " covers the window it asks about " << to_text(rect_of(about));
    return ::testing::AssertionSuccess();
}

} // namespace harness

#endif
