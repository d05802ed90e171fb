// The trace window's plot frame and colour cells, worked out without a
// display.
//
// The frame is an empty plot: a left axis with tick marks every 5 pixels,
// a bottom axis and a right axis, with no top line, in a 550 x 350 drawing
// area. Its lines are drawn 2 pixels wide with butt caps and round joins.
#ifndef QUORVIN_TRACE_PLOT_H
#define QUORVIN_TRACE_PLOT_H

// Size of the trace window's drawing area.
constexpr int kTraceWidth = 550;
constexpr int kTraceHeight = 350;
// Width of every line of the frame.
constexpr int kTraceLineWidth = 2;

// The cell of the trace colormap set to pure red (65535, 0, 0).
constexpr int kTraceRedCell = 90;

struct TraceLine {
    int x1, y1, x2, y2;
};

// Tick marks on the left axis: for y = 25, 30, ..., 320 (60 ticks, the
// lowest 5 pixels above the bottom axis) a line from (25, y) to (20, y).
// Fills `out` (room for kTraceTicks lines) and returns the count.
constexpr int kTraceTicks = 60;
int trace_ticks(TraceLine out[kTraceTicks]);

// The three axes as one open polyline, joined round at the two lower
// corners: (25, 25) down to (25, 325), across to (525, 325) and up to
// (525, 25). The bottom axis is 500 pixels long, the sides 300.
constexpr int kTraceAxisPoints = 4;
struct TracePoint {
    short x, y;  // as the X library's XPoint
};
void trace_axes(TracePoint out[kTraceAxisPoints]);

// The colours of a trace window's private colormap. On entry `cells`
// holds the screen's default colormap in entries 0 to 190 and the viewer's
// colormap in 191 to 255 (its red overlay cell and its grey ramp as they
// are now, inverted or not); on return entry 90 is pure red and every
// entry has pixel = its index and all three colour flags set. `Cell` is
// the X library's XColor (or any record with its fields).
template <class Cell>
void trace_colours(Cell cells[256])
{
    for (int i = 0; i < 256; i++) {
        cells[i].pixel = (unsigned long)i;
        cells[i].flags = 1 | 2 | 4;  // DoRed | DoGreen | DoBlue
    }
    cells[kTraceRedCell].red = 65535;
    cells[kTraceRedCell].green = 0;
    cells[kTraceRedCell].blue = 0;
}

#endif
