// The trace window's plot frame and colour cells.
#include "trace/plot.h"

namespace {
// The frame's corners: the left axis at x 25, the right at x 525, the
// bottom axis at y 325 and the open top at y 25.
constexpr int kLeft = 25, kRight = 525, kTop = 25, kBottom = 325;
// Ticks point 5 pixels out from the left axis, every 5 pixels down it.
constexpr int kTickLength = 5, kTickStep = 5;
}  // namespace

int trace_ticks(TraceLine out[kTraceTicks])
{
    int n = 0;
    // The last tick stays clear of the bottom axis: y 320 is the lowest.
    for (int y = kTop; y < kBottom && n < kTraceTicks; y += kTickStep)
        out[n++] = {kLeft, y, kLeft - kTickLength, y};
    return n;
}

void trace_axes(TracePoint out[kTraceAxisPoints])
{
    out[0] = {(short)kLeft, (short)kTop};
    out[1] = {(short)kLeft, (short)kBottom};
    out[2] = {(short)kRight, (short)kBottom};
    out[3] = {(short)kRight, (short)kTop};
}
