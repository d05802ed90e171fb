// Checks of where a window of the viewer has been placed, shared by the
// placement tests of the main windows and of the contacts windows.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "e2e/desk.h"

namespace e2e {

// Whether the two boxes overlap.
inline bool meet(const Box &a, const Box &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// "WIDTHxHEIGHT+X+Y", as X geometry strings write a box.
inline std::string where(const Box &b)
{
    return std::to_string(b.width) + "x" + std::to_string(b.height) + "+" + std::to_string(b.x) +
           "+" + std::to_string(b.y);
}

// Wholly on the 1280 x 1024 screen and clear of the main display.
inline void expect_placed(const std::string &what, const Box &b, const Box &display)
{
    SCOPED_TRACE(what + " at " + where(b));
    ASSERT_NE(b.id, 0u) << "not up";
    EXPECT_GE(b.x, 0);
    EXPECT_GE(b.y, 0);
    EXPECT_LE(b.x + b.width, 1280);
    EXPECT_LE(b.y + b.height, 1024);
    EXPECT_FALSE(meet(b, display)) << "over the main display " << where(display);
}

} // namespace e2e
