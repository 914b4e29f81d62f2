#pragma once
// Arithmetic of the histogram window: bins, bar and tick positions, the range box's values and its placement from
// an image's window, and the drag clamps. Edges are the box's left and right x in client pixels; L and R are the
// histogram area's left edge and its right edge (left + width). Pure functions: the dialog and the tests call them.
#include <cstdint>
#include <vector>

namespace HistogramMath {

// Horizontal pixels per bin, times 10000: trunc(R * 10000 / bins); 0 when R or bins is not positive.
int Scale(int areaRight, int bins);

// The three values a box shows. ok is false (all values 0) when the area is too narrow to give a scale.
struct Values {
    int lowest = 0, centre = 0, highest = 0;
    bool ok = false;
};
Values ValuesFromBox(int boxLeft, int boxRight, int areaRight, int bins);

// The box edges for an image window of width and centre, pulled inside L + 3 .. R - 5. ok is false (edges 0) when
// the area gives no scale.
struct Edges {
    int left = 0, right = 0;
    bool ok = false;
};
Edges BoxFromWindow(int windowWidth, int windowCentre, int areaLeft, int areaRight, int bins);

// The whole box moved by dx and pushed back inside L + 3 .. R - 5, keeping its width.
Edges DragBox(int boxLeft, int boxRight, int dx, int areaLeft, int areaRight);
// One edge moved by dx: the right edge stays below R - 4 and at least one pixel right of the left edge; the left
// edge stays above L + 2 and at least one pixel left of the right edge.
Edges DragRightEdge(int boxLeft, int boxRight, int dx, int areaRight);
Edges DragLeftEdge(int boxLeft, int boxRight, int dx, int areaLeft);

// Bins for an image depth and its largest value: the largest value once a power of two up to 2^bits reaches it,
// else 2^bits; never below 1 (a depth of 0, or an image of zeros, gives 1).
int BinCount(int bitsPerPixel, int maxValue);

// One counter per grey value 0 .. size - 1; values outside are not counted.
std::vector<uint32_t> CountValues(const std::vector<uint16_t>& pixels, int size);
// The largest counter among the first bins counters (missing counters count 0).
uint32_t MaxCount(const std::vector<uint32_t>& counts, int bins);

// x of bar i: trunc(i * (clientWidth - 10) / bins) + 3.
int BarX(int i, int clientWidth, int bins);
// Top y of a bar whose foot is at areaBottom - 18; the foot itself when maxCount is 0.
int BarTop(int areaBottom, uint32_t count, uint32_t maxCount);
// x of axis tick k (0 .. 4).
int TickX(int k, int clientWidth);
// Bar pen width: clientWidth / 135 (0 draws one pixel).
int BarPenWidth(int clientWidth);

// The placement defaults: a fifth of the greatest window width and 15 % of the greatest height.
int DefaultWidth(int greatestWidth);
int DefaultHeight(int greatestHeight);
// A client width of 220 or less is remembered as 225.
int StoredWidth(int clientWidth);

} // namespace HistogramMath
